// Editing the conformance and library trees through the prompter double:
// files on disk, "FileName", "defaultheader.txt", and paths that would leave
// the project's folders.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "support/project_fixture.h"

namespace {

using kxtest::ProjectTest;
using kxtest::ScriptedPrompter;

// The project that load() writes, with %1 replaced by the project type. Group ".." sorts before
// "G1", so it is row 0 and G1 is row 1. Test case a.js sits between the init and cleanup entries,
// and its "FileName" is relative to maintree, where load() also writes the script.
const QByteArray kProject = R"(<KxProfiles><ProjectInfo ProjectType="%1"/><ConformanceGroups>
  <ConformanceGroup name="G1"><ConformanceUnits><ConformanceUnit name="U1">
    <InitTestCase name="init.js"/>
    <TestCases><TestCase name="a.js" description="old"><TestCaseParameters>
      <TestCaseParameter key="FileName"><Value type="10" data="G1/U1/Test Cases/a.js"/></TestCaseParameter>
    </TestCaseParameters></TestCase></TestCases>
    <CleanupTestCase name="cleanup.js"/>
  </ConformanceUnit></ConformanceUnits></ConformanceGroup>
  <ConformanceGroup name=".."><ConformanceUnits><ConformanceUnit name="U2"><TestCases/></ConformanceUnit></ConformanceUnits></ConformanceGroup>
</ConformanceGroups></KxProfiles>)";

// Each test starts from a freshly loaded server project in the temporary folder, with the prompter
// double answering every dialog and question.
class TreeEditingTest : public ProjectTest {
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        // Kept so TearDown can put the working folder back, undoing SetUp in reverse order.
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(tmp.path()); // "defaultheader.txt" is read from here
        load("ServerProject");
    }
    void TearDown() override
    {
        QDir::setCurrent(m_oldCurrent);
        ProjectTest::TearDown();
    }
    // Reloads the whole tree from kProject, so a test can call it again to undo its own edits. It
    // also rewrites a.js with "print(1);\n", since every load needs the script on disk.
    void load(const char* type)
    {
        writeFile(path("kxprofiles.xml"), QString::fromUtf8(kProject).arg(type).toUtf8());
        ASSERT_TRUE(project->loadFromUrl("xml://" + path("kxprofiles.xml")));
        writeFile(path("maintree/G1/U1/Test Cases/a.js"), "print(1);\n");
    }
    QzibConformanceModel* model() { return project->conformanceModel(); }
    // Rows below the group ".." come first: groups are in name order.
    QModelIndex folder() { return model()->index(0, 0, model()->index(0, 0, model()->index(1, 0))); }
    // Row 0 is group "..": the Test Cases folder of its unit U2, which holds no rows. A path built
    // from this group's name points out of maintree.
    QModelIndex escapingFolder() { return model()->index(0, 0, model()->index(0, 0, model()->index(0, 0))); }
    // The display text of every row in G1/U1's Test Cases folder, including the init and cleanup
    // entries when the project type shows them.
    QStringList folderTexts()
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(folder()); ++r)
            out << model()->index(r, 0, folder()).data().toString();
        return out;
    }
    // Row 0 is the init entry in a server project, so a.js is row 1. The dynamic_cast yields null
    // for a row whose definition is not a test case.
    QzibTestCaseNode* testCase(int row)
    {
        return dynamic_cast<QzibTestCaseNode*>(model()->nodeFromIndex(model()->index(row, 0, folder()))->definition());
    }
    ScriptedPrompter& prompts() { return env.prompts; }

private:
    QString m_oldCurrent;
};

TEST_F(TreeEditingTest, NewTestCaseScriptGoesBeforeTheCleanupEntryWithTheDefaultHeader)
{
    // CRLF line breaks and no final newline. The check further down expects LF line breaks and a
    // trailing newline in the new script.
    writeFile(path("defaultheader.txt"), "// header\r\n// second");
    // Name "new test" with a space. The script is created as "newtest.js", so the space is dropped
    // from the file name.
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("new test", "desc"));
    // Cleared so the check at the end shows that the add itself marks the model modified.
    model()->setModified(false);
    project->AddConformanceScript(folder());
    ASSERT_EQ(prompts().dialogs.size(), 1u);
    const QzibScriptLibInfo& shown = prompts().dialogs[0];
    // The dialog receives every name in the folder, the init and cleanup entries included, so none
    // of them can be reused.
    EXPECT_EQ(shown.existingNames, (QStringList{"init.js", "a.js", "cleanup.js"}));
    EXPECT_EQ(shown.location, path("maintree/G1/U1/Test Cases"));
    EXPECT_FALSE(shown.isFolder);
    EXPECT_EQ(readFile(path("maintree/G1/U1/Test Cases/newtest.js")), "// header\n// second\n");
    // Inserted before the cleanup entry rather than appended, so the new script is row 2.
    EXPECT_EQ(folderTexts(), (QStringList{"init.js", "a.js", "newtest.js", "cleanup.js"}));
    EXPECT_EQ(testCase(2)->property("FileName").toString(), "G1/U1/Test Cases/newtest.js");
    EXPECT_EQ(testCase(2)->description(), "desc");
    EXPECT_TRUE(model()->isModified());

    // Without the header file the script starts empty; a client project
    // appends the test case.
    QFile::remove(path("defaultheader.txt"));
    // A client project's folder shows no init or cleanup rows: only a.js and the new b.js appear.
    load("ClientProject");
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("b"));
    project->AddConformanceScript(folder());
    EXPECT_EQ(readFile(path("maintree/G1/U1/Test Cases/b.js")), "");
    // Checked separately because readFile returning "" could also mean the file is missing.
    EXPECT_TRUE(QFileInfo::exists(path("maintree/G1/U1/Test Cases/b.js")));
    EXPECT_EQ(folderTexts(), (QStringList{"a.js", "b.js"}));
}

TEST_F(TreeEditingTest, NewScriptsNeverOverwriteOrLeaveMaintree)
{
    // A script on disk that the tree does not list. The dialog cannot refuse its name, so only the
    // file-creation step can protect it.
    writeFile(path("maintree/G1/U1/Test Cases/unlisted.js"), "keep");
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("unlisted"));
    project->AddConformanceScript(folder());
    EXPECT_EQ(readFile(path("maintree/G1/U1/Test Cases/unlisted.js")), "keep");
    ASSERT_EQ(prompts().shown.size(), 1);
    // The double records each message as "kind|title|text". Here the text starts with the full
    // target path and a newline, followed by the reason.
    EXPECT_TRUE(prompts().shown[0].startsWith("warning|Error creating file|Can't create file " +
                                              path("maintree/G1/U1/Test Cases/unlisted.js") + "\n"));
    EXPECT_TRUE(prompts().shown[0].contains("exists"));
    // Nothing was added to the tree: still init, a.js and cleanup.
    EXPECT_EQ(folderTexts().size(), 3);

    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("A"));
    project->AddConformanceScript(folder());
    // "A" collides with the listed "a.js", so the dialog refuses it before anything is created.
    EXPECT_EQ(prompts().shown.last(), "dialog refused|A.js") << "names in use, case ignored";

    // A group named "..": its scripts would land beside "maintree".
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("x"));
    // With the group "..", "../U2/Test Cases/x.js" relative to maintree would resolve beside it,
    // at tmp/U2.
    project->AddConformanceScript(escapingFolder());
    EXPECT_TRUE(prompts().shown.last().startsWith("warning|Error creating file|"));
    EXPECT_FALSE(QFileInfo::exists(path("U2/Test Cases/x.js")));
    EXPECT_EQ(model()->rowCount(escapingFolder()), 0);

    // A folder that leads outside through a symbolic link.
    QTemporaryDir outside;
    // mkpath followed by removeRecursively guarantees U1 is gone, a.js included, so the symbolic
    // link can take its place.
    QDir().mkpath(path("maintree/G1/U1"));
    QDir(path("maintree/G1/U1")).removeRecursively();
    ASSERT_TRUE(QFile::link(outside.path(), path("maintree/G1/U1")));
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("y"));
    project->AddConformanceScript(folder());
    EXPECT_TRUE(prompts().shown.last().startsWith("warning|Error creating file|"));
    // The temporary folder outside stays empty: nothing was written through the link.
    EXPECT_TRUE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // Row 0 at the top level is a group, not a unit's folder, so there is no parent node to add
    // under.
    project->AddConformanceScript(model()->index(0, 0));
    EXPECT_EQ(prompts().shown.last(), "warning|Internal error.|AddConformanceScript() pParentNode==0");
}

TEST_F(TreeEditingTest, RenameTestCase)
{
    // Row 1 is a.js. The same index is reused after each rename because the row stays where it is.
    const QModelIndex a = model()->index(1, 0, folder());
    // The description alone: no file changes.
    prompts().dialogAnswers.push_back([](QzibScriptLibInfo& r) {
        r.description = "new";
        return true;
    });
    model()->setModified(false);
    project->RenameConformanceNode(a);
    EXPECT_EQ(prompts().dialogs.back().name, "a.js") << "proposed without .js, shown with it again";
    // The names in use leave out the test case being renamed. A name equal to its own is therefore
    // accepted.
    EXPECT_EQ(prompts().dialogs.back().existingNames, (QStringList{"init.js", "cleanup.js"}));
    EXPECT_EQ(testCase(1)->description(), "new");
    EXPECT_TRUE(model()->isModified());
    EXPECT_TRUE(QFileInfo::exists(path("maintree/G1/U1/Test Cases/a.js")));

    // A real rename: the file is moved, and both the node name and "FileName" take the new name
    // with ".js" added.
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("renamed", "new"));
    project->RenameConformanceNode(a);
    EXPECT_EQ(testCase(1)->name(), "renamed.js");
    EXPECT_EQ(testCase(1)->property("FileName").toString(), "G1/U1/Test Cases/renamed.js");
    EXPECT_EQ(readFile(path("maintree/G1/U1/Test Cases/renamed.js")), "print(1);\n");

    // An unlisted file already holds the target name, so the file rename fails.
    writeFile(path("maintree/G1/U1/Test Cases/taken.js"), "other");
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("taken", "changed"));
    project->RenameConformanceNode(a);
    EXPECT_EQ(prompts().shown.last(), "warning|Internal error.|RenameConformanceNode() - can't rename file");
    EXPECT_EQ(testCase(1)->name(), "renamed.js");
    EXPECT_EQ(testCase(1)->description(), "changed") << "the description change stays";
    // The existing file is not overwritten by the failed rename.
    EXPECT_EQ(readFile(path("maintree/G1/U1/Test Cases/taken.js")), "other");

    // A test case below the group "..": its file would be renamed outside.
    model()->addTestCase(escapingFolder(), "e.js", "../U2/Test Cases/e.js", "", 0);
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("f"));
    project->RenameConformanceNode(model()->index(0, 0, escapingFolder()));
    EXPECT_EQ(prompts().shown.last(), "warning|Internal error.|RenameConformanceNode() - can't rename file");

    // An invalid index has no node. The folder index has a node but no test case behind it.
    project->RenameConformanceNode(QModelIndex());
    EXPECT_EQ(prompts().shown.last(), "warning|Internal error.|RenameConformanceNode() - treeNode==0");
    project->RenameConformanceNode(folder());
    EXPECT_EQ(prompts().shown.last(), "warning|Internal error.|RenameConformanceNode() - testCaseNode==0");
}

TEST_F(TreeEditingTest, DeleteTestCaseAsksAboutAnExistingFile)
{
    const QString file = path("maintree/G1/U1/Test Cases/a.js");
    // Cancel stops the whole deletion: the node stays (3 rows).
    prompts().answers = {QzibPrompter::Cancel};
    project->deleteConformanceNode(model()->index(1, 0, folder()));
    EXPECT_EQ(prompts().shown.last(),
              "question|About to delete file|Do you also want to delete the file assosiated with this test "
              "case?\nFile: " +
                  file + "|YesNoCancel");
    EXPECT_EQ(folderTexts().size(), 3);

    // No keeps the file but still removes the node from the tree.
    prompts().answers = {QzibPrompter::No};
    project->deleteConformanceNode(model()->index(1, 0, folder()));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(folderTexts(), (QStringList{"init.js", "cleanup.js"}));

    // Yes deletes the file; a missing file is not asked about.
    load("ServerProject");
    prompts().answers = {QzibPrompter::Yes};
    project->deleteConformanceNode(model()->index(1, 0, folder()));
    EXPECT_FALSE(QFileInfo::exists(file));
    load("ServerProject");
    QFile::remove(file);
    // The count before the next deletion. An unchanged count later proves that no question was
    // shown.
    const int asked = prompts().shown.size();
    project->deleteConformanceNode(model()->index(1, 0, folder()));
    EXPECT_EQ(prompts().shown.size(), asked);
    // With the file already missing, the node is removed without asking.
    EXPECT_EQ(folderTexts().size(), 2);

    // A "FileName" that leaves maintree is neither asked about nor deleted.
    load("ServerProject");
    writeFile(path("victim.txt"), "x");
    // Points "FileName" at a file one level above maintree.
    testCase(1)->setProperty("FileName", "../victim.txt");
    project->deleteConformanceNode(model()->index(1, 0, folder()));
    EXPECT_TRUE(QFileInfo::exists(path("victim.txt")));
    // Neither a question nor a warning was shown, and the file outside survives.
    EXPECT_EQ(prompts().shown.size(), asked);
}

TEST_F(TreeEditingTest, LibraryFoldersAndScripts)
{
    // The library is a test model. In add(), the last argument 0 makes a folder and 1 makes a
    // script, as the later checks show.
    kxtest::LibModel& lib = *env.library;
    kxtest::LibNode* tools = lib.add(QModelIndex(), "tools", "", 0);
    lib.add(lib.indexOf(tools), "Read.js", "", 1);
    lib.add(lib.indexOf(tools), "sub", "", 0);
    // A folder that exists on disk but has no node in the tree.
    QDir().mkpath(path("library/tools/existing"));
    // A script on disk without a node. Unlike in the conformance tree, creating this name keeps
    // the old content and still adds the node.
    writeFile(path("library/tools/kept.js"), "old content");

    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("existing", "d"));
    project->addLibFolder(lib.indexOf(tools));
    // For a folder, the dialog receives only the sibling folder names ("sub"), not the scripts.
    EXPECT_EQ(prompts().dialogs.back().existingNames, QStringList{"sub"});
    EXPECT_TRUE(prompts().dialogs.back().isFolder);
    EXPECT_EQ(prompts().dialogs.back().location, path("library/tools"));
    EXPECT_EQ(tools->childCount(), 3) << "an existing folder counts as created";

    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("kept"));
    project->addNewLibScript(lib.indexOf(tools));
    // For a script, only sibling script names are passed.
    EXPECT_EQ(prompts().dialogs.back().existingNames, QStringList{"Read.js"});
    EXPECT_EQ(readFile(path("library/tools/kept.js")), "old content");
    EXPECT_EQ(tools->childCount(), 4);

    // "read" collides with "Read.js", ignoring case, so the dialog refuses it.
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("read"));
    project->addNewLibScript(lib.indexOf(tools));
    EXPECT_EQ(prompts().shown.last(), "dialog refused|read.js");

    // ".." would leave the folder. A warning is shown and no node is added (still 4).
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept(".."));
    project->addLibFolder(lib.indexOf(tools));
    EXPECT_EQ(prompts().shown.last(), "warning|Error creating folder|Can't create folder \"..\" at location \"" +
                                          path("library/tools") + "\".");
    EXPECT_EQ(tools->childCount(), 4);

    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("top"));
    // An invalid parent means the library root, so the script lands directly in "library".
    project->addNewLibScript(QModelIndex());
    EXPECT_TRUE(QFileInfo::exists(path("library/top.js")));

    // The node just added for "kept" is the last child of tools.
    kxtest::LibNode* kept = tools->children.last();
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("moved"));
    // Cleared so the check after the rename shows the rename marks the library modified.
    lib.modified = false;
    project->RenameLibraryScript(lib.indexOf(kept));
    EXPECT_EQ(kept->name(), "moved.js");
    EXPECT_EQ(readFile(path("library/tools/moved.js")), "old content");
    EXPECT_TRUE(lib.modified);

    // Read.js has a node but no file, so the rename fails and the node keeps its name.
    prompts().dialogAnswers.push_back(ScriptedPrompter::accept("absent"));
    kxtest::LibNode* read = tools->children.first();
    project->RenameLibraryScript(lib.indexOf(read));
    EXPECT_EQ(prompts().shown.last(), "warning|Internal error.|RenameLibraryScript() - can't rename file");
    EXPECT_EQ(read->name(), "Read.js");

    project->showNotImplemented(QModelIndex());
    EXPECT_EQ(prompts().shown.last(), "information|ToDo.|Not implemented jet.");
}

TEST_F(TreeEditingTest, LibraryDeletionStaysInsideTheLibrary)
{
    kxtest::LibModel& lib = *env.library;
    kxtest::LibNode* tools = lib.add(QModelIndex(), "tools", "", 0);
    kxtest::LibNode* script = lib.add(lib.indexOf(tools), "a.js", "", 1);
    writeFile(path("library/tools/a.js"), "x");
    writeFile(path("library/tools/deep/b.js"), "y");
    QTemporaryDir outside;
    writeFile(outside.filePath("precious.txt"), "keep");
    // A symbolic link inside tools that points to a folder outside the library.
    ASSERT_TRUE(QFile::link(outside.path(), path("library/tools/link")));

    // Cancel keeps the file. Only Yes deletes both the file and the node.
    prompts().answers = {QzibPrompter::Cancel};
    project->deleteLibNode(lib.indexOf(script));
    EXPECT_EQ(prompts().shown.last(), "question|Delete Script|Do you really want to delete the script?\n" +
                                          path("library/tools/a.js") + "|YesCancel");
    EXPECT_TRUE(QFileInfo::exists(path("library/tools/a.js")));
    prompts().answers = {QzibPrompter::Yes};
    project->deleteLibNode(lib.indexOf(script));
    EXPECT_FALSE(QFileInfo::exists(path("library/tools/a.js")));
    EXPECT_EQ(tools->childCount(), 0);

    prompts().answers = {QzibPrompter::Yes};
    // Deleting a folder removes its whole content on disk: a.js's folder, deep/b.js, and the link.
    project->deleteLibNode(lib.indexOf(tools));
    EXPECT_TRUE(prompts().shown.last().startsWith(
        "question|Delete Folder|Do you really want to delete the folder and all of it's content?\n" +
        path("library/tools")));
    EXPECT_FALSE(QFileInfo::exists(path("library/tools")));
    EXPECT_EQ(readFile(outside.filePath("precious.txt")), "keep") << "the link was removed, not followed";
    EXPECT_EQ(lib.root.childCount(), 0);

    // A library folder that is itself a link: only the link goes.
    ASSERT_TRUE(QFile::link(outside.path(), path("library/linked")));
    kxtest::LibNode* linked = lib.add(QModelIndex(), "linked", "", 0);
    prompts().answers = {QzibPrompter::Yes};
    project->deleteLibNode(lib.indexOf(linked));
    EXPECT_FALSE(QFileInfo(path("library/linked")).isSymLink());
    EXPECT_EQ(readFile(outside.filePath("precious.txt")), "keep");

    // A node whose name would leave the library does nothing.
    kxtest::LibNode* evil = lib.add(QModelIndex(), "..", "", 0);
    const int shown = prompts().shown.size();
    project->deleteLibNode(lib.indexOf(evil));
    EXPECT_EQ(prompts().shown.size(), shown);
    // "linked" is gone; the ".." node stays, and the library folder is not touched.
    EXPECT_EQ(lib.root.childCount(), 1);
    EXPECT_TRUE(QFileInfo::exists(path("library")));
}

} // namespace
