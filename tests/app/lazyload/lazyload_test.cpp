// Libraries loaded at their first call: none is mapped before it, the first
// call (from several threads at once for the cryptography library) loads it
// and reaches the real function with its arguments, and the program itself
// needs none of them at start.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtNetwork/QHostInfo>
#include <QtScript/QScriptEngine>
#include <QtScriptTools/QScriptEngineDebugger>
#include <QtWidgets/QApplication>
#include <QtXml/QDomDocument>

#include <openssl/crypto.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "app/support_lsan.h"
#include "kxlazyload.h"

namespace {

// The sanitizer build checks the dynamic type at every member call of a
// polymorphic class: that check reads the debugger class's type information,
// data that only its library holds, so there the debugger's library is needed
// at start (and still reached through the trampolines).
#ifdef KX_SANITIZE_VPTR
constexpr bool debuggerLazy = false;
#else
constexpr bool debuggerLazy = true;
#endif

// Whether a library of that name is mapped into this process.
bool mapped(const char* soname)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QByteArray("/") + soname);
}

// Eight threads make the first call at once; each compares buffers that
// differ in a place of its own, so a lost or swapped argument shows.
bool firstCryptoCallsFromThreads()
{
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            unsigned char a[16] = {}, b[16] = {};
            b[t] = 1;
            while (!go.load())
                std::this_thread::yield();
            if (CRYPTO_memcmp(a, b, 16) != 0 && CRYPTO_memcmp(a, b, static_cast<size_t>(t)) == 0)
                right.fetch_add(1);
        });
    }
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    return right.load() == 8;
}

bool firstLookup()
{
    const QHostInfo info = QHostInfo::fromName(QStringLiteral("127.0.0.1"));
    return info.error() == QHostInfo::NoError && info.addresses().size() == 1 &&
           info.addresses().first().toString() == QLatin1String("127.0.0.1");
}

bool firstDebugger()
{
    // Made and deleted as the program does: deleted through its virtual
    // destructor (the list has no other).
    QScriptEngine engine;
    QObject* owner = new QScriptEngineDebugger;
    auto* debugger = static_cast<QScriptEngineDebugger*>(owner);
    debugger->attachTo(&engine);
    const bool window = debugger->standardWindow() != nullptr;
    debugger->detach();
    delete owner;
    return window;
}

bool firstElement()
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("row"));
    element.setAttribute(QStringLiteral("id"), qlonglong(42));
    document.appendChild(element);
    return document.documentElement().attribute(QStringLiteral("id")) == QLatin1String("42");
}

TEST(LazyLibraries, EachIsLoadedByItsFirstCallAndTheCallGoesThrough)
{
    int argc = 1;
    char name[] = "lazyload_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const struct {
        KxLazyLibrary* library;
        std::function<bool()> firstCall;
        bool lazy;
    } cases[] = {
        {&kxlazy_crypto, firstCryptoCallsFromThreads, true},
        {&kxlazy_network, firstLookup, true},
        {&kxlazy_scripttools, firstDebugger, debuggerLazy},
        {&kxlazy_xml, firstElement, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library->soname);
        EXPECT_FALSE(kxLazyLoaded(c.library));
        EXPECT_EQ(mapped(c.library->soname), !c.lazy);
        EXPECT_TRUE(c.firstCall());
        EXPECT_TRUE(kxLazyLoaded(c.library));
        EXPECT_TRUE(mapped(c.library->soname));
        // Later calls go straight to the library.
        EXPECT_TRUE(c.firstCall());
    }
}

TEST(LazyLibraries, TheProgramNeedsNoneOfThemAtStart)
{
    QProcess objdump;
    objdump.start(QStringLiteral(KX_OBJDUMP), {QStringLiteral("-p"), QStringLiteral(KX_PROGRAM)});
    ASSERT_TRUE(objdump.waitForFinished(60000));
    const QByteArray headers = objdump.readAllStandardOutput();
    ASSERT_TRUE(headers.contains("NEEDED")) << headers.constData();
    for (KxLazyLibrary* library : {&kxlazy_crypto, &kxlazy_network, &kxlazy_scripttools, &kxlazy_xml}) {
        if (library == &kxlazy_scripttools && !debuggerLazy)
            continue;
        EXPECT_FALSE(headers.contains(library->soname))
            << library->soname << " is needed at start: a function of it is missing from its list";
    }
}

} // namespace
