// Start and stop of the platform layer. This program drives
// ZibKx_P_Initialize and ZibKx_P_Clean itself, without the shared fixture.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include "zibkx_crypto.h"
#include "zibkx_platform.h"
#include "zibkx_proxystub.h"
#include "zibkx_uris.h"
}

// The C library's allocator settings as this program makes them: each call
// is noted and answered here, never passed on, so that the tests below see
// what the stack asks of the allocator without changing this process's.
namespace allocator {
std::vector<std::pair<int, int>> g_calls;
int g_refuseCall = 0; // the call (1, 2, ...) that is answered with a refusal; 0: none
} // namespace allocator

extern "C" int mallopt(int param, int value)
{
    allocator::g_calls.emplace_back(param, value);
    return (int)allocator::g_calls.size() == allocator::g_refuseCall ? 0 : 1;
}

// The kernel's calls that make pages present, counted and passed on; a test
// may have the kernel refuse MADV_POPULATE_WRITE with an errno of its
// choice, as one that does not know the advice would (EINVAL).
namespace kernel {
int g_residenceQuestions = 0;
int g_populates = 0;
int g_refuseWith = 0; // 0: passed on
} // namespace kernel

extern "C" int mincore(void* start, size_t length, unsigned char* vector)
{
    ++kernel::g_residenceQuestions;
    return (int)syscall(SYS_mincore, start, length, vector);
}

extern "C" int madvise(void* start, size_t length, int advice)
{
#if defined(MADV_POPULATE_WRITE)
    if (advice == MADV_POPULATE_WRITE) {
        ++kernel::g_populates;
        if (kernel::g_refuseWith != 0) {
            errno = kernel::g_refuseWith;
            return -1;
        }
    }
#endif
    return (int)syscall(SYS_madvise, start, length, advice);
}

namespace {

int CountThreads()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

TEST(PlatformLifecycle, RefusesDoubleStartAndForeignHandlesAndRestarts)
{
    ZibKx_P_CallTable* table = nullptr;
    EXPECT_EQ(ZibKx_P_Initialize(nullptr), ZibKx_BadInvalidArgument);

    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Initialized, 1u);
    ZibKx_P_CallTable* const first = table;

    // A second start is refused and hands out nothing.
    ZibKx_P_CallTable* second = nullptr;
    EXPECT_EQ(ZibKx_P_Initialize(&second), ZibKx_BadInvalidState);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(table, first);

    // A handle that is not the table changes nothing.
    ZibKx_P_CallTable foreign{};
    ZibKx_P_CallTable* foreignHandle = &foreign;
    EXPECT_EQ(ZibKx_P_Clean(&foreignHandle), ZibKx_BadInvalidArgument);
    EXPECT_EQ(foreignHandle, &foreign);
    EXPECT_EQ(table->Initialized, 1u);

    table->CleanupTimers();
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(first->Initialized, 0u);
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_BadInvalidState);

    // After a clean the same table comes back.
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    EXPECT_EQ(table, first);
    table->CleanupTimers();
    ASSERT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
    // The table's own address, once cleaned, is refused as not initialised.
    ZibKx_P_CallTable* stale = first;
    EXPECT_EQ(ZibKx_P_Clean(&stale), ZibKx_BadInvalidState);
}

// A library must not change the allocator of the process it is loaded into:
// the host's own settings stay, and so does glibc's own adjustment of them.
TEST(PlatformAllocator, TheStartLeavesTheAllocatorAsTheHostSetIt)
{
    allocator::g_calls.clear();
    ZibKx_P_CallTable* table = nullptr;
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    EXPECT_TRUE(allocator::g_calls.empty()) << allocator::g_calls.size() << " allocator settings made";
    table->CleanupTimers();
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
}

TEST(PlatformAllocator, KeepFreedPagesSetsBothThresholdsOrSaysASettingWasRefused)
{
    const int mmapAt = (int)(4 * 1024 * 1024 * sizeof(long));
    const std::vector<std::pair<int, int>> both = {{M_MMAP_THRESHOLD, mmapAt}, {M_TRIM_THRESHOLD, 2 * mmapAt}};
    struct Case {
        int refuse;
        ZibKx_StatusCode status;
        size_t calls;
    };
    for (const Case& c :
         {Case{0, ZibKx_Good, 2}, Case{1, ZibKx_BadInternalError, 1}, Case{2, ZibKx_BadInternalError, 2}}) {
        allocator::g_calls.clear();
        allocator::g_refuseCall = c.refuse;
        // No started platform layer needed.
        EXPECT_EQ(ZibKx_P_Memory_KeepFreedPages(), c.status) << "refused call " << c.refuse;
        const std::vector<std::pair<int, int>> asked(both.begin(), both.begin() + c.calls);
        EXPECT_EQ(allocator::g_calls, asked) << "refused call " << c.refuse;
    }
    allocator::g_refuseCall = 0;
}

// Which of the `pages` pages from `at` are in memory, one letter each: 'r'
// resident, '-' not.
std::string Residence(const char* at, size_t pages)
{
    std::vector<unsigned char> resident(pages);
    if (mincore(const_cast<char*>(at), pages * (size_t)sysconf(_SC_PAGESIZE), resident.data()) != 0) {
        return "mincore failed";
    }
    std::string letters;
    for (unsigned char r : resident) {
        letters += (r & 1) ? 'r' : '-';
    }
    return letters;
}

TEST(PlatformAllocator, PrefaultMakesTheWholePagesOfItsRangePresentAndChangesNoByte)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    constexpr size_t kPages = 12;
    char* const map = (char*)mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
#if defined(MADV_POPULATE_WRITE)
    if (madvise(map, page, MADV_POPULATE_WRITE) != 0) {
        munmap(map, kPages * page);
        GTEST_SKIP() << "this kernel cannot make pages present in one step";
    }
#else
    munmap(map, kPages * page);
    GTEST_SKIP() << "no way here to make pages present in one step";
#endif
    ZibKx_P_CallTable* table = nullptr;
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    // Page 0 was made present above; page 5 holds bytes of its own.
    memset(map + 5 * page, 'x', page);
    ASSERT_EQ(Residence(map, kPages), "r----r------");

    // Less than a whole page, and none at all: nothing.
    table->MemPrefault(map + page + 1, (ZibKx_UInt32)page);
    table->MemPrefault(map + page, 0);
    EXPECT_EQ(Residence(map, kPages), "r----r------");
    // From inside page 2 to inside page 9: pages 3 to 8, the present one
    // among them as it was.
    table->MemPrefault(map + 2 * page + 100, (ZibKx_UInt32)(7 * page));
    EXPECT_EQ(Residence(map, kPages), "r--rrrrrr---");
    EXPECT_EQ(std::string(map + 5 * page, page), std::string(page, 'x'));
    EXPECT_EQ(std::string(map + 3 * page, 2 * page), std::string(2 * page, '\0'));
    // Whole pages exactly, up to the end of the mapping.
    table->MemPrefault(map + 9 * page, (ZibKx_UInt32)(3 * page));
    EXPECT_EQ(Residence(map, kPages), "r--rrrrrrrrr");

    munmap(map, kPages * page);
    table->CleanupTimers();
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
}

// A kernel that does not know MADV_POPULATE_WRITE refuses it with EINVAL;
// after the first refusal no growth asks the kernel anything again, where a
// refusal for want of memory just now is asked again the next time. The
// refusal is remembered for the whole process, so each case runs in a child
// of its own.
TEST(PlatformAllocator, PrefaultRemembersAKernelThatDoesNotKnowTheAdviceAndNothingElse)
{
#if !defined(MADV_POPULATE_WRITE)
    GTEST_SKIP() << "no way here to make pages present in one step";
#else
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char* probe = (char*)mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool known = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, page);
    if (!known) {
        GTEST_SKIP() << "this kernel cannot make pages present in one step";
    }
    ZibKx_P_CallTable* table = nullptr;
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    void (*const prefault)(void*, ZibKx_UInt32) = table->MemPrefault;
    table->CleanupTimers();
    ASSERT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);

    struct Case {
        int refusal;
        bool remembered;
    };
    for (const Case c : {Case{EINVAL, true}, Case{EAGAIN, false}, Case{ENOMEM, false}}) {
        SCOPED_TRACE(strerror(c.refusal));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit codes: 0 as expected; 10 + n for the n-th check failing.
            constexpr size_t kPages = 8;
            char* first =
                (char*)mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            char* second =
                (char*)mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (first == MAP_FAILED || second == MAP_FAILED) {
                _exit(2);
            }
            kernel::g_residenceQuestions = 0;
            kernel::g_populates = 0;
            kernel::g_refuseWith = c.refusal;
            prefault(first, (ZibKx_UInt32)(kPages * page));
            if (kernel::g_residenceQuestions != 1 || kernel::g_populates != 1) {
                _exit(11);
            }
            kernel::g_refuseWith = 0;
            prefault(second, (ZibKx_UInt32)(kPages * page));
            const int expected = c.remembered ? 1 : 2;
            if (kernel::g_residenceQuestions != expected || kernel::g_populates != expected) {
                _exit(12);
            }
            if (Residence(second, kPages) != (c.remembered ? std::string(kPages, '-') : std::string(kPages, 'r'))) {
                _exit(13);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
#endif
}

struct KillCounter {
    int kills = 0;
};

ZibKx_StatusCode CountKill(void* data, ZibKx_Timer, ZibKx_UInt32)
{
    ++static_cast<KillCounter*>(data)->kills;
    return ZibKx_Good;
}

TEST(PlatformLifecycle, CleanupTimersKillsRemainingTimersAndEndsTheTimerThread)
{
    const int threadsBefore = CountThreads();
    ZibKx_P_CallTable* table = nullptr;
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    EXPECT_EQ(CountThreads(), threadsBefore + 1);

    KillCounter counters[3];
    ZibKx_Timer timers[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(table->TimerCreate(&timers[i], 60000, nullptr, CountKill, &counters[i]), ZibKx_Good);
    }
    EXPECT_EQ(table->CleanupTimers(), ZibKx_Good);
    for (const KillCounter& counter : counters) {
        EXPECT_EQ(counter.kills, 1);
    }
    EXPECT_EQ(CountThreads(), threadsBefore);
    // The slots are free: the stale handles are refused, nothing is killed again.
    EXPECT_EQ(table->TimerDelete(&timers[0]), ZibKx_BadInvalidArgument);
    EXPECT_EQ(counters[0].kills, 1);
    // Without a timer thread no timer can be created.
    ZibKx_Timer late = nullptr;
    EXPECT_EQ(table->TimerCreate(&late, 1000, nullptr, nullptr, nullptr), ZibKx_BadInvalidState);

    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
}

// A program may end within milliseconds of starting the platform, before
// any crypto is used: the library's exit handlers then run while nothing of
// the platform works on the library behind them.
TEST(PlatformLifecycle, AProgramEndingRightAfterStartExitsCleanly)
{
    for (int run = 0; run < 20; ++run) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZibKx_P_CallTable* table = nullptr;
            std::exit(ZibKx_P_Initialize(&table) == ZibKx_Good ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << run;
    }
}

// The algorithms are looked up at the first provider of a secured policy, by
// whichever thread comes first; every thread signs alike meanwhile.
TEST(PlatformLifecycle, ProvidersMadeOnManyThreadsAtOnceSignAlike)
{
    ZibKx_P_CallTable* table = nullptr;
    ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
    ZibKx_ProxyStub_g_PlatformLayerCalltable = table; // the providers allocate through it
    // HMAC-SHA1 of "Hi There" under twenty bytes 0x0b.
    static const ZibKx_Byte expected[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                                            0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
    for (int restart = 0; restart < 2; ++restart) {
        std::array<int, 8> matches{};
        std::array<std::thread, 8> threads;
        for (size_t t = 0; t < threads.size(); ++t) {
            threads[t] = std::thread([&, t] {
                ZibKx_CryptoProvider provider{};
                if (table->CreateCryptoProvider(ZibKx_SecurityPolicy_Basic256, &provider) != ZibKx_Good) {
                    return;
                }
                ZibKx_Byte keyBytes[20];
                memset(keyBytes, 0x0b, sizeof(keyBytes));
                ZibKx_Key key{};
                key.Key.Data = keyBytes;
                key.Key.Length = 20;
                ZibKx_Byte out[20] = {};
                ZibKx_ByteString signature{};
                signature.Data = out;
                signature.Length = 20;
                const char* data = "Hi There";
                for (int i = 0; i < 50; ++i) {
                    if (provider.SymmetricSign(&provider, (const ZibKx_Byte*)data, 8, &key, &signature) == ZibKx_Good &&
                        memcmp(out, expected, 20) == 0) {
                        ++matches[t];
                    }
                }
                table->DeleteCryptoProvider(&provider);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int m : matches) {
            EXPECT_EQ(m, 50) << "restart " << restart;
        }
        // A clean forgets the looked-up algorithms; the next start fetches anew.
        table->CleanupTimers();
        ASSERT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
        ASSERT_EQ(ZibKx_P_Initialize(&table), ZibKx_Good);
        ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    }
    table->CleanupTimers();
    ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
    EXPECT_EQ(ZibKx_P_Clean(&table), ZibKx_Good);
}

} // namespace
