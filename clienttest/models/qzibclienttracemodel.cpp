/*
 * Collects trace rows from any thread and shows them in a two-column flat Qt model on the thread
 * that built it. addRequest and addResponse stamp a record, take a counted reference on it and
 * queue it under m_queueMutex. Every TransferIntervalMs the timer's internalAddData moves the
 * queue into m_all, first dropping the oldest rows to stay within capacity. It numbers the rows
 * that pass the service filter and appends pointers to them to m_shown. applyFilter renumbers
 * everything from zero, and shownPosition turns a row's serial back into its current position.
 */
#include "qzibclienttracemodel.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include "kxclienttraceservices.h"

// ---- record and row ----

QzibClientTraceRecord::QzibClientTraceRecord(int id) : serviceId(id) {}

// Runs from release when the last reference goes, so both wrappers die with the last row or
// holder.
QzibClientTraceRecord::~QzibClientTraceRecord()
{
    delete request.object;
    delete response.object;
}

// The row holds its own reference, independent of the pending entry that brought the record in.
QzibClientTraceRow::QzibClientTraceRow(QzibClientTraceRecord* r, int k) : record(r), kind(k)
{
    record->acquire();
}

QzibClientTraceRow::~QzibClientTraceRow()
{
    // A dropped row is nobody's partner any more.
    if (record->requestRowItem == this)
        record->requestRowItem = nullptr;
    if (record->responseRowItem == this)
        record->responseRowItem = nullptr;
    // Released last: this may delete the record, after which none of its fields may be touched.
    record->release();
}

// ---- the model ----

QzibClientTraceModel::QzibClientTraceModel(int capacity, QObject* parent)
    : QAbstractItemModel(parent), m_capacity(capacity), m_timer(new QTimer)
{
    connect(m_timer.get(), &QTimer::timeout, this, &QzibClientTraceModel::internalAddData);
    // The timer has no parent and fires on the constructing thread, which therefore does every
    // transfer.
    m_timer->start(TransferIntervalMs);
    for (int i = 0; i < kxClientTraceServiceCount(); ++i) {
        const KxClientTraceService& service = kxClientTraceServices()[i];
        // Keyed by the type id as quint32, matching the cast in serviceName.
        m_serviceNames.insert(static_cast<quint32>(service.requestTypeId), QLatin1String(service.name));
    }
    // Runs applyFilter on the still empty row list, an empty model reset.
    setFilter(kxDefaultClientTraceFilter());
    // Without a QGuiApplication, for instance under a plain QCoreApplication, a default palette
    // supplies the highlight colours.
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette()
                                                                                          : QPalette();
    m_highlightBackground = palette.color(QPalette::Highlight);
    m_highlightText = palette.color(QPalette::HighlightedText);
    m_hookedBackground = QColor(Qt::magenta).lighter(150);
    m_hookedText = QColor(Qt::black);
}

QzibClientTraceModel::~QzibClientTraceModel()
{
    // Stopped first so no transfer runs while rows are destroyed; m_shown goes before m_all
    // because it points into it.
    m_timer->stop();
    m_shown.clear();
    m_all.clear();
    // Each queued entry still owns one reference, released here under the queue lock.
    QMutexLocker lock(&m_queueMutex);
    for (const Pending& pending : qAsConst(m_pending))
        pending.record->release();
}

void QzibClientTraceModel::queue(QzibClientTraceRecord* record, int kind)
{
    // This reference belongs to the pending entry and is released when the entry is trimmed,
    // transferred or left at destruction.
    record->acquire();
    QMutexLocker lock(&m_queueMutex);
    m_pending.append({record, kind});
}

void QzibClientTraceModel::addRequest(QzibClientTraceRecord* record)
{
    // Nobody else reads the message before its row is queued.
    record->request.stamp();
    // Kind 0 marks a request row, kind 1 a response row.
    queue(record, 0);
}

void QzibClientTraceModel::addResponse(QzibClientTraceRecord* record)
{
    record->response.stamp();
    queue(record, 1);
}

QzibClientTraceRow* QzibClientTraceModel::appendRow(QzibClientTraceRecord* record, int kind)
{
    // emplace_back on a deque keeps pointers to earlier rows valid, which m_shown and the record's
    // row pointers rely on.
    m_all.emplace_back(record, kind);
    QzibClientTraceRow* row = &m_all.back();
    if (kind == 0) {
        record->requestRowItem = row;
    } else {
        record->responseRowItem = row;
        record->responseTransferred = true;
    }
    return row;
}

void QzibClientTraceModel::clear()
{
    // Destroying the rows releases their records; m_shownDropped returns to 0 because nothing is
    // shown.
    beginResetModel();
    m_shown.clear();
    m_all.clear();
    m_shownDropped = 0;
    m_modified = true;
    endResetModel();
}

void QzibClientTraceModel::dropOldest(std::size_t count)
{
    // The shown rows among the oldest `count` rows are the first shown ones
    // (the shown rows are in the order of all rows).
    int removed = 0;
    // Example: the three oldest rows are A (shown), B (hidden) and C (shown); A and C match
    // m_shown[0] and m_shown[1], so removed is 2.
    for (std::size_t i = 0; i < count && removed < m_shown.size(); ++i) {
        if (m_shown.at(removed) == &m_all[i])
            ++removed;
    }
    // Qt needs the removal announced before the list shrinks, and only when shown rows actually
    // leave.
    if (removed > 0)
        beginRemoveRows(QModelIndex(), 0, removed - 1);
    m_shown.erase(m_shown.begin(), m_shown.begin() + removed);
    for (std::size_t i = 0; i < count; ++i) {
        // The oldest records were made long ago and sit apart from the
        // rows: fetch them a little ahead, so that a full trace does not
        // wait on memory for every row it drops.
        if (m_all.size() > 8)
            __builtin_prefetch(m_all[8].record);
        QzibClientTraceRow& row = m_all.front();
        if (row.kind == 0 && row.shownSerial >= 0)
            row.record->responseOffset = 0;
        m_all.pop_front();
    }
    if (removed > 0) {
        // Remaining rows keep their serials; position = serial − m_shownDropped stays correct
        // after the top rows go.
        m_shownDropped += removed;
        endRemoveRows();
    }
}

void QzibClientTraceModel::internalAddData()
{
    // Locks are always taken filter first, then queue; setFilter and queue each take only one, so
    // no cycle can form.
    QMutexLocker filterLock(&m_filterMutex);
    QMutexLocker queueLock(&m_queueMutex);
    if (m_pending.isEmpty())
        return;
    // A negative capacity counts as zero: every pending row is released and every old row dropped.
    const std::size_t capacity = static_cast<std::size_t>(qMax(0, m_capacity));
    int firstPending = 0;
    // Example: capacity 100 with 130 pending: the 30 oldest pending entries are released and
    // firstPending is 30.
    if (std::size_t(m_pending.size()) > capacity) {
        // The pending rows alone are more than the capacity: the newest stay.
        firstPending = m_pending.size() - int(capacity);
        for (int i = 0; i < firstPending; ++i)
            m_pending.at(i).record->release();
    }
    const std::size_t incoming = std::size_t(m_pending.size() - firstPending);
    // Example: 80 rows held, 40 incoming, capacity 100: 20 of the oldest rows are dropped.
    if (m_all.size() + incoming > capacity)
        dropOldest(qMin(m_all.size(), m_all.size() + incoming - capacity));
    // Taken after the drop, so new shown rows start right after the surviving ones.
    const int first = m_shown.size();
    int p = first;
    for (int i = firstPending; i < m_pending.size(); ++i) {
        QzibClientTraceRecord* record = m_pending.at(i).record;
        QzibClientTraceRow* row = appendRow(record, m_pending.at(i).kind);
        record->release(); // the row holds its own reference
        // The filter goes by the record's service id, so a request and its response are shown or
        // hidden together.
        if (m_filter.contains(record->serviceId)) {
            if (row->kind == 0)
                record->requestRow = p;
            else if (record->requestRow != -1)
                record->responseOffset = p - record->requestRow;
            // Example: p 5 with 3 shown rows dropped gives serial 8; after 2 more drops
            // shownPosition maps it back to 3.
            row->shownSerial = m_shownDropped + p;
            ++p;
        }
    }
    m_pending.clear();
    if (p > first) {
        beginInsertRows(QModelIndex(), first, p - 1);
        // The last `incoming` rows are exactly the ones just appended; those not passing the
        // filter kept shownSerial −1.
        for (auto it = m_all.end() - std::ptrdiff_t(incoming); it != m_all.end(); ++it) {
            if (it->shownSerial >= 0)
                m_shown.append(&*it);
        }
        endInsertRows();
    }
    // Marked modified even when no appended row passed the filter.
    m_modified = true;
}

void QzibClientTraceModel::setFilter(const QSet<int>& filter)
{
    QMutexLocker lock(&m_filterMutex);
    m_filter = filter;
    applyFilter();
}

void QzibClientTraceModel::clearFilter()
{
    QMutexLocker lock(&m_filterMutex);
    m_filter.clear();
    applyFilter();
}

void QzibClientTraceModel::applyFilter()
{
    // A full reset: every row is renumbered from 0, so the count of dropped shown rows restarts.
    beginResetModel();
    m_shown.clear();
    m_shownDropped = 0;
    if (m_progress)
        m_progress->begin();
    int p = 0;
    int visited = 0;
    int shownPercent = 0;
    for (QzibClientTraceRow& item : m_all) {
        QzibClientTraceRow* row = &item;
        ++visited;
        // Example: 200 rows, third row visited: 3*100/200 = 1, reported once when it changes.
        const int percent = static_cast<int>(qint64(visited) * 100 / m_all.size());
        if (m_progress && percent != shownPercent) {
            shownPercent = percent;
            m_progress->setValue(percent);
        }
        row->highlighted = false;
        row->shownSerial = -1;
        QzibClientTraceRecord* record = row->record;
        // A hidden row keeps shownSerial −1 and no highlight.
        if (!m_filter.contains(record->serviceId))
            continue;
        if (row->kind == 0)
            record->requestRow = p;
        else if (record->requestRow != -1)
            record->responseOffset = p - record->requestRow;
        row->shownSerial = p;
        m_shown.append(row);
        ++p;
    }
    if (m_progress)
        m_progress->end();
    endResetModel();
}

int QzibClientTraceModel::shownPosition(const QzibClientTraceRow* row) const
{
    if (!row || row->shownSerial < 0)
        return -1;
    const qint64 position = row->shownSerial - m_shownDropped;
    // The pointer comparison turns a stale or mismatched serial into −1 instead of a wrong row.
    if (position < 0 || position >= m_shown.size() || m_shown.at(static_cast<int>(position)) != row)
        return -1;
    return static_cast<int>(position);
}

int QzibClientTraceModel::partnerRow(int row) const
{
    const QzibClientTraceRow* item = shownRow(row);
    if (!item)
        return -1;
    // The record's row pointers become null when a row is destroyed, so a dropped partner gives
    // −1.
    return shownPosition(item->kind == 0 ? item->record->responseRowItem : item->record->requestRowItem);
}

void QzibClientTraceModel::setHighlighted(int row, bool on)
{
    QzibClientTraceRow* item = shownRow(row);
    if (!item)
        return;
    item->highlighted = on;
    // The partner by identity: positions shift when rows are dropped from
    // the top, and a partner that was dropped is gone.
    const int partner = partnerRow(row);
    if (partner < 0)
        return;
    m_shown.at(partner)->highlighted = on;
    emit dataChanged(index(partner, 0), index(partner, 1));
}

QModelIndex QzibClientTraceModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= m_shown.size() || column < 0 || column > 1)
        return QModelIndex();
    // The internal pointer is the row, but data reads rows through shownRow by position.
    return createIndex(row, column, m_shown.at(row));
}

QModelIndex QzibClientTraceModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzibClientTraceModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_shown.size();
}

int QzibClientTraceModel::columnCount(const QModelIndex&) const
{
    return 2;
}

Qt::ItemFlags QzibClientTraceModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant QzibClientTraceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Timestamp");
    if (section == 1)
        return tr("Service");
    return QVariant();
}

QVariant QzibClientTraceModel::data(const QModelIndex& index, int role) const
{
    const QzibClientTraceRow* row = shownRow(index.row());
    if (!row || index.column() < 0 || index.column() > 1)
        return QVariant();
    const QzibClientTraceRecord* record = row->record;
    switch (role) {
    case Qt::DisplayRole: return rowText(row, index.column());
    case Qt::BackgroundRole:
        // The highlight takes precedence over the hooked colours.
        if (row->highlighted)
            return m_highlightBackground;
        if (record->isHooked())
            return m_hookedBackground;
        return QVariant();
    case Qt::ForegroundRole:
        if (row->highlighted)
            return m_highlightText;
        if (record->isHooked())
            return m_hookedText;
        return QVariant();
    default: return QVariant();
    }
}

QString QzibClientTraceModel::rowText(const QzibClientTraceRow* row, int column) const
{
    const QzibClientTraceRecord* record = row->record;
    if (column == 0) {
        const QDateTime time = row->kind == 0 ? record->request.time() : record->response.time();
        return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    }
    // A service id without a name leaves only the arrow.
    return QLatin1String(row->kind == 0 ? "---> " : "<--- ") + serviceName(record->serviceId);
}

QMap<int, QVariant> QzibClientTraceModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles;
    // Only these three roles are reported; any other role reads as absent.
    for (int role : {int(Qt::DisplayRole), int(Qt::BackgroundRole), int(Qt::ForegroundRole)})
        roles.insert(role, data(index, role));
    return roles;
}
