/*
 * Builds the conformance tree from groups and their units. Each unit gets a "Test Cases" folder
 * and a "Profiles" folder. The model shows a name column and, for test cases, a description
 * column. It also carries out the add, remove, move and sort edits on a Test Cases folder, keeping
 * the unit's own test-case list in step with the tree. Check changes use the base passes, with two
 * adjustments: the downward pass does not enter the Profiles folder, and a unit copies the state
 * of its Test Cases folder. Each edit sets m_modified. A rebuild clears that flag and frees the
 * test cases removed since the last rebuild.
 */
#include "qzibconformancemodel.h"

#include <algorithm>

#include "qzibdefinitionnodes.h"

namespace {

// Qt's item flags as the nodes store them.
constexpr int kCheckable = 16 | 32 | 64; // user-checkable, enabled, tristate
// A Profiles folder is enabled and tristate but carries no user-checkable flag.
constexpr int kProfilesFolder = 32 | 64;
// Initialise, clean-up and profile entries are only enabled, and their state is set by the passes.
constexpr int kFollower = 32;
// An ordinary test case is checkable and enabled but not tristate.
constexpr int kTestCase = 16 | 32;
// Only ordinary test cases offer moving, property editing and deletion.
constexpr int kTestCaseActions = QzibTreeNode::MoveUpDown | QzibTreeNode::EditProperties | QzibTreeNode::Delete;

// Returns an empty string for any other kind of definition, such as a profile.
QString descriptionOf(QzibAbstractProfileNode* d)
{
    if (auto* t = dynamic_cast<QzibTestCaseNode*>(d))
        return t->description();
    if (auto* u = dynamic_cast<QzibConformanceUnit*>(d))
        return u->description();
    if (auto* g = dynamic_cast<QzibConformanceGroup*>(d))
        return g->description();
    return QString();
}

} // namespace

QzibConformanceModel::QzibConformanceModel(QObject* parent) : QzibCheckTreeModel(parent) {}

QzibConformanceModel::~QzibConformanceModel()
{
    // The base destructor deletes the tree as well; its second call finds m_topLevel empty.
    // Removed test cases are freed here because treeDeleted runs only on a rebuild.
    deleteTree();
    qDeleteAll(m_removedTestCases);
}

int QzibConformanceModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant QzibConformanceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Name");
    if (section == 1)
        return tr("Description");
    return QVariant();
}

Qt::ItemFlags QzibConformanceModel::flags(const QModelIndex& index) const
{
    QzibTreeNode* node = nodeFromIndex(index);
    return node ? Qt::ItemFlags(node->flags()) : Qt::NoItemFlags;
}

QVariant QzibConformanceModel::data(const QModelIndex& index, int role) const
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (!node)
        return QVariant();
    QzibAbstractProfileNode* def = node->definition();
    if (index.column() == 0) {
        switch (role) {
        case Qt::DisplayRole: return node->text();
        case Qt::DecorationRole: return node->icon();
        case Qt::ToolTipRole:
            // Folders and profiles get no tooltip.
            if (dynamic_cast<QzibTestCaseNode*>(def) || dynamic_cast<QzibConformanceUnit*>(def) ||
                dynamic_cast<QzibConformanceGroup*>(def))
                return descriptionOf(def);
            return QVariant();
        case Qt::CheckStateRole: return node->checkState();
        default: return QVariant();
        }
    }
    if (index.column() == 1 && role == Qt::DisplayRole) {
        if (auto* t = dynamic_cast<QzibTestCaseNode*>(def))
            return t->description();
    }
    return QVariant();
}

bool QzibConformanceModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (role != Qt::CheckStateRole || !node)
        return false;
    // Any nonzero value counts as checked, so a partial state (1) set from a view checks the whole
    // subtree.
    downwardPass(node, value.toInt() != 0 ? 2 : 0);
    upwardPass(node);
    return true;
}

bool QzibConformanceModel::downwardSkips(const QzibTreeNode* child) const
{
    // The downward pass enters Test Cases folders but skips Profiles folders and any other folder
    // type, so profile entries keep their states.
    return child->isFolder() && child->folderType() != QzibTreeFolder::TestCases;
}

void QzibConformanceModel::followChild(QzibTreeNode* node, QzibTreeNode* parent)
{
    // The unit takes the state of its Test Cases folder directly, whatever the Profiles folder
    // holds.
    if (node->folderType() == QzibTreeFolder::TestCases) {
        parent->setCheckState(node->checkState());
        return;
    }
    // A change coming from the Profiles folder leaves the unit as it is; the upward pass still
    // goes on to the group.
    if (node->folderType() == QzibTreeFolder::Profiles)
        return;
    if (dynamic_cast<QzibTestCaseNode*>(node->definition()) && parent->isFolder()) {
        // The first and the last entry (the unit's initialise and clean-up
        // test cases, where it has them) follow the first checked and the
        // last unchecked test case.
        const int checked = parent->checkedChildCount();
        // Example with [init, A, B, cleanup] all unchecked: checking A gives a count of 1, so init
        // and cleanup become 2. Unchecking A afterwards leaves only init and cleanup checked, a
        // count of 2, so both return to 0.
        if (checked == 1 || checked == 2) {
            const int state = checked == 1 ? 2 : 0;
            QzibTreeNode* first = parent->child(0);
            QzibTreeNode* last = parent->child(parent->childCount() - 1);
            first->setCheckState(state);
            last->setCheckState(state);
            // One dataChanged covers the rows from first to last, since both sit in the same
            // folder.
            const QModelIndex a = indexOfNode(first), b = indexOfNode(last);
            if (a.isValid() && b.isValid())
                emit dataChanged(a, b);
        }
    }
    applyDefaultRule(parent);
}

void QzibConformanceModel::addConformanceGroups(const QList<QzibConformanceGroup*>& groups)
{
    // Inside an open rebuild the trees are added to that rebuild; otherwise they get a reset of
    // their own.
    inReset([&] { buildGroups(groups); });
}

void QzibConformanceModel::buildGroups(const QList<QzibConformanceGroup*>& groups)
{
    const QString testCasesText = tr("Test Cases");
    const QString profilesText = tr("Profiles");
    for (QzibConformanceGroup* group : groups) {
        auto* groupNode = new QzibTreeNode(group, this, kCheckable, 0);
        m_topLevel.append(groupNode);
        for (QzibConformanceUnit* unit : group->conformanceUnits()) {
            auto* unitNode = new QzibTreeNode(unit, this, kCheckable, 0);
            groupNode->appendChild(unitNode);
            auto* tests = new QzibTreeFolder(testCasesText, QzibTreeFolder::TestCases, this, kCheckable);
            auto* profiles = new QzibTreeFolder(profilesText, QzibTreeFolder::Profiles, this, kProfilesFolder);
            unitNode->appendChild(tests);
            unitNode->appendChild(profiles);
            // The folder's order is the initialise entry, then the unit's test cases in order,
            // then the clean-up entry. insertionRow and the other edits rely on this layout.
            if (unit->initTestCase())
                tests->appendChild(new QzibTreeNode(unit->initTestCase(), nullptr, kFollower, 0));
            for (QzibTestCaseNode* tc : unit->testCases())
                tests->appendChild(new QzibTreeNode(tc, nullptr, kTestCase, kTestCaseActions));
            if (unit->cleanupTestCase())
                tests->appendChild(new QzibTreeNode(unit->cleanupTestCase(), nullptr, kFollower, 0));
            for (QzibProfile* p : unit->profiles())
                profiles->appendChild(new QzibTreeNode(p, this, kFollower, 0));
        }
    }
}

void QzibConformanceModel::clear()
{
    beginRebuild();
    endRebuild();
}

void QzibConformanceModel::treeDeleted()
{
    // The nodes that showed the removed test cases are already gone, so those test cases can be
    // freed here.
    m_modified = false;
    qDeleteAll(m_removedTestCases);
    m_removedTestCases.clear();
}

QzibConformanceUnit* QzibConformanceModel::unitOfFolder(QzibTreeNode* folder) const
{
    // A folder's parent node shows the unit. A node whose parent shows no unit gives null, and
    // this also rejects nodes that are not under a Test Cases folder.
    if (!folder || !folder->parent())
        return nullptr;
    return dynamic_cast<QzibConformanceUnit*>(folder->parent()->definition());
}

int QzibConformanceModel::insertionRow(const QModelIndex& folder) const
{
    QzibTreeNode* f = nodeFromIndex(folder);
    // An invalid index gives row 0.
    if (!f)
        return 0;
    QzibConformanceUnit* unit = unitOfFolder(f);
    const int n = f->childCount();
    // Example: [init, A, B, cleanup] has n = 4 and gives 3, just before the clean-up entry; [A, B]
    // with no clean-up gives 2.
    if (unit && unit->cleanupTestCase() && n > 0 && f->child(n - 1)->definition() == unit->cleanupTestCase())
        return n - 1;
    return n;
}

bool QzibConformanceModel::addTestCase(const QModelIndex& folder, const QString& name, const QString& fileName,
                                       const QString& description, int row)
{
    QzibTreeNode* f = nodeFromIndex(folder);
    QzibConformanceUnit* unit = unitOfFolder(f);
    // A non-null unit implies that f is non-null. A row equal to the child count appends the node.
    if (!unit || row < 0 || row > f->childCount())
        return false;
    auto* tc = new QzibTestCaseNode(name);
    // These properties mark it as a script test case that runs the given file.
    tc->setProperty(QStringLiteral("ClassName"), QStringLiteral("QzibScriptTestCase"));
    tc->setProperty(QStringLiteral("FileName"), fileName);
    tc->setDescription(description);
    // The unit's list and the tree row are updated separately; the row comes from the caller.
    unit->addTestCase(tc);
    const QModelIndex parentIndex = indexOfNode(f, 0);
    beginInsertRows(parentIndex, row, row);
    f->insertChild(new QzibTreeNode(tc, this, kTestCase, kTestCaseActions), row);
    endInsertRows();
    m_modified = true;
    return true;
}

bool QzibConformanceModel::removeTestCase(const QModelIndex& index)
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (!node)
        return false;
    QzibTreeNode* folder = node->parent();
    QzibConformanceUnit* unit = unitOfFolder(folder);
    auto* tc = dynamic_cast<QzibTestCaseNode*>(node->definition());
    // Folders, profiles and nodes outside a unit's folder are refused.
    if (!unit || !tc)
        return false;
    unit->removeTestCase(tc);
    const int row = node->row();
    beginRemoveRows(indexOfNode(folder, 0), row, row);
    folder->removeChild(node);
    endRemoveRows();
    // The node is freed only after the views have been told about the removal.
    delete node;
    // An initialise or clean-up test case stays its unit's; others are
    // owned by nothing now and are freed with the tree.
    if (tc != unit->initTestCase() && tc != unit->cleanupTestCase())
        m_removedTestCases.append(tc);
    m_modified = true;
    return true;
}

bool QzibConformanceModel::isOrdinaryTestCaseNode(QzibTreeNode* node) const
{
    if (!node)
        return false;
    auto* tc = dynamic_cast<QzibTestCaseNode*>(node->definition());
    QzibConformanceUnit* unit = unitOfFolder(node->parent());
    // A test case counts as ordinary only if the unit's testCases() list holds it, since a move
    // must also move it in that list.
    return tc && unit && unit->testCases().contains(tc);
}

bool QzibConformanceModel::moveUp(const QModelIndex& index)
{
    return move(index, -1);
}

bool QzibConformanceModel::moveDown(const QModelIndex& index)
{
    return move(index, +1);
}

bool QzibConformanceModel::move(const QModelIndex& index, int delta)
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (!node || !node->parent())
        return false;
    QzibTreeNode* folder = node->parent();
    const int r = node->row();
    const int target = r + delta;
    // Only a test case and its neighbouring test case trade places: the
    // initialise and clean-up entries keep theirs, and the unit's list
    // changes in step with the tree.
    if (target < 0 || target >= folder->childCount() || !isOrdinaryTestCaseNode(node) ||
        !isOrdinaryTestCaseNode(folder->child(target)))
        return false;
    QzibConformanceUnit* unit = unitOfFolder(folder);
    auto* tc = static_cast<QzibTestCaseNode*>(node->definition());
    // The unit's list moves first; if it refuses, the tree stays unchanged.
    const bool moved = delta < 0 ? unit->moveTestCaseUp(tc) : unit->moveTestCaseDown(tc);
    if (!moved)
        return false;
    const QModelIndex parentIndex = indexOfNode(folder, 0);
    // Qt counts the destination before the removal: moving row 2 up gives destination 1, and
    // moving it down gives target 3 and destination 4.
    beginMoveRows(parentIndex, r, r, parentIndex, delta < 0 ? target : target + 1);
    folder->removeChild(node);
    // After the removal, target is already the right place: moving down from row 2 inserts at 3,
    // which puts the node after its former neighbour.
    folder->insertChild(node, target);
    endMoveRows();
    m_modified = true;
    return true;
}

bool QzibConformanceModel::sortTestCaseFolder(const QModelIndex& folderIndex)
{
    QzibTreeNode* folder = nodeFromIndex(folderIndex);
    QzibConformanceUnit* unit = unitOfFolder(folder);
    if (!unit)
        return false;
    QList<QzibTestCaseNode*> cases = unit->testCases();
    // With fewer than two test cases there is nothing to sort, and the modified flag is left
    // alone.
    if (cases.size() < 2)
        return false;
    // Stable: test cases of the same name keep their order, none is lost.
    std::stable_sort(cases.begin(), cases.end(),
                     [](QzibTestCaseNode* a, QzibTestCaseNode* b) { return a->name() < b->name(); });
    // The unit's list is ordered first, and the tree follows it below.
    unit->setTestCases(cases);

    // The persistent indexes are recorded with their nodes so that each one can be moved to its
    // node's new row.
    emit layoutAboutToBeChanged({QPersistentModelIndex(folderIndex)}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<QzibTreeNode*> beforeNodes;
    for (const QModelIndex& i : before)
        beforeNodes.append(nodeFromIndex(i));

    QList<QzibTreeNode*> initNodes, cleanupNodes, others;
    // A test case shown by several nodes keeps them all, in their current order.
    QHash<QzibTestCaseNode*, QList<QzibTreeNode*>> nodeOf;
    for (QzibTreeNode* child : folder->children()) {
        QzibAbstractProfileNode* d = child->definition();
        if (d && d == unit->initTestCase())
            initNodes.append(child);
        else if (d && d == unit->cleanupTestCase())
            cleanupNodes.append(child);
        else if (auto* tc = dynamic_cast<QzibTestCaseNode*>(d))
            nodeOf[tc].append(child);
        else
            others.append(child);
    }
    // The nodes collected above are appended again in the new order.
    folder->clearChildren();
    for (QzibTreeNode* n : initNodes)
        folder->appendChild(n);
    // Example: [init, C, A, B, cleanup] with sorted cases A, B, C becomes [init, A, B, C,
    // cleanup].
    for (QzibTestCaseNode* tc : cases) {
        if (!nodeOf.value(tc).isEmpty())
            folder->appendChild(nodeOf[tc].takeFirst());
    }
    // Extra nodes of a test case follow the sorted ones in QHash order, which is arbitrary; the
    // clean-up entry stays last.
    for (const QList<QzibTreeNode*>& rest : nodeOf)
        for (QzibTreeNode* n : rest)
            folder->appendChild(n);
    for (QzibTreeNode* n : others)
        folder->appendChild(n);
    for (QzibTreeNode* n : cleanupNodes)
        folder->appendChild(n);

    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after.append(beforeNodes.at(i) ? indexOfNode(beforeNodes.at(i), before.at(i).column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({QPersistentModelIndex(folderIndex)}, QAbstractItemModel::VerticalSortHint);
    if (folder->childCount() > 0)
        emit dataChanged(index(0, 0, folderIndex), index(folder->childCount() - 1, 0, folderIndex));
    m_modified = true;
    return true;
}

QzibTreeNode* QzibConformanceModel::findNodeByPath(const QString& path) const
{
    // The path joins node texts with "/" from a top-level node downwards, for example
    // "Group/Unit/Test Cases/name". At each level the first child with a matching text is taken.
    QStringList parts = path.split(QLatin1Char('/'));
    QzibTreeNode* current = nullptr;
    for (QzibTreeNode* n : m_topLevel) {
        // split always returns at least one element, so first() has something to read.
        if (n->text() == parts.first()) {
            current = n;
            break;
        }
    }
    if (!current)
        return nullptr;
    parts.removeFirst();
    for (const QString& part : parts) {
        QzibTreeNode* next = nullptr;
        for (QzibTreeNode* c : current->children()) {
            if (c->text() == part) {
                next = c;
                break;
            }
        }
        if (!next)
            return nullptr;
        current = next;
    }
    return current;
}
