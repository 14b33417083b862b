// The check boxes of the trees drive the test engine's run loops over the
// project's real definitions: a run executes exactly the ticked entries,
// with the initialise and clean-up entries that the first ticked test case
// ticked along.
#include <gtest/gtest.h>

#include <QtCore/QMutex>
#include <QtCore/QTemporaryDir>

#include <functional>

#include "qzibconformancemodel.h"
#include "qzibmainwindowinterface.h"
#include "qzibprofilemodel.h"
#include "qzibresultmodel.h"
#include "qzibscripthost.h"
#include "stack/support/platform_fixture.h"
#include "support/project_fixture.h"

namespace {

// Evaluated during static initialisation, so the call runs once when the test binary loads, before
// any test.
static const bool kUsesPlatform = kxtest::UsePlatform();

// A main-window double that the script host is built on: for its lifetime it is the one in
// g_pMainWindow, it hands out the given project as the run project, it keeps whatever run state
// the host sets, and it records log calls as "level source: message".
class Window : public QzibMainWindowInterface {
public:
    explicit Window(QzibProjectInterface* project) : m_project(project) { g_pMainWindow = this; }
    ~Window() override { g_pMainWindow = nullptr; }
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        // The mutex serialises appends to `log`, so concurrent log calls cannot interleave their
        // list updates.
        QMutexLocker lock(&m_mutex);
        log << QStringLiteral("%1 %2: %3").arg(level).arg(source, message);
    }
    QzibProjectInterface* runProject() override { return m_project; }
    // A fixed GUI state, whatever the project type (the second test loads a client project).
    int guiState() const override { return ServerTest; }
    int runState() const override { return m_run; }
    void setRunState(int state) override { m_run = state; }
    void showStatusMessage(const QString&, int) override {}
    void setProgressRange(int, int) override {}
    void setProgressValue(int) override {}
    QzibOutputWidget* outputWidget() override { return nullptr; }
    QzibScriptEditorInterface* currentEditor() override { return nullptr; }
    QzibHookServerInterface* forwardingServer() override { return nullptr; }
    void openScriptFile(const QString&, int) override {}
    QStringList log;

private:
    QzibProjectInterface* m_project;
    QMutex m_mutex;
    // Idle until the host calls setRunState.
    int m_run = Idle;
};

// The result tree as "name" lines indented by depth.
void collect(QAbstractItemModel* model, const QModelIndex& parent, int depth, QStringList& out)
{
    // The walk is depth-first and pre-order, so a parent line always comes before its children,
    // and siblings keep their row order; the index comparisons below rely on this.
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        out << QString(depth, ' ') + i.data().toString();
        collect(model, i, depth + 1, out);
    }
}

class RunLoopTest : public kxtest::ProjectTest {};

TEST_F(RunLoopTest, TickedEntriesAreWhatARunExecutes)
{
    // The %1 is filled with the entry's own name, so each FileName is "G/U/Test Cases/<name>",
    // resolved under "maintree".
    const QByteArray params = R"(<TestCaseParameters>
        <TestCaseParameter key="ClassName"><Value type="10" data="QzibScriptTestCase"/></TestCaseParameter>
        <TestCaseParameter key="FileName"><Value type="10" data="G/U/Test Cases/%1"/></TestCaseParameter>
      </TestCaseParameters>)";
    // For example, entry("TestCase", "one.js") gives <TestCase name="one.js"> with the parameters
    // above, a FileName of "G/U/Test Cases/one.js", and the closing </TestCase>.
    auto entry = [&](const char* tag, const char* name) {
        return "<" + QByteArray(tag) + " name=\"" + name + "\">" + QString::fromUtf8(params).arg(name).toUtf8() + "</" +
               tag + ">";
    };
    // Unit U has an initialise entry, two test cases and a clean-up entry. Unit Other holds only
    // x.js and is reached only through profile P, so x.js can run only if ticking the profile
    // works.
    writeFile(
        path("kxprofiles.xml"),
        "<KxProfiles><ProjectInfo ProjectType=\"ServerProject\"/><Categories><Category name=\"Base\"/></Categories>"
        "<ConformanceGroups><ConformanceGroup name=\"G\"><ConformanceUnits><ConformanceUnit name=\"U\">" +
            entry("InitTestCase", "init.js") + "<TestCases>" + entry("TestCase", "one.js") +
            entry("TestCase", "two.js") + "</TestCases>" + entry("CleanupTestCase", "cleanup.js") +
            "</ConformanceUnit><ConformanceUnit name=\"Other\"><TestCases>" + entry("TestCase", "x.js") +
            "</TestCases></ConformanceUnit></ConformanceUnits></ConformanceGroup></ConformanceGroups>"
            "<Profiles><Profile name=\"P\" category=\"Base\"><IncludeConformanceUnits>"
            "<IncludeConformanceUnit name=\"Other\" group=\"G\"/></IncludeConformanceUnits></Profile></Profiles>"
            "</KxProfiles>");
    // The scripts do nothing that can fail, so an error row in the results can only mean that a
    // script was not found or did not run.
    for (const char* script : {"init.js", "one.js", "two.js", "cleanup.js"})
        writeFile(path(QStringLiteral("maintree/G/U/Test Cases/%1").arg(script)), "var done = true;\n");
    writeFile(path("maintree/G/U/Test Cases/x.js"), "var done = true;\n"); // its "FileName" points here
    // The first line names the file itself, which is the only form FileStorage::load accepts.
    writeFile(path("libmodel.xml"), "kxstore libmodel.xml\n");
    ASSERT_TRUE(project->loadFromCurrentDir());

    // Tick "two.js" in the conformance tree and profile P in the profile tree.
    QzibConformanceModel* conformance = project->conformanceModel();
    // Row 0 at each of three levels reaches the node under unit U whose rows are the entries in
    // run order: init.js, one.js, two.js, cleanup.js. Row 2 is therefore two.js, which the ASSERT
    // confirms before the row is ticked.
    const QModelIndex folder = conformance->index(0, 0, conformance->index(0, 0, conformance->index(0, 0)));
    ASSERT_EQ(conformance->index(2, 0, folder).data().toString(), "two.js");
    conformance->setData(conformance->index(2, 0, folder), Qt::Checked, Qt::CheckStateRole);
    QzibProfileModel* profiles = project->profileModel();
    // Row 0 under the first top-level row is profile P, the only profile. Ticking it ticks unit
    // Other and with it x.js.
    profiles->setData(profiles->index(0, 0, profiles->index(0, 0)), Qt::Checked, Qt::CheckStateRole);

    // The host takes the window, so the window is declared first; at scope end the host is
    // destroyed before it.
    Window window(project.get());
    QzibScriptHost host(&window);
    // The result tree is read right after this call, so the test expects the run to have finished
    // when the call returns.
    host.sltRunToFirstError();

    QStringList tree;
    collect(project->resultModel(), QModelIndex(), 0, tree);
    // The indentation only shows depth, so it is trimmed before names are looked up.
    QStringList names;
    for (const QString& line : tree)
        names << line.trimmed();
    // Units in the group's order, entries in run order, only the ticked ones.
    SCOPED_TRACE(tree.join("\n").toStdString());
    EXPECT_TRUE(names.contains("G"));
    EXPECT_TRUE(names.contains("init.js"));
    EXPECT_TRUE(names.contains("two.js"));
    EXPECT_TRUE(names.contains("cleanup.js"));
    EXPECT_TRUE(names.contains("x.js")) << "ticked through the profile";
    EXPECT_FALSE(names.contains("one.js"));
    // The positions come from the pre-order list. init < two < cleanup checks the run order within
    // U, and cleanup < x checks that unit U comes before Other, as in the group.
    const int init = names.indexOf("init.js"), two = names.indexOf("two.js"), cleanup = names.indexOf("cleanup.js");
    EXPECT_LT(init, two);
    EXPECT_LT(two, cleanup);
    EXPECT_LT(cleanup, names.indexOf("x.js"));
    // An "Error" row would mean that a script could not be loaded or failed.
    EXPECT_FALSE(names.contains("Error")) << "every script was found and ran";
    EXPECT_FALSE(project->errorOccurred());
}

// A test case whose "FileName" leads outside "maintree" gets an error result
// that names the path, and nothing outside is read: "../", an absolute path
// outside the project or elsewhere in it, a backslash, a folder that is a link
// to the outside and a script that is a link to a file outside. A script
// inside still runs, named relative or absolute, and so does an absolute path
// into "library".
TEST_F(RunLoopTest, ScriptPathsThatLeaveTheProjectGiveAnErrorAndReadNothing)
{
    // A second temporary directory outside the project. Each script that must stay unread calls
    // addError("LEAKED"), so reading it would show up in the result messages.
    QTemporaryDir outside;
    writeFile(outside.filePath("secret.js"), "addError(\"LEAKED\");\n");
    QDir().mkpath(path("maintree/G/U/Test Cases"));
    // One link points to a folder outside the project and one to a file outside; both sit inside
    // maintree.
    ASSERT_TRUE(QFile::link(outside.path(), path("maintree/G/U/linked")));
    ASSERT_TRUE(QFile::link(outside.filePath("secret.js"), path("maintree/G/U/Test Cases/link.js")));
    // Scripts that are allowed to run leave a marker through addError, so a run is visible in the
    // result tree.
    writeFile(path("maintree/G/U/Test Cases/ok.js"), "addError(\"INSIDE-RAN\");\n");
    writeFile(path("library/shared.js"), "addError(\"LIBRARY-RAN\");\n");
    writeFile(path("elsewhere.js"), "addError(\"LEAKED\");\n");
    writeFile(path("maintree/G/U/Test Cases\\back.js"), "addError(\"LEAKED\");\n"); // one name, with a backslash
    // One path for each escape named above. The last two are absolute: one lies in the project but
    // not under maintree, and one lies under maintree but is a link that leaves it.
    const QStringList refused = {"../../" + QDir(tmp.path()).relativeFilePath(outside.filePath("secret.js")),
                                 outside.filePath("secret.js"),
                                 "G/U/Test Cases\\back.js",
                                 "G/U/linked/secret.js",
                                 "G/U/Test Cases/link.js",
                                 path("elsewhere.js"),
                                 path("maintree/G/U/Test Cases/link.js")};
    // ok.js is named twice, relative and absolute; shared.js is an absolute path into "library".
    const QStringList accepted = {"G/U/Test Cases/ok.js", path("maintree/G/U/Test Cases/ok.js"),
                                  path("library/shared.js")};
    QByteArray testCases;
    for (const QString& fileName : refused + accepted) {
        // Each path serves as both the test case name and its FileName, escaped so that quotes,
        // ampersands or angle brackets keep the attribute valid XML.
        QString escaped = fileName.toHtmlEscaped();
        testCases +=
            QStringLiteral("<TestCase name=\"%1\"><TestCaseParameters>"
                           "<TestCaseParameter key=\"ClassName\"><Value type=\"10\" data=\"QzibScriptTestCase\"/>"
                           "</TestCaseParameter><TestCaseParameter key=\"FileName\"><Value type=\"10\" "
                           "data=\"%1\"/></TestCaseParameter></TestCaseParameters></TestCase>")
                .arg(escaped)
                .toUtf8();
    }
    // A client project with one unit and no profiles, holding all ten test cases.
    writeFile(path("kxprofiles.xml"),
              "<KxProfiles><ProjectInfo ProjectType=\"ClientProject\"/><ConformanceGroups>"
              "<ConformanceGroup name=\"G\"><ConformanceUnits><ConformanceUnit name=\"U\"><TestCases>" +
                  testCases +
                  "</TestCases></ConformanceUnit></ConformanceUnits></ConformanceGroup>"
                  "</ConformanceGroups></KxProfiles>");
    writeFile(path("libmodel.xml"), "kxstore libmodel.xml\n");
    ASSERT_TRUE(project->loadFromCurrentDir());
    QzibConformanceModel* conformance = project->conformanceModel();
    // Ticks unit U, the group's only unit, so all ten test cases take part in the run.
    conformance->setData(conformance->index(0, 0, conformance->index(0, 0)), Qt::Checked, Qt::CheckStateRole);

    Window window(project.get());
    QzibScriptHost host(&window);
    // A different run entry point from the first test, so both run loops are covered.
    host.sltStartDebugRun();

    QStringList messages;
    // Every column of every row is collected, so a message is found whatever column it lands in.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        QAbstractItemModel* m = project->resultModel();
        for (int r = 0; r < m->rowCount(parent); ++r) {
            for (int c = 0; c < m->columnCount(parent); ++c)
                messages << m->index(r, c, parent).data().toString();
            walk(m->index(r, 0, parent));
        }
    };
    walk(QModelIndex());
    SCOPED_TRACE(messages.join("\n").toStdString());
    // filter matches substrings, so each refusal message must appear exactly once across all
    // cells.
    for (const QString& fileName : refused) {
        const QString expected =
            QStringLiteral("The script path \"%1\" leads outside the project's maintree folder").arg(fileName);
        EXPECT_EQ(messages.filter(expected).size(), 1) << fileName.toStdString();
    }
    EXPECT_TRUE(messages.filter("LEAKED").isEmpty()) << "nothing outside was read";
    // Two, because ok.js is listed once relative and once absolute.
    EXPECT_EQ(messages.filter("INSIDE-RAN").size(), 2) << "the script inside ran, named relative and absolute";
    EXPECT_EQ(messages.filter("LIBRARY-RAN").size(), 1);
}

} // namespace
