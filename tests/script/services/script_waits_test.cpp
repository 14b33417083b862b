// The hand-offs of a script's waits and blocking calls between threads: what
// wakes a wait (an answer, its time limit, the end of its owner's waits),
// how an end cancels a blocking call while the call's thread lets go of it,
// and KxChannel_disconnectAll, which disconnects outside its lock. Races are
// held open at the pause points the code names; the owner of the waits is a
// double of the script host.
#include "services_fixture.h"

#include <QtCore/QElapsedTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kxchannel.h"
#include "kxservicesupport.h"
#include "kxsession.h"
#include "stack/support/large_write.h"
#include "stack/support/raw_socket.h"
#include "stack/support/wait_until.h"
#include "test_server.h"

extern "C" {
#include "zibkx_types_generated.h"
}

namespace {

static const bool registered = kxtest::UseServices();

// A count that one thread raises and another waits for, with a deadline.
// (Standard locks, as the code under test uses: the thread checker sees
// what they order.)
class Signal {
public:
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool tryAcquire(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; }))
            return false;
        --m_count;
        return true;
    }
    void acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// The host's part: a thread that runs a script of the owner has it set.
struct Owner {
    std::atomic<bool> ended{false};
    std::atomic<int> cuts{0};
};
Owner g_owner;
thread_local Owner* t_owner = nullptr;
// The owner's evaluation that the thread runs (0 for none).
thread_local quint64 t_evaluation = 0;

// The test's pause point: `where` pauses its thread once, until released.
struct Pause {
    std::string where;
    Signal reached;
    Signal released;
    std::atomic<bool> armed{false};
};
Pause* g_pause = nullptr;

void pausePoint(const char* where)
{
    Pause* pause = g_pause;
    if (!pause || pause->where != where || !pause->armed.exchange(false))
        return;
    pause->reached.release();
    pause->released.acquire();
}

ZibKx_StatusCode Code(KxStatusCodeClass* status)
{
    std::unique_ptr<KxStatusCodeClass> owned(status);
    return owned->code();
}

class ScriptWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_owner.ended = false;
        g_owner.cuts = 0;
        KxScriptWaitHandlers handlers;
        handlers.owner = [] { return static_cast<void*>(t_owner); };
        handlers.ended = [](void* owner) { return static_cast<Owner*>(owner)->ended.load(); };
        handlers.cut = [](void* owner) { ++static_cast<Owner*>(owner)->cuts; };
        handlers.evaluation = [](void*) { return t_evaluation; };
        KxService_setScriptWaitHandlers(handlers);
        KxService_setPausePoint(&pausePoint);
    }
    void TearDown() override
    {
        KxService_setPausePoint(nullptr);
        g_pause = nullptr;
        KxService_setScriptWaitHandlers(KxScriptWaitHandlers());
    }
    // As the host does at a stop.
    static void endWaits()
    {
        g_owner.ended = true;
        KxService_endScriptWaits(&g_owner, 0);
    }
    void arm(Pause& pause, const char* where)
    {
        pause.where = where;
        pause.armed = true;
        g_pause = &pause;
    }
};

// `work` on a thread of the owner's script, in its evaluation `number`.
void InEvaluation(quint64 number, const std::function<void()>& work)
{
    std::thread thread([&] {
        t_owner = &g_owner;
        t_evaluation = number;
        work();
    });
    thread.join();
}

// `other` connected to `server` by evaluation 2, and `session` created on it
// by evaluation 1: the channel of a session that a stop of evaluation 1
// closes belongs to another evaluation.
void SessionOnAnotherEvaluationsChannel(kxtest::TestServer& server, KxChannelClass& other, KxSessionClass& session)
{
    InEvaluation(2, [&] { ASSERT_EQ(Code(other.connect(QString::fromStdString(server.url()))), ZibKx_Good); });
    InEvaluation(1, [&] {
        KxCreateSessionRequestClass request;
        KxCreateSessionResponseClass response;
        ASSERT_EQ(Code(session.createSession(&request, &response)), ZibKx_Good);
    });
}

// A stop of the owner's evaluation `number`, as the host makes it: the ms
// until the stop's thread has done its work, waited for on another thread,
// or -1 when it was not done within 10 s; then `release` runs (it ends what
// held the stop) and the stop's thread is waited for again.
qint64 StopAndTime(quint64 number, const std::function<void()>& release)
{
    QElapsedTimer clock;
    clock.start();
    g_owner.ended = true;
    KxService_endScriptWaits(&g_owner, number);
    Signal done;
    std::thread waiting([&] {
        KxService_waitForStopThread();
        done.release();
    });
    const qint64 took = done.tryAcquire(10000) ? clock.elapsed() : -1;
    if (took < 0)
        release();
    waiting.join();
    return took;
}

// On a thread of the owner's script: a wait of up to `timeoutMs` for `done`;
// `meanwhile` runs on this thread once the wait looks for the first time.
struct WaitResult {
    KxScriptWait::Outcome outcome = KxScriptWait::Done;
    qint64 took = -1;
};

WaitResult WaitOnAThread(const std::function<void(KxScriptWait&)>& meanwhile, const std::atomic<bool>& done,
                         qint64 timeoutMs)
{
    WaitResult result;
    Signal waiting, finished;
    KxScriptWait* wait = nullptr;
    std::thread thread([&] {
        t_owner = &g_owner;
        {
            KxScriptWait w;
            wait = &w;
            QElapsedTimer clock;
            clock.start();
            bool first = true;
            result.outcome = w.waitFor(
                [&] {
                    if (first) {
                        first = false;
                        waiting.release();
                    }
                    return done.load();
                },
                timeoutMs);
            result.took = clock.elapsed();
        }
        finished.release();
    });
    EXPECT_TRUE(waiting.tryAcquire(10000));
    meanwhile(*wait);
    EXPECT_TRUE(finished.tryAcquire(20000)) << "the wait did not end";
    thread.join();
    return result;
}

TEST_F(ScriptWaits, AWaitEndsOnItsAnswerItsTimeLimitOrTheEndOfItsOwnersWaits)
{
    std::atomic<bool> done{false};
    // The answer: another thread marks it done and wakes the wait.
    WaitResult r = WaitOnAThread(
        [&](KxScriptWait& wait) {
            std::thread([&] {
                done = true;
                wait.wake();
            }).join();
        },
        done, 60000);
    EXPECT_EQ(r.outcome, KxScriptWait::Done);
    EXPECT_LT(r.took, 10000);

    done = false;
    r = WaitOnAThread([](KxScriptWait&) {}, done, 200);
    EXPECT_EQ(r.outcome, KxScriptWait::TimedOut);
    EXPECT_GE(r.took, 200);

    r = WaitOnAThread([](KxScriptWait&) { std::thread(&ScriptWaits::endWaits).join(); }, done, 60000);
    EXPECT_EQ(r.outcome, KxScriptWait::Ended);
    EXPECT_LT(r.took, 10000);
    EXPECT_EQ(g_owner.cuts, 1) << "the script of a wait cut short is told, on the wait's thread";

    // A wait that begins after the end is over at once; one of no owner
    // never ends so.
    g_owner.cuts = 0;
    r = WaitOnAThread([](KxScriptWait&) {}, done, 60000);
    EXPECT_EQ(r.outcome, KxScriptWait::Ended);
    KxScriptWait ownerless;
    EXPECT_EQ(ownerless.waitFor([] { return false; }, 50), KxScriptWait::TimedOut);
}

// The end comes after the wait looked and before it sleeps: the wake is
// kept for the sleep, which ends at once.
TEST_F(ScriptWaits, AnEndBetweenTheLookAndTheSleepIsNotLost)
{
    Pause pause;
    arm(pause, "KxScriptWait::waitFor");
    std::atomic<bool> done{false};
    const WaitResult r = WaitOnAThread(
        [&](KxScriptWait&) {
            ASSERT_TRUE(pause.reached.tryAcquire(10000));
            endWaits();
            pause.released.release();
        },
        done, 60000);
    EXPECT_EQ(r.outcome, KxScriptWait::Ended);
    EXPECT_LT(r.took, 10000);
}

// A blocking call ended while its thread lets go of it: the cancel runs
// once, on the stop's thread and not on the ending one (which may be the
// GUI's), and the call's destructor waits for it, so that the channel the
// cancel disconnects is still there.
TEST_F(ScriptWaits, AnEndCancelsABlockingCallAndTheCallWaitsForTheCancel)
{
    auto server = std::make_unique<kxtest::TestServer>(
        std::vector<kxtest::SecurityPolicy>{{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server->Start(), ZibKx_Good);
    auto channel = std::make_unique<KxChannelClass>();
    ASSERT_EQ(Code(channel->connect(QString::fromStdString(server->url()))), ZibKx_Good);
    ZibKx_Channel* handle = channel->channelHandle();

    std::atomic<bool> callGone{false};
    std::atomic<int> cancels{0};
    std::atomic<bool> cancelSawTheCall{false};
    std::atomic<bool> cancelledOffTheEndingThread{false};
    std::atomic<bool> cancelled{false};
    std::thread::id ending;
    Signal inCall, leave, leaving;
    std::thread caller([&] {
        t_owner = &g_owner;
        {
            KxScriptCall call([&] {
                ++cancels;
                cancelledOffTheEndingThread = std::this_thread::get_id() != ending;
                cancelSawTheCall = !callGone;
                ZibKx_Channel_Disconnect(handle);
            });
            inCall.release();
            leave.acquire();
            cancelled = call.cancelled();
            leaving.release();
        }
        callGone = true;
        // As the script's channel goes when its script ends.
        channel.reset();
    });
    ASSERT_TRUE(inCall.tryAcquire(10000));

    Pause pause;
    arm(pause, "KxService_endScriptWaits");
    std::thread ender([&] {
        ending = std::this_thread::get_id();
        endWaits();
    });
    ASSERT_TRUE(pause.reached.tryAcquire(10000));
    // Held: the call is marked, its cancel not run. Its thread leaves now.
    leave.release();
    ASSERT_TRUE(leaving.tryAcquire(10000));
    pause.released.release();
    ender.join();
    caller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(cancelledOffTheEndingThread);
    EXPECT_TRUE(cancelSawTheCall) << "the call was gone before its cancel ran";
    EXPECT_EQ(g_owner.cuts, 1);

    // A call that begins after the end is not made: no cancel runs for it.
    KxScriptCall late([&] { ++cancels; });
    t_owner = &g_owner;
    KxScriptCall ownersLate([&] { ++cancels; });
    t_owner = nullptr;
    EXPECT_FALSE(late.cancelled()) << "a call of no owner";
    EXPECT_TRUE(ownersLate.cancelled());
    KxService_endScriptWaits(&g_owner, 0);
    EXPECT_EQ(cancels, 1);
}

// While KxChannel_disconnectAll disconnects, another thread connects and
// disconnects a channel of its own; the owner of a channel being
// disconnected there waits for it before its own disconnect deletes the
// stack channel.
TEST_F(ScriptWaits, DisconnectAllBlocksNoOtherChannelAndOnlyTheOwnerOfOneItDisconnectsWaits)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    const QString url = QString::fromStdString(server.url());
    KxChannelClass taken;
    ASSERT_EQ(Code(taken.connect(url)), ZibKx_Good);

    Pause all;
    arm(all, "KxChannel_disconnectAll");
    std::thread disconnecting(&KxChannel_disconnectAll);
    ASSERT_TRUE(all.reached.tryAcquire(10000));

    // Held with the channels taken out and not yet disconnected.
    Signal otherDone;
    ZibKx_StatusCode connected = ZibKx_Bad, disconnected = ZibKx_Bad;
    std::thread other([&] {
        KxChannelClass own;
        connected = Code(own.connect(url));
        disconnected = Code(own.disconnect());
        otherDone.release();
    });
    const bool otherFinished = otherDone.tryAcquire(10000);
    EXPECT_TRUE(otherFinished) << "another thread's channel waited for KxChannel_disconnectAll";
    EXPECT_EQ(connected, ZibKx_Good);
    EXPECT_EQ(disconnected, ZibKx_Good);

    // The taken channel's own disconnect waits until the held disconnect
    // has run.
    Pause own;
    arm(own, "KxChannelPrivate::disconnect");
    std::atomic<bool> ownerDone{false};
    std::thread owner([&] {
        Code(taken.disconnect());
        ownerDone = true;
    });
    const bool ownerWaits = own.reached.tryAcquire(10000);
    if (ownerWaits)
        own.released.release();
    EXPECT_TRUE(ownerWaits) << "the owner did not wait for KxChannel_disconnectAll";
    EXPECT_FALSE(ownerDone);
    all.released.release();
    disconnecting.join();
    owner.join();
    other.join();
    EXPECT_TRUE(ownerDone);
    EXPECT_FALSE(taken.getIsConnected());
    EXPECT_EQ(taken.channelHandle(), nullptr);
}

// A stop closes what the evaluation it ends opened, on the stop thread: the
// session that evaluation created (CloseSession, DeleteSubscriptions) and
// the channel it connected, which then says that it is not connected and
// connects again. Another evaluation's channel stays. What the stopped
// evaluation opens after the stop has looked (a connect that was answered
// as the stop came) is closed by its opener's own hand-off.
TEST_F(ScriptWaits, AStopClosesWhatTheEvaluationItEndsOpenedAlsoAfterItLooked)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    const QString url = QString::fromStdString(server.url());
    KxChannelClass stopped, other, late;
    // Each on a thread of the owner's script, in its evaluation.
    const auto inEvaluation = &InEvaluation;
    KxSessionClass session(stopped.data());
    inEvaluation(1, [&] {
        ASSERT_EQ(Code(stopped.connect(url)), ZibKx_Good);
        KxCreateSessionRequestClass request;
        KxCreateSessionResponseClass response;
        ASSERT_EQ(Code(session.createSession(&request, &response)), ZibKx_Good);
    });
    inEvaluation(2, [&] { ASSERT_EQ(Code(other.connect(url)), ZibKx_Good); });

    g_owner.ended = true;
    KxService_endScriptWaits(&g_owner, 1);
    KxService_waitForStopThread();
    EXPECT_FALSE(stopped.getIsConnected());
    EXPECT_TRUE(other.getIsConnected());
    std::vector<kxtest::RecordedRequest> closes;
    for (const kxtest::RecordedRequest& r : server.requests())
        if (r.requestTypeId == kxtest::TestServer::RequestTypeIdOf("CloseSession"))
            closes.push_back(r);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].deleteSubscriptions);

    // A connect of the stopped evaluation answered before the stop and
    // taken in after it looked: held between the two.
    g_owner.ended = false;
    Pause connected;
    arm(connected, "KxChannelPrivate::connected");
    ZibKx_StatusCode lateStatus = ZibKx_Bad;
    std::thread connecting([&] {
        t_owner = &g_owner;
        t_evaluation = 1;
        lateStatus = Code(late.connect(url));
    });
    const bool held = connected.reached.tryAcquire(10000);
    g_owner.ended = true;
    KxService_endScriptWaits(&g_owner, 1);
    KxService_waitForStopThread();
    connected.released.release();
    connecting.join();
    ASSERT_TRUE(held) << "the connect did not reach its pause point";
    EXPECT_EQ(lateStatus, ZibKx_Good);
    KxService_waitForStopThread();
    EXPECT_FALSE(late.getIsConnected());

    g_owner.ended = false;
    EXPECT_EQ(Code(stopped.connect(url)), ZibKx_Good);
    EXPECT_TRUE(stopped.getIsConnected());
    EXPECT_EQ(Code(stopped.disconnect()), ZibKx_Good);
    EXPECT_EQ(Code(other.disconnect()), ZibKx_Good);
}

size_t CloseSessionsAt(kxtest::TestServer& server)
{
    size_t count = 0;
    for (const kxtest::RecordedRequest& r : server.requests())
        if (r.requestTypeId == kxtest::TestServer::RequestTypeIdOf("CloseSession"))
            ++count;
    return count;
}

// The stopped evaluation's session is on a channel that another evaluation
// connected, and another user of that channel writes a request far larger
// than a socket holds to a server that has stopped reading: the stop's
// CloseSession waits behind that write for room that never comes. The stop
// gives it up once its time is over, by a disconnect of that channel, which
// ends the other write too; its thread is done within a second.
TEST_F(ScriptWaits, AStopGivesUpACloseSessionThatWaitsForRoomOnAnotherEvaluationsChannel)
{
    kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    // It answers the CreateSession, then reads nothing more.
    server.SetServiceMode(kxtest::TestServer::RequestTypeIdOf("CreateSession"), kxtest::ServerMode::StopReading);
    KxChannelClass other;
    KxSessionClass session(other.data());
    SessionOnAnotherEvaluationsChannel(server, other, session);
    if (HasFatalFailure())
        return;

    // The other user: a thread of no script, with no limit of its own.
    Signal writeEnded;
    ZibKx_StatusCode written = ZibKx_Good;
    std::thread writer([&] {
        KxChannelUse use(other.data());
        written = kxtest::WriteLongText(use.handle(), 12 * 1024 * 1024);
        writeEnded.release();
    });
    ASSERT_TRUE(kxtest::WaitUntil([&] { return kxtest::UnreadBytesAt(server.port()) > 0; }))
        << "the write did not reach the server";

    const qint64 took = StopAndTime(1, [&] { server.Stop(); });
    EXPECT_GE(took, 0) << "the stop's thread still waited 10 s after the stop";
    EXPECT_LE(took, 1000) << "ms until the stop's thread was done";
    EXPECT_TRUE(writeEnded.tryAcquire(10000)) << "the other write did not end";
    writer.join();
    EXPECT_TRUE(ZibKx_IsBad(written));
    EXPECT_FALSE(other.getIsConnected());
    EXPECT_EQ(CloseSessionsAt(server), 0u);
}

// The stop's time runs out at two moments of its CloseSession, each held
// at the closing's pause points until the stop gives the closing up: before
// the request is written (none is written), and as the call returns with the
// request out (the server has it). Either way the channel, which another
// evaluation connected, stays connected, and the stop is done in time.
TEST_F(ScriptWaits, AClosingGivenUpBeforeItWritesOrAsItsRequestWentOutLeavesTheChannel)
{
    const struct {
        const char* name;
        const char* held; // where the closing's thread waits
        const char* free; // where the stop lets it go on
        size_t closes;
    } cases[] = {
        {"before the write", "KxSessionClosing::send", "KxSessionClosing::giveUp", 0},
        {"as the call returns", "KxSessionClosing::sent", "KxSessionClosing::givingUp", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_owner.ended = false;
        kxtest::TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
        ASSERT_EQ(server.Start(), ZibKx_Good);
        KxChannelClass other;
        KxSessionClass session(other.data());
        SessionOnAnotherEvaluationsChannel(server, other, session);
        if (HasFatalFailure())
            return;

        static const char* s_held;
        static const char* s_free;
        static Signal* s_reached;
        static Signal* s_freed;
        Signal reached, freed;
        s_held = c.held;
        s_free = c.free;
        s_reached = &reached;
        s_freed = &freed;
        KxService_setPausePoint([](const char* where) {
            if (std::string(where) == s_held) {
                s_reached->release();
                // Bounded: a failed test still ends.
                s_freed->tryAcquire(10000);
            } else if (std::string(where) == s_free) {
                s_freed->release();
            }
        });
        const qint64 took = StopAndTime(1, [] {});
        KxService_setPausePoint(nullptr);
        EXPECT_TRUE(reached.tryAcquire(0)) << "the closing did not come to " << c.held;
        EXPECT_GE(took, 0);
        EXPECT_LE(took, 1000) << "ms until the stop's thread was done";
        EXPECT_TRUE(other.getIsConnected());
        EXPECT_EQ(CloseSessionsAt(server), c.closes);
        EXPECT_EQ(Code(other.disconnect()), ZibKx_Good);
    }
}

} // namespace
