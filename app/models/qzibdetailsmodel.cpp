/*
 * Shows a tree of QzibDetailsNode as a two-column model, with the name in column 0 and the value
 * in column 1. The model owns one root at a time and never shows it as a row. setRootNode swaps
 * the root inside a model reset, so views drop their indexes into the deleted tree. Each index
 * carries its node as internal pointer, and nodeOf maps the invalid index to the root.
 */
#include "qzibdetailsmodel.h"

#include "qzibdetailsnode.h"

QzibDetailsModel::QzibDetailsModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_root(new QzibDetailsNode)
{
}

QzibDetailsModel::~QzibDetailsModel()
{
    delete m_root;
}

void QzibDetailsModel::clear()
{
    setRootNode(nullptr);
}

void QzibDetailsModel::setRootNode(QzibDetailsNode* root)
{
    beginResetModel();
    delete m_root;
    // A null argument becomes an empty root, so m_root is never null and nodeOf can always
    // dereference it.
    m_root = root ? root : new QzibDetailsNode;
    endResetModel();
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

QModelIndex QzibDetailsModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return QModelIndex();
    QzibDetailsNode* parentNode = nodeOf(child)->parent();
    // Children of the root are top-level rows, so their parent is the invalid index.
    if (!parentNode || parentNode == m_root)
        return QModelIndex();
    return createIndex(parentNode->row(), 0, parentNode);
}

int QzibDetailsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return nodeOf(parent)->childCount();
}

int QzibDetailsModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant QzibDetailsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    const QzibDetailsNode* node = nodeOf(index);
    return index.column() == 0 ? node->name() : node->value();
}
