// Test cases and the project's run loops over a project double with scripts
// in a temporary project folder.
#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "engine/support/engine_fixture.h"
#include "kxchannel.h"
#include "kxservicesupport.h"
#include "qzibtestcase.h"
#include "qzibtestrun.h"
#include "stack/support/large_write.h"
#include "stack/support/raw_socket.h"
#include "stack/support/wait_until.h"
#include "test_server.h"

extern "C" {
#include "zibkx_types_generated.h"
}

namespace {

const bool registered = kxtest::UseEngine();

using namespace kxtest;

// One line per node: indentation, name, type and the message's first line
// (back-trace nodes: their function, file name and line).
QString dump(QzibResultNode* node, const QString& dir, int depth = 0)
{
    QString text;
    for (int i = 0; i < node->childCount(); ++i) {
        QzibResultNode* child = node->child(i);
        text += QString(2 * depth, QLatin1Char(' ')) + child->name() + QLatin1Char('/') +
                QString::number(child->type());
        QString message = child->data(2, Qt::DisplayRole).toString();
        if (dynamic_cast<QzibBackTraceResultNode*>(child))
            message.replace(QLatin1String("\n"), QLatin1String(" "));
        message.replace(dir + QStringLiteral("/maintree/"), QString());
        message.replace(dir + QLatin1Char('/'), QString());
        if (!message.isEmpty())
            text += QLatin1Char(' ') + message;
        if (!child->statusText().isEmpty())
            text += QStringLiteral(" [") + child->statusText() + QLatin1Char(']');
        text += QLatin1Char('\n') + dump(child, dir, depth + 1);
    }
    return text;
}

class RunTest : public ::testing::Test {
protected:
    RunTest() : project(dir.path()) { window.projectDouble = &project; }

    FakeUnit* addUnit(const QString& groupName, const QString& unitName, bool framing = true)
    {
        if (project.groups.empty() || project.groups.back()->name != groupName)
            project.groups.emplace_back(new FakeGroup(groupName));
        FakeGroup* group = project.groups.back().get();
        group->units.emplace_back(new FakeUnit(unitName));
        FakeUnit* unit = group->units.back().get();
        if (framing) {
            unit->init.reset(
                script(unitName + QStringLiteral("/init.js"), QStringLiteral("addLog('init ") + unitName + "');"));
            unit->init->name = QStringLiteral("init");
            unit->cleanup.reset(script(unitName + QStringLiteral("/cleanup.js"),
                                       QStringLiteral("addLog('cleanup ") + unitName + "');"));
            unit->cleanup->name = QStringLiteral("cleanup");
        }
        return unit;
    }
    FakeEntry* script(const QString& file, const QString& text)
    {
        writeScript(dir.path(), QStringLiteral("maintree/") + file, text);
        return new FakeEntry(QFileInfo(file).baseName(), QStringLiteral("QzibScriptTestCase"), file);
    }
    FakeEntry* addCase(FakeUnit* unit, const QString& file, const QString& text, bool checked = true)
    {
        unit->cases.emplace_back(script(unit->name + QLatin1Char('/') + file, text));
        unit->cases.back()->checked = checked;
        return unit->cases.back().get();
    }
    QString tree()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return dump(project.model.nodeFromIndex(QModelIndex()), QDir::cleanPath(dir.path()));
    }
    QStringList log(const QString& source = QStringLiteral("Project::startTest()"))
    {
        QStringList lines = window.log;
        lines.replaceInStrings(source + QStringLiteral(": "), QString());
        return lines;
    }

    QTemporaryDir dir;
    FakeWindow window;
    FakeProject project;
    QzibScriptHost host{&window};
};

TEST_F(RunTest, DebugRunBuildsTheResultTreeLogAndProgress)
{
    FakeUnit* unit = addUnit(QStringLiteral("g1"), QStringLiteral("u1"));
    addCase(unit, QStringLiteral("t1.js"),
            QStringLiteral("function check() {\n  addWarning('careful', 0x800A0000);\n}\ncheck();\naddLog('x', 5);\n"));
    addCase(unit, QStringLiteral("unticked.js"), QStringLiteral("addError('never');"), false);
    unit->cases.emplace_back(new FakeEntry(QStringLiteral("std"), QStringLiteral("QzibStandardTestCase"), QString()));
    unit->cases.back()->properties.insert(QStringLiteral("TestCaseName"), QStringLiteral("Browse"));
    addCase(unit, QStringLiteral("throws.js"), QStringLiteral("var a = 1;\nnull.f();\n"));
    addUnit(QStringLiteral("g1"), QStringLiteral("empty"));

    host.sltStartDebugRun();
    EXPECT_EQ(tree(), QStringLiteral("Debug Run1/0\n"
                                     "  g1/0\n"
                                     "    u1/0\n"
                                     "      init/5 init description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Log/6 init u1\n"
                                     "        Log/6 Script testcase finished.\n"
                                     "      t1/1 t1 description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Warning/1 careful [BadTimeout (0x800a0000)]\n"
                                     "          Backtrace/6 function: check file: u1/t1.js line: 2\n"
                                     "          Backtrace/6 function:  file: u1/t1.js line: 4\n"
                                     "        Log/6 x [Good (0x00000005)]\n"
                                     "        Log/6 Script testcase finished.\n"
                                     "      std/5 std description\n"
                                     "        Log/6 Standard testcase has been started\n"
                                     "        Log/6 TestCaseName: Browse\n"
                                     "        Log/6 Standard testcase finished\n"
                                     "      throws/0 throws description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Error/0 TypeError: Result of expression 'null' [null] is not an object.\n"
                                     "          Backtrace/6 function:  file: u1/throws.js line: 2\n"
                                     "        Log/6 Script testcase finished.\n"
                                     "      cleanup/5 cleanup description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Log/6 cleanup u1\n"
                                     "        Log/6 Script testcase finished.\n"));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("30 Debug test run has been started."),
                                  QStringLiteral("30 Test run has been finished.")}));
    // 3 ticked test cases plus 2 for the unit's framing entries.
    EXPECT_EQ(window.progress,
              (QStringList{QStringLiteral("[0,5]"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                           QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("[0,1]"), QStringLiteral("0")}));
    EXPECT_EQ(window.status.first(), QStringLiteral("Evaluating init@0"));
    EXPECT_EQ(window.status.last(), QStringLiteral("Ready@1000"));
    EXPECT_EQ(window.runStates, (QList<int>{3, 1}));
    EXPECT_EQ(host.engine(), nullptr);
    EXPECT_FALSE(unit->cases.front()->properties.contains(QStringLiteral("AbsoluteFilePath")));
    EXPECT_TRUE(project.errorOccurred());
    EXPECT_EQ(project.currentTestCase(), nullptr);
}

// The frames of an exception name the script's own file and line, whatever
// the call's arguments or the project's folder name hold.
TEST_F(RunTest, ExceptionFramesKeepTheirFileWhenArgumentsOrTheFolderHoldAt)
{
    project.dir = QDir::cleanPath(dir.filePath(QStringLiteral("proj@site")));
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"), false);
    writeScript(project.dir, QStringLiteral("maintree/u/t1.js"),
                QStringLiteral("function login(user, note) {\n  null.f();\n}\n"
                               "login('operator@plant', 'x) at elsewhere.js:9');\n"));
    unit->cases.emplace_back(
        new FakeEntry(QStringLiteral("t1"), QStringLiteral("QzibScriptTestCase"), QStringLiteral("u/t1.js")));

    host.sltStartDebugRun();
    EXPECT_EQ(tree(), QStringLiteral("Debug Run1/0\n"
                                     "  g/0\n"
                                     "    u/0\n"
                                     "      t1/0 t1 description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Error/0 TypeError: Result of expression 'null' [null] is not an object.\n"
                                     "          Backtrace/6 function:  file: proj@site/maintree/u/t1.js line: 2\n"
                                     "          Backtrace/6 function:  file: proj@site/maintree/u/t1.js line: 4\n"
                                     "        Log/6 Script testcase finished.\n"));
}

TEST_F(RunTest, AnEmptyRunIsNumberedAndLogged)
{
    // The framing entries run only for a unit with test cases, ticked or not.
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"));
    unit->init->checked = false;
    unit->cleanup->checked = false;
    addCase(unit, QStringLiteral("t.js"), QString(), false);
    addUnit(QStringLiteral("g"), QStringLiteral("nocases"));
    host.sltStartDebugRun();
    host.sltRunToFirstError();
    EXPECT_EQ(tree(), QStringLiteral("Debug Run1/5\nDebug Run2/5\n"));
    EXPECT_EQ(window.progress.first(), QStringLiteral("[0,0]"));
    EXPECT_EQ(window.log.size(), 4);
    EXPECT_EQ(window.log.at(2),
              QStringLiteral("30 Project::startRunToError(): Run to first error run has been started."));
    // Without a project the run actions do nothing.
    window.projectDouble = nullptr;
    host.sltStartDebugRun();
    EXPECT_EQ(window.runStates, (QList<int>{3, 1, 2, 1}));
}

TEST_F(RunTest, EntriesWithoutAClassOrFileAndUnitsWithoutFraming)
{
    // Without a "maintree" folder scripts are found in the project folder.
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"), false);
    unit->cases.emplace_back(new FakeEntry(QStringLiteral("ns"), QStringLiteral("Kx::QzibScriptTestCase"), QString()));
    unit->cases.emplace_back(
        new FakeEntry(QStringLiteral("missing"), QStringLiteral("QzibScriptTestCase"), QStringLiteral("u/none.js")));
    unit->cases.emplace_back(
        new FakeEntry(QStringLiteral("noname"), QStringLiteral("QzibStandardTestCase"), QString()));
    host.sltStartDebugRun();
    EXPECT_EQ(tree(), QStringLiteral("Debug Run1/0\n"
                                     "  g/0\n"
                                     "    u/0\n"
                                     "      ns/5 ns description\n"
                                     "      missing/0 missing description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Error/0 Could not open file \"u/none.js\": No such file or directory:\n"
                                     "        Log/6 Script testcase finished.\n"
                                     "      noname/0 noname description\n"
                                     "        Log/6 Standard testcase has been started\n"
                                     "        Error/0 No TestCaseName defined\n"
                                     "        Log/6 Standard testcase finished\n"));
    EXPECT_EQ(log().at(1), QStringLiteral("100 QzibAbstractTestCase::CreateInstance returned a null pointer."));
    EXPECT_FALSE(project.errorOccurred());
}

TEST(TestCaseFactory, MakesOnlyTheTwoClassesByExactName)
{
    struct Case {
        const char* name;
        const char* made;
    } cases[] = {
        {"QzibScriptTestCase", "QzibScriptTestCase"},
        {"QzibStandardTestCase", "QzibStandardTestCase"},
        {"Kx::QzibScriptTestCase", nullptr},
        {"qzibscripttestcase", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QzibAbstractTestCase> made(
            QzibAbstractTestCase::CreateInstance(QString::fromLatin1(c.name), nullptr, nullptr));
        EXPECT_STREQ(made ? made->metaObject()->className() : nullptr, c.made) << c.name;
    }
}

TEST_F(RunTest, SkippingAUnitRunsItsCleanupAndGoesOn)
{
    FakeUnit* u1 = addUnit(QStringLiteral("g"), QStringLiteral("u1"));
    addCase(u1, QStringLiteral("t1.js"), QStringLiteral("stopCurrentUnit(); addLog('not reached');"));
    addCase(u1, QStringLiteral("t2.js"), QStringLiteral("addLog('t2');"));
    FakeUnit* u2 = addUnit(QStringLiteral("g"), QStringLiteral("u2"));
    addCase(u2, QStringLiteral("t3.js"), QStringLiteral("stopCurrentUnit();"));
    host.sltStartDebugRun();
    const QString t = tree();
    EXPECT_TRUE(t.contains(QStringLiteral("      t1/3 t1 description\n")));
    EXPECT_FALSE(t.contains(QStringLiteral("not reached")));
    EXPECT_FALSE(t.contains(QStringLiteral("t2")));
    EXPECT_TRUE(t.contains(QStringLiteral("cleanup u1")));
    EXPECT_TRUE(t.contains(QStringLiteral("cleanup u2")));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("30 Debug test run has been started."),
                                  QStringLiteral("50 Current conformance unit is skipped."),
                                  QStringLiteral("50 Current conformance unit is skipped."),
                                  QStringLiteral("30 Test run has been finished.")}));
}

TEST_F(RunTest, StopFromAScriptEndsTheRunAfterTheUnitsCleanup)
{
    FakeUnit* u1 = addUnit(QStringLiteral("g"), QStringLiteral("u1"));
    u1->init.reset(script(QStringLiteral("u1/init.js"), QStringLiteral("stopTest();")));
    u1->init->name = QStringLiteral("init");
    addCase(u1, QStringLiteral("t1.js"), QStringLiteral("addLog('t1');"));
    FakeUnit* u2 = addUnit(QStringLiteral("h"), QStringLiteral("u2"));
    addCase(u2, QStringLiteral("t2.js"), QStringLiteral("addLog('t2');"));
    host.sltStartDebugRun();
    EXPECT_EQ(tree(), QStringLiteral("Debug Run1/3\n"
                                     "  g/3\n"
                                     "    u1/3\n"
                                     "      init/3 init description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Log/6 Script testcase finished.\n"
                                     "      cleanup/5 cleanup description\n"
                                     "        Log/6 Script testcase has been started\n"
                                     "        Log/6 cleanup u1\n"
                                     "        Log/6 Script testcase finished.\n"));
    EXPECT_EQ(log(), (QStringList{QStringLiteral("30 Debug test run has been started."),
                                  QStringLiteral("50 Debug test has been stopped by the user."),
                                  QStringLiteral("30 Test run has been finished.")}));
    EXPECT_TRUE(host.stopFlag());
}

TEST_F(RunTest, StopFromTheGuiAbortsARunningScript)
{
    FakeUnit* u1 = addUnit(QStringLiteral("g"), QStringLiteral("u1"));
    addCase(u1, QStringLiteral("loop.js"), QStringLiteral("addLog('looping'); while (true) {}"));
    addCase(u1, QStringLiteral("t2.js"), QStringLiteral("addLog('t2');"));
    // Stop once the loop has logged (however long the engine took to start).
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dump(project.model.nodeFromIndex(QModelIndex()), QDir::cleanPath(dir.path()))
                .contains(QStringLiteral("looping"))) {
            poll.stop();
            host.sltStopRun();
        }
    });
    poll.start(20);
    host.sltStartDebugRun();
    const QString t = tree();
    EXPECT_TRUE(
        t.contains(QStringLiteral("      loop/3 loop description\n        Log/6 Script testcase has been started\n"
                                  "        Log/6 looping\n        Skipped/3 Stopped by the user.\n"
                                  "        Log/6 Script testcase finished.\n")))
        << t.toStdString();
    EXPECT_FALSE(t.contains(QStringLiteral("t2")));
    EXPECT_TRUE(t.contains(QStringLiteral("cleanup u1")));
    EXPECT_TRUE(log().contains(QStringLiteral("50 Debug test has been stopped by the user.")));
}

// A user's stop while the test case waits on a server that does not answer
// (or on time): the wait ends at once, not when the server's time is up; the
// test case says that the user stopped it and nothing else, and the unit's
// clean-up script then waits as long as it asks to.
TEST_F(RunTest, AStopEndsAWaitOnASilentServerWithinASecond)
{
    const char* const connectRead =
        "var channel = new KxChannel(); channel.connect(url); var session = new KxSession(channel);\n";
    const struct {
        const char* name;
        const char* silent;  // the service the test server keeps without answer
        bool silentListener; // `url` names a listener that never answers
        const char* call;    // after addLog('waiting'); its result is `status`
    } cases[] = {
        {"wait", nullptr, false, "var status = wait(60000);"},
        {"an asynchronous call", "Read", false, nullptr},
        {"a synchronous call", "CreateSession", false,
         "var r = new KxCreateSessionRequest(); session.buildRequestHeader(r.RequestHeader);\n"
         "r.RequestHeader.TimeoutHint = 60000;\n"
         "var status = session.createSession(r, new KxCreateSessionResponse());"},
        {"a connect", nullptr, true,
         "var channel = new KxChannel(); channel.NetworkTimeout = 60000; var status = channel.connect(url);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        project.groups.clear();
        project.model.clear();
        TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
        QTcpServer listener;
        QString url;
        if (c.silentListener) {
            ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
            url = QStringLiteral("zib.tcp://127.0.0.1:%1").arg(listener.serverPort());
        } else {
            ASSERT_EQ(server.Start(), ZibKx_Good);
            url = QString::fromStdString(server.url());
        }
        if (c.silent)
            server.SetServiceMode(TestServer::RequestTypeIdOf(c.silent), ServerMode::Silent);
        QString call = c.call ? QString::fromLatin1(c.call) : QString();
        if (!c.call)
            call = QStringLiteral("var r = new KxReadRequest(); session.buildRequestHeader(r.RequestHeader);\n"
                                  "r.RequestHeader.TimeoutHint = 60000;\n"
                                  "r.NodesToRead[0].NodeId = KxNodeId.fromString('ns=1;s=Number');\n"
                                  "r.NodesToRead[0].AttributeId = 13;\n"
                                  "var status = session.read(r, new KxReadResponse());");
        if (!c.silentListener && QLatin1String(c.name) != QLatin1String("wait"))
            call.prepend(QLatin1String(connectRead));
        FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"));
        unit->cleanup.reset(script(QStringLiteral("u/cleanup.js"),
                                   QStringLiteral("var t = Date.now(); wait(300);\n"
                                                  "addLog('the clean-up waited ' + (Date.now() - t >= 290));")));
        unit->cleanup->name = QStringLiteral("cleanup");
        addCase(unit, QStringLiteral("t.js"),
                QStringLiteral("var url = '%1';\naddLog('waiting');\n%2\naddError('after the wait: ' + status);")
                    .arg(url, call));

        // The stop comes once the script waits: the server holds the request,
        // or the script said so (the connect and "wait" give no sign).
        QDateTime stopped;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const bool waiting =
                c.silent
                    ? server.silentCount() > 0
                    : dump(project.model.nodeFromIndex(QModelIndex()), QString()).contains(QStringLiteral("waiting"));
            if (!waiting)
                return;
            poll.stop();
            stopped = QDateTime::currentDateTime();
            host.sltStopRun();
        });
        poll.start(10);
        host.sltStartDebugRun();
        ASSERT_TRUE(stopped.isValid()) << "the script did not wait";

        const QString t = tree();
        EXPECT_TRUE(t.contains(QStringLiteral("      t/3 t description\n"
                                              "        Log/6 Script testcase has been started\n"
                                              "        Log/6 waiting\n"
                                              "        Skipped/3 Stopped by the user.\n"
                                              "        Log/6 Script testcase finished.\n"
                                              "      cleanup/5")))
            << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("the clean-up waited true"))) << t.toStdString();
        EXPECT_FALSE(project.errorOccurred());
        // The test case's last row is made when its script has ended.
        QzibResultNode* testCase = project.model.nodeFromIndex(QModelIndex())->child(0)->child(0)->child(0)->child(1);
        ASSERT_NE(testCase, nullptr);
        const QDateTime ended = testCase->child(testCase->childCount() - 1)->timeStamp();
        EXPECT_LE(stopped.msecsTo(ended), 1000) << "ms from the stop to the end of the test case";
    }
}

// Sessions of a script for the stop tests: `open(channel)` creates one and,
// unless `activate` is false, activates it; the calls wait up to a minute.
const char* const kOpenSession =
    "function open(channel, activate) {\n"
    "  var session = new KxSession(channel);\n"
    "  var c = new KxCreateSessionRequest(); session.buildRequestHeader(c.RequestHeader);\n"
    "  c.RequestHeader.TimeoutHint = 60000; c.RequestedSessionTimeout = 60000;\n"
    "  if (!session.createSession(c, new KxCreateSessionResponse()).isGood()) addError('not created');\n"
    "  if (activate === false) return session;\n"
    "  var a = new KxActivateSessionRequest(); session.buildRequestHeader(a.RequestHeader);\n"
    "  a.RequestHeader.TimeoutHint = 60000;\n"
    "  var t = new KxAnonymousIdentityToken(); t.PolicyId = 'anonymous';\n"
    "  a.UserIdentityToken.setAnonymousIdentityToken(t);\n"
    "  addLog('activating');\n"
    "  if (!session.activateSession(a, new KxActivateSessionResponse()).isGood()) addError('not activated');\n"
    "  return session;\n"
    "}\n";

// A user's stop while the stopped script's session waits on a server that
// does not answer, in an asynchronous call and in a synchronous one: the
// stop closes that session (CloseSession with DeleteSubscriptions, on its
// channel, before the channel goes), and the channel the script connected
// says that it is not connected, so that the unit's clean-up connects the
// same channel object again. What the unit's initialise script opened stays
// open for the clean-up to close.
TEST_F(RunTest, AStopClosesTheStoppedScriptsSessionAndLeavesItsChannelFreeToConnect)
{
    const struct {
        const char* name;
        const char* silent; // the service the server keeps without answer
        const char* call;   // after the session was made
    } cases[] = {
        {"an asynchronous call", "Read",
         "var session = open(channel);\n"
         "var r = new KxReadRequest(); session.buildRequestHeader(r.RequestHeader);\n"
         "r.RequestHeader.TimeoutHint = 60000;\n"
         "r.NodesToRead[0].NodeId = KxNodeId.fromString('ns=1;s=Number'); r.NodesToRead[0].AttributeId = 13;\n"
         "session.read(r, new KxReadResponse());"},
        {"a synchronous call", "ActivateSession", "open(channel);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        project.groups.clear();
        project.model.clear();
        TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
        ASSERT_EQ(server.Start(), ZibKx_Good);
        const uint32_t silentType = TestServer::RequestTypeIdOf(c.silent);
        server.SetServiceMode(silentType, ServerMode::Silent);
        FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"));
        unit->init.reset(script(QStringLiteral("u/init.js"),
                                QStringLiteral("var url = '%1';\n%2"
                                               "var channel = new KxChannel();\n"
                                               "var initChannel = new KxChannel(); initChannel.connect(url);\n"
                                               "var initSession = open(initChannel, false);\n")
                                    .arg(QString::fromStdString(server.url()), QLatin1String(kOpenSession))));
        unit->init->name = QStringLiteral("init");
        unit->cleanup.reset(script(
            QStringLiteral("u/cleanup.js"),
            QStringLiteral("addLog('after the stop ' + channel.IsConnected + ' ' + initChannel.IsConnected);\n"
                           "var again = channel.connect(url);\n"
                           "addLog('connected again ' + again.isGood() + ' ' + channel.IsConnected);\n"
                           "addLog('disconnected ' + channel.disconnect().isGood() + ' ' + channel.IsConnected);\n"
                           "var close = new KxCloseSessionRequest();\n"
                           "initSession.buildRequestHeader(close.RequestHeader);\n"
                           "addLog('init session closed ' + "
                           "initSession.closeSession(close, new KxCloseSessionResponse()).isGood());\n"
                           "initChannel.disconnect();\n")));
        unit->cleanup->name = QStringLiteral("cleanup");
        addCase(unit, QStringLiteral("t.js"), QStringLiteral("channel.connect(url);\n%1").arg(QLatin1String(c.call)));

        QTimer poll;
        bool stopped = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (server.silentCount() == 0)
                return;
            poll.stop();
            stopped = true;
            host.sltStopRun();
        });
        poll.start(10);
        host.sltStartDebugRun();
        ASSERT_TRUE(stopped) << "the script did not wait";

        const QString t = tree();
        EXPECT_TRUE(t.contains(QStringLiteral("        Log/6 after the stop false true\n"
                                              "        Log/6 connected again true true\n"
                                              "        Log/6 disconnected true false\n"
                                              "        Log/6 init session closed true\n")))
            << t.toStdString();
        // The stop's CloseSession came on the channel of the silent call;
        // the clean-up's on the initialise script's, after it.
        uint32_t stoppedChannel = 0, initChannel = 0;
        std::vector<RecordedRequest> closes;
        for (const RecordedRequest& r : server.requests()) {
            if (r.requestTypeId == silentType)
                stoppedChannel = r.secureChannelId;
            if (r.requestTypeId == TestServer::RequestTypeIdOf("CreateSession") && initChannel == 0)
                initChannel = r.secureChannelId;
            if (r.requestTypeId == TestServer::RequestTypeIdOf("CloseSession"))
                closes.push_back(r);
        }
        ASSERT_EQ(closes.size(), 2u);
        EXPECT_EQ(closes[0].secureChannelId, stoppedChannel);
        EXPECT_TRUE(closes[0].deleteSubscriptions);
        EXPECT_EQ(closes[1].secureChannelId, initChannel);
        EXPECT_NE(stoppedChannel, initChannel);
    }
}

// A user's stop while the script writes a request far larger than the
// socket holds to a server that stopped reading once the session was made:
// the run ends within a second, and the GUI thread answers all the while.
TEST_F(RunTest, AStopEndsAWriteToAServerThatStoppedReadingAndTheWindowAnswers)
{
    TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    server.SetServiceMode(TestServer::RequestTypeIdOf("ActivateSession"), ServerMode::StopReading);
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"));
    unit->cleanup.reset(
        script(QStringLiteral("u/cleanup.js"), QStringLiteral("addLog('after the stop ' + channel.IsConnected);")));
    unit->cleanup->name = QStringLiteral("cleanup");
    addCase(unit, QStringLiteral("t.js"),
            QStringLiteral("%1var channel = new KxChannel(); channel.connect('%2');\n"
                           "var session = open(channel);\n"
                           "var text = 'x'; while (text.length < 12 * 1024 * 1024) text += text;\n"
                           "var value = new KxVariant(); value.setString(text);\n"
                           "var w = new KxWriteRequest(); session.buildRequestHeader(w.RequestHeader);\n"
                           "w.RequestHeader.TimeoutHint = 60000;\n"
                           "w.NodesToWrite.length = 1; w.NodesToWrite[0].NodeId = KxNodeId.fromString('ns=1;s=Text');\n"
                           "w.NodesToWrite[0].AttributeId = 13; w.NodesToWrite[0].Value.Value = value;\n"
                           "addLog('writing');\n"
                           "var status = session.write(w, new KxWriteResponse());\n"
                           "addError('after the write: ' + status);")
                .arg(QLatin1String(kOpenSession), QString::fromStdString(server.url())));

    // Stopped once the script writes and the request's first bytes wait
    // unread at the server: its send can only end through the stop. A stop
    // that failed to end it is undone by the server's end, so that the test
    // ends.
    QDateTime stopped;
    QElapsedTimer sinceStop;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (sinceStop.isValid() && sinceTick.isValid())
            longestGap = qMax(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });
    ticks.start(5);
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] { server.Stop(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dump(project.model.nodeFromIndex(QModelIndex()), QString()).contains(QStringLiteral("writing")) ||
            kxtest::UnreadBytesAt(server.port()) <= 0)
            return;
        poll.stop();
        stopped = QDateTime::currentDateTime();
        sinceStop.start();
        sinceTick.restart();
        host.sltStopRun();
        release.start(20000);
    });
    poll.start(10);
    host.sltStartDebugRun();
    ticks.stop();
    ASSERT_TRUE(sinceStop.isValid()) << "no bytes came to the server\n" << tree().toStdString();

    const QString t = tree();
    EXPECT_TRUE(t.contains(QStringLiteral("        Log/6 writing\n"
                                          "        Skipped/3 Stopped by the user.\n"
                                          "        Log/6 Script testcase finished.\n")))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("Log/6 after the stop false\n"))) << t.toStdString();
    QzibResultNode* testCase = project.model.nodeFromIndex(QModelIndex())->child(0)->child(0)->child(0)->child(1);
    ASSERT_NE(testCase, nullptr);
    const QDateTime ended = testCase->child(testCase->childCount() - 1)->timeStamp();
    RecordProperty("msFromTheStopToTheEnd", static_cast<int>(stopped.msecsTo(ended)));
    RecordProperty("longestGapMs", static_cast<int>(longestGap));
    EXPECT_LE(stopped.msecsTo(ended), 1000) << "ms from the stop to the end of the test case";
    EXPECT_LE(longestGap, 250) << "ms the GUI thread answered no timer after the stop";
}

// Another user of a script's channel (a thread of no script) that writes a
// request far larger than a socket holds; started by the script function
// "startOtherWrite(channel)", which returns once the first bytes wait unread
// at the server on `port`.
struct OtherWrite {
    static OtherWrite* current;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> ended{false};

    static QScriptValue start(QScriptContext* context, QScriptEngine* engine)
    {
        auto* channel = qobject_cast<KxChannelClass*>(context->argument(0).toQObject());
        if (!channel || !current)
            return engine->undefinedValue();
        OtherWrite* self = current;
        self->thread = std::thread([self, data = channel->data()] {
            KxChannelUse use(data);
            if (use.handle())
                kxtest::WriteLongText(use.handle(), 12 * 1024 * 1024);
            self->ended = true;
        });
        return QScriptValue(kxtest::WaitUntil([self] { return kxtest::UnreadBytesAt(self->port) > 0; }));
    }
};
OtherWrite* OtherWrite::current = nullptr;

// The stopped script's session is on the channel that the unit's initialise
// script connected, and another user of that channel writes to the server,
// which stopped reading once the session was made: the stop's CloseSession
// waits behind that write for room that never comes. The run still ends
// within a second of the stop (the stop gives the close up and disconnects
// that channel, which ends the other write too); the next run works, and
// the stop's thread has nothing left for the program's end.
TEST_F(RunTest, AStopEndsTheRunWhileAnotherWriteFillsTheChannelOfItsSession)
{
    TestServer server({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(server.Start(), ZibKx_Good);
    server.SetServiceMode(TestServer::RequestTypeIdOf("ActivateSession"), ServerMode::StopReading);
    OtherWrite other;
    other.port = server.port();
    OtherWrite::current = &other;
    host.initScriptEngine();
    host.engine()->globalObject().setProperty(QStringLiteral("startOtherWrite"),
                                              host.engine()->newFunction(&OtherWrite::start));
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"));
    unit->init.reset(script(QStringLiteral("u/init.js"), QStringLiteral("var channel = new KxChannel();\n"
                                                                        "addLog('init ' + channel.connect('%1'));")
                                                             .arg(QString::fromStdString(server.url()))));
    unit->init->name = QStringLiteral("init");
    unit->cleanup.reset(
        script(QStringLiteral("u/cleanup.js"), QStringLiteral("addLog('after the stop ' + channel.IsConnected);")));
    unit->cleanup->name = QStringLiteral("cleanup");
    addCase(unit, QStringLiteral("t.js"),
            QStringLiteral("%1var session = open(channel);\n"
                           "addLog('other write ' + startOtherWrite(channel));\n"
                           "addLog('waiting');\n"
                           "var status = wait(60000);\n"
                           "addError('after the wait: ' + status);")
                .arg(QLatin1String(kOpenSession)));

    // A stop that did not end the run is undone by the server's end, so
    // that the test ends.
    QDateTime stopped;
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] { server.Stop(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!dump(project.model.nodeFromIndex(QModelIndex()), QString()).contains(QStringLiteral("waiting")))
            return;
        poll.stop();
        stopped = QDateTime::currentDateTime();
        host.sltStopRun();
        release.start(20000);
    });
    poll.start(10);
    host.sltStartDebugRun();
    const QDateTime runEnded = QDateTime::currentDateTime();
    release.stop();
    ASSERT_TRUE(stopped.isValid()) << "the script did not wait\n" << tree().toStdString();
    if (other.thread.joinable())
        other.thread.join();

    const QString t = tree();
    EXPECT_TRUE(t.contains(QStringLiteral("        Log/6 other write true\n"
                                          "        Log/6 waiting\n"
                                          "        Skipped/3 Stopped by the user.\n"
                                          "        Log/6 Script testcase finished.\n")))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("Log/6 after the stop false\n"))) << t.toStdString();
    EXPECT_TRUE(other.ended);
    EXPECT_LE(stopped.msecsTo(runEnded), 1000) << "ms from the stop to the end of the run";

    // The next run works, and nothing is left for the program's end.
    TestServer sound({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
    ASSERT_EQ(sound.Start(), ZibKx_Good);
    project.groups.clear();
    project.model.clear();
    FakeUnit* next = addUnit(QStringLiteral("g"), QStringLiteral("next"), false);
    addCase(next, QStringLiteral("read.js"),
            QStringLiteral("%1var channel = new KxChannel(); channel.connect('%2');\n"
                           "var session = open(channel);\n"
                           "var r = new KxReadRequest(); session.buildRequestHeader(r.RequestHeader);\n"
                           "r.NodesToRead[0].NodeId = KxNodeId.fromString('ns=1;s=Number');\n"
                           "r.NodesToRead[0].AttributeId = 13;\n"
                           "var response = new KxReadResponse();\n"
                           "addLog('read ' + session.read(r, response) + ' ' + response.Results[0].Value);\n"
                           "channel.disconnect();")
                .arg(QLatin1String(kOpenSession), QString::fromStdString(sound.url())));
    host.sltStartDebugRun();
    EXPECT_TRUE(tree().contains(QStringLiteral("Log/6 read Good (0x00000000) 42\n"))) << tree().toStdString();
    QElapsedTimer end;
    end.start();
    KxService_waitForStopThread();
    EXPECT_LE(end.elapsed(), 1000) << "ms the program's end would wait for the stop's thread";
    OtherWrite::current = nullptr;
}

// What a stopped test case's script still reports is left out: it comes
// from calls the stop ended. The script's reports before are kept.
TEST_F(RunTest, AStoppedTestCaseLeavesOutWhatItsScriptReportsAfterTheStop)
{
    auto* run = new QzibResultNode(QStringLiteral("run"), QString(), -1);
    project.model.add(run, nullptr);
    auto* node = new QzibResultNode(QStringLiteral("t"), QString(), -1);
    project.model.add(node, run);
    QzibScriptTestCase testCase(nullptr, node);
    project.setCurrentTestCase(&testCase);
    host.initScriptEngine();
    const auto report = [&] {
        QzibScriptHost::EvaluationScope scope(&host);
        host.engine()->evaluate(QStringLiteral("addLog('log'); addWarning('warning'); addError('error');\n"
                                               "addSkipped('skipped'); notImplemented('n'); addNotSupported('s');\n"
                                               "readSetting('/none');"));
    };
    report();
    EXPECT_EQ(tree().count(QLatin1Char('\n')), 2 + 7 + 2) << tree().toStdString();
    EXPECT_TRUE(project.errorOccurred());

    project.clearErrorOccurred();
    QzibTestRun::stopRun(project, QzibTestRun::ByUser);
    report();
    QzibTestRun::stopRun(project, QzibTestRun::ByUser);
    const QString t = tree();
    EXPECT_EQ(t.count(QStringLiteral("Stopped by the user.")), 1) << t.toStdString();
    EXPECT_EQ(node->childCount(), 8) << t.toStdString();
    EXPECT_EQ(node->type(), QzibResultNode::Skipped);
    EXPECT_FALSE(project.errorOccurred());
    project.setCurrentTestCase(nullptr);
    host.deleteScriptEngine();
}

TEST_F(RunTest, DestroyingTheEngineDuringARunWaitsForTheTestThread)
{
    FakeUnit* u1 = addUnit(QStringLiteral("g"), QStringLiteral("u1"), false);
    addCase(u1, QStringLiteral("loop.js"), QStringLiteral("addLog('looping'); while (true) {}"));
    addCase(u1, QStringLiteral("after.js"), QStringLiteral("addLog('after');"));
    // As when the window closes during a run.
    QTimer::singleShot(300, [this] { host.deleteScriptEngine(); });
    host.sltStartDebugRun();
    EXPECT_EQ(host.engine(), nullptr);
    const QString t = tree();
    EXPECT_TRUE(
        t.contains(QStringLiteral("      after/0 after description\n        Log/6 Script testcase has been started\n"
                                  "        Error/0 Cannot run script. No engine defined.\n")))
        << t.toStdString();
}

// How far a script that builds objects has got, and whether the test gave
// up on it, for `built()`: the script ends once it returns true.
std::atomic<int> g_builtRounds{0};
std::atomic<bool> g_buildingGivenUp{false};
// Whether the next hand-off of an abort is held (once a round: the engine's
// end hands the abort off again until the script has ended).
std::atomic<bool> g_holdNextAbort{false};

QScriptValue built(QScriptContext*, QScriptEngine*)
{
    ++g_builtRounds;
    return QScriptValue(g_buildingGivenUp.load());
}

// Holds the hand-off of an abort on the GUI thread until the script has
// built another round of objects: the abort comes while the script's
// thread works on the engine's heap.
void abortWhileTheScriptBuilds(const char* where)
{
    if (std::strcmp(where, "QzibScriptHost::abortEvaluationSoon") != 0 ||
        QThread::currentThread() != QCoreApplication::instance()->thread() || !g_holdNextAbort.exchange(false))
        return;
    const int before = g_builtRounds.load();
    WaitUntil([before] { return g_builtRounds.load() > before + 1; });
}

// A stop, or the engine's end as when the window closes, while the test
// case's script builds objects, as every real script does: the script ends
// at once, and the abort is made on its thread, since an abort builds its
// exception on the engine's heap, which an abort from the GUI thread would
// corrupt under the script (now and then: so in rounds, each abort held
// until the script is in the middle of its work).
TEST_F(RunTest, AStopOrTheEnginesEndWhileTheScriptBuildsObjectsEndsIt)
{
    FakeUnit* u1 = addUnit(QStringLiteral("g"), QStringLiteral("u1"), false);
    addCase(u1, QStringLiteral("build.js"),
            QStringLiteral("addLog('building');\n"
                           "for (var a = [];;) {\n"
                           "  a.push({n: [a.length, 'n' + a.length]});\n"
                           "  if (a.length === 500) { if (built()) break; a = []; }\n"
                           "}\n"));
    KxService_setPausePoint(&abortWhileTheScriptBuilds);
    const struct {
        const char* name;
        std::function<void(QzibScriptHost&)> end;
    } cases[] = {
        {"stop", [](QzibScriptHost& h) { h.sltStopRun(); }},
        {"the engine's end", [](QzibScriptHost& h) { h.deleteScriptEngine(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            g_builtRounds = 0;
            g_buildingGivenUp = false;
            g_holdNextAbort = true;
            host.initScriptEngine(QzibScriptHost::WithoutDebugger);
            host.engine()->globalObject().setProperty(QStringLiteral("built"), host.engine()->newFunction(built));
            QElapsedTimer sinceEnd;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (g_builtRounds.load() == 0)
                    return;
                poll.stop();
                sinceEnd.start();
                c.end(host);
            });
            poll.start(1);
            // Should the script not end, it is told to, so that the test
            // fails instead of hanging.
            QTimer giveUp;
            giveUp.setSingleShot(true);
            QObject::connect(&giveUp, &QTimer::timeout, [] { g_buildingGivenUp = true; });
            giveUp.start(20000);
            host.sltStartDebugRun();
            giveUp.stop();
            EXPECT_FALSE(g_buildingGivenUp.load()) << "the script did not end";
            EXPECT_TRUE(sinceEnd.isValid()) << "the script did not build";
            EXPECT_EQ(host.engine(), nullptr);
        }
    }
    KxService_setPausePoint(nullptr);
}

// The scripts of the large heap's stop: `building(n)` tells a script that
// has built n objects whether to go on (until `g_largeFrom`), and
// `spinning()` one that loops whether to end (the test gave up on it). The
// heap counts as large once the script has looped for half a second, past
// the last collection of its building: the engine's turns of events are
// at their pace by then, as in a script that built nothing.
std::atomic<int> g_largeFrom{0};
std::atomic<bool> g_heapLarge{false};
std::atomic<bool> g_largeGivenUp{false};
QElapsedTimer g_sinceSpinning;

QScriptValue building(QScriptContext* context, QScriptEngine*)
{
    return QScriptValue(context->argument(0).toInt32() < g_largeFrom.load() && !g_largeGivenUp.load());
}

QScriptValue spinning(QScriptContext*, QScriptEngine*)
{
    if (!g_sinceSpinning.isValid())
        g_sinceSpinning.start();
    else if (g_sinceSpinning.elapsed() >= 500)
        g_heapLarge = true;
    return QScriptValue(g_largeGivenUp.load());
}

// A user's stop of a script that has built millions of objects (the
// README's "Stop run" ends a run within a second): the run ends as soon as
// that of a script that built nothing, the heap being freed after it, and
// the test case's rows are those of any stop. Timed against the same stop
// of the same loop with nothing built, in the same process: from the stop
// to the run's end, and from the stopped test case's end to the run's end,
// which leaves out where the stop fell within the engine's interval between
// its turns of events. The baseline is the slowest of three. (The stop
// comes while the script loops: one that came while the engine collects
// garbage would wait for that collection, however large the heap, which the
// README says.)
TEST_F(RunTest, AStopEndsARunWhoseScriptBuiltALargeHeapAsSoonAsOneThatBuiltNothing)
{
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"), false);
    const QString loop = QStringLiteral("var n = 0;\n"
                                        "while (true) {\n"
                                        "  if (++n % 10000 === 0 && spinning()) break;\n"
                                        "}\n");
    addCase(unit, QStringLiteral("build.js"),
            QStringLiteral("addLog('building');\n"
                           "var a = [];\n"
                           "while (building(a.length))\n"
                           "  for (var i = 0; i < 10000; ++i) a.push({x: a.length, s: 'abc' + a.length});\n") +
                loop);
    FakeEntry* builder = unit->cases.back().get();
    addCase(unit, QStringLiteral("loop.js"), QStringLiteral("addLog('building');\n") + loop);

    struct Times {
        qint64 stopToEnd = -1;     // ms from the stop to the run's end
        qint64 testCaseToEnd = -1; // ms from the test case's last row to it
    };
    // The run of one of the two, stopped once its heap is large.
    const auto stopOnceLarge = [&](FakeEntry* entry, int largeFrom) {
        for (const auto& c : unit->cases)
            c->checked = c.get() == entry;
        project.model.clear();
        g_largeFrom = largeFrom;
        g_heapLarge = false;
        g_largeGivenUp = false;
        g_sinceSpinning.invalidate();
        // Without the debugger, whose window's end (its place written to
        // the user's settings) would only add its own wait to both.
        host.initScriptEngine(QzibScriptHost::WithoutDebugger);
        host.engine()->globalObject().setProperty(QStringLiteral("building"), host.engine()->newFunction(building));
        host.engine()->globalObject().setProperty(QStringLiteral("spinning"), host.engine()->newFunction(spinning));
        QDateTime stopped;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!g_heapLarge.load())
                return;
            poll.stop();
            stopped = QDateTime::currentDateTime();
            host.sltStopRun();
        });
        poll.start(1);
        // Should the stop not end the script, it is told to, so that the
        // test fails instead of hanging.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] { g_largeGivenUp = true; });
        giveUp.start(120000);
        host.sltStartDebugRun();
        const QDateTime runEnded = QDateTime::currentDateTime();
        giveUp.stop();
        EXPECT_FALSE(g_largeGivenUp.load()) << "the stop did not end the script";
        const QString t = tree();
        EXPECT_TRUE(t.contains(QStringLiteral("      %1/3 %1 description\n"
                                              "        Log/6 Script testcase has been started\n"
                                              "        Log/6 building\n"
                                              "        Skipped/3 Stopped by the user.\n"
                                              "        Log/6 Script testcase finished.\n")
                                   .arg(entry->name)))
            << t.toStdString();
        EXPECT_TRUE(log().contains(QStringLiteral("50 Debug test has been stopped by the user.")));
        Times times;
        QzibResultNode* testCase = project.model.nodeFromIndex(QModelIndex())->child(0)->child(0)->child(0)->child(0);
        if (stopped.isValid() && testCase && testCase->childCount() > 0) {
            times.stopToEnd = stopped.msecsTo(runEnded);
            times.testCaseToEnd = testCase->child(testCase->childCount() - 1)->timeStamp().msecsTo(runEnded);
        }
        return times;
    };

    Times baseline;
    for (int i = 0; i < 3; ++i) {
        const Times nothing = stopOnceLarge(unit->cases.back().get(), 0);
        ASSERT_GE(nothing.stopToEnd, 0) << "the loop was not stopped";
        baseline.stopToEnd = qMax(baseline.stopToEnd, nothing.stopToEnd);
        baseline.testCaseToEnd = qMax(baseline.testCaseToEnd, nothing.testCaseToEnd);
    }
    // Some 1.2 GB of objects and strings.
    const Times large = stopOnceLarge(builder, 4000000);
    ASSERT_GE(large.stopToEnd, 0) << "the script did not build its heap";
    RecordProperty("baselineStopToEndMs", static_cast<int>(baseline.stopToEnd));
    RecordProperty("baselineTestCaseToEndMs", static_cast<int>(baseline.testCaseToEnd));
    RecordProperty("largeHeapStopToEndMs", static_cast<int>(large.stopToEnd));
    RecordProperty("largeHeapTestCaseToEndMs", static_cast<int>(large.testCaseToEnd));
    EXPECT_LE(large.stopToEnd, 2 * baseline.stopToEnd + 150)
        << "ms from the stop to the run's end; a loop's stop took " << baseline.stopToEnd;
    EXPECT_LE(large.testCaseToEnd, 2 * baseline.testCaseToEnd + 100)
        << "ms from the stopped test case's end to the run's end; a loop's took " << baseline.testCaseToEnd;
    host.waitForEngineEnd();
}

// A stop from another thread lands at the engine's next turn of events
// (every 100 ms of the script's work), not at a later one, so that a script
// that builds objects builds on for no longer than one turn's work after
// the stop. Counted in the evaluating thread's turns, each of which wakes
// its event dispatcher, from the stop's posting of its abort to the
// script's end: a loaded machine, or one core shared with the test's
// thread, stretches the turns but does not add to their count. The count
// at the posting is read once the stop has returned: read before it, a
// turn that came while the stopping thread waited to post (on a loaded
// machine) would count as a late one. Eight stops, which fall at any
// point between two turns; in every other one the hand-off waits at its
// pause point until the engine has turned once more, as a loaded machine
// may make it wait. A stop that comes during a turn may be made in it.
std::atomic<bool> g_turnsGivenUp{false};
std::atomic<int> g_turns{0};
std::atomic<bool> g_abortHandedOff{false};
std::atomic<bool> g_holdAbortOverATurn{false};
thread_local bool t_countsTurns = false;

QScriptValue countTurns(QScriptContext*, QScriptEngine* engine)
{
    // Once on each test case's thread, whose dispatcher goes with it.
    if (!t_countsTurns) {
        t_countsTurns = true;
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [engine] {
            if (engine->isEvaluating())
                ++g_turns;
        });
    }
    return QScriptValue(g_turnsGivenUp.load());
}

void handTheAbortOff(const char* where)
{
    if (std::strcmp(where, "QzibScriptHost::abortEvaluationSoon") != 0)
        return;
    g_abortHandedOff = true;
    if (!g_holdAbortOverATurn.exchange(false))
        return;
    // Bounded: a script that no longer turns lets it go.
    const int before = g_turns.load();
    WaitUntil([before] { return g_turns.load() > before; }, std::chrono::seconds(10));
}

TEST_F(RunTest, AStopEndsAScriptThatBuildsObjectsAtTheEnginesNextTurn)
{
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"), false);
    addCase(unit, QStringLiteral("build.js"),
            QStringLiteral("var a = [], n = 0;\n"
                           "while (true) {\n"
                           "  a[n % 100000] = {x: n, s: 'abc' + n};\n"
                           "  if (++n % 1000 === 0 && turns()) break;\n"
                           "}\n"));
    for (int round = 0; round < 8; ++round) {
        project.model.clear();
        g_turns = 0;
        g_abortHandedOff = false;
        g_turnsGivenUp = false;
        int turnsAtAbort = -1;
        host.initScriptEngine(QzibScriptHost::WithoutDebugger);
        host.engine()->globalObject().setProperty(QStringLiteral("turns"), host.engine()->newFunction(countTurns));
        // Stopped after a few turns, at a point between two that moves
        // from round to round.
        QElapsedTimer since;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (g_turns.load() == 0)
                return;
            if (!since.isValid())
                since.start();
            if (since.elapsed() < 300 + 13 * round)
                return;
            poll.stop();
            g_holdAbortOverATurn = round % 2 == 1;
            KxService_setPausePoint(&handTheAbortOff);
            host.sltStopRun();
            KxService_setPausePoint(nullptr);
            turnsAtAbort = g_turns.load();
        });
        poll.start(5);
        // Should the stop not end the script, it is told to, so that the
        // test fails instead of hanging.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [] { g_turnsGivenUp = true; });
        giveUp.start(60000);
        host.sltStartDebugRun();
        giveUp.stop();
        ASSERT_FALSE(g_turnsGivenUp.load()) << "the stop did not end the script";
        ASSERT_TRUE(g_abortHandedOff.load()) << "the stop posted no abort";
        ASSERT_GE(turnsAtAbort, 0) << "the script ended before the stop";
        EXPECT_LE(g_turns.load() - turnsAtAbort, 1) << "turns of the engine after the stop (round " << round << ")";
    }
    host.waitForEngineEnd();
}

// The engine's end after a stopped run, held open at its pause point:
// the run has ended and the window goes on while the engine is still being
// freed; then the engine and the script's objects are freed, on a thread
// other than the window's. The next engine is built once the last one is
// gone.
struct Tracked : QObject {
    static std::atomic<QThread*> endedOn;
    static std::atomic<bool> endedAfterTheRun;
    static std::atomic<bool> runEnded;
    ~Tracked() override
    {
        endedOn = QThread::currentThread();
        endedAfterTheRun = runEnded.load();
    }
    static QScriptValue make(QScriptContext*, QScriptEngine* engine)
    {
        return engine->newQObject(new Tracked, QScriptEngine::ScriptOwnership);
    }
};
std::atomic<QThread*> Tracked::endedOn{nullptr};
std::atomic<bool> Tracked::endedAfterTheRun{false};
std::atomic<bool> Tracked::runEnded{false};

std::atomic<bool> g_engineEndHeld{false};
std::atomic<bool> g_releaseEngineEnd{false};

void holdTheEnginesEnd(const char* where)
{
    if (std::strcmp(where, "QzibScriptHost::endEngine") != 0)
        return;
    g_engineEndHeld = true;
    // Bounded: a test that fails lets it go.
    WaitUntil([] { return g_releaseEngineEnd.load(); }, std::chrono::seconds(30));
}

TEST_F(RunTest, TheEngineOfAStoppedRunIsFreedAfterTheRunsEndOnAThreadOfItsOwn)
{
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"), false);
    addCase(unit, QStringLiteral("loop.js"),
            QStringLiteral("var kept = track();\naddLog('looping');\nwhile (true) {}\n"));
    Tracked::endedOn = nullptr;
    Tracked::runEnded = false;
    g_engineEndHeld = false;
    g_releaseEngineEnd = false;
    KxService_setPausePoint(&holdTheEnginesEnd);
    host.initScriptEngine();
    host.engine()->globalObject().setProperty(QStringLiteral("track"), host.engine()->newFunction(Tracked::make));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dump(project.model.nodeFromIndex(QModelIndex()), QString()).contains(QStringLiteral("looping"))) {
            poll.stop();
            host.sltStopRun();
        }
    });
    poll.start(10);
    host.sltStartDebugRun();
    Tracked::runEnded = true;
    EXPECT_EQ(window.runStates.last(), 1);
    EXPECT_EQ(host.engine(), nullptr);
    EXPECT_TRUE(tree().contains(QStringLiteral("        Log/6 looping\n"
                                               "        Skipped/3 Stopped by the user.\n"
                                               "        Log/6 Script testcase finished.\n")))
        << tree().toStdString();
    // The window's events go on while the engine's end is held.
    EXPECT_TRUE(WaitUntil([] { return g_engineEndHeld.load(); }, std::chrono::seconds(30),
                          [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(WaitUntil([&] { return timerFired; }, std::chrono::seconds(10),
                          [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
    EXPECT_EQ(Tracked::endedOn.load(), nullptr) << "the script's object was freed before the run's end";

    g_releaseEngineEnd = true;
    host.initScriptEngine();
    EXPECT_NE(Tracked::endedOn.load(), nullptr) << "a new engine was built before the last one was freed";
    EXPECT_NE(Tracked::endedOn.load(), QThread::currentThread());
    EXPECT_TRUE(Tracked::endedAfterTheRun.load());
    host.deleteScriptEngine();
    host.waitForEngineEnd();
    KxService_setPausePoint(nullptr);
}

// Measured by hand, not part of the suite: a user's stop of the README's
// script after it has built for each of KX_GROW_MS (milliseconds, comma
// separated; 1000,3000,5000,10000 by default), three runs each. Prints per
// run the resident size when the stop came, the time from the stop to the
// run's end, the peak resident size from the stop until the engine was
// freed and what the process kept after; with KX_COUNT set the script
// reports its array's length every 1024 elements, and the lengths at the
// stop and at the run's end show how far it built on after the stop.
std::atomic<int> g_measuredLength{-1};
QScriptValue noteLength(QScriptContext* context, QScriptEngine*)
{
    g_measuredLength = context->argument(0).toInt32();
    return QScriptValue();
}

long residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4096 / (1024 * 1024) : -1;
}

TEST_F(RunTest, DISABLED_MeasureTheStopOfAScriptThatBuildsObjects)
{
    FakeUnit* unit = addUnit(QStringLiteral("g"), QStringLiteral("u"));
    const bool counting = qEnvironmentVariableIsSet("KX_COUNT");
    addCase(unit, QStringLiteral("build.js"),
            counting ? QStringLiteral("var a = [];\nwhile (true) { a.push({x: a.length, s: \"abc\" + a.length}); "
                                      "if ((a.length & 1023) === 0) note(a.length); }\n")
                     : QStringLiteral("var a = [];\nwhile (true) a.push({x: a.length, s: \"abc\" + a.length});\n"));
    QList<int> grows{1000, 3000, 5000, 10000};
    if (qEnvironmentVariableIsSet("KX_GROW_MS")) {
        grows.clear();
        for (const QString& g : qEnvironmentVariable("KX_GROW_MS").split(QLatin1Char(',')))
            grows << g.toInt();
    }
    const int runs = qEnvironmentVariableIsSet("KX_RUNS") ? qEnvironmentVariable("KX_RUNS").toInt() : 3;
    for (int grow : grows) {
        for (int run = 0; run < runs; ++run) {
            project.model.clear();
            host.initScriptEngine();
            host.engine()->globalObject().setProperty(QStringLiteral("note"), host.engine()->newFunction(noteLength));
            g_measuredLength = -1;
            QElapsedTimer sinceStart;
            QElapsedTimer sinceStop;
            long atStop = 0;
            int lengthAtStop = -1;
            std::atomic<long> peak{0};
            std::atomic<bool> sampling{true};
            std::atomic<bool> stopped{false};
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!sinceStart.isValid()) {
                    if (tree().contains(QStringLiteral("build/")))
                        sinceStart.start();
                    return;
                }
                if (sinceStart.elapsed() < grow)
                    return;
                poll.stop();
                atStop = residentMegabytes();
                lengthAtStop = g_measuredLength.load();
                sinceStop.start();
                stopped = true;
                host.sltStopRun();
            });
            poll.start(5);
            std::thread sampler([&] {
                while (sampling.load()) {
                    if (stopped.load())
                        peak = std::max(peak.load(), residentMegabytes());
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            host.sltStartDebugRun();
            const qint64 stopToEnd = sinceStop.isValid() ? sinceStop.elapsed() : -1;
            const int lengthAtEnd = g_measuredLength.load();
            host.waitForEngineEnd();
            sampling = false;
            sampler.join();
            const long kept = residentMegabytes();
            std::printf(
                "grow %5d ms: resident at stop %5ld MB, stop to end %6lld ms, peak after stop %5ld MB, kept %5ld MB"
                ", length at stop %d, at the end %d\n",
                grow, atStop, static_cast<long long>(stopToEnd), peak.load(), kept, lengthAtStop, lengthAtEnd);
            std::fflush(stdout);
        }
    }
}

TEST_F(RunTest, RunToFirstErrorStopsAfterTheFailingUnitsCleanup)
{
    FakeUnit* u1 = addUnit(QStringLiteral("g"), QStringLiteral("u1"));
    addCase(u1, QStringLiteral("t1.js"), QStringLiteral("addLog('t1');"));
    addCase(u1, QStringLiteral("t2.js"), QStringLiteral("addError('failed', new KxStatusCode());"));
    addCase(u1, QStringLiteral("t3.js"), QStringLiteral("addLog('t3');"));
    FakeUnit* u2 = addUnit(QStringLiteral("g"), QStringLiteral("u2"));
    addCase(u2, QStringLiteral("t4.js"), QStringLiteral("addLog('t4');"));
    host.sltRunToFirstError();
    const QString t = tree();
    EXPECT_TRUE(t.contains(QStringLiteral(
        "Error/0 failed [Good (0x00000000)]\n          Backtrace/6 function:  file: u1/t2.js line: 1\n")))
        << t.toStdString();
    EXPECT_FALSE(t.contains(QStringLiteral("t3")));
    EXPECT_FALSE(t.contains(QStringLiteral("u2")));
    EXPECT_TRUE(t.contains(QStringLiteral("cleanup u1")));
    EXPECT_EQ(log(QStringLiteral("Project::startRunToError()")),
              (QStringList{QStringLiteral("30 Run to first error run has been started."),
                           QStringLiteral("50 Stopping on first error."),
                           QStringLiteral("30 Test run has been finished.")}));
    EXPECT_EQ(window.runStates, (QList<int>{2, 1}));

    // A missing setting reports an error without marking the run as failed.
    window.log.clear();
    project.model.clear();
    u1->cases[1].reset(script(QStringLiteral("u1/t2.js"), QStringLiteral("readSetting('/none');")));
    host.sltRunToFirstError();
    EXPECT_TRUE(tree().contains(QStringLiteral("Error/0 Could not read setting \"/none\"\n")));
    EXPECT_TRUE(tree().contains(QStringLiteral("t3")));
    EXPECT_TRUE(tree().contains(QStringLiteral("t4")));
}

} // namespace
