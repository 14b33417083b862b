// The project commands: new (with the default-project test and the question
// before copying into a non-empty directory), open, reopen, the recent list,
// the save questions before a project or the program closes, import and
// export through the wizards.
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QTreeView>

#include "qzibprofilemodel.h"
#include "project_fixture.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <QtWidgets/QDockWidget>
#include <thread>
#include "qzibconformancemodel.h"
#include "qziboutputwidget.h"
#include "qzibresultmodel.h"
#include "qzibresultview.h"
#include "qzibexportwizard.h"
#include "qzibimportwizard.h"
#include "qzibnewprojectdialog.h"
#include "qzibplproject.h"
#include "qzibsettingsdialog.h"
#include "qzibsettingsmodel.h"
#include "qzibstartupwizard.h"

namespace {

// Answers the new-project dialog with a kind, location and name and OK.
std::function<int(QDialog*)> newProjectAnswer(bool server, const QString& location, const QString& name)
{
    // The returned handler receives every dialog the window opens. It rejects any dialog that is
    // not the new-project dialog, so an unexpected dialog shows up as a cancelled command and not
    // as a filled-in form.
    return [=](QDialog* d) {
        auto* dialog = qobject_cast<QzibNewProjectDialog*>(d);
        if (!dialog)
            return int(QDialog::Rejected);
        // Index 0 selects the server kind and index 1 the client kind. The client test below
        // passes false and then finds a ClientProject definition file.
        dialog->cb_ProjectType->setCurrentIndex(server ? 0 : 1);
        dialog->lineEdit_Location->setText(location);
        dialog->lineEdit_Name->setText(name);
        // Clicking OK drives the button box the way a user would. The value returned is whatever
        // result() holds after that click.
        dialog->buttonBox->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    };
}

// Makes the open project count as modified by committing one setting. The save-question tests need
// this, and one of them checks isModified() right after it.
void markModified(QzibMainWindow* w)
{
    // settingsModel() hands back a base type, so dynamic_cast is needed. A failing ASSERT_NE
    // returns only from this void helper, not from the calling test.
    auto* settings = dynamic_cast<QzibSettingsModel*>(w->project()->settingsModel());
    ASSERT_NE(settings, nullptr);
    // Any staged change serves here: setPendingValue only records it, and commit() applies it to
    // the project.
    settings->setPendingValue(QStringLiteral("/x"), 1);
    settings->commit();
}

} // namespace

// Each test gets a fresh main window. ProjectTest supplies the temporary directory, the project
// copies and the trace-log reader.
class ProjectCommands : public ProjectTest {
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        // Runs before the window is built, as the startup-wizard test also does for each of its
        // cases, so the window starts with the wizard switched off.
        writeLaterStart();
        w = makeWindow();
    }
    // The window under test. Tests that need a window built another way reset it first.
    std::unique_ptr<QzibMainWindow> w;
};

TEST_F(ProjectCommands, OpenLoadsTheProjectWithTitleStateAndRecentEntry)
{
    // Both project kinds go through one window, so the second Open runs while the server project
    // from the first pass is still loaded.
    for (bool server : {true, false}) {
        const QString path = makeProject(server, server ? "s" : "c");
        // The Open command's directory question is answered with this path.
        prompter.directories = {path};
        w->m_pActOpen->trigger();
        ASSERT_NE(w->project(), nullptr);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex - \"%1\"").arg(path));
        // The GUI state is 1 after a server project and 2 after a client one.
        EXPECT_EQ(w->guiState(), server ? 1 : 2);
        // The newest entry is at the front of the recent list. Its name is the directory's last
        // component.
        EXPECT_EQ(w->recentProjectList().first().path, path);
        EXPECT_EQ(w->recentProjectList().first().name, QDir(path).dirName());
        // The conformance tree is switched over to the model of the project just loaded.
        EXPECT_EQ(w->conformanceTreeView()->model(), w->project()->conformanceModel());
    }
    // The second open started in the first project, read-only.
    EXPECT_TRUE(prompter.asked.contains(QStringLiteral("directory:%1:1").arg(QDir(tmp.path()).absoluteFilePath("s"))));
}

// The Results and Script Output panes lie under the Trace tab at start and
// are built when needed: the output pane at the first ask from the GUI thread
// (a run asks there before its scripts start), the results pane when its dock
// is seen, showing the project loaded before it.
TEST_F(ProjectCommands, HiddenPanesAreBuiltWhenFirstNeeded)
{
    // Drops the fixture's window so that the only window is one built directly, whose docks the
    // loop below checks are still empty.
    w.reset();
    auto hidden = std::make_unique<QzibMainWindow>();
    hidden->setPrompter(&prompter);
    QDockWidget* conformance = hidden->dock(0);
    QDockWidget* profiles = hidden->dock(1);
    QDockWidget* results = hidden->dock(3);
    QDockWidget* output = hidden->dock(6);
    for (QDockWidget* dock : {conformance, profiles, results, output})
        EXPECT_EQ(dock->widget(), nullptr) << dock->windowTitle().toStdString();

    // Seeded with a non-null value so the test can tell that the worker really stored nullptr, and
    // did not simply leave the variable untouched.
    QzibOutputWidget* fromWorker = reinterpret_cast<QzibOutputWidget*>(1);
    // Asking from a thread other than the GUI thread must not build the pane. The call returns
    // null and the dock stays empty.
    std::thread worker([&] { fromWorker = hidden->outputWidget(); });
    worker.join();
    EXPECT_EQ(fromWorker, nullptr);
    // The first ask from the GUI thread builds the pane and installs it in its dock. Later asks
    // return the same widget.
    QzibOutputWidget* pane = hidden->outputWidget();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(output->widget(), pane);
    EXPECT_EQ(hidden->outputWidget(), pane);

    // Read through the storage plug-in, which is loaded at this first use.
    ASSERT_TRUE(hidden->loadProject(descriptor(makeProject(true, "s"))));
    // A dock fills in only once it is seen, so the window is shown and the tab raised. qWaitFor
    // runs the event loop for up to 5 seconds.
    hidden->show();
    results->raise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->widget() != nullptr; }, 5000));
    auto* view = results->widget()->findChild<QzibResultView*>();
    ASSERT_NE(view, nullptr);
    // The pane built after loading still shows the result model of the project that was loaded
    // earlier.
    EXPECT_EQ(view->model(), static_cast<QAbstractItemModel*>(hidden->project()->resultModel()));
    // A non-empty plug-in list shows that loadProject loaded the storage plug-in.
    EXPECT_FALSE(hidden->pluginFiles().isEmpty());

    // The two project trees come together, with the loaded project's trees,
    // when either dock is first seen.
    EXPECT_EQ(profiles->widget(), nullptr);
    // Raising the profiles dock also fills the conformance dock, which the checks after it
    // confirm.
    profiles->raise();
    ASSERT_TRUE(QTest::qWaitFor([&] { return profiles->widget() != nullptr; }, 5000));
    auto* profileTree = qobject_cast<QTreeView*>(profiles->widget());
    ASSERT_NE(profileTree, nullptr);
    EXPECT_EQ(profileTree->model(), static_cast<QAbstractItemModel*>(hidden->project()->profileModel()));
    EXPECT_EQ(conformance->widget(), hidden->conformanceTreeView());
    EXPECT_EQ(hidden->conformanceTreeView()->model(),
              static_cast<QAbstractItemModel*>(hidden->project()->conformanceModel()));
}

TEST_F(ProjectCommands, NewRefusesLocationsInsideADefaultProjectCaseIgnored)
{
    // The server default project's directory. Every case below targets it, something under it, or
    // a name next to it.
    const QString server = QzibMainWindow::defaultProjectPath(true);
    const struct {
        QString location;
        QString name;
    } cases[] = {
        {QFileInfo(server).absolutePath(), QStringLiteral("ServerProject")},
        {server.toLower(), QStringLiteral("below")},
        {QFileInfo(server).absolutePath(), QStringLiteral("ServerProject2")},
    };
    // The cases cover the default project itself, a directory below it reached through a
    // lower-cased path, and a sibling whose name merely begins with it, such as "ServerProject2"
    // beside "ServerProject". All three are refused, with no project and a log line naming the
    // target.
    for (const auto& c : cases) {
        prompter.onDialog = newProjectAnswer(true, c.location, c.name);
        w->m_pActNew->trigger();
        EXPECT_EQ(w->project(), nullptr);
        // QDir normalises the joined path into the absolute form that the log message quotes.
        const QString target = QDir(c.location + "/" + c.name).absolutePath();
        EXPECT_TRUE(logText(w.get()).contains(
            QStringLiteral("Destination path for project is in default project path: \"%1\"").arg(target)))
            << target.toStdString();
    }
    // The refused targets were not created on disk, not even the directory below or the sibling.
    EXPECT_FALSE(QDir(server.toLower() + "/below").exists());
    EXPECT_FALSE(QDir(server + "2").exists());
}

TEST_F(ProjectCommands, NewCopiesTheChosenDefaultProjectAndLoadsIt)
{
    // The client kind is created at tmp/fresh.
    prompter.onDialog = newProjectAnswer(false, tmp.path(), QStringLiteral("fresh"));
    w->m_pActNew->trigger();
    const QString path = tmp.path() + "/fresh";
    ASSERT_NE(w->project(), nullptr);
    EXPECT_EQ(w->guiState(), 2);
    // The copy carries the default project's files, plus the maintree and library directories.
    for (const char* entry : {"kxprofiles.xml", "settings.xml", "libmodel.xml", "results.xml", "maintree", "library"})
        EXPECT_TRUE(QFileInfo::exists(path + "/" + entry)) << entry;
    // The definitions file records the client kind, so the dialog's choice reached the copy.
    EXPECT_TRUE(readFile(path + "/kxprofiles.xml").contains("ProjectType=\"ClientProject\""));
}

TEST_F(ProjectCommands, NewIntoADirectoryHoldingFilesAsksAndNoCopiesNothing)
{
    const QString path = tmp.path() + "/busy";
    // One existing file is enough to make the target directory non-empty, which triggers the
    // question.
    writeFile(path + "/settings.xml", "mine");
    // The same directory is tried twice: first answering No, then Yes.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        prompter.onDialog = newProjectAnswer(true, tmp.path(), QStringLiteral("busy"));
        prompter.answers = {answer};
        w->m_pActNew->trigger();
        // The question is asked on both tries, before anything is copied.
        EXPECT_TRUE(prompter.asked.last().startsWith("ask:Directory not empty:"));
        // No stops the command: no project is loaded and no project files are copied.
        if (answer == QMessageBox::No) {
            EXPECT_EQ(w->project(), nullptr);
            EXPECT_FALSE(QFileInfo::exists(path + "/kxprofiles.xml"));
        }
    }
    // Yes copies what is missing and leaves the existing file alone.
    EXPECT_TRUE(QFileInfo::exists(path + "/kxprofiles.xml"));
    // Yes copies only the files that are missing. The existing settings.xml keeps its own content.
    EXPECT_EQ(readFile(path + "/settings.xml"), QByteArray("mine"));
}

TEST_F(ProjectCommands, CopyingNeverFollowsSymbolicLinks)
{
    // A second temporary directory outside the source, which both links point into.
    QTemporaryDir outside;
    writeFile(outside.path() + "/secret.txt", "s");
    const QString source = tmp.path() + "/source";
    writeFile(source + "/plain.txt", "p");
    // One link points to a directory and one to a file. Both lie inside the source but lead
    // outside it.
    ASSERT_TRUE(QFile::link(outside.path(), source + "/linkdir"));
    ASSERT_TRUE(QFile::link(outside.path() + "/secret.txt", source + "/link.txt"));
    const QString target = tmp.path() + "/target";
    QDir().mkpath(target);
    // The target comes first and the source second.
    copyDirectory(QDir(target), QDir(source));
    EXPECT_TRUE(QFileInfo::exists(target + "/plain.txt"));
    // Neither link shows up in the target, neither as a link nor as a copy of what it points to.
    EXPECT_FALSE(QFileInfo::exists(target + "/linkdir"));
    EXPECT_FALSE(QFileInfo::exists(target + "/link.txt"));
}

TEST_F(ProjectCommands, ADirectoryWithoutProjectLeavesNoProjectAndNoRecentEntry)
{
    const QString good = makeProject(true, "good");
    // A good project is loaded first, so the failed Open has a project to replace and the recent
    // list has one entry.
    ASSERT_TRUE(w->loadProject(descriptor(good)));
    const QString empty = tmp.path() + "/empty";
    QDir().mkpath(empty);
    prompter.directories = {empty};
    w->m_pActOpen->trigger();
    EXPECT_EQ(w->project(), nullptr);
    // After the failed load the GUI state is 0, the same as before any project.
    EXPECT_EQ(w->guiState(), 0);
    EXPECT_TRUE(logText(w.get()).contains(
        QStringLiteral("QzibMainWindow::loadProject(): Could not load project: \"%1\"").arg(empty)));
    // The directory that failed to load is not added to the recent list.
    ASSERT_EQ(w->recentProjectList().size(), 1);
    EXPECT_EQ(w->recentProjectList().first().path, good);
    // With no project left, import and export only warn.
    prompter.asked.clear();
    w->m_pActImport->trigger();
    w->m_pActExport->trigger();
    const QString warning = "warning:No project loaded:You have to create/load a project first.";
    EXPECT_EQ(prompter.asked, (QStringList{warning, warning}));
}

// New Project or Open Project, then Cancel in its dialog: the old project is
// closed, and the window says that none is open. Its title names no project,
// and nothing that acts on a project is offered, in either mode; a project
// opened afterwards brings them back.
TEST_F(ProjectCommands, ACancelledNewOrOpenLeavesAWindowThatSaysNoProjectIsOpen)
{
    // The commands that need an open project. Each must be disabled once New or Open is cancelled.
    const QAction* const projectActions[] = {w->m_pActRunToFirstError, w->m_pActStartDebugRun,
                                             w->m_pActStartCurrent,    w->m_pActStartCurrentDebug,
                                             w->m_pActResultsClear,    w->m_pActProjectProperties,
                                             w->m_pActStopRun};
    // Four combinations of kind and command. Each one loads its own freshly copied project first.
    for (const bool server : {true, false}) {
        for (QAction* command : {w->m_pActNew, w->m_pActOpen}) {
            SCOPED_TRACE((server ? "server, " : "client, ") + command->text().toStdString());
            const QString path = makeProject(
                server, QStringLiteral("%1-%2").arg(server ? "s" : "c", command == w->m_pActNew ? "new" : "open"));
            ASSERT_TRUE(w->loadProject(descriptor(path)));
            // Remembered because the cancelled command leaves the GUI state of the mode it ran in
            // unchanged.
            const int state = w->guiState();
            ASSERT_TRUE(w->m_pActStartCurrent->isEnabled());
            // Rejecting every dialog cancels New. An empty directory answer cancels Open.
            prompter.onDialog = [](QDialog*) { return int(QDialog::Rejected); };
            prompter.directories = {QString()};
            command->trigger();
            // Cleared so that the later reload is not answered by the rejecting handler.
            prompter.onDialog = nullptr;
            EXPECT_EQ(w->project(), nullptr);
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex"));
            EXPECT_EQ(w->guiState(), state);
            for (const QAction* a : projectActions)
                EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
            EXPECT_TRUE(w->m_pActNew->isEnabled());
            EXPECT_TRUE(w->m_pActOpen->isEnabled());
            // The run command, were it reached, does nothing without a project.
            w->m_pActStartDebugRun->setEnabled(true);
            w->m_pActStartDebugRun->trigger();
            EXPECT_EQ(w->runState(), QzibMainWindowInterface::Idle);

            // Loading again brings back the title and the commands that act on a project.
            ASSERT_TRUE(w->loadProject(descriptor(path)));
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex - \"%1\"").arg(path));
            EXPECT_TRUE(w->m_pActStartCurrent->isEnabled());
            EXPECT_TRUE(w->m_pActProjectProperties->isEnabled());
        }
    }
}

TEST_F(ProjectCommands, OpeningTheDefaultProjectIsRefused)
{
    // The client default project is offered as the directory to open.
    prompter.directories = {QzibMainWindow::defaultProjectPath(false)};
    w->m_pActOpen->trigger();
    EXPECT_EQ(w->project(), nullptr);
    EXPECT_TRUE(prompter.asked.contains(
        "warning:Invalid Path:It is not allowed to open the default project. Please select an existing project you "
        "created before or create a new project."));
    EXPECT_TRUE(logText(w.get()).contains("Attempt to open default project rejected: \"" +
                                          QzibMainWindow::defaultProjectPath(false) + "\""));
}

TEST_F(ProjectCommands, RecentListShowsFiveNewestFirstAndReopeningMovesToTheTop)
{
    // Six projects are loaded in order, so paths[5] is the newest.
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << makeProject(true, QStringLiteral("p%1").arg(i));
        ASSERT_TRUE(w->loadProject(descriptor(paths.last())));
    }
    // Collects the texts of the visible recent-project actions in menu order. Each text is a
    // project path.
    auto shown = [&] {
        QStringList texts;
        for (QAction* a : w->recentProjectActionList())
            if (a->isVisible())
                texts << a->text();
        return texts;
    };
    // Only five of the six are shown, newest first. paths[0] drops out.
    EXPECT_EQ(shown(), (QStringList{paths[5], paths[4], paths[3], paths[2], paths[1]}));
    // The third visible entry is paths[3]. Reopening it moves it to the top, and the others keep
    // their order.
    w->recentProjectActionList().at(2)->trigger();
    EXPECT_EQ(w->project()->projectDir().absolutePath(), paths[3]);
    EXPECT_EQ(shown(), (QStringList{paths[3], paths[5], paths[4], paths[2], paths[1]}));
}

TEST_F(ProjectCommands, SevenStoredEntriesStayAndANewProjectDropsOnlyTheLast)
{
    // The window is destroyed before the settings are written, so the window built afterwards
    // reads these entries when it starts.
    w.reset();
    {
        // Seven entries, n0 to n6, are written under RecentProjects/ProjectList, each with
        // ProjectName and ProjectPath keys.
        auto s = userSettings();
        s->beginGroup("RecentProjects");
        s->beginWriteArray("ProjectList");
        for (int i = 0; i < 7; ++i) {
            s->setArrayIndex(i);
            s->setValue("ProjectName", QStringLiteral("n%1").arg(i));
            s->setValue("ProjectPath", QStringLiteral("/nowhere/n%1").arg(i));
        }
        s->endArray();
        s->endGroup();
    }
    w = makeWindow();
    // All seven stored entries are kept, even though fewer are shown in the menu.
    ASSERT_EQ(w->recentProjectList().size(), 7);
    const QString path = makeProject(true, "new");
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    const auto list = w->recentProjectList();
    // The new project goes to the front and the size stays at seven. n6 falls off, so n5 becomes
    // the last entry.
    ASSERT_EQ(list.size(), 7);
    EXPECT_EQ(list.first().path, path);
    EXPECT_EQ(list.last().path, QStringLiteral("/nowhere/n5"));
}

TEST_F(ProjectCommands, CancelInTheSaveQuestionKeepsTheModifiedProjectOpen)
{
    const QString path = makeProject(true, "p");
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    markModified(w.get());
    // Kept so the test can show that the very same project object is still loaded after Cancel.
    QzibPLProject* before = w->project();
    // Records whether New got past the save question to its own dialog.
    bool dialogShown = false;
    prompter.onDialog = [&](QDialog*) {
        dialogShown = true;
        return int(QDialog::Rejected);
    };
    // Cancel at the save question stops New before its dialog would open.
    prompter.answers = {QMessageBox::Cancel};
    w->m_pActNew->trigger();
    EXPECT_EQ(w->project(), before);
    EXPECT_TRUE(w->project()->isModified());
    EXPECT_FALSE(dialogShown);
    EXPECT_TRUE(prompter.asked.contains("ask:Project is modified:The project has been changed.\nSave changes?"));
    // Discard closes it; the cancelled dialog then leaves no project.
    prompter.answers = {QMessageBox::Discard};
    w->m_pActNew->trigger();
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(w->project(), nullptr);
}

// A failed save keeps the project open when another project is to replace
// it, but never keeps the program from ending.
TEST_F(ProjectCommands, AFailedSaveWarnsKeepsTheProjectForANewOneAndStillQuits)
{
    const QString path = makeProject(true, "p");
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    markModified(w.get());
    // Deleting the project directory makes the save fail.
    ASSERT_TRUE(QDir(path).removeRecursively());
    // The shared start of the warning. The sentence after it depends on what the save was for.
    const QString warning = QStringLiteral("warning:Error saving project.:The project could not be saved completely "
                                           "to \"%1\".\n")
                                .arg(path);
    // Save is chosen, the save fails, and the project is kept because only New was asked for.
    prompter.answers = {QMessageBox::Save};
    w->m_pActNew->trigger();
    ASSERT_NE(w->project(), nullptr);
    EXPECT_EQ(prompter.asked.last(), warning + QStringLiteral("It stays open."));

    prompter.answers = {QMessageBox::Save};
    // On Quit the failed save is still reported, but the window closes and the project is closed
    // anyway.
    w->m_pActQuit->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->project(), nullptr);
    EXPECT_EQ(prompter.asked.last(),
              warning + QStringLiteral("The program closes without the changes that could not be saved."));
}

TEST_F(ProjectCommands, IgnoreDuringARunStopsItAndClosesWhenItEnded)
{
    const QString path = makeProject(true, "p");
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    // The run state is set directly, without starting a run. Stop becomes enabled and every
    // recent-project entry is disabled.
    w->setRunState(QzibMainWindowInterface::DebugRun);
    EXPECT_TRUE(w->m_pActStopRun->isEnabled());
    for (QAction* a : w->recentProjectActionList())
        EXPECT_FALSE(a->isEnabled());
    // Cancel at the running-test question refuses the close.
    prompter.answers = {QMessageBox::Cancel};
    EXPECT_FALSE(w->close());
    // Ignore also makes close() return false for now. The window only closes once the run has
    // ended, as the next lines show.
    prompter.answers = {QMessageBox::Ignore};
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(prompter.asked.contains(
        "ask:Test still running:The current test run has not stopped yet.\nDo you still want to ignore that and close "
        "the program?"));
    EXPECT_TRUE(w->isVisible());
    // Returning to Idle ends the run, after which the window closes itself. The test waits up to 2
    // seconds for that.
    w->setRunState(QzibMainWindowInterface::Idle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 2000));
}

TEST_F(ProjectCommands, ImportReplacesTheDefinitionsAndAFailedImportKeepsThem)
{
    const QString path = makeProject(true, "p");
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    // The starter tests of the default project, which the import replaces.
    ASSERT_GT(w->project()->conformanceModel()->rowCount(), 1);
    // The import path under the model checker, with the views attached.
    QAbstractItemModelTester conformanceTester(w->project()->conformanceModel(),
                                               QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester profileTester(w->project()->profileModel(),
                                           QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString file = tmp.path() + "/defs.xml";
    // A definitions file holding one group G with one unit U and one test case, a.js.
    writeFile(file, definitions(true, {{QStringLiteral("a.js")}}).toUtf8());
    // Builds a handler that chooses the XML source with the given path and accepts the import
    // wizard directly.
    auto importAnswer = [&](const QString& xmlPath) {
        return [=](QDialog* d) {
            auto* wizard = qobject_cast<QzibImportWizard*>(d);
            if (!wizard)
                return int(QDialog::Rejected);
            wizard->setField("select.csv", false);
            wizard->setField("select.xml", true);
            wizard->setField("xml.filepath", xmlPath);
            wizard->accept();
            return int(QDialog::Accepted);
        };
    };
    prompter.onDialog = importAnswer(file);
    w->m_pActImport->trigger();
    // A single top-level row remains: group G has replaced the several starter rows.
    EXPECT_EQ(w->project()->conformanceModel()->rowCount(), 1);
    EXPECT_TRUE(logText(w.get()).contains("sltFileImport: Imported project."));
    // The imported tree shows its names without being expanded first.
    QTreeView* tree = w->conformanceTreeView();
    const QModelIndex group = w->project()->conformanceModel()->index(0, 0);
    // The column is at least as wide as the group's name, and a row wider than 20 pixels shows it
    // was laid out and did not collapse.
    EXPECT_GE(tree->columnWidth(0), tree->fontMetrics().horizontalAdvance(group.data().toString()));
    EXPECT_GT(tree->visualRect(group).width(), 20);
    // A missing file makes the import fail. The tree keeps its one group, and the log records the
    // error.
    prompter.onDialog = importAnswer(tmp.path() + "/missing.xml");
    w->m_pActImport->trigger();
    EXPECT_EQ(w->project()->conformanceModel()->rowCount(), 1);
    EXPECT_TRUE(logText(w.get()).contains("sltFileImport: Error importing project."));
}

TEST_F(ProjectCommands, ExportReportsItsResult)
{
    const QString path = makeProject(true, "p", definitions(true, {{QStringLiteral("a.js")}}));
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    // Builds a handler that sets the export wizard's target directory and accepts it.
    auto exportAnswer = [&](const QString& directory) {
        return [=](QDialog* d) {
            auto* wizard = qobject_cast<QzibExportWizard*>(d);
            if (!wizard)
                return int(QDialog::Rejected);
            wizard->setField("csv.filepath", directory);
            wizard->accept();
            return int(QDialog::Accepted);
        };
    };
    prompter.onDialog = exportAnswer(tmp.path() + "/csv");
    w->m_pActExport->trigger();
    // The export writes testcase.csv into the chosen directory.
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + "/csv/testcase.csv"));
    EXPECT_TRUE(logText(w.get()).contains("sltFileExport: Exported project."));
    // An ordinary file given as the target directory makes the export fail.
    writeFile(tmp.path() + "/plainfile", "x");
    prompter.onDialog = exportAnswer(tmp.path() + "/plainfile");
    w->m_pActExport->trigger();
    EXPECT_TRUE(logText(w.get()).contains("sltFileExport: Error exporting project."));
}

TEST_F(ProjectCommands, StartupWizardStoresItsChoiceAndRunsTheCommand)
{
    // tick is the don't-show-on-startup box, finish chooses accept over cancel, open picks Open
    // over New, wantShown is the flag expected afterwards, and next names what should follow. The
    // first case keeps the wizard wanted and leads to the new-project dialog. Ticking turns it
    // off. Open leads to one directory question.
    const struct {
        bool tick;
        bool finish;
        bool open;
        bool wantShown;
        const char* next; // the dialog that follows, or ""
    } cases[] = {
        {false, true, false, true, "QzibNewProjectDialog"},
        {true, true, false, false, "QzibNewProjectDialog"},
        // Cancelled: the flag keeps the stored value (false here).
        {true, false, false, false, ""},
        {false, true, true, true, "directory"},
    };
    for (const auto& c : cases) {
        QStringList dialogs;
        prompter.asked.clear();
        // Records the class of every dialog it sees, but answers only the startup wizard.
        prompter.onDialog = [&](QDialog* d) {
            dialogs << d->metaObject()->className();
            auto* wizard = qobject_cast<QzibStartupWizard*>(d);
            if (!wizard)
                return int(QDialog::Rejected);
            EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Startup Wizard"));
            wizard->setField("projectpage.notshowonstartup", c.tick);
            wizard->setField("projectpage.new", !c.open);
            wizard->setField("projectpage.open", c.open);
            // Cancelling after the fields are set leaves them unstored.
            if (!c.finish)
                return int(QDialog::Rejected);
            wizard->accept();
            return int(QDialog::Accepted);
        };
        // Each case starts from a window with the wizard switched off.
        w.reset();
        writeLaterStart();
        w = makeWindow();
        // The slot is called by name, and invokeMethod returns false if no such invokable member
        // exists.
        ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "sltLaunchStartupWizard"));
        EXPECT_EQ(w->startupDialogWanted(), c.wantShown);
        QStringList expected{"QzibStartupWizard"};
        // The new-project dialog appears among the recorded dialogs, while Open shows up only as a
        // directory question in prompter.asked.
        if (QByteArray(c.next) == "QzibNewProjectDialog")
            expected << c.next;
        EXPECT_EQ(dialogs, expected);
        EXPECT_EQ(prompter.asked.filter("directory:").size(), QByteArray(c.next) == "directory" ? 1 : 0);
    }
    // The window was closed before the wizard's time came: nothing is asked.
    QStringList dialogs;
    prompter.onDialog = [&](QDialog* d) {
        dialogs << d->metaObject()->className();
        return int(QDialog::Rejected);
    };
    // Once the window is closed, calling the slot opens no dialog at all.
    w->close();
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "sltLaunchStartupWizard"));
    EXPECT_TRUE(dialogs.isEmpty());
}

TEST_F(ProjectCommands, ProjectSettingsRunsTheSettingsDialogOverTheOpenProject)
{
    // With no project open the command does nothing, and the test continues normally.
    w->m_pActProjectProperties->trigger(); // no project: nothing
    prompter.onDialog = newProjectAnswer(true, tmp.path(), QStringLiteral("withsettings"));
    w->m_pActNew->trigger();
    ASSERT_NE(w->project(), nullptr);
    QStringList folders;
    bool browserShown = false;
    // Collects the top-level rows of the navigation tree and whether Browse is visible, then
    // cancels the dialog.
    prompter.onDialog = [&](QDialog* d) {
        auto* dialog = qobject_cast<QzibSettingsDialog*>(d);
        if (!dialog)
            return int(QDialog::Rejected);
        QAbstractItemModel* tree = dialog->tv_Navigate->model();
        for (int r = 0; tree && r < tree->rowCount(); ++r)
            folders << tree->index(r, 0).data().toString();
        browserShown = !dialog->btn_Browse->isHidden();
        dialog->btn_Cancel->click();
        return dialog->result();
    };
    w->m_pActProjectProperties->trigger();
    // A server project shows exactly these three top-level folders, in this order.
    EXPECT_EQ(folders, QStringList({"Server Test", "Kx Settings", "Test Tool"}));
    EXPECT_TRUE(browserShown);
}
