// The script host, its global functions and the editor runs.
#include <algorithm>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QSettings>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtCore/QTimer>
#include <QtScript/QScriptEngine>
#include <QtScriptTools/QScriptEngineDebugger>
#include <QtWidgets/QAction>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QTextEdit>

#include "engine/support/engine_fixture.h"
#include "kxstructures_generated.h"
#include "qzibscriptglobals.h"

namespace {

// Screenshots go to screenshots/ of the build tree, never where the test runs.
void saveScreenshot(QWidget* widget, const QString& name)
{
    // mkpath creates every missing parent folder and also succeeds when the folder already exists,
    // so repeated screenshots in one run do not fail here.
    const QDir dir(QStringLiteral(KX_SCREENSHOT_DIR));
    QDir().mkpath(dir.path());
    // grab() renders the widget into a pixmap, and save() picks the image format from the name's
    // suffix; a failed save is not reported.
    widget->grab().save(dir.filePath(name));
}

// A namespace-scope initialiser runs before main, so the engine environment is registered before
// gtest starts any test; only the call's side effect matters.
const bool registered = kxtest::UseEngine();

using namespace kxtest;

// Each test gets its own temporary project directory, a fake window and project, and a script host
// bound to that window.
class HostTest : public ::testing::Test {
protected:
    // dir is declared before project, so dir.path() is ready when project is built; the window
    // hands this project out through runProject().
    HostTest() : project(dir.path()) { window.projectDouble = &project; }
    // The destructor body runs before any member is destroyed, so the engine is torn down while
    // the window and project it uses still exist.
    ~HostTest() override { host.deleteScriptEngine(); }

    // Evaluates on the host's engine; "<name>: <message>" of an uncaught
    // exception, else the result's text.
    QString eval(const QString& code)
    {
        // The engine is built lazily, so a test can call deleteScriptEngine() and its next eval
        // starts on a fresh engine.
        if (!host.engine())
            host.initScriptEngine();
        QScriptEngine* engine = host.engine();
        // "t.js" is the file name the engine reports in call chains, which the expected "called
        // from: t.js  line: N" texts depend on.
        const QScriptValue result = engine->evaluate(code, QStringLiteral("t.js"));
        if (engine->hasUncaughtException()) {
            // Clearing the exception keeps it from carrying into the next evaluation on the same
            // engine.
            engine->clearExceptions();
            // The thrown error's name and message are joined, e.g. include(3) gives "TypeError:
            // include(): takes a string parameter only.".
            return result.property(QStringLiteral("name")).toString() + QStringLiteral(": ") +
                   result.property(QStringLiteral("message")).toString();
        }
        // Plain results go through toString(), so undefined becomes "undefined" and the number 3
        // becomes "3".
        return result.toString();
    }
    QStringList takePane()
    {
        // Hands back and clears the captured pane lines, so each check sees only the output since
        // the previous call.
        QStringList lines = window.paneLines;
        window.paneLines.clear();
        return lines;
    }

    // Temporary project root, removed with the fixture, so the scripts each test writes never
    // reach another test.
    QTemporaryDir dir;
    FakeWindow window;
    FakeProject project;
    // Declared last, so the host is built after and destroyed before the window and project it
    // points to.
    QzibScriptHost host{&window};
};

TEST_F(HostTest, BuildDefinesTheGlobalsAndTheRegisteredTypes)
{
    // The host starts without an engine, and deleting a missing engine is expected to do nothing.
    EXPECT_EQ(host.engine(), nullptr);
    host.deleteScriptEngine();
    // A line logged before the build, used further down to show that the build clears the pane.
    window.pane.addLog(QStringLiteral("old"), 0);
    host.initScriptEngine();
    ASSERT_NE(host.debugger(), nullptr);
    EXPECT_EQ(host.debugger()->standardWindow()->windowTitle(), QStringLiteral("PLX Script Debugger"));
    // The engine is expected to process pending events every 100 ms while a script runs.
    EXPECT_EQ(host.engine()->processEventsInterval(), 100);
    for (const char* name : kxGlobalFunctionNames) {
        const QScriptValue f = host.engine()->globalObject().property(QLatin1String(name));
        EXPECT_TRUE(f.isFunction()) << name;
        // Each global is a native function declared with no argument count, so it checks its own
        // arguments, as the errors in the next test show.
        EXPECT_EQ(f.property(QStringLiteral("length")).toInt32(), 0) << name;
    }
    int registeredTypes = 0;
    // Only rows with registerType set must appear on the global object; the others are counted in
    // the table size but not looked up.
    for (const KxScriptRegistration& row : QzibScriptHost::typeRegistrations()) {
        if (row.registerType) {
            ++registeredTypes;
            EXPECT_TRUE(host.engine()->globalObject().property(QLatin1String(row.globalName)).isValid())
                << row.globalName;
        }
    }
    // Both table sizes are pinned, so adding or removing a registration row means updating these
    // counts.
    EXPECT_EQ(QzibScriptHost::typeRegistrations().size(), 160);
    EXPECT_EQ(QzibScriptHost::arrayRegistrations().size(), 70);
    // The ten built-in wrappers, the channel, session and discovery objects,
    // the host information, crypto provider, certificate, identity and PKI
    // utility objects, and every generated structure wrapper, each through the
    // row of its name.
    EXPECT_EQ(registeredTypes, 10 + 3 + 5 + kxStructureGlobalNames().size());
    // Each generated structure name must have its own row with registerType set, found by a linear
    // C-string search, and a constructor on the global object.
    for (const char* name : kxStructureGlobalNames()) {
        const auto row =
            std::find_if(QzibScriptHost::typeRegistrations().begin(), QzibScriptHost::typeRegistrations().end(),
                         [name](const KxScriptRegistration& r) { return qstrcmp(r.globalName, name) == 0; });
        EXPECT_TRUE(row != QzibScriptHost::typeRegistrations().end() && row->registerType) << name;
        EXPECT_TRUE(host.engine()->globalObject().property(QLatin1String(name)).isFunction()) << name;
    }
    int arrayFamilies = 0;
    // Each array family with createScriptClass set must expose a constructor, and the host must
    // keep exactly one script class for each such family.
    for (const KxArrayScriptClassRegistration& row : QzibScriptHost::arrayRegistrations())
        if (row.createScriptClass) {
            ++arrayFamilies;
            EXPECT_TRUE(host.engine()->globalObject().property(QLatin1String(row.globalName)).isFunction())
                << row.globalName;
        }
    EXPECT_EQ(host.arrayScriptClasses().size(), arrayFamilies);
    // The order of the table matters: HostInfo is expected to be its first row.
    EXPECT_EQ(QString::fromLatin1(QzibScriptHost::typeRegistrations().first().globalName), QStringLiteral("HostInfo"));
    // Default flags: scripts may replace or delete the globals.
    EXPECT_EQ(eval(QStringLiteral("delete print; typeof print")), QStringLiteral("undefined"));
    // The assignment replaces the function with the number, so the script reads back "3".
    EXPECT_EQ(eval(QStringLiteral("addLog = 3; addLog")), QStringLiteral("3"));
    // The pane is cleared at every build.
    QMetaObject::invokeMethod(&window.pane, "internalAddLog");
    EXPECT_TRUE(window.pane.textEdit()->toPlainText().isEmpty());
    // Deleting the engine is expected to drop the debugger with it.
    host.deleteScriptEngine();
    EXPECT_EQ(host.engine(), nullptr);
    EXPECT_EQ(host.debugger(), nullptr);
    // A rebuild starts from a fresh global object with the same globals.
    host.initScriptEngine();
    const QString names = QStringLiteral("Object.getOwnPropertyNames(this).sort().join()");
    // The names are taken after a fresh build; then "mine" is defined, the engine is deleted, and
    // eval builds a new one, so a match shows that "mine" did not survive.
    const QString first = eval(names);
    eval(QStringLiteral("var mine = 1;"));
    host.deleteScriptEngine();
    EXPECT_EQ(eval(names), first);
    // The trailing comma shows that a structure wrapper is among the globals and is not last in
    // sorted order.
    EXPECT_TRUE(first.contains(QStringLiteral("KxNodeId,")));
}

TEST_F(HostTest, ReportsOutsideARunGoToThePaneWithLevelAndCallChain)
{
    // One row per script: the code, the text eval must return, and the pane lines as "level|text".
    struct Case {
        const char* code;
        const char* thrown;
        QStringList pane;
    } cases[] = {
        {"addLog('x', 5)", "undefined", {"0|x"}},
        {"addSkipped('s'); notImplemented('n'); addNotSupported('u')", "undefined", {"1|s", "1|n", "1|u"}},
        {"addLog()", "TypeError: addLog(): takes 1 or 2 parameters. Got 0 instead.", {}},
        {"notImplemented('a', 1, 2)", "TypeError: notImplemented(): takes 1 or 2 parameters. Got 3 instead.", {}},
        {"addWarning(5)",
         "TypeError: addWarning(): first parameter must be a string.",
         {"1|\ncalled from: t.js  line: 1"}},
        {"addError('m', 'text')",
         "TypeError: addError(): second parameter must be a number or a KxStatusCode.",
         {"2|m\ncalled from: t.js  line: 1"}},
        {"addLog('k', new KxStatusCode())", "undefined", {"0|k"}},
        {"function f() {\n  addError('deep');\n}\nf();",
         "undefined",
         {"2|deep\ncalled from: t.js  line: 2\n    called from: t.js  line: 4"}},
        {"print('a', 1, null, true)", "undefined", {"0|a 1 null true"}},
    };
    // An argument-count error throws and writes nothing; a type error writes its report with the
    // call chain and then throws; nested calls add one indented "called from" line per frame.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(QString::fromLatin1(c.code)), QString::fromLatin1(c.thrown)) << c.code;
        EXPECT_EQ(takePane(), c.pane) << c.code;
    }
    // None of these reports, addError included, may mark the project as failed, because they
    // happen outside a run.
    EXPECT_FALSE(project.errorOccurred());
}

TEST_F(HostTest, IncludeEvaluatesOncePerEngineInServerTestMode)
{
    // The library adds one to count each time it is evaluated, so count shows how many times
    // include really ran the file.
    writeScript(dir.path(), QStringLiteral("library/lib.js"),
                QStringLiteral(
                    "var count = (typeof count == 'number' ? count : 0) + 1;\nfunction fromLib() { return 'lib'; }\n"));
    // Both spellings clean to the same path, so the second include is skipped and count stays 1.
    EXPECT_EQ(eval(QStringLiteral("include('library/lib.js'); include('library/./lib.js'); count + fromLib()")),
              QStringLiteral("1lib"));
    // The message carries the cleaned absolute path inside the project directory.
    EXPECT_EQ(eval(QStringLiteral("include('nope.js')")),
              QStringLiteral("Error: include(): can't open file for reading: %1.")
                  .arg(QDir::cleanPath(dir.filePath(QStringLiteral("nope.js")))));
    // Repeating the same failing include is expected to return quietly.
    EXPECT_EQ(eval(QStringLiteral("include('nope.js')")), QStringLiteral("undefined"));
    EXPECT_EQ(eval(QStringLiteral("include()")),
              QStringLiteral("TypeError: include(): takes exactly 1 parameter. Got 0 instead."));
    EXPECT_EQ(eval(QStringLiteral("include(3)")),
              QStringLiteral("TypeError: include(): takes a string parameter only."));
    // An include made inside a function resolves against the project root just as one at top level
    // does.
    EXPECT_EQ(eval(QStringLiteral("(function() { include('library/lib2.js'); })()")),
              QStringLiteral("Error: include(): can't open file for reading: %1.")
                  .arg(QDir::cleanPath(dir.filePath(QStringLiteral("library/lib2.js")))));
    // An absolute path is taken wherever the same path written relative is:
    // anywhere inside the project, and nowhere outside it.
    writeScript(dir.path(), QStringLiteral("maintree/G/t.js"), QStringLiteral("var fromTree = 'tree';\n"));
    writeScript(dir.path(), QStringLiteral("inc/other.js"), QStringLiteral("var fromTree = 'inc';\n"));
    // Each absolute path and the value fromTree must then hold; for the path outside the project
    // the include throws, so the result is that error.
    const struct {
        QString path;
        QString result;
    } absolute[] = {
        {dir.filePath(QStringLiteral("maintree/G/t.js")), QStringLiteral("tree")},
        {dir.filePath(QStringLiteral("library/../maintree/G/./t.js")), QStringLiteral("tree")},
        {dir.filePath(QStringLiteral("inc/other.js")), QStringLiteral("inc")},
        {QStringLiteral("/etc/hostname"),
         QStringLiteral("Error: include(): the path \"/etc/hostname\" leads outside the project; nothing was read.")},
    };
    // A fresh engine for each case, so a file included by an earlier case cannot supply fromTree.
    for (const auto& c : absolute) {
        host.deleteScriptEngine();
        EXPECT_EQ(eval(QStringLiteral("include('%1'); fromTree").arg(c.path)), c.result) << c.path.toStdString();
    }
    // A new engine forgets what was included.
    host.deleteScriptEngine();
    // The new engine has no record of the earlier includes, so the library runs again and count
    // restarts at 1.
    EXPECT_EQ(eval(QStringLiteral("include('library/lib.js'); count")), QStringLiteral("1"));
    window.gui = QzibMainWindowInterface::ClientTest;
    // In ClientTest mode the same include on the same engine runs the file again, so count goes
    // from 1 to 2.
    EXPECT_EQ(eval(QStringLiteral("include('library/lib.js'); count")), QStringLiteral("2"));
}

TEST_F(HostTest, SettingsWaitAndHooks)
{
    // "/A" and "/B" share the value 7, so findSettings(7) finds two keys.
    project.settings.values.insert(QStringLiteral("/Server/Url"), QStringLiteral("zib.tcp://h:1"));
    project.settings.values.insert(QStringLiteral("/A"), 7);
    project.settings.values.insert(QStringLiteral("/B"), 7);
    EXPECT_EQ(eval(QStringLiteral("readSetting('/Server/Url')")), QStringLiteral("zib.tcp://h:1"));
    // A key that is not a string gives undefined and logs nothing, whereas a missing string key
    // logs an error at level 2.
    EXPECT_EQ(eval(QStringLiteral("String(readSetting(3))")), QStringLiteral("undefined"));
    EXPECT_TRUE(takePane().isEmpty());
    EXPECT_EQ(eval(QStringLiteral("String(readSetting('/Missing'))")), QStringLiteral("undefined"));
    EXPECT_EQ(takePane(), QStringList{QStringLiteral("2|Could not read setting \"/Missing\"")});
    // The result offers size(), length() and a toString() of the form "Size: n [i] = key|...".
    EXPECT_EQ(
        eval(QStringLiteral("var keys = findSettings(7); keys.size() + ' ' + keys.length() + ' ' + keys.toString()")),
        QStringLiteral("2 2 Size: 2 [0] = /A|[1] = /B"));
    // A plain object: no index access to the keys.
    EXPECT_EQ(eval(QStringLiteral("String(findSettings(7)[0]) + ' ' + findSettings('none').size()")),
              QStringLiteral("undefined 0"));
    // Called with no argument, findSettings returns undefined.
    EXPECT_EQ(eval(QStringLiteral("String(findSettings())")), QStringLiteral("undefined"));

    QElapsedTimer clock;
    clock.start();
    // Zero, negative, string and missing arguments must not block: all four together stay under
    // 2.5 s, so '5000' is not waited out.
    EXPECT_EQ(eval(QStringLiteral("wait(0); wait(-5); wait('5000'); wait()")), QStringLiteral("undefined"));
    EXPECT_LT(clock.elapsed(), 2500);
    clock.restart();
    eval(QStringLiteral("wait(60)"));
    // The 5 ms margin allows for timer granularity.
    EXPECT_GE(clock.elapsed(), 55);

    // Without a forwarding server the hook functions do nothing.
    EXPECT_EQ(eval(QStringLiteral("addHook(1, function() {}); addHook(); clearAllHooks()")),
              QStringLiteral("undefined"));
    FakeHookServer server;
    // The server is set after the engine was built, yet the hooks below reach it.
    window.hookServer = &server;
    EXPECT_EQ(eval(QStringLiteral("addHook(1)")),
              QStringLiteral(
                  "SyntaxError: addHook(int responseId, QScriptValue hookFunction): takes 2 argument. Got 1 instead."));
    EXPECT_EQ(eval(QStringLiteral("addHook('x', function() {})")),
              QStringLiteral(
                  "TypeError: addHook(int responseId, QScriptValue hookFunction): first argument is not a number: x."));
    EXPECT_EQ(
        eval(QStringLiteral("addHook(1, 2)")),
        QStringLiteral(
            "TypeError: addHook(int responseId, QScriptValue hookFunction): second argument is not a function: 2."));
    // Calls rejected for their arguments register nothing.
    EXPECT_TRUE(server.hooks.isEmpty());
    eval(QStringLiteral("addHook(631, function(r) { return r + 1; }); addHook(632, function() {})"));
    // ASSERT, so the callHook check below never looks up a hook that is missing.
    ASSERT_EQ(server.hooks.keys(), (QList<quint32>{631, 632}));
    QScriptValue result;
    // callHook runs the stored function with the argument list and writes its return value: 41 + 1
    // gives 42.
    EXPECT_TRUE(host.callHook(server.hooks.value(631), {QScriptValue(41)}, &result));
    EXPECT_EQ(result.toInt32(), 42);
    EXPECT_EQ(eval(QStringLiteral("removeHook()")),
              QStringLiteral("SyntaxError: removeHook(int responseId): takes 1 argument. Got 0 instead."));
    EXPECT_EQ(eval(QStringLiteral("removeHook('a')")),
              QStringLiteral("TypeError: removeHook(int responseId): first argument is not a number: a."));
    eval(QStringLiteral("removeHook(631)"));
    EXPECT_EQ(server.hooks.keys(), QList<quint32>{632});
    // clearAllHooks ignores extra arguments and empties the whole table.
    eval(QStringLiteral("clearAllHooks(1, 2)"));
    EXPECT_TRUE(server.hooks.isEmpty());
    // A hook of a destroyed engine does nothing.
    eval(QStringLiteral("addHook(5, function() { print('hooked'); })"));
    // The function value is kept past its engine; callHook is expected to refuse it and return
    // false instead of calling it.
    const QScriptValue stale = server.hooks.value(5);
    host.deleteScriptEngine();
    EXPECT_FALSE(host.callHook(stale, {}));
}

// Unit "u" with initialise, clean-up and one case entry; the editor shows that case, so runs frame
// the edited text with the unit's scripts.
class EditorRunTest : public HostTest {
protected:
    EditorRunTest()
    {
        // The entries' file names are relative to maintree, where the scripts are written below.
        unit.init.reset(
            new FakeEntry(QStringLiteral("init"), QStringLiteral("QzibScriptTestCase"), QStringLiteral("u/init.js")));
        unit.cleanup.reset(new FakeEntry(QStringLiteral("cleanup"), QStringLiteral("QzibScriptTestCase"),
                                         QStringLiteral("u/cleanup.js")));
        unit.cases.emplace_back(
            new FakeEntry(QStringLiteral("t1"), QStringLiteral("QzibScriptTestCase"), QStringLiteral("u/t1.js")));
        // No file is written for t1, so every run of the case uses the editor's text.
        writeScript(dir.path(), QStringLiteral("maintree/u/init.js"), QStringLiteral("print('init');"));
        writeScript(dir.path(), QStringLiteral("maintree/u/cleanup.js"), QStringLiteral("print('cleanup');"));
        editor.text = QStringLiteral("print('edited');");
        editor.node = unit.cases.front().get();
        editor.unit = &unit;
        window.editor = &editor;
    }
    FakeUnit unit{QStringLiteral("u")};
    FakeEditor editor;
};

TEST_F(EditorRunTest, StartCurrentFramesTheEditedScript)
{
    // The run is synchronous: sltStartCurrent returns only after all three scripts have run.
    host.sltStartCurrent();
    EXPECT_EQ(takePane(),
              (QStringList{QStringLiteral("0|init"), QStringLiteral("0|edited"), QStringLiteral("0|cleanup")}));
    // The run states are pinned in order: one when the run starts and one when it ends.
    EXPECT_EQ(window.runStates, (QList<int>{4, 1}));
    // The progress range covers the three scripts; the value steps 0, 1, 2 and goes back to 0 at
    // the end.
    EXPECT_EQ(window.progress, (QStringList{QStringLiteral("[0,3]"), QStringLiteral("0"), QStringLiteral("1"),
                                            QStringLiteral("2"), QStringLiteral("0")}));
    EXPECT_EQ(window.status, (QStringList{QStringLiteral("Evaluating init@0"), QStringLiteral("Evaluating edited.js@0"),
                                          QStringLiteral("Evaluating cleanup@0"), QStringLiteral("Ready@1000")}));
    // After an editor run in server-test mode the engine is expected to be gone.
    EXPECT_EQ(host.engine(), nullptr);

    // Editing the initialise script itself: it runs once, as the edited text.
    editor.node = unit.init.get();
    host.sltStartCurrent();
    EXPECT_EQ(takePane(), (QStringList{QStringLiteral("0|edited"), QStringLiteral("0|cleanup")}));
    // A library script outside any unit runs alone.
    editor.node = nullptr;
    editor.unit = nullptr;
    host.sltStartCurrent();
    EXPECT_EQ(takePane(), QStringList{QStringLiteral("0|edited")});
    // A unit without framing entries (or whose files are missing) runs without them.
    editor.node = unit.cases.front().get();
    editor.unit = &unit;
    // Both kinds of missing framing at once: no initialise entry, and a clean-up entry whose file
    // is gone.
    unit.init.reset();
    QFile::remove(dir.filePath(QStringLiteral("maintree/u/cleanup.js")));
    host.sltStartCurrent();
    EXPECT_EQ(takePane(), QStringList{QStringLiteral("0|edited")});
}

TEST_F(EditorRunTest, AnExceptionIsWrittenWithItsBacktraceAndEndsTheSequence)
{
    writeScript(dir.path(), QStringLiteral("maintree/u/init.js"),
                QStringLiteral("function f() {\n  throw new Error('bad init');\n}\nf();\n"));
    host.sltStartCurrent();
    // Backtraces name the cleaned absolute path of the script file.
    const QString path = QDir::cleanPath(dir.filePath(QStringLiteral("maintree/u/init.js")));
    // The error comes first, then one Backtrace line per frame, innermost first.
    EXPECT_EQ(takePane(),
              (QStringList{QStringLiteral("2|Error: bad init"), QStringLiteral("2|Backtrace: f() at %1:2").arg(path),
                           QStringLiteral("2|Backtrace: <global>() at %1:4").arg(path)}));
    EXPECT_EQ(window.run, 1);
    // The status bar is set back to Ready even after a failed run.
    EXPECT_TRUE(window.status.last() == QStringLiteral("Ready@1000"));

    // A failing edited script leaves the clean-up script out.
    writeScript(dir.path(), QStringLiteral("maintree/u/init.js"), QStringLiteral("print('init');"));
    editor.text = QStringLiteral("print('edited');\nnoSuchFunction();");
    host.sltStartCurrent();
    const QStringList pane = takePane();
    // The pane holds init, edited, the error and its one backtrace line, and no clean-up line.
    ASSERT_EQ(pane.size(), 4);
    EXPECT_EQ(pane.at(2), QStringLiteral("2|ReferenceError: Can't find variable: noSuchFunction"));
    EXPECT_EQ(pane.at(3), QStringLiteral("2|Backtrace: <global>() at edited.js:2"));
}

TEST_F(EditorRunTest, AStopDuringTheInitialiseScriptLeavesTheEditedScriptOut)
{
    writeScript(dir.path(), QStringLiteral("maintree/u/init.js"),
                QStringLiteral("print('init'); stopTest(); print('not reached');"));
    // stopTest ends the initialise script at once; the edited script is skipped but the clean-up
    // script still runs.
    host.sltStartCurrent();
    EXPECT_EQ(takePane(), (QStringList{QStringLiteral("0|init"), QStringLiteral("0|cleanup")}));
    // The stop is recorded both on the host and on the project.
    EXPECT_TRUE(host.stopFlag());
    EXPECT_TRUE(project.stopRequested());
    // The next editor run clears the window's stop flag.
    writeScript(dir.path(), QStringLiteral("maintree/u/init.js"), QStringLiteral("print('init');"));
    host.sltStartCurrent();
    // All three scripts run again, since the stop flag is cleared at the start of the run.
    EXPECT_EQ(takePane().size(), 3);
    EXPECT_FALSE(host.stopFlag());
}

TEST_F(EditorRunTest, ClientTestModeEvaluatesOnlyTheEditedScriptAndKeepsTheEngine)
{
    window.gui = QzibMainWindowInterface::ClientTest;
    editor.text = QStringLiteral("var runs = (typeof runs == 'number' ? runs : 0) + 1; print(runs);");
    // In client-test mode the engine is kept between runs, so runs goes from 1 to 2.
    host.sltStartCurrent();
    host.sltStartCurrent();
    EXPECT_EQ(takePane(), (QStringList{QStringLiteral("0|1"), QStringLiteral("0|2")}));
    EXPECT_NE(host.engine(), nullptr);
    // No run states are set in this mode.
    EXPECT_TRUE(window.runStates.isEmpty());
    // Once the script has run, the status bar no longer says it runs.
    EXPECT_EQ(window.status.last(), QStringLiteral("Ready@1000"));
    EXPECT_EQ(window.progress.last(), QStringLiteral("0"));
    editor.text = QStringLiteral("throw 'oops';");
    // sltActivateCurrent also evaluates the editor text here; a thrown string is reported as it
    // is, followed by its backtrace.
    host.sltActivateCurrent();
    EXPECT_EQ(takePane(),
              (QStringList{QStringLiteral("2|oops"), QStringLiteral("2|Backtrace: <global>() at edited.js:1")}));
    window.editor = nullptr;
    // With no current editor there is nothing to run and nothing is written.
    host.sltActivateCurrent();
    EXPECT_TRUE(takePane().isEmpty());
}

TEST_F(EditorRunTest, DebuggerRunStopsAtTheFirstStatementAndContinues)
{
    // The attached debugger would take "print" over for its console: the
    // script's prints reach the pane as its reports do.
    writeScript(dir.path(), QStringLiteral("maintree/u/init.js"), QStringLiteral("addLog('init');"));
    writeScript(dir.path(), QStringLiteral("maintree/u/cleanup.js"), QStringLiteral("addLog('cleanup');"));
    editor.text = QStringLiteral("addLog('edited');\nprint('printed', 2);\nthrow 'left to the debugger';");
    // shown and continues are written from the timer callback while the debug run blocks.
    bool shown = false;
    int continues = 0;
    // The debug run does not return while the debugger is suspended, so this timer runs inside its
    // event loop and presses Continue.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QScriptEngineDebugger* debugger = host.debugger();
        // Until the debug run builds the engine there is no debugger to poll.
        if (!debugger)
            return;
        // The debugger suspends at the first statement and on the uncaught
        // exception; Continue lets it go on each time.
        if (debugger->standardWindow()->isVisible()) {
            if (!shown)
                saveScreenshot(debugger->standardWindow(), QStringLiteral("script_debugger.png"));
            shown = true;
            ++continues;
            // Triggering Continue resumes the script until the next stop.
            debugger->action(QScriptEngineDebugger::ContinueAction)->trigger();
        }
    });
    poll.start(50);
    host.sltStartCurrentDebug();
    poll.stop();
    EXPECT_GE(continues, 1);
    EXPECT_TRUE(shown);
    // The debug run sets its own start state, different from the plain run's.
    EXPECT_EQ(window.runStates, (QList<int>{5, 1}));
    // Exceptions are the debugger's; the clean-up script always runs.
    EXPECT_EQ(takePane(), (QStringList{QStringLiteral("0|init"), QStringLiteral("0|edited"),
                                       QStringLiteral("0|printed 2"), QStringLiteral("0|cleanup")}));
    // The engine is deleted after the debug run, as after a plain run.
    EXPECT_EQ(host.engine(), nullptr);
}

TEST_F(HostTest, DeletingTheEngineDuringAnEditorRunWaitsForItsEnd)
{
    FakeEditor editor;
    // The loop never ends on its own; only deleting the engine can end the run.
    editor.text = QStringLiteral("print('start'); while (true) {}");
    window.editor = &editor;
    // The teardown comes once the script runs, however busy the machine.
    QTimer poll;
    // The callback runs while the script loops, because the engine processes events every 100 ms.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.paneLines.contains(QStringLiteral("0|start"))) {
            poll.stop();
            // The engine is deleted from inside the running script's event processing;
            // sltStartCurrent is expected to return once the script stops.
            host.deleteScriptEngine();
        }
    });
    poll.start(10);
    QElapsedTimer clock;
    clock.start();
    host.sltStartCurrent();
    // 60 s only guards against a hang; the run should end soon after the teardown.
    EXPECT_LT(clock.elapsed(), 60000) << "the teardown ended the run";
    EXPECT_EQ(host.engine(), nullptr);
    // Nothing after the endless loop and no clean-up output reaches the pane.
    EXPECT_EQ(takePane(), QStringList{QStringLiteral("0|start")});
}

TEST_F(HostTest, DebuggerOpensLargeWithTheCodePaneWideAndKeepsItsPlace)
{
    // Per-user settings of this test alone.
    QCoreApplication::setOrganizationName(QStringLiteral("Quillane"));
    // The process id makes the settings file unique to this run; clearing it forces the first-use
    // placement.
    QCoreApplication::setApplicationName(QStringLiteral("debugger-place-%1").arg(QCoreApplication::applicationPid()));
    QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
              QCoreApplication::applicationName())
        .clear();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    host.initScriptEngine();
    QMainWindow* debugger = host.debugger()->standardWindow();
    debugger->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(debugger));
    // On first use the debugger is expected to cover at least 80% of the available screen each
    // way.
    EXPECT_GE(debugger->width(), screen.width() * 8 / 10);
    EXPECT_GE(debugger->height(), screen.height() * 8 / 10);
    EXPECT_GT(debugger->centralWidget()->width(), debugger->width() / 2) << "the code pane takes most of the width";
    saveScreenshot(debugger, QStringLiteral("script_debugger_first_use.png"));

    // A smaller place, 70% of the screen each way, offset from the corner, set by hand so there is
    // something to restore.
    const QRect moved(screen.left() + 10, screen.top() + 20, screen.width() * 7 / 10, screen.height() * 7 / 10);
    debugger->setGeometry(moved);
    // The window manager may apply the geometry late, so the test waits up to 10 s for the new
    // width.
    ASSERT_TRUE(QTest::qWaitFor([&] { return debugger->width() == moved.width(); }, 10000)) << debugger->width();
    const QSize kept = debugger->size();
    const int codeWidth = debugger->centralWidget()->width();
    // The next build is expected to reopen the debugger at the kept size and code-pane width.
    host.deleteScriptEngine();

    host.initScriptEngine();
    debugger = host.debugger()->standardWindow();
    debugger->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(debugger));
    EXPECT_TRUE(QTest::qWaitFor([&] { return debugger->size() == kept; }, 10000)) << debugger->width();
    // The code pane's width may differ from the kept one by up to 4 pixels.
    EXPECT_NEAR(debugger->centralWidget()->width(), codeWidth, 4);
    host.deleteScriptEngine();
}

} // namespace
