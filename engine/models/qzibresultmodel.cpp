/*
 * A tree model of result nodes under an invisible root whose nodes can be added from any thread.
 * add queues the node with its parent under a mutex and emits newResult; the queued connection
 * runs addInternal on the model's thread, which inserts the queue's head, so nodes reach the tree
 * in queue order. clear during a run waits for the matching endRun. clearNow bumps a generation
 * counter and counts signals still in flight so that late queued work is ignored, and change
 * notices from other threads are queued and dropped when the generation has moved on.
 */
#include "qzibresultmodel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>

#include "qzibengineresources.h"

// The root has empty texts and -1; registering the pointer type lets newResult carry nodes across
// threads through the queued connection.
QzibResultModel::QzibResultModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(new QzibResultNode(QString(), QString(), -1))
{
    kxInitEngineResources();
    qRegisterMetaType<QzibResultNode*>("QzibResultNode*");
    m_root->setModel(this);
    connect(this, &QzibResultModel::newResult, this, &QzibResultModel::addInternal, Qt::QueuedConnection);
}

// Queued nodes are not under the root yet, so they are deleted here one by one.
QzibResultModel::~QzibResultModel()
{
    QMutexLocker lock(&m_pendingMutex);
    for (const Pending& p : m_pending)
        delete p.node;
    m_pending.clear();
    delete m_root;
}

void QzibResultModel::add(QzibResultNode* node, QzibResultNode* parent)
{
    // Parent and model are set on the caller's thread, before the node is in the parent's child
    // list.
    node->setParent(parent);
    node->setModel(this);
    {
        // Queue entry and signal under one lock: the signals then reach the
        // GUI thread in the order of the queue.
        QMutexLocker lock(&m_pendingMutex);
        m_pending.enqueue({node, parent});
        // Queued top-level nodes are counted so that topLevelCount already includes them.
        if (!parent)
            ++m_pendingTopLevel;
        emit newResult(node, parent);
    }
    setModified(true);
}

// The arguments are ignored and the queue head is taken instead: each newResult signal matches one
// queue entry, emitted in the same order under the same lock.
void QzibResultModel::addInternal(QzibResultNode*, QzibResultNode*)
{
    Pending p;
    {
        QMutexLocker lock(&m_pendingMutex);
        // Example: clearing with 3 entries queued sets this to 3, so the next 3 calls return at
        // once and a node added after the clear is taken by the fourth call.
        if (m_staleSignals > 0) {
            --m_staleSignals;
            return;
        }
        if (m_pending.isEmpty())
            return;
        p = m_pending.dequeue();
        if (!p.parent)
            --m_pendingTopLevel;
    }
    // The announced row is the parent's current child count, so the node always goes at the end of
    // its siblings.
    QzibResultNode* parentNode = p.parent ? p.parent : m_root;
    const int position = parentNode->childCount();
    // The tree is changed outside the lock, so other threads can keep queueing while views react
    // to the insertion.
    beginInsertRows(p.parent ? indexFromNode(p.parent) : QModelIndex(), position, position);
    parentNode->insertChild(p.node, -1);
    endInsertRows();
}

void QzibResultModel::nodeChanged(QzibResultNode* node)
{
    if (!node || node == m_root)
        return;
    // On the model's own thread the notice goes out at once.
    if (QThread::currentThread() == thread()) {
        announceChange(node);
        return;
    }
    // The generation is read now and compared when the queued call runs; a clearNow or removeRows
    // in between bumps it, and the notice is then dropped.
    const int generation = m_generation.loadAcquire();
    QMetaObject::invokeMethod(
        this,
        [this, node, generation] {
            if (generation == m_generation.loadAcquire())
                announceChange(node);
        },
        Qt::QueuedConnection);
}

void QzibResultModel::announceChange(QzibResultNode* node)
{
    // A negative row gives no index to announce.
    if (node->row() < 0)
        return;
    const QModelIndex index = indexFromNode(node);
    emit dataChanged(index, index);
}

// Shown top-level rows plus top-level nodes still in the queue.
int QzibResultModel::topLevelCount() const
{
    QMutexLocker lock(&m_pendingMutex);
    return (m_root ? m_root->childCount() : 0) + m_pendingTopLevel;
}

// Runs nest: a postponed clear waits until the count returns to 0.
void QzibResultModel::beginRun()
{
    ++m_runs;
}

void QzibResultModel::endRun()
{
    // An endRun without a beginRun leaves the count at 0 and clears nothing.
    if (m_runs > 0 && --m_runs == 0 && m_clearAfterRun) {
        m_clearAfterRun = false;
        clearNow();
    }
}

void QzibResultModel::clear()
{
    // During a run clear only sets a flag; endRun carries it out when the last run ends.
    if (m_runs > 0) {
        m_clearAfterRun = true;
        return;
    }
    clearNow();
}

void QzibResultModel::clearNow()
{
    beginResetModel();
    // Bumped first, so change notices queued before the clear find a newer generation and are
    // ignored.
    m_generation.fetchAndAddOrdered(1);
    {
        QMutexLocker lock(&m_pendingMutex);
        // Each deleted entry still has a newResult signal on its way; counting them lets
        // addInternal skip those signals instead of taking entries added after the clear.
        m_staleSignals += m_pending.size();
        for (const Pending& p : m_pending)
            delete p.node;
        m_pending.clear();
        m_pendingTopLevel = 0;
    }
    delete m_root;
    m_root = new QzibResultNode(QString(), QString(), -1);
    m_root->setModel(this);
    endResetModel();
    setModified(true);
}

QzibResultNode* QzibResultModel::nodeFromIndex(const QModelIndex& index) const
{
    // An invalid index stands for the root, so top-level calls work on the root's children.
    return index.isValid() ? static_cast<QzibResultNode*>(index.internalPointer()) : m_root;
}

QModelIndex QzibResultModel::indexFromNode(QzibResultNode* node, int column) const
{
    if (!node || node == m_root)
        return QModelIndex();
    return createIndex(node->row(), column, node);
}

QModelIndex QzibResultModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex rejects a row or column outside rowCount and columnCount of the parent.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    QzibResultNode* child = nodeFromIndex(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex QzibResultModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    QzibResultNode* parentNode = nodeFromIndex(index)->parent();
    // Top-level nodes have the root as parent, which views see as the invalid index.
    if (!parentNode || parentNode == m_root)
        return QModelIndex();
    return createIndex(parentNode->row(), 0, parentNode);
}

int QzibResultModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return nodeFromIndex(parent)->childCount();
}

int QzibResultModel::columnCount(const QModelIndex& parent) const
{
    // The top level has 4 columns, matching the header; nested levels use the parent node's own
    // column count.
    return parent.isValid() ? nodeFromIndex(parent)->columnCount() : 4;
}

bool QzibResultModel::hasChildren(const QModelIndex& parent) const
{
    // The root always reports children, even when it has none.
    if (!parent.isValid())
        return true;
    return nodeFromIndex(parent)->hasChildren();
}

QVariant QzibResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    return nodeFromIndex(index)->data(index.column(), role);
}

bool QzibResultModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    return nodeFromIndex(index)->setData(index.column(), value, role);
}

QVariant QzibResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0: return tr("Test Case");
    case 1: return tr("Timestamp");
    case 2: return tr("Message");
    case 3: return tr("StatusCode");
    default: return QVariant();
    }
}

// Header changes are accepted but not stored; headerData always returns the fixed titles.
bool QzibResultModel::setHeaderData(int, Qt::Orientation, const QVariant&, int)
{
    return true;
}

Qt::ItemFlags QzibResultModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QMap<int, QVariant> QzibResultModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles;
    if (!index.isValid())
        return roles;
    // Only the display, decoration and user roles are collected, and a null value is left out.
    for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::UserRole)}) {
        const QVariant value = data(index, role);
        if (!value.isNull())
            roles.insert(role, value);
    }
    return roles;
}

bool QzibResultModel::setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles)
{
    if (!index.isValid() || roles.isEmpty())
        return false;
    bool all = true;
    for (auto it = roles.constBegin(); it != roles.constEnd(); ++it) {
        if (!setData(index, it.value(), it.key()))
            all = false;
    }
    // The change is announced and the model marked modified only when every role was accepted;
    // roles set before a failure stay set.
    if (all) {
        emit dataChanged(index, index);
        setModified(true);
    }
    return all;
}

bool QzibResultModel::insertRows(int row, int count, const QModelIndex& parent)
{
    QzibResultNode* parentNode = nodeFromIndex(parent);
    // row may equal the child count, which puts the new rows at the end.
    if (count < 1 || row < 0 || row > parentNode->childCount())
        return false;
    bool result = false;
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        // Each blank node goes at the same row, pushing the earlier ones down; a failed insert
        // stops the loop and returns false.
        result = parentNode->insertChild(new QzibResultNode(QString(), QString(), -1), row);
        if (!result)
            break;
    }
    endInsertRows();
    return result;
}

bool QzibResultModel::removeRows(int row, int count, const QModelIndex& parent)
{
    QzibResultNode* parentNode = nodeFromIndex(parent);
    if (count < 1 || row < 0 || row + count > rowCount(parent))
        return false;
    bool result = false;
    // Change announcements still queued may name a node removed here.
    m_generation.fetchAndAddOrdered(1);
    beginRemoveRows(parent, row, row + count - 1);
    // Removed from the last row backwards so the rows still to go keep their numbers; row 2 with
    // count 3 removes 4, 3, then 2.
    for (int i = row + count - 1; i >= row; --i) {
        result = parentNode->removeChild(i);
        if (!result)
            break;
    }
    endRemoveRows();
    return result;
}

// Columns are fixed: both column calls refuse any change.
bool QzibResultModel::insertColumns(int, int, const QModelIndex&)
{
    return false;
}

bool QzibResultModel::removeColumns(int, int, const QModelIndex&)
{
    return false;
}
