// Editor tabs: test-case and library scripts open in tabs, paths from the
// definitions stay inside the project, the modified mark, saving through a
// save file, and the close questions.
#include "project_fixture.h"

#include <QtWidgets/QTreeView>

#include "qzibconformancemodel.h"
#include "qziblibmodel.h"
#include "qzibplproject.h"
#include "qzibtabwidget.h"
#include "qzibtreenode.h"
#include "scriptedit.h"

// Drives a real main window through its public actions and through private slots called by name,
// then checks the editor tab widget, the files on disk and the questions recorded in
// prompter.asked. SetUp makes one window per test. open() writes a project with the given test
// cases, and optionally a library definition, then loads it. Every test must call open() before
// the index helpers, because they look nodes up in the loaded project's models. Answers go into
// prompter.answers before the action that asks, and prompter.asked is read afterwards in the order
// the questions came.
class EditorTabs : public ProjectTest {
protected:
    void SetUp() override
    {
        // The base fixture's setup runs first, so its state is in place before the window is made.
        ProjectTest::SetUp();
        writeLaterStart();
        w = makeWindow();
    }

    // Writes project "p" with these test cases and stores its folder in path for the other
    // helpers. A failed load ends the test through ASSERT_TRUE, and gtest only allows that macro
    // in a function returning void.
    void open(const QList<TestCase>& cases, const QByteArray& library = QByteArray())
    {
        path = makeProject(true, "p", definitions(true, cases));
        // With an empty fragment no library file is written at all.
        if (!library.isEmpty())
            writeFile(path + "/libmodel.xml",
                      "<?xml version=\"1.0\"?><KxStorage kind=\"library\" version=\"1\">" + library + "</KxStorage>");
        ASSERT_TRUE(w->loadProject(descriptor(path)));
    }

    // Looks the test case up under the fixed tree path G/U/Test Cases. A missing node is reported
    // with its name but does not stop the test, so the index is then built from a null node.
    QModelIndex testCaseIndex(const QString& name, int column = 0)
    {
        QzibConformanceModel* model = w->project()->conformanceModel();
        QzibTreeNode* node = model->findNodeByPath(QStringLiteral("G/U/Test Cases/") + name);
        EXPECT_NE(node, nullptr) << name.toStdString();
        return model->indexOfNode(node, column);
    }

    // Calls the private activation slot by name, as an activation in the view would. invokeMethod
    // returns false when no slot has that signature, which fails the test.
    void activate(const QModelIndex& index)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "sltScriptTestActivated", Q_ARG(QModelIndex, index)));
    }

    // libPath is relative to the library root, for example util/lib.js.
    QModelIndex libraryIndex(const QString& libPath, int column = 0)
    {
        auto* model = dynamic_cast<QzibLibModel*>(w->project()->libModel());
        return model->indexOf(model->findNodeByPath(libPath), column);
    }

    // qobject_cast gives null for a tab page that is not a ScriptEdit.
    ScriptEdit* editor(int i) { return qobject_cast<ScriptEdit*>(w->editorTabs()->widget(i)); }
    // A test case's script is expected under maintree, at the same folder path as in the tree.
    QString scriptPath(const QString& name) { return path + "/maintree/G/U/Test Cases/" + name; }

    // Owns the window for the whole test.
    std::unique_ptr<QzibMainWindow> w;
    // Project folder, set by open().
    QString path;
};

TEST_F(EditorTabs, AMissingTestCaseScriptOpensEmptyWithItsFoldersMade)
{
    open({{"a.js"}});
    // Activating column 1 of the row opens nothing; only column 0 opens the script.
    activate(testCaseIndex("a.js", 1));
    EXPECT_EQ(w->editorTabs()->count(), 0);
    // The script file does not exist yet. This activation creates it, with the folders on its
    // path, and opens an empty editor.
    activate(testCaseIndex("a.js"));
    ASSERT_EQ(w->editorTabs()->count(), 1);
    EXPECT_TRUE(QFileInfo(scriptPath("a.js")).isFile());
    EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("a.js"));
    EXPECT_EQ(w->editorTabs()->tabToolTip(0), scriptPath("a.js"));
    EXPECT_EQ(editor(0)->fileName(), scriptPath("a.js"));
    EXPECT_TRUE(editor(0)->toPlainText().isEmpty());
    EXPECT_NE(editor(0)->testCaseNode(), nullptr);
    // The default project's editor settings: Monospace 10, no wrapping.
    EXPECT_EQ(editor(0)->document()->defaultFont().family(), QStringLiteral("Monospace"));
    EXPECT_EQ(editor(0)->document()->defaultFont().pointSize(), 10);
    EXPECT_EQ(editor(0)->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(w->currentEditor(), editor(0));
    // Save becomes enabled once an editor is current, although the window starts with it disabled.
    EXPECT_TRUE(w->m_pActSave->isEnabled());
    // A second activation brings the same tab, without reloading.
    editor(0)->setPlainText(QStringLiteral("typed"));
    activate(testCaseIndex("a.js"));
    EXPECT_EQ(w->editorTabs()->count(), 1);
    EXPECT_EQ(editor(0)->toPlainText(), QStringLiteral("typed"));
}

TEST_F(EditorTabs, FileNamesLeavingMaintreeAreRefusedAndNothingIsCreated)
{
    QTemporaryDir outside;
    const QString absolute = outside.path() + "/abs.js";
    // The third entry of each test case is its file name: one climbs two levels out of maintree
    // and one is an absolute path outside the project.
    open({{"up.js", "QzibScriptTestCase", "../../escape.js"}, {"abs.js", "QzibScriptTestCase", absolute}});
    for (const char* name : {"up.js", "abs.js"}) {
        // The list is cleared for each name, so each activation must produce exactly one warning
        // of its own.
        prompter.asked.clear();
        activate(testCaseIndex(name));
        ASSERT_EQ(prompter.asked.size(), 1) << name;
        EXPECT_TRUE(prompter.asked.first().startsWith("warning:Error opening file:Can't open file: \"")) << name;
    }
    EXPECT_EQ(w->editorTabs()->count(), 0);
    // QDir::absolutePath removes the ".." parts, so the check looks where the escaping name would
    // have landed.
    EXPECT_FALSE(QFileInfo::exists(QDir(path + "/maintree/../../escape.js").absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(absolute));
}

TEST_F(EditorTabs, TypingMarksTheTabOnceAndSavingClearsIt)
{
    open({{"a.js"}});
    activate(testCaseIndex("a.js"));
    editor(0)->insertPlainText(QStringLiteral("x"));
    // Two edits still leave a single star on the tab, as the next check shows.
    editor(0)->insertPlainText(QStringLiteral("y"));
    EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("a.js*"));
    // Save writes the whole text, clears the document's modified flag and removes the star.
    w->m_pActSave->trigger();
    EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("a.js"));
    EXPECT_FALSE(editor(0)->document()->isModified());
    EXPECT_EQ(readFile(scriptPath("a.js")), QByteArray("xy"));
}

TEST_F(EditorTabs, AFailedSaveWarnsAndKeepsMarkTabAndChanges)
{
    open({{"a.js"}});
    activate(testCaseIndex("a.js"));
    editor(0)->insertPlainText(QStringLiteral("x"));
    // The file's place is taken by a folder: no write can succeed.
    ASSERT_TRUE(QFile::remove(scriptPath("a.js")));
    ASSERT_TRUE(QDir().mkdir(scriptPath("a.js")));
    w->m_pActSave->trigger();
    // Only the start of the warning is pinned: the message, the path and a newline. Whatever
    // follows is not checked.
    ASSERT_FALSE(prompter.asked.isEmpty());
    EXPECT_TRUE(
        prompter.asked.last().startsWith("warning:Can't open file for writing.:File: " + scriptPath("a.js") + "\n"));
    EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("a.js*"));
    EXPECT_TRUE(editor(0)->document()->isModified());
    // Yes to the save question tries the save again, which fails again, so closing all stops and
    // the tab with its changes stays.
    prompter.answers = {QMessageBox::Yes};
    EXPECT_FALSE(w->closeAllEditorTabs());
    EXPECT_EQ(w->editorTabs()->count(), 1);
    prompter.answers = {QMessageBox::Yes};
    // A single tab's close request behaves the same: the failed save keeps the tab open.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "sltTabCloseRequest", Q_ARG(int, 0)));
    EXPECT_EQ(w->editorTabs()->count(), 1);
}

TEST_F(EditorTabs, SaveRefusesADeletedFileWhileSaveAllWritesItAnew)
{
    open({{"a.js"}});
    activate(testCaseIndex("a.js"));
    editor(0)->insertPlainText(QStringLiteral("x"));
    ASSERT_TRUE(QFile::remove(scriptPath("a.js")));
    // Save refuses a file that no longer exists: it warns and does not create the file again.
    w->m_pActSave->trigger();
    EXPECT_EQ(prompter.asked.last(), "warning:Error saving file.:File does not exist: \"" + scriptPath("a.js") + "\"");
    EXPECT_FALSE(QFileInfo::exists(scriptPath("a.js")));
    // Save All writes the deleted file anew and clears the star.
    w->m_pActSaveAll->trigger();
    EXPECT_EQ(readFile(scriptPath("a.js")), QByteArray("x"));
    EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("a.js"));
}

TEST_F(EditorTabs, CancelAtTheSecondOfThreeQuestionsLeavesTwoTabs)
{
    open({{"a.js"}, {"b.js"}, {"c.js"}});
    for (const char* name : {"a.js", "b.js", "c.js"}) {
        activate(testCaseIndex(name));
        w->editorTabs()->currentWidget()->setFocus();
        qobject_cast<ScriptEdit*>(w->editorTabs()->currentWidget())->insertPlainText(QStringLiteral("z"));
    }
    // Answers are used in question order. No closes the first asked tab without saving, and Cancel
    // at the second stops the loop, so the third question is never asked.
    prompter.answers = {QMessageBox::No, QMessageBox::Cancel};
    EXPECT_FALSE(w->closeAllEditorTabs());
    EXPECT_EQ(w->editorTabs()->count(), 2);
    // Exactly two save questions were asked, which confirms the loop stopped at the Cancel.
    EXPECT_EQ(prompter.asked.filter("ask:Unsaved changes:Do you want to save the file\n\"").size(), 2);
    // No lost the first tab's changes.
    EXPECT_EQ(readFile(scriptPath("c.js")), QByteArray());
    // A project command stops at a cancelled tab question: the tabs and the
    // project they point into stay.
    QzibPLProject* project = w->project();
    // Opening a project first asks about the modified tabs. Cancel there stops the command before
    // any directory chooser, so no "directory:" question is recorded.
    prompter.answers = {QMessageBox::Cancel};
    w->m_pActOpen->trigger();
    EXPECT_EQ(w->project(), project);
    EXPECT_EQ(w->editorTabs()->count(), 2);
    EXPECT_FALSE(prompter.asked.last().startsWith("directory:"));
}

TEST_F(EditorTabs, LibraryScriptsOpenOnlyWhenTheyExistAndBacktracesFindThem)
{
    // The library definition lists two scripts in util, but only lib.js is written to disk.
    open({{"a.js"}}, "<Folder name=\"util\" description=\"\"><Script name=\"lib.js\" description=\"\"/>"
                     "<Script name=\"gone.js\" description=\"\"/></Folder>");
    writeFile(path + "/library/util/lib.js", "lib");
    // A listed library script whose file is missing gives a warning and is not created, unlike a
    // missing test-case script.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(w.get(), "sltLibScriptActivated", Q_ARG(QModelIndex, libraryIndex("util/gone.js"))));
    EXPECT_EQ(w->editorTabs()->count(), 0);
    EXPECT_TRUE(prompter.asked.last().startsWith("warning:Error opening file:"));
    EXPECT_FALSE(QFileInfo::exists(path + "/library/util/gone.js"));

    // Opening by file path, as for a backtrace entry, finds scripts in the library.
    w->openScriptFile(path + "/library/util/lib.js", 7);
    ASSERT_EQ(w->editorTabs()->count(), 1);
    EXPECT_EQ(editor(0)->toPlainText(), QStringLiteral("lib"));
    // A library script has no test case node.
    EXPECT_EQ(editor(0)->testCaseNode(), nullptr);
    // A path inside maintree opens a second tab.
    w->openScriptFile(path + "/maintree/G/U/Test Cases/a.js", 1);
    EXPECT_EQ(w->editorTabs()->count(), 2);
    // A path outside the project opens no tab.
    w->openScriptFile(tmp.path() + "/elsewhere.js", 1);
    EXPECT_EQ(w->editorTabs()->count(), 2);
}

TEST_F(EditorTabs, AnOpenTabFollowsItsRenamedTestCaseAndKeepsItsMark)
{
    open({{"a.js"}});
    activate(testCaseIndex("a.js"));
    editor(0)->insertPlainText(QStringLiteral("x"));
    QTreeView* view = w->conformanceTreeView();
    view->expandAll();
    const QModelIndex index = testCaseIndex("a.js");
    // The context-menu slot is called at the centre of the row's visual rectangle, so the tree
    // must be expanded and the row scrolled into view first.
    view->scrollTo(index);
    // The prompter's preset menu choice and dialog name make the context menu rename a.js to b.js.
    prompter.libDialogName = QStringLiteral("b.js");
    prompter.menuChoice = QStringLiteral("Edit Properties...");
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "sltConformanceContextMenuRequested",
                                          Q_ARG(QPoint, view->visualRect(index).center())));
    // The rename moves the file. The open tab follows it with a new file name and tooltip, and
    // keeps the star for the unsaved edit.
    EXPECT_TRUE(QFileInfo::exists(scriptPath("b.js")));
    EXPECT_EQ(editor(0)->fileName(), scriptPath("b.js"));
    EXPECT_EQ(w->editorTabs()->tabToolTip(0), scriptPath("b.js"));
    EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("b.js*"));
}
