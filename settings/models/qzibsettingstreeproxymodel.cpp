/*
 * Shows only the folder nodes of the settings tree as a one-column tree model. Each index carries
 * its node pointer. A row is a position among the parent's folder children, recomputed by scanning
 * the children on each call, so settings placed between folders take no rows. The root is the
 * invisible top and is taken once at construction. Edits write names, types and flags into nodes
 * and report them through nodeChanged on the settings model in use.
 */
#include "qzibsettingstreeproxymodel.h"

#include "qzibsettingsmodel.h"
#include "qzibsettingsnode.h"

namespace {
// The folders in child order; a folder's proxy row is its position in this list, not in children.
QList<QzibSettingsNode*> foldersOf(const QzibSettingsNode* node)
{
    QList<QzibSettingsNode*> folders;
    for (QzibSettingsNode* c : node->children) {
        if (c->type() == QzibSettingsNode::Folder)
            folders.append(c);
    }
    return folders;
}
} // namespace

QzibSettingsTreeProxyModel::QzibSettingsTreeProxyModel(QzibSettingsModel* settings, QObject* parent)
    : QAbstractItemModel(parent), m_root(settings->rootNode())
{
}

QzibSettingsNode* QzibSettingsTreeProxyModel::nodeOf(const QModelIndex& index) const
{
    // An invalid index stands for the root, so the top-level rows are the root's folders.
    return index.isValid() ? static_cast<QzibSettingsNode*>(index.internalPointer()) : m_root;
}

int QzibSettingsTreeProxyModel::folderRow(const QModelIndex& index) const
{
    QzibSettingsNode* node = index.isValid() ? nodeOf(index) : nullptr;
    if (!node || !node->parent || node->parent == m_root)
        return -1;
    return foldersOf(node->parent).indexOf(node);
}

QModelIndex QzibSettingsTreeProxyModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex checks row against rowCount, so folders.at(row) below stays in range.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    QzibSettingsNode* node = nodeOf(parent);
    const QList<QzibSettingsNode*> folders = foldersOf(node);
    return createIndex(row, column, folders.at(row));
}

QModelIndex QzibSettingsTreeProxyModel::parent(const QModelIndex& index) const
{
    QzibSettingsNode* node = index.isValid() ? nodeOf(index) : nullptr;
    // A folder directly under the root gets an invalid parent, as Qt expects for top-level rows.
    if (!node || !node->parent || node->parent == m_root || !node->parent->parent)
        return QModelIndex();
    QzibSettingsNode* p = node->parent;
    // The parent's row is looked up among the folders of its own parent.
    const int row = foldersOf(p->parent).indexOf(p);
    return row < 0 ? QModelIndex() : createIndex(row, 0, p);
}

int QzibSettingsTreeProxyModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, following Qt's tree convention.
    if (parent.column() > 0)
        return 0;
    QzibSettingsNode* node = nodeOf(parent);
    return node ? foldersOf(node).size() : 0;
}

int QzibSettingsTreeProxyModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool QzibSettingsTreeProxyModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    QzibSettingsNode* node = nodeOf(parent);
    return node && !foldersOf(node).isEmpty();
}

QVariant QzibSettingsTreeProxyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || role != Qt::DisplayRole || !nodeOf(index))
        return QVariant();
    return nodeOf(index)->name();
}

// Sets the type; true when the node stays a folder row or stays out of the
// rows, so that its row only changed. A folder turned setting leaves the rows
// and a setting turned folder joins them: views hear a removal or an
// insertion, so that none keeps an index of a row that is gone.
bool QzibSettingsTreeProxyModel::setType(const QModelIndex& index, QzibSettingsNode* node, int type)
{
    const bool wasFolder = node->type() == QzibSettingsNode::Folder;
    const bool isFolder = type == QzibSettingsNode::Folder;
    if (wasFolder == isFolder || !node->parent) {
        node->setType(type);
        return true;
    }
    // The row counts only the folders before the node. For children [A folder, s setting, B
    // folder, node] it is 2: the row the node has, or will take, among the folders.
    const QModelIndex parentIndex = this->parent(index);
    int row = 0;
    for (QzibSettingsNode* sibling : node->parent->children) {
        if (sibling == node)
            break;
        if (sibling->type() == QzibSettingsNode::Folder)
            ++row;
    }
    // begin runs before setType so views still see the old rows; end runs after setType has
    // changed what foldersOf returns.
    if (wasFolder)
        beginRemoveRows(parentIndex, row, row);
    else
        beginInsertRows(parentIndex, row, row);
    node->setType(type);
    if (wasFolder)
        endRemoveRows();
    else
        endInsertRows();
    return false;
}

bool QzibSettingsTreeProxyModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QzibSettingsNode* node = index.isValid() ? nodeOf(index) : nullptr;
    QzibSettingsModel* settings = QzibSettingsModel::current();
    if (!node || index.column() != 0 || !settings)
        return false;
    bool announce = true;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: node->setName(value.toString()); break;
    // UserRole sets the type and UserRole + 1 the flags. A false result keeps dataChanged from
    // naming a row that was just removed or inserted.
    case Qt::UserRole: announce = setType(index, node, value.toInt()); break;
    case Qt::UserRole + 1: node->flags = value.toInt(); break;
    default: return false;
    }
    if (announce)
        emit dataChanged(index, index);
    settings->nodeChanged(node);
    return true;
}

bool QzibSettingsTreeProxyModel::insertRows(int row, int count, const QModelIndex& parent)
{
    QzibSettingsNode* node = parent.isValid() ? nodeOf(parent) : nullptr;
    // Only appending is accepted. The row must equal the folder count, and an invalid parent (the
    // root) takes no rows here. New nodes default to Folder, so each one becomes a row at the end.
    if (!node || count < 1 || row != rowCount(parent))
        return false;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i)
        node->insertChild(new QzibSettingsNode, -1);
    endInsertRows();
    return true;
}

bool QzibSettingsTreeProxyModel::removeRows(int row, int count, const QModelIndex& parent)
{
    QzibSettingsNode* node = parent.isValid() ? nodeOf(parent) : nullptr;
    if (!node)
        return false;
    // The folder list is taken before anything is removed, so i still indexes the original rows
    // while children shrinks.
    const QList<QzibSettingsNode*> folders = foldersOf(node);
    if (row < 0 || count < 1 || row + count > folders.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = row; i < row + count; ++i)
        node->removeChild(folders.at(i));
    endRemoveRows();
    return true;
}

Qt::ItemFlags QzibSettingsTreeProxyModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}
