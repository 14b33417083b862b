// The main window's tree context menus and the commands behind them, the
// column sizing of the trees, and the partner-row highlight of the client
// trace. Each menu's entries come from a function of their own; the slots
// only show the menu.
#include "qzibmainwindow.h"

#include <QtCore/QItemSelection>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtCore/QVector>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTreeView>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qziblibmodel.h"
#include "qzibplproject.h"
#include "qzibshellprompter.h"
#include "qzibclienttracemodel.h"
#include "qzibtreenode.h"
#include "scriptedit.h"

// Returns false when the click gives no menu, so the caller shows nothing. A folder titled "Test
// Cases" gets the add, import and sort entries. A test case gets entries chosen by its edit-action
// bits, then export.
bool QzibMainWindow::fillConformanceMenu(const QModelIndex& index, QMenu* menu)
{
    if (!index.isValid())
        return false;
    // Indexes of the conformance view carry a QzibTreeNode as their internal pointer, and the cast
    // relies on that.
    auto* node = static_cast<QzibTreeNode*>(index.internalPointer());
    if (!node)
        return false;
    // The folder is recognised by its displayed text, so renaming it would drop these entries.
    if (node->isFolder() && node->text() == QLatin1String("Test Cases")) {
        QMenu* add = menu->addMenu(QStringLiteral("Add"));
        add->addAction(m_pActAddConformanceScript);
        add->addAction(m_pActImportTestScript);
        menu->addAction(m_pActSortCurrentTestCaseFolder);
        return true;
    }
    // Nodes without a test-case definition, such as units and other folders, get no menu.
    auto* testCase = dynamic_cast<QzibTestCaseNode*>(node->definition());
    if (!testCase)
        return false;
    const QString className = testCase->property(QStringLiteral("ClassName")).toString();
    // Only the two known test-case classes get a menu; any other class warns and shows nothing.
    if (className != QLatin1String("QzibScriptTestCase") && className != QLatin1String("QzibStandardTestCase")) {
        m_prompter->warning(tr("Unknown type of test case"), tr("Unknown type of test case in configuration"));
        return false;
    }
    // Each bit of editActions adds one entry, so a node with no bits set still gets export.
    const int actions = node->editActions();
    if (actions & QzibTreeNode::EditProperties)
        menu->addAction(m_pActEditTestCaseProperties);
    if (actions & QzibTreeNode::Delete)
        menu->addAction(m_pActDeleteConformanceNode);
    if (actions & QzibTreeNode::MoveUpDown) {
        QzibTreeNode* folder = node->parent();
        // The unit is two levels up, found through the chain test case, then folder, then unit.
        // Without a unit, neither move entry appears.
        QzibConformanceUnit* unit = folder && folder->isFolder() && folder->parent()
                                        ? dynamic_cast<QzibConformanceUnit*>(folder->parent()->definition())
                                        : nullptr;
        if (unit) {
            // The folder's test cases begin after the initialise row, when
            // the unit has one (a unit read from CSV has none).
            const bool serverProject = currentProject && currentProject->projectType() == QzibPLProject::ServerProject;
            const int first = serverProject && unit->initTestCase() ? 1 : 0;
            // Example: a server project whose unit has an initialise test case and three test
            // cases gives first 1 and last 3. Row 1 gets only Move Down, row 3 only Move Up and
            // row 2 both. Without the initialise row, first is 0 and last is 2.
            const int last = first + unit->testCases().size() - 1;
            const int row = index.row();
            if (row > first)
                menu->addAction(m_pActMoveUpConformanceNode);
            if (row < last)
                menu->addAction(m_pActMoveDownConformanceNode);
        }
    }
    menu->addAction(m_pActExportTestScript);
    return true;
}

// A click on empty space or on a missing node still gives the Add submenu, which adds at the top
// of the library.
bool QzibMainWindow::fillLibraryMenu(const QModelIndex& index, QMenu* menu)
{
    if (!currentProject)
        return false;
    auto addSubmenu = [&] {
        QMenu* add = menu->addMenu(QStringLiteral("Add"));
        add->addAction(m_pActAddNewLibScript);
        add->addAction(m_pActAddNewLibFolder);
    };
    // If the project's library model is not a QzibLibModel, no node is found and only the Add
    // submenu is offered.
    auto* model = dynamic_cast<QzibLibModel*>(currentProject->libModel());
    QzibLibNode* node = model ? model->node(index) : nullptr;
    if (!node) {
        addSubmenu();
        return true;
    }
    // Only editable scripts get the properties entry; folders carry the editable bit but never get
    // it.
    if ((node->flags() & QzibLibNode::Editable) && node->type() == QzibLibNode::Script)
        menu->addAction(m_pActEditLibProperties);
    if (node->flags() & QzibLibNode::HoldsChildren)
        addSubmenu();
    if (node->flags() & QzibLibNode::Deletable)
        menu->addAction(m_pActDeleteLibNode);
    return true;
}

void QzibMainWindow::sltConformanceContextMenuRequested(const QPoint& position)
{
    const QModelIndex index = conformanceView->indexAt(position);
    // The index is kept because the menu's actions fire later, through slots that read
    // conformanceContextIndex rather than the click.
    conformanceContextIndex = index.isValid() ? index : QModelIndex();
    QMenu menu;
    // indexAt took viewport coordinates, so the same point is mapped from the viewport to screen
    // coordinates for the menu.
    if (fillConformanceMenu(conformanceContextIndex, &menu))
        m_prompter->execMenu(&menu, conformanceView->viewport()->mapToGlobal(position));
}

void QzibMainWindow::sltLibContextMenuRequested(const QPoint& position)
{
    if (!currentProject)
        return;
    // The add and delete slots act on this stored index after the menu closes. An invalid index
    // means the top level.
    libContextIndex = libraryView->indexAt(position);
    QMenu menu;
    if (fillLibraryMenu(libContextIndex, &menu))
        m_prompter->execMenu(&menu, libraryView->viewport()->mapToGlobal(position));
}

namespace {

// Fits columns of a tree to their contents once the tree is done laying out
// its rows. Expanding a whole subtree ("*", expandAll) announces every row
// while the tree still lays them out: measuring then would lay the rows out
// again under it and leave the rows below closed. The expansions of one turn
// of the event loop make one fit.
void fitColumnsLater(QTreeView* view, std::initializer_list<int> columns)
{
    // The flag lives on each view, so each tree has at most one fit waiting at a time.
    static const char* const pending = "kxColumnFitPending";
    // Expansions that arrive before the timer fires join the fit already waiting.
    if (view->property(pending).toBool())
        return;
    view->setProperty(pending, true);
    // The columns are copied into a QVector because the initializer_list's array does not outlive
    // this call. With the view as context, the timer is dropped if the view is destroyed first.
    QTimer::singleShot(0, view, [view, wanted = QVector<int>(columns)] {
        for (int column : wanted)
            view->resizeColumnToContents(column);
        // Clearing the flag after the fit lets a later expansion schedule a new one.
        view->setProperty(pending, false);
    });
}

} // namespace

void QzibMainWindow::sltConformanceViewExpanded()
{
    fitColumnsLater(conformanceView, {0});
}

void QzibMainWindow::sltLibViewExpanded()
{
    // The library shows name and description, so both of its columns are fitted.
    fitColumnsLater(libraryView, {0, 1});
}

void QzibMainWindow::sltAddConformanceScript()
{
    // Each conformance command acts on the index saved when its menu opened. Without a project it
    // does nothing.
    if (currentProject)
        currentProject->AddConformanceScript(conformanceContextIndex);
}

void QzibMainWindow::sltSortCurrentTestCaseFolder()
{
    if (currentProject)
        currentProject->sortTestCaseFolder(conformanceContextIndex);
}

void QzibMainWindow::sltImportTestScript()
{
    if (currentProject)
        currentProject->importTestScript(conformanceContextIndex);
}

void QzibMainWindow::sltExportTestScript()
{
    if (currentProject)
        currentProject->exportTestScript(conformanceContextIndex);
}

void QzibMainWindow::sltDeleteConformanceNode()
{
    if (currentProject)
        currentProject->deleteConformanceNode(conformanceContextIndex);
}

void QzibMainWindow::sltMoveUpConformanceNode()
{
    if (currentProject)
        currentProject->moveUpConformanceNode(conformanceContextIndex);
}

void QzibMainWindow::sltMoveDownConformanceNode()
{
    if (currentProject)
        currentProject->moveDownConformanceNode(conformanceContextIndex);
}

void QzibMainWindow::sltAddLibFolder()
{
    if (currentProject)
        currentProject->addLibFolder(libContextIndex);
}

void QzibMainWindow::sltAddNewLibScript()
{
    if (currentProject)
        currentProject->addNewLibScript(libContextIndex);
}

void QzibMainWindow::sltAddExistingLibScript()
{
    if (currentProject)
        currentProject->showNotImplemented(libContextIndex);
}

void QzibMainWindow::sltDeleteLibNode()
{
    if (!currentProject)
        return;
    // The node and its subtree are deleted first, so the walk below sees only the nodes that
    // remain.
    currentProject->deleteLibNode(libContextIndex);
    // An open tab of a deleted node stays, but no longer answers for it: a
    // later node could take the same address.
    auto* model = dynamic_cast<QzibLibModel*>(currentProject->libModel());
    if (!model)
        return;
    // Every remaining node's address is collected by a depth-first walk with an explicit stack,
    // starting at the root.
    QSet<const void*> alive;
    QList<const QzibLibNode*> pending;
    auto* root = static_cast<QzibLibNode*>(model->rootNode());
    pending.append(root);
    while (!pending.isEmpty()) {
        const QzibLibNode* n = pending.takeLast();
        alive.insert(n);
        for (int i = 0; i < n->childCount(); ++i)
            pending.append(n->child(i));
    }
    // openEditors is keyed by node address. Editors tied to a test case are never pruned here;
    // only library editors whose node is gone lose their entry.
    for (auto it = openEditors.begin(); it != openEditors.end();) {
        const bool libraryEditor = it.value()->testCaseNode() == nullptr;
        // erase returns the following entry, so the iterator is advanced only when nothing was
        // erased.
        if (libraryEditor && !alive.contains(it.key()))
            it = openEditors.erase(it);
        else
            ++it;
    }
}

void QzibMainWindow::sltSelectionChangedClientView(const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!currentProject)
        return;
    auto* model = qobject_cast<QzibClientTraceModel*>(currentProject->clientTraceModel()->itemModel());
    if (!model)
        return;
    // Rows leaving the selection are unhighlighted before new rows are highlighted, so a row in
    // both sets ends up highlighted.
    const QModelIndexList left = deselected.indexes();
    for (int i = 0; i < deselected.size() && i < left.size(); ++i)
        model->setHighlighted(left.at(i).row(), false);
    const QModelIndexList chosen = selected.indexes();
    for (int i = 0; i < selected.size() && i < chosen.size(); ++i)
        model->setHighlighted(chosen.at(i).row(), true);
}
