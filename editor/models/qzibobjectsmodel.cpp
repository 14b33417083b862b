/*
 * Presents a tree of QzibObjectsNode entries to Qt's item views as a one-column, read-only model.
 * Each index carries its node as the internal pointer. index() and parent() convert between rows
 * and nodes by asking a node for its child at a row, or for its own row under its parent. The root
 * node is never a row: its children are the top-level rows. setRoot builds and owns a new tree,
 * while sltSetRoot borrows a node of another tree. m_ownsRoot records which case holds, so that
 * only an owned root is deleted.
 */
#include "qzibobjectsmodel.h"

#include <QtCore/QMimeData>
#include <QtGui/QIcon>

namespace {
// Maps a node kind to its resource icon. Any other value gives a null icon, which itemData leaves
// out.
QIcon kindIcon(int kind)
{
    switch (kind) {
    case QzibObjectsNode::Object: return QIcon(QStringLiteral(":/images/object.png"));
    case QzibObjectsNode::Property: return QIcon(QStringLiteral(":/images/property.png"));
    case QzibObjectsNode::Function: return QIcon(QStringLiteral(":/images/function.png"));
    default: return QIcon();
    }
}
} // namespace

QzibObjectsModel::QzibObjectsModel(const QScriptValue& root, QObject* parent)
    : QAbstractItemModel(parent), m_root(new QzibObjectsNode(root, QString(), QzibObjectsNode::Object))
{
}

QzibObjectsModel::~QzibObjectsModel()
{
    if (m_ownsRoot)
        delete m_root;
}

QzibObjectsNode* QzibObjectsModel::node(const QModelIndex& index) const
{
    // Indexes made by createIndex here carry the node pointer. The invalid index gives null, and
    // the callers then use m_root in its place.
    return index.isValid() ? static_cast<QzibObjectsNode*>(index.internalPointer()) : nullptr;
}

QModelIndex QzibObjectsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || row >= rowCount(parent) || column < 0 || column >= columnCount(parent))
        return QModelIndex();
    const QzibObjectsNode* p = parent.isValid() ? node(parent) : m_root;
    QzibObjectsNode* c = p ? p->child(row) : nullptr;
    return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex QzibObjectsModel::parent(const QModelIndex& child) const
{
    const QzibObjectsNode* n = node(child);
    // Top-level rows have the root as parent, and the root has no row of its own, so they report
    // the invalid index. This must agree with index() and rowCount() taking the invalid parent as
    // m_root.
    if (!n || !n->parent() || n->parent() == m_root)
        return QModelIndex();
    return createIndex(n->parent()->row(), 0, n->parent());
}

int QzibObjectsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const QzibObjectsNode* p = parent.isValid() ? node(parent) : m_root;
    return p ? p->childCount() : 0;
}

int QzibObjectsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() && !node(parent) ? 0 : 1;
}

bool QzibObjectsModel::hasChildren(const QModelIndex& parent) const
{
    // The invisible root always reports children, even when rowCount gives 0.
    if (!parent.isValid())
        return true;
    const QzibObjectsNode* n = node(parent);
    return n && n->childCount() > 0;
}

QVariant QzibObjectsModel::data(const QModelIndex& index, int role) const
{
    const QzibObjectsNode* n = node(index);
    if (!n || index.column() != 0)
        return QVariant();
    if (role == Qt::DisplayRole)
        return n->displayText();
    if (role == Qt::DecorationRole)
        return kindIcon(n->kind());
    return QVariant();
}

QVariant QzibObjectsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Name");
    return QVariant();
}

QMap<int, QVariant> QzibObjectsModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles;
    if (!index.isValid())
        return roles;
    roles.insert(Qt::DisplayRole, data(index, Qt::DisplayRole));
    // A null icon from an unknown kind is left out rather than stored as an empty decoration.
    const QIcon icon = data(index, Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull())
        roles.insert(Qt::DecorationRole, icon);
    return roles;
}

QMimeData* QzibObjectsModel::mimeData(const QModelIndexList& indexes) const
{
    // Only the first of the dragged indexes counts, and its node's name becomes the plain text of
    // the drag.
    const QzibObjectsNode* n = indexes.isEmpty() ? nullptr : node(indexes.first());
    if (!n)
        return nullptr;
    auto* mime = new QMimeData;
    mime->setText(n->name());
    return mime;
}

Qt::ItemFlags QzibObjectsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

void QzibObjectsModel::sort(int, Qt::SortOrder) {}

void QzibObjectsModel::setRoot(const QScriptValue& root)
{
    beginResetModel();
    if (m_ownsRoot)
        delete m_root;
    m_root = new QzibObjectsNode(root, QString(), QzibObjectsNode::Object);
    m_ownsRoot = true;
    endResetModel();
}

void QzibObjectsModel::sltSetRoot(const QModelIndex& index)
{
    beginResetModel();
    if (QzibObjectsNode* n = index.isValid() ? static_cast<QzibObjectsNode*>(index.internalPointer()) : nullptr) {
        if (m_ownsRoot)
            delete m_root;
        // The adopted node stays owned by the tree it came from, so neither the destructor nor the
        // next setRoot deletes it.
        m_ownsRoot = false;
        m_root = n;
    }
    endResetModel();
}
