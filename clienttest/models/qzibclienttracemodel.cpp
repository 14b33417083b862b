#include "qzibclienttracemodel.h"

#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include "kxclienttraceservices.h"

// ---- record and row ----

QzibClientTraceRecord::QzibClientTraceRecord(int id) : serviceId(id) {}

QzibClientTraceRecord::~QzibClientTraceRecord()
{
    delete request.object;
    delete response.object;
}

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
    record->release();
}

// ---- the model ----

QzibClientTraceModel::QzibClientTraceModel(int capacity, QObject* parent)
    : QAbstractItemModel(parent), m_capacity(capacity), m_timer(new QTimer)
{
    connect(m_timer.get(), &QTimer::timeout, this, &QzibClientTraceModel::internalAddData);
    m_timer->start(TransferIntervalMs);
    for (int i = 0; i < kxClientTraceServiceCount(); ++i) {
        const KxClientTraceService& service = kxClientTraceServices()[i];
        m_serviceNames.insert(static_cast<quint32>(service.requestTypeId), QLatin1String(service.name));
    }
    setFilter(kxDefaultClientTraceFilter());
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette()
                                                                                          : QPalette();
    m_highlightBackground = palette.color(QPalette::Highlight);
    m_highlightText = palette.color(QPalette::HighlightedText);
    m_hookedBackground = QColor(Qt::magenta).lighter(150);
    m_hookedText = QColor(Qt::black);
}

QzibClientTraceModel::~QzibClientTraceModel()
{
    m_timer->stop();
    m_shown.clear();
    qDeleteAll(m_all);
    QMutexLocker lock(&m_queueMutex);
    qDeleteAll(m_pending);
}

void QzibClientTraceModel::queue(QzibClientTraceRow* row)
{
    QMutexLocker lock(&m_queueMutex);
    m_pending.append(row);
}

void QzibClientTraceModel::addRequest(QzibClientTraceRecord* record)
{
    // Nobody else reads the message before its row is queued.
    record->request.timestamp = QDateTime::currentDateTime();
    queue(new QzibClientTraceRow(record, 0));
}

void QzibClientTraceModel::addResponse(QzibClientTraceRecord* record)
{
    record->response.timestamp = QDateTime::currentDateTime();
    queue(new QzibClientTraceRow(record, 1));
}

void QzibClientTraceModel::clear()
{
    beginResetModel();
    m_shown.clear();
    qDeleteAll(m_all);
    m_all.clear();
    m_shownDropped = 0;
    m_modified = true;
    endResetModel();
}

void QzibClientTraceModel::internalAddData()
{
    QMutexLocker filterLock(&m_filterMutex);
    QMutexLocker queueLock(&m_queueMutex);
    if (m_pending.isEmpty())
        return;
    const int capacity = qMax(0, m_capacity);
    qint64 excess = qint64(m_all.size()) + m_pending.size() - capacity;
    if (excess > 0) {
        if (excess > m_all.size()) {
            // The pending rows alone are more than the capacity: the newest stay.
            while (m_pending.size() > capacity)
                delete m_pending.takeFirst();
            excess = m_all.size();
        }
        // The shown rows among the oldest `excess` rows are the first shown
        // ones (the shown rows are in the order of all rows).
        int removed = 0;
        for (qint64 i = 0; i < excess && removed < m_shown.size(); ++i) {
            if (m_shown.at(removed) == m_all.at(static_cast<int>(i)))
                ++removed;
        }
        if (removed > 0)
            beginRemoveRows(QModelIndex(), 0, removed - 1);
        for (qint64 i = 0; i < excess; ++i) {
            // The oldest rows and their records were made long ago: fetch
            // them a little ahead, so that a full trace does not wait on
            // memory for every row it drops.
            if (m_all.size() > 16)
                __builtin_prefetch(m_all.at(16));
            if (m_all.size() > 8)
                __builtin_prefetch(m_all.at(8)->record);
            QzibClientTraceRow* row = m_all.takeFirst();
            if (!m_shown.isEmpty() && m_shown.first() == row) {
                m_shown.removeFirst();
                if (row->kind == 0)
                    row->record->responseOffset = 0;
            }
            delete row;
        }
        if (removed > 0) {
            m_shownDropped += removed;
            endRemoveRows();
        }
    }
    const int first = m_shown.size();
    int p = first;
    QList<QzibClientTraceRow*> shownNow;
    for (QzibClientTraceRow* row : qAsConst(m_pending)) {
        QzibClientTraceRecord* record = row->record;
        if (row->kind == 0) {
            record->requestRowItem = row;
        } else {
            record->responseRowItem = row;
            record->responseTransferred = true;
        }
        if (m_filter.contains(record->serviceId)) {
            if (row->kind == 0)
                record->requestRow = p;
            else if (record->requestRow != -1)
                record->responseOffset = p - record->requestRow;
            row->shownSerial = m_shownDropped + p;
            shownNow.append(row);
            ++p;
        }
        m_all.append(row);
    }
    m_pending.clear();
    if (!shownNow.isEmpty()) {
        beginInsertRows(QModelIndex(), first, p - 1);
        m_shown.append(shownNow);
        endInsertRows();
    }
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
    beginResetModel();
    m_shown.clear();
    m_shownDropped = 0;
    if (m_progress)
        m_progress->begin();
    int p = 0;
    int visited = 0;
    int shownPercent = 0;
    for (QzibClientTraceRow* row : qAsConst(m_all)) {
        ++visited;
        const int percent = static_cast<int>(qint64(visited) * 100 / m_all.size());
        if (m_progress && percent != shownPercent) {
            shownPercent = percent;
            m_progress->setValue(percent);
        }
        row->highlighted = false;
        row->shownSerial = -1;
        QzibClientTraceRecord* record = row->record;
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
    if (position < 0 || position >= m_shown.size() || m_shown.at(static_cast<int>(position)) != row)
        return -1;
    return static_cast<int>(position);
}

int QzibClientTraceModel::partnerRow(int row) const
{
    const QzibClientTraceRow* item = shownRow(row);
    if (!item)
        return -1;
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
    case Qt::DisplayRole:
        if (index.column() == 0) {
            const QDateTime& time = row->kind == 0 ? record->request.timestamp : record->response.timestamp;
            return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        }
        return QLatin1String(row->kind == 0 ? "---> " : "<--- ") + serviceName(record->serviceId);
    case Qt::BackgroundRole:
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

QMap<int, QVariant> QzibClientTraceModel::itemData(const QModelIndex& index) const
{
    QMap<int, QVariant> roles;
    for (int role : {int(Qt::DisplayRole), int(Qt::BackgroundRole), int(Qt::ForegroundRole)})
        roles.insert(role, data(index, role));
    return roles;
}
