// The client trace: one row per forwarded request and one per response,
// newest at the bottom. The forwarding server's handlers hand each call's
// record to the model twice (request, response) on the stack's threads; the
// rows wait in a queue and move into the view every 250 ms on the GUI
// thread. The model keeps at most `capacity` rows, the oldest go first; a
// service filter chooses the rows shown.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtCore/QAtomicInteger>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <QtGui/QColor>

#include <deque>
#include <memory>

#include "qzibprojectenvironment.h"

class QTimer;
struct QzibClientTraceRow;

// One recorded message: when, and its script wrapper (owned by the record).
struct QzibClientTraceMessage {
    // When it passed, as the view and "trace.dat" show it: local time.
    QDateTime time() const
    {
        return stampedAt < 0 ? timestamp : QDateTime::fromMSecsSinceEpoch(stampedAt, Qt::LocalTime);
    }
    // Stamps it now. The forwarding road keeps only the clock's reading: a
    // local time looks up the time zone, a system call for every message.
    void stamp() { stampedAt = QDateTime::currentMSecsSinceEpoch(); }

    // Milliseconds since 1970 UTC when stamped, -1 when not.
    qint64 stampedAt = -1;
    // The time as loaded from a file, when not stamped.
    QDateTime timestamp;
    QObject* object = nullptr;
};

// One forwarded call, shared by its request row and its response row and,
// while the call is in flight, by the forwarding server: every holder takes
// a counted reference, the last release destroys it with its wrappers.
struct QzibClientTraceRecord {
    explicit QzibClientTraceRecord(int serviceId);
    ~QzibClientTraceRecord();
    QzibClientTraceRecord(const QzibClientTraceRecord&) = delete;
    QzibClientTraceRecord& operator=(const QzibClientTraceRecord&) = delete;

    void acquire() { ref.ref(); }
    // Destroys the record when this was the last reference.
    void release()
    {
        if (!ref.deref())
            delete this;
    }
    // Written by the forwarding server before addResponse; read by the
    // views on the GUI thread at any time.
    bool isHooked() const { return hooked.loadAcquire() != 0; }
    void setHooked(bool on) { hooked.storeRelease(on ? 1 : 0); }

    // Positions as the last transfer or filter pass numbered them; what
    // "trace.dat" keeps. -1: not numbered.
    int requestRow = -1;
    int responseOffset = -1;
    int serviceId;
    QzibClientTraceMessage request;
    QzibClientTraceMessage response;
    QAtomicInteger<int> hooked{0};
    quint32 secureChannelId = 0;
    QAtomicInt ref{0};

    // GUI thread only: the record's rows now in the model (null once
    // dropped), by which partners find each other, and whether the response
    // row was transferred: only then is `response` the GUI's to read.
    QzibClientTraceRow* requestRowItem = nullptr;
    QzibClientTraceRow* responseRowItem = nullptr;
    bool responseTransferred = false;
};

// One row: a counted reference to its record, request (0) or response (1).
struct QzibClientTraceRow {
    QzibClientTraceRow(QzibClientTraceRecord* record, int kind);
    ~QzibClientTraceRow();
    QzibClientTraceRow(const QzibClientTraceRow&) = delete;
    QzibClientTraceRow& operator=(const QzibClientTraceRow&) = delete;

    QzibClientTraceRecord* record;
    int kind;
    bool highlighted = false;
    // Position among the shown rows counted since the last numbering pass
    // (rows dropped from the top since then included); -1 when not shown.
    qint64 shownSerial = -1;
};

// What a filter pass shows while it runs, supplied by whoever has widgets
// (the window: a progress dialog and the wait cursor); the model has none.
class QzibClientTraceProgress {
public:
    virtual ~QzibClientTraceProgress() = default;
    virtual void begin() = 0;
    // The share of rows visited, 1 to 100, each value once.
    virtual void setValue(int percent) = 0;
    // Before the views reload the rows.
    virtual void end() = 0;
};

class QzibClientTraceModel : public QAbstractItemModel, public QzibClientTraceModelInterface {
    Q_OBJECT
public:
    enum { TransferIntervalMs = 250 };

    QzibClientTraceModel(int capacity, QObject* parent = nullptr);
    ~QzibClientTraceModel() override;

    // Any thread. The record carries the request wrapper, service id and
    // secure channel id; the model stamps the time and queues a row.
    void addRequest(QzibClientTraceRecord* record);
    // Any thread. The record carries the response wrapper (or the fault's
    // response header) and `hooked`, set before this call.
    void addResponse(QzibClientTraceRecord* record);

    // GUI thread. Deletes every transferred row; pending rows stay and come
    // with the next transfer.
    void clear() override;
    // GUI thread. Highlights (or not) the shown row and its partner.
    void setHighlighted(int row, bool on);
    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return m_modified; }
    void setModified(bool modified) override { m_modified = modified; }
    int capacity() const { return m_capacity; }
    // The name of a request type id, empty when it has none.
    QString serviceName(int requestTypeId) const { return m_serviceNames.value(static_cast<quint32>(requestTypeId)); }
    // The shown row at that position, or null.
    QzibClientTraceRow* shownRow(int row) const { return row >= 0 && row < m_shown.size() ? m_shown.at(row) : nullptr; }
    // The shown position of a row's partner, -1 when it has none shown.
    int partnerRow(int row) const;
    // GUI thread. Shown during every filter pass from then on (null: nothing).
    void setFilterProgress(std::shared_ptr<QzibClientTraceProgress> progress) { m_progress = std::move(progress); }

    // "trace.dat" on a stream the caller set up (version 12, big-endian).
    // Save writes every transferred row; false only when the stream failed.
    // A message whose wrapper cannot be stored (a value nested past the
    // stack's limit, an object without a data form) is stored without its
    // object, so the file stays loadable, and is named in unsavedObjects().
    // Load replaces the rows and shows them all; on any fault it returns
    // false and leaves the model as it was.
    bool save(QDataStream& stream) override;
    bool load(QDataStream& stream, int passOn) override;
    QStringList unsavedObjects() const override { return m_unsavedObjects; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    void setFilter(const QSet<int>& filter);
    void clearFilter();

private slots:
    void internalAddData();

private:
    // A row not yet transferred: its record, on which it holds a counted
    // reference, and its kind.
    struct Pending {
        QzibClientTraceRecord* record;
        int kind;
    };

    void queue(QzibClientTraceRecord* record, int kind);
    // Appends a row of the record and makes it the record's row of its kind.
    QzibClientTraceRow* appendRow(QzibClientTraceRecord* record, int kind);
    void dropOldest(std::size_t count);
    void applyFilter();
    int shownPosition(const QzibClientTraceRow* row) const;
    // A row's text in the view's column 0 (time) or 1 (direction and service).
    QString rowText(const QzibClientTraceRow* row, int column) const;

    int m_capacity;
    std::unique_ptr<QTimer> m_timer;
    QMutex m_queueMutex;
    QMutex m_filterMutex;
    QColor m_highlightBackground;
    QColor m_highlightText;
    QColor m_hookedBackground;
    QColor m_hookedText;
    bool m_modified = false;
    QList<QzibClientTraceRow*> m_shown;
    // The rows themselves, oldest first, in blocks of consecutive memory: a
    // full trace drops its oldest rows in the order it made them, and
    // pointers to the others stay valid (the shown list, partners, indexes).
    std::deque<QzibClientTraceRow> m_all;
    QVector<Pending> m_pending;
    QSet<int> m_filter;
    QMap<quint32, QString> m_serviceNames;
    // Shown rows dropped from the top since the last numbering pass.
    qint64 m_shownDropped = 0;
    std::shared_ptr<QzibClientTraceProgress> m_progress;
    QStringList m_unsavedObjects;
};
