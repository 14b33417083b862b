// The trace log: entries "<source>: <message>" with a level and a time stamp,
// added from any thread into a pending list and moved into the table on the
// GUI thread every 250 ms, filtered by traceLevel and capped at
// maxTraceEntries (the oldest go first).
#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtCore/QAtomicInteger>
#include <QtCore/QDateTime>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QTimer>

#include <deque>

class QzibLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Entry {
        int level;
        QDateTime timeStamp;
        QString text;
    };
    enum Column { TimeStampColumn = 0, LevelColumn = 1, MessageColumn = 2 };

    QzibLogModel(int maxEntries, int traceLevel, QObject* parent = nullptr);
    ~QzibLogModel() override;

    // Any thread. Entries below traceLevel are dropped at once.
    void addLog(int level, const QString& text);
    // Deletes the shown entries (pending ones show at the next move).
    void clear();
    // Writes the shown entries as "<time stamp> <level, 8 wide> - <text>"
    // lines; a file that cannot be opened gives an error entry instead.
    void save(const QString& fileName);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The name of a level, empty for a level not in the table.
    QString levelName(int level) const { return m_levelNames.value(level); }

    // Read and written by the trace-settings dialog on the GUI thread;
    // traceLevel is read by addLog on any thread. A maximum below 0 counts
    // as 0.
    QAtomicInteger<int> maxTraceEntries;
    QAtomicInteger<int> traceLevel;

private slots:
    // Moves the pending entries into the table (GUI thread, every 250 ms).
    void internalAddLog();

private:
    QMutex m_mutex;
    // A deque, so that dropping the oldest entries never moves the rest.
    std::deque<Entry> m_entries;
    std::deque<Entry> m_pending;
    QTimer m_timer;
    QMap<int, QString> m_levelNames;
};
