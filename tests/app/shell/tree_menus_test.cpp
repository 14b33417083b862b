// The tree context menus as entry lists, the commands they reach through the
// tree slots (kept inside "maintree" and "library"), and the partner-row
// highlight of the client trace.
#include "project_fixture.h"

#include <QtCore/QItemSelectionModel>
#include <QtTest/QAbstractItemModelTester>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include "qzibconformancemodel.h"
#include "qziblibmodel.h"
#include "qzibplproject.h"
#include "qzibclienttracemodel.h"
#include "qzibtreenode.h"

namespace {
// The full entry list of a test case that has rows above and below it. FakePrompter::menuText
// joins entries with "|" and shows a submenu's entries in braces after its title.
const QString kCaseMenuAll = QStringLiteral("Edit Properties...|Delete|Move Up|Move Down|Export script...");
}

class TreeMenus : public ProjectTest {
protected:
    // Every test starts with a window built after writeLaterStart. Tests that need another project
    // reset and rebuild the window.
    void SetUp() override
    {
        ProjectTest::SetUp();
        writeLaterStart();
        w = makeWindow();
    }

    // Writes project "p" from the given test cases. When library XML is given, it also writes
    // libmodel.xml, wrapping that XML in a library KxStorage envelope, and then loads the project.
    // path keeps the project directory for later file checks.
    void open(bool server, const QList<TestCase>& cases, bool withInitCleanup = true,
              const QByteArray& library = QByteArray())
    {
        path = makeProject(server, "p", definitions(server, cases, withInitCleanup));
        if (!library.isEmpty())
            writeFile(path + "/libmodel.xml",
                      "<?xml version=\"1.0\"?><KxStorage kind=\"library\" version=\"1\">" + library + "</KxStorage>");
        ASSERT_TRUE(w->loadProject(descriptor(path)));
    }

    // Resolves a slash-separated path in the conformance tree. A missing node is reported as a
    // non-fatal failure, and the test then goes on with indexOfNode(nullptr).
    QModelIndex conformanceIndex(const QString& treePath)
    {
        QzibConformanceModel* model = w->project()->conformanceModel();
        QzibTreeNode* node = model->findNodeByPath(treePath);
        EXPECT_NE(node, nullptr) << treePath.toStdString();
        return model->indexOfNode(node);
    }

    // The conformance menu's entries, or "-" for no menu.
    QString conformanceMenu(const QModelIndex& index)
    {
        QMenu menu;
        // fillConformanceMenu returns false when no menu should appear. The "-" keeps that case
        // distinct from an empty entry list in comparisons.
        return w->fillConformanceMenu(index, &menu) ? FakePrompter::menuText(&menu) : QStringLiteral("-");
    }

    QString libraryMenu(const QModelIndex& index)
    {
        QMenu menu;
        return w->fillLibraryMenu(index, &menu) ? FakePrompter::menuText(&menu) : QStringLiteral("-");
    }

    QModelIndex libraryIndex(const QString& libPath)
    {
        // libModel() is reached through the project and cast to QzibLibModel, whose findNodeByPath
        // and indexOf map a library path to an index.
        auto* model = dynamic_cast<QzibLibModel*>(w->project()->libModel());
        return model->indexOf(model->findNodeByPath(libPath));
    }

    // Right-clicks the row of `index` in `view`, picking `choice`.
    void rightClick(QTreeView* view, const QModelIndex& index, const char* slot, const QString& choice)
    {
        // Scrolls the row into view so its centre is a real hit point. The ASSERT makes sure the
        // slot will see the intended row. menuChoice is set before the slot runs so the fake
        // prompter picks that entry when the menu is shown.
        view->scrollTo(index);
        const QPoint point = view->visualRect(index).center();
        ASSERT_EQ(view->indexAt(point), index);
        prompter.menuChoice = choice;
        ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), slot, Q_ARG(QPoint, point)));
    }

    std::unique_ptr<QzibMainWindow> w;
    QString path;
};

// With initialise and cleanup rows, the server unit shows them first and last with only "Export
// script...". Move Up and Move Down count only among the three scripts between them.
TEST_F(TreeMenus, TestCaseEntriesFollowTheRowsOfEachKindOfUnit)
{
    const struct {
        bool server;
        bool initCleanup;
        QStringList menus; // by row of the "Test Cases" folder
    } cases[] = {
        {false,
         false,
         {"Edit Properties...|Delete|Move Down|Export script...", kCaseMenuAll,
          "Edit Properties...|Delete|Move Up|Export script..."}},
        {true,
         true,
         {"Export script...", "Edit Properties...|Delete|Move Down|Export script...", kCaseMenuAll,
          "Edit Properties...|Delete|Move Up|Export script...", "Export script..."}},
        // A server unit read from CSV has no initialise row.
        {true,
         false,
         {"Edit Properties...|Delete|Move Down|Export script...", kCaseMenuAll,
          "Edit Properties...|Delete|Move Up|Export script..."}},
    };
    // Each case builds a fresh window so the earlier project's state and prompts do not carry
    // over.
    for (const auto& c : cases) {
        w.reset();
        w = makeWindow();
        open(c.server, {{"t1.js"}, {"t2.js"}, {"t3.js"}}, c.initCleanup);
        const QModelIndex folder = conformanceIndex("G/U/Test Cases");
        QStringList menus;
        for (int r = 0; r < w->project()->conformanceModel()->rowCount(folder); ++r)
            menus << conformanceMenu(folder.model()->index(r, 0, folder));
        EXPECT_EQ(menus, c.menus) << c.server << c.initCleanup;
    }
}

TEST_F(TreeMenus, OneTestCaseOffersNoMoveAndClassesChooseTheMenu)
{
    // A single test case has no neighbour, so it offers neither Move Up nor Move Down.
    open(false, {{"only.js"}});
    EXPECT_EQ(conformanceMenu(conformanceIndex("G/U/Test Cases/only.js")),
              QStringLiteral("Edit Properties...|Delete|Export script..."));
    w.reset();
    w = makeWindow();
    // The class name chooses the menu. An unknown class gets no menu and a warning from the
    // prompter, while the standard class gets the usual entries.
    open(false, {{"std", "QzibStandardTestCase"}, {"odd", "SomethingElse"}});
    EXPECT_EQ(conformanceMenu(conformanceIndex("G/U/Test Cases/std")),
              QStringLiteral("Edit Properties...|Delete|Move Down|Export script..."));
    EXPECT_EQ(conformanceMenu(conformanceIndex("G/U/Test Cases/odd")), QStringLiteral("-"));
    EXPECT_EQ(prompter.asked.last(),
              QStringLiteral("warning:Unknown type of test case:Unknown type of test case in configuration"));
    // Only the Test Cases folder offers Add and Sort. The unit, the group and the root show no
    // menu.
    EXPECT_EQ(conformanceMenu(conformanceIndex("G/U/Test Cases")),
              QStringLiteral("Add{Add Script ...|Import existing...}|Sort testcases"));
    EXPECT_EQ(conformanceMenu(conformanceIndex("G/U")), QStringLiteral("-"));
    EXPECT_EQ(conformanceMenu(conformanceIndex("G")), QStringLiteral("-"));
    EXPECT_EQ(conformanceMenu(QModelIndex()), QStringLiteral("-"));
}

TEST_F(TreeMenus, AClickOnEmptySpaceShowsNoMenuAndForgetsTheIndex)
{
    open(false, {{"a.js"}});
    w->conformanceTreeView()->resize(400, 400);
    // In a 400-pixel-high view holding one test case, the point (5, 390) is taken to hit no row.
    // The slot must then clear the remembered context index and show no menu.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(w.get(), "sltConformanceContextMenuRequested", Q_ARG(QPoint, QPoint(5, 390))));
    EXPECT_FALSE(w->conformanceContext().isValid());
    EXPECT_TRUE(prompter.menus.isEmpty());
}

TEST_F(TreeMenus, LibraryEntriesFollowTheNodeAndNeedAProject)
{
    {
        QMenu menu;
        // Before a project is open, the library menu is refused even for the root.
        EXPECT_FALSE(w->fillLibraryMenu(QModelIndex(), &menu));
    }
    open(false, {}, false,
         "<Folder name=\"util\" description=\"\"><Script name=\"lib.js\" description=\"\"/></Folder>");
    // A script gets Edit and Delete, a folder gets Add and Delete, and the empty area (the root)
    // gets only Add.
    EXPECT_EQ(libraryMenu(libraryIndex("util/lib.js")), QStringLiteral("Edit Properties...|Delete"));
    EXPECT_EQ(libraryMenu(libraryIndex("util")), QStringLiteral("Add{New Script...|New Folder...}|Delete"));
    EXPECT_EQ(libraryMenu(QModelIndex()), QStringLiteral("Add{New Script...|New Folder...}"));
}

TEST_F(TreeMenus, LibraryNamesShowWholeAsTheyAreShownAddedAndExpanded)
{
    open(false, {}, false,
         "<Folder name=\"helpers_for_every_unit\" description=\"d\">"
         "<Script name=\"helpers_reading_the_server_status.js\" description=\"\"/></Folder>");
    QTreeView* view = w->libraryTreeView();
    // A name fits when column 0 is at least the row's left edge, corrected by the header offset,
    // plus the text's pixel width.
    auto fits = [&](const QModelIndex& index) {
        const int indent = view->visualRect(index).left() + view->header()->offset();
        return view->columnWidth(0) >= indent + view->fontMetrics().horizontalAdvance(index.data().toString());
    };
    // Pending events run first so that column resizing done after showing or expanding is in place
    // before measuring.
    QApplication::processEvents();
    EXPECT_TRUE(fits(libraryIndex("helpers_for_every_unit"))) << view->columnWidth(0);
    view->expandAll();
    QApplication::processEvents();
    EXPECT_TRUE(fits(libraryIndex("helpers_for_every_unit/helpers_reading_the_server_status.js")))
        << view->columnWidth(0);
}

TEST_F(TreeMenus, DeletingALibraryFolderLeavesALinkedTargetAlone)
{
    // util holds a real file and a symbolic link to a directory outside the project. Deleting util
    // must remove the folder but leave keep.txt behind the link untouched. The queued Yes confirms
    // the deletion.
    QTemporaryDir outside;
    writeFile(outside.path() + "/keep.txt", "keep");
    open(false, {}, false, "<Folder name=\"util\" description=\"\"/>");
    writeFile(path + "/library/util/mine.js", "m");
    ASSERT_TRUE(QFile::link(outside.path(), path + "/library/util/link"));
    prompter.questionAnswers = {QzibPrompter::Yes};
    rightClick(w->libraryTreeView(), libraryIndex("util"), "sltLibContextMenuRequested", QStringLiteral("Delete"));
    // prompter.menus records the entry list of each menu shown, here the folder menu.
    EXPECT_EQ(prompter.menus, QStringList{"Add{New Script...|New Folder...}|Delete"});
    EXPECT_FALSE(QFileInfo::exists(path + "/library/util"));
    EXPECT_EQ(readFile(outside.path() + "/keep.txt"), QByteArray("keep"));
    EXPECT_EQ(w->project()->libModel()->itemModel()->rowCount(), 0);
}

TEST_F(TreeMenus, DeletingATestCaseWhoseFileLiesOutsideDeletesNothingThere)
{
    QTemporaryDir outside;
    const QString victim = outside.path() + "/victim.js";
    writeFile(victim, "v");
    // a.js points at an absolute path outside the project, and b.js at a relative one that climbs
    // out. A second victim under tmp.path() covers the other place the climb may reach.
    open(false, {{"a.js", "QzibScriptTestCase", victim}, {"b.js", "QzibScriptTestCase", "../../victim.js"}});
    writeFile(tmp.path() + "/victim.js", "v");
    for (const char* name : {"a.js", "b.js"}) {
        // Two Yes answers are queued for each deletion. Both files must keep their content
        // afterwards.
        prompter.questionAnswers = {QzibPrompter::Yes, QzibPrompter::Yes};
        rightClick(w->conformanceTreeView(), conformanceIndex(QStringLiteral("G/U/Test Cases/") + name),
                   "sltConformanceContextMenuRequested", QStringLiteral("Delete"));
    }
    EXPECT_EQ(readFile(victim), QByteArray("v"));
    EXPECT_EQ(readFile(tmp.path() + "/victim.js"), QByteArray("v"));
}

TEST_F(TreeMenus, MoveDownThroughTheMenuReordersTheUnit)
{
    // The server unit without initialise rows, so t1.js and t2.js are rows 0 and 1 of Test Cases.
    open(true, {{"t1.js"}, {"t2.js"}}, false);
    rightClick(w->conformanceTreeView(), conformanceIndex("G/U/Test Cases/t1.js"), "sltConformanceContextMenuRequested",
               QStringLiteral("Move Down"));
    const QModelIndex folder = conformanceIndex("G/U/Test Cases");
    EXPECT_EQ(folder.model()->index(0, 0, folder).data().toString(), QStringLiteral("t2.js"));
    EXPECT_EQ(folder.model()->index(1, 0, folder).data().toString(), QStringLiteral("t1.js"));
}

TEST_F(TreeMenus, SelectingATraceRowHighlightsItAndItsPartner)
{
    open(false, {});
    auto* trace = qobject_cast<QzibClientTraceModel*>(w->project()->clientTraceModel()->itemModel());
    ASSERT_NE(trace, nullptr);
    QAbstractItemModelTester tester(trace, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView* view = w->clientTraceTreeView();
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int i = 0; i < 3; ++i) {
        // Each record adds a request row and a response row. Three records give rows 0 to 5,
        // paired as 0–1, 2–3 and 4–5.
        auto* record = new QzibClientTraceRecord(629);
        trace->addRequest(record);
        trace->addResponse(record);
    }
    // Called synchronously by name so that the rows added above are in the model before the rows
    // are counted and selected.
    QMetaObject::invokeMethod(trace, "internalAddData", Qt::DirectConnection);
    // A view with the focus may have made its first row current and selected.
    view->selectionModel()->clearSelection();
    auto select = [&](int row) {
        view->selectionModel()->select(trace->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    // Collects the rows whose shown-row flag is set, in row order.
    auto highlighted = [&] {
        QList<int> rows;
        for (int r = 0; r < trace->rowCount(); ++r)
            if (trace->shownRow(r)->highlighted)
                rows << r;
        return rows;
    };
    EXPECT_TRUE(highlighted().isEmpty());
    select(2);
    // Selecting row 2 highlights it and row 3, its partner. Selecting row 5 moves the highlight to
    // 4 and 5, clearing the earlier pair.
    EXPECT_EQ(highlighted(), (QList<int>{2, 3}));
    select(5);
    EXPECT_EQ(highlighted(), (QList<int>{4, 5}));
}

TEST_F(TreeMenus, AddingAScriptUnderUnitNamesThatClimbOutCreatesNothingOutside)
{
    // With group and unit renamed "..", the Test Cases folder's tree path becomes "../../Test
    // Cases". Adding a script there must create no Test Cases directory in the project, in tmp, or
    // in tmp's parent, and must add no row.
    QString xml = definitions(false, {});
    xml.replace(QStringLiteral("name=\"G\""), QStringLiteral("name=\"..\""));
    xml.replace(QStringLiteral("name=\"U\""), QStringLiteral("name=\"..\""));
    path = makeProject(false, "p", xml);
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    QzibConformanceModel* model = w->project()->conformanceModel();
    QzibTreeNode* folder = model->findNodeByPath(QStringLiteral("../../Test Cases"));
    ASSERT_NE(folder, nullptr);
    w->conformanceTreeView()->expandAll();
    prompter.libDialogName = QStringLiteral("new.js");
    // An empty choice shows the menu without picking an entry, which still records the context
    // index. libDialogName supplies "new.js" as the name the add dialog returns.
    rightClick(w->conformanceTreeView(), model->indexOfNode(folder), "sltConformanceContextMenuRequested", QString());
    // The entry sits in the "Add" submenu: trigger it as the menu would.
    w->m_pActAddConformanceScript->trigger();
    EXPECT_FALSE(QFileInfo::exists(path + "/Test Cases"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/Test Cases"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(tmp.path()).absolutePath() + "/Test Cases"));
    EXPECT_EQ(model->rowCount(model->indexOfNode(folder)), 0);
}
