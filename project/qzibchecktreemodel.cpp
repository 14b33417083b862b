/*
 * Implements the navigation and check-state logic shared by the tree models. Each index carries
 * its node as the internal pointer; top-level rows come from m_topLevel and deeper rows from each
 * node's own children. A rebuild wraps the deletion and refilling of the tree in a single model
 * reset, and treeDeleted lets a subclass drop its own state at that point. A check change first
 * runs the downward pass, which sets the subtree bottom-up, then the upward pass, which lets each
 * ancestor follow its children through followChild; each changed node emits dataChanged.
 */
#include "qzibchecktreemodel.h"

// The icons of the trees live in this library's resource file; a static
// library's resources are registered by hand.
static void initProjectResources()
{
    Q_INIT_RESOURCE(kxproject_images);
}

QzibCheckTreeModel::QzibCheckTreeModel(QObject* parent) : QAbstractItemModel(parent)
{
    initProjectResources();
}

QzibCheckTreeModel::~QzibCheckTreeModel()
{
    deleteTree();
}

void QzibCheckTreeModel::deleteTree()
{
    // m_topLevel is emptied before the nodes are deleted, so the model never lists a node that is
    // being freed.
    const QList<QzibTreeNode*> nodes = m_topLevel;
    m_topLevel.clear();
    qDeleteAll(nodes);
}

void QzibCheckTreeModel::beginRebuild()
{
    // Calling beginRebuild again while a rebuild is open does not start a second reset, but it
    // still deletes the tree each time.
    if (!m_rebuilding) {
        beginResetModel();
        m_rebuilding = true;
    }
    deleteTree();
    treeDeleted();
}

void QzibCheckTreeModel::endRebuild()
{
    if (m_rebuilding) {
        m_rebuilding = false;
        endResetModel();
    }
}

QzibTreeNode* QzibCheckTreeModel::nodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzibTreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex QzibCheckTreeModel::indexOfNode(QzibTreeNode* node, int column) const
{
    if (!node)
        return QModelIndex();
    // A top-level node has no parent, so its row is its place in m_topLevel; a node not listed
    // there gives -1 and an invalid index.
    const int row = node->parent() ? node->row() : m_topLevel.indexOf(node);
    if (row < 0)
        return QModelIndex();
    return createIndex(row, column, node);
}

QModelIndex QzibCheckTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // The column range comes from the subclass's columnCount.
    if (column < 0 || column >= columnCount(parent))
        return QModelIndex();
    QzibTreeNode* p = nodeFromIndex(parent);
    // A valid parent that carries no node has no children.
    if (parent.isValid() && !p)
        return QModelIndex();
    const int count = p ? p->childCount() : m_topLevel.size();
    if (row < 0 || row >= count)
        return QModelIndex();
    return createIndex(row, column, p ? p->child(row) : m_topLevel.at(row));
}

QModelIndex QzibCheckTreeModel::parent(const QModelIndex& index) const
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (!node || !node->parent())
        return QModelIndex();
    return indexOfNode(node->parent(), 0);
}

int QzibCheckTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_topLevel.size();
    // Only column 0 holds children.
    if (parent.column() != 0)
        return 0;
    QzibTreeNode* node = nodeFromIndex(parent);
    return node ? node->childCount() : 0;
}

bool QzibCheckTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

void QzibCheckTreeModel::checkChanged(bool checked, QzibTreeNode* node)
{
    if (!node)
        return;
    // Checked becomes 2 (Qt::Checked) and unchecked becomes 0 (Qt::Unchecked).
    downwardPass(node, checked ? 2 : 0);
    upwardPass(node);
}

void QzibCheckTreeModel::emitNodeChanged(QzibTreeNode* node)
{
    const QModelIndex i = indexOfNode(node, 0);
    if (i.isValid())
        emit dataChanged(i, i);
}

void QzibCheckTreeModel::downwardPass(QzibTreeNode* node, int state)
{
    // Children are set before the node itself, and any child that downwardSkips names keeps its
    // state along with its subtree.
    for (QzibTreeNode* child : node->children()) {
        if (!downwardSkips(child))
            downwardPass(child, state);
    }
    node->setCheckState(state);
    emitNodeChanged(node);
}

void QzibCheckTreeModel::upwardPass(QzibTreeNode* node)
{
    // Iterative: each step moves one level up.
    while (node && node->parent()) {
        QzibTreeNode* parent = node->parent();
        followChild(node, parent);
        emitNodeChanged(parent);
        node = parent;
    }
}

void QzibCheckTreeModel::applyDefaultRule(QzibTreeNode* parent)
{
    const int n = parent->childCount();
    // For example, with 3 children of which 1 is checked, neither count equals 3, so the result is
    // 1 (partial). A parent with no children has both counts equal to 0, so it gets 0.
    int state = 1;
    if (parent->uncheckedChildCount() == n)
        state = 0;
    else if (parent->checkedChildCount() == n)
        state = 2;
    parent->setCheckState(state);
}
