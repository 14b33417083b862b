/*
 * Presents a QzibDetailsNode tree as a two-column item model, with the name in column 0 and the
 * value in column 1. Each valid index carries its node as the internal pointer, and nodeOf maps
 * the invalid index to the root, so the root's children are the top-level rows and the root itself
 * is never a row. parent() rebuilds an index from the node's parent link and row(), so nodes must
 * be linked through appendChild. setRootNode frees the old tree inside a model reset, so views
 * drop every index into it first.
 */
#include "qzibdetailsmodel.h"

#include "qzibdetailsnode.h"

QzibDetailsModel::QzibDetailsModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(new QzibDetailsNode(QStringLiteral("Root")))
{
}

QzibDetailsModel::~QzibDetailsModel()
{
    delete m_root;
}

void QzibDetailsModel::setRootNode(QzibDetailsNode* root)
{
    beginResetModel();
    delete m_root;
    // A null root is replaced by an empty node, so nodeOf never returns null for the invalid
    // index.
    m_root = root ? root : new QzibDetailsNode;
    endResetModel();
}

void QzibDetailsModel::clear()
{
    setRootNode(new QzibDetailsNode);
}

QzibDetailsNode* QzibDetailsModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzibDetailsNode*>(index.internalPointer()) : m_root;
}

QModelIndex QzibDetailsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    QzibDetailsNode* child = nodeOf(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex QzibDetailsModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    QzibDetailsNode* parentNode = nodeOf(index)->parent();
    // A top-level node's parent is the hidden root, which maps to the invalid index like any
    // top-level row's parent.
    if (!parentNode || parentNode == m_root)
        return QModelIndex();
    return createIndex(parentNode->row(), 0, parentNode);
}

int QzibDetailsModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children, matching parent(), which always builds its index in column 0.
    if (parent.column() > 0)
        return 0;
    return nodeOf(parent)->childCount();
}

int QzibDetailsModel::columnCount(const QModelIndex&) const
{
    return 2;
}

bool QzibDetailsModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    if (parent.column() > 0)
        return false;
    return nodeOf(parent)->childCount() > 0;
}

QVariant QzibDetailsModel::data(const QModelIndex& index, int role) const
{
    // EditRole returns the same text, so an opened editor starts with the shown value.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const QzibDetailsNode* node = nodeOf(index);
    switch (index.column()) {
    case 0: return node->name();
    case 1: return node->value();
    default: return QVariant();
    }
}

QVariant QzibDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Property");
    if (section == 1)
        return tr("Value");
    return QVariant();
}

Qt::ItemFlags QzibDetailsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Editable so that values can be selected and copied in an editor; the
    // base setData keeps nothing.
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}
