/*
 * Keeps trace entries in two deques: addLog appends to the pending one under the mutex from any
 * thread, and the timer slot, on the model's own thread, moves pending entries into the shown one.
 * Before that move it drops the oldest entries so that shown plus new stays within
 * maxTraceEntries. The table reads only the shown entries, with a time stamp, a level name and the
 * text, and colours warnings and errors. save writes the shown entries through a QSaveFile and
 * reports failures back into the log itself.
 */
#include "qziblogmodel.h"

#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>
#include <QtGui/QColor>

#include <algorithm>

namespace {
const char* const kTimeFormat = "yyyy-MM-dd hh:mm:ss.zzz";
}

QzibLogModel::QzibLogModel(int maxEntries, int level, QObject* parent)
    : QAbstractTableModel(parent), maxTraceEntries(maxEntries), traceLevel(level)
{
    // Only these seven levels have names; any other level shows an empty name in the table and in
    // saved files.
    m_levelNames.insert(0, tr("All"));
    m_levelNames.insert(1, tr("Paranoid"));
    m_levelNames.insert(10, tr("Data"));
    m_levelNames.insert(20, tr("Function"));
    m_levelNames.insert(30, tr("Info"));
    m_levelNames.insert(50, tr("Warning"));
    m_levelNames.insert(100, tr("Error"));
    // The timer belongs to the model, so the slot runs on the model's thread; addLog itself never
    // touches m_entries.
    connect(&m_timer, &QTimer::timeout, this, &QzibLogModel::internalAddLog);
    m_timer.start(250);
}

QzibLogModel::~QzibLogModel() = default;

void QzibLogModel::addLog(int level, const QString& text)
{
    // The level check comes before the lock, so a filtered entry costs no mutex; the time stamp is
    // taken at this call, not when the entry is shown.
    if (level < traceLevel.loadAcquire())
        return;
    Entry entry{level, QDateTime::currentDateTime(), text};
    QMutexLocker lock(&m_mutex);
    m_pending.push_back(std::move(entry));
}

void QzibLogModel::internalAddLog()
{
    QMutexLocker lock(&m_mutex);
    const qint64 pendingCount = static_cast<qint64>(m_pending.size());
    if (pendingCount == 0)
        return;
    const qint64 shown = static_cast<qint64>(m_entries.size());
    // A negative maximum clamps to 0, and then every entry, shown or pending, is dropped.
    const qint64 maximum = std::max(0, maxTraceEntries.loadAcquire());
    // Example: 8 shown, 5 pending, maximum 10 gives drop 3, which is not more than shown, so rows
    // 0 to 2 are removed and the 5 are appended, leaving 10.
    if (shown + pendingCount > maximum) {
        qint64 drop = shown + pendingCount - maximum;
        // Example: 2 shown, 15 pending, maximum 10 gives drop 13; the first 11 pending are erased,
        // drop becomes 2 and both shown rows go, leaving 4 to insert.
        if (drop > shown) {
            // The oldest pending entries would be dropped at once: never shown.
            m_pending.erase(m_pending.begin(), m_pending.begin() + (drop - shown));
            drop = shown;
        }
        if (drop > 0) {
            beginRemoveRows(QModelIndex(), 0, static_cast<int>(drop - 1));
            m_entries.erase(m_entries.begin(), m_entries.begin() + drop);
            endRemoveRows();
        }
    }
    // Empty only when the maximum is 0, since every pending entry was then erased above.
    if (m_pending.empty())
        return;
    const int first = static_cast<int>(m_entries.size());
    // All pending entries go in one insert notification at the end of the table, in the order they
    // were added.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(m_pending.size()) - 1);
    for (Entry& entry : m_pending)
        m_entries.push_back(std::move(entry));
    m_pending.clear();
    endInsertRows();
}

void QzibLogModel::clear()
{
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

void QzibLogModel::save(const QString& fileName)
{
    // Written aside and renamed over the target, so that a failed export
    // leaves an earlier file whole.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        addLog(100, tr("QzibLogModel: Could not open %1 to save trace.").arg(fileName));
        return;
    }
    QTextStream out(&file);
    for (const Entry& entry : m_entries) {
        out << entry.timeStamp.toString(QLatin1String(kTimeFormat)) << ' '
            << QStringLiteral("%1").arg(levelName(entry.level), 8) << " - " << entry.text << '\n';
    }
    out.flush();
    // A failed write or rename gives the same error entry as a failed open, and the target file is
    // left as it was.
    if (!file.commit())
        addLog(100, tr("QzibLogModel: Could not open %1 to save trace.").arg(fileName));
}

int QzibLogModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    if (parent.isValid() || parent.column() > 0)
        return 0;
    return static_cast<int>(m_entries.size());
}

int QzibLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant QzibLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(m_entries.size()))
        return QVariant();
    const Entry& entry = m_entries[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case TimeStampColumn: return entry.timeStamp.toString(QLatin1String(kTimeFormat));
        case LevelColumn: return levelName(entry.level);
        case MessageColumn: return entry.text;
        default: return QVariant();
        }
    case Qt::BackgroundRole:
        // Level 50 gets a yellow background and level 100 a red one with white text; every other
        // level keeps the view's colours.
        if (entry.level == 50)
            return QColor(Qt::yellow);
        if (entry.level == 100)
            return QColor(Qt::red);
        return QVariant();
    case Qt::ForegroundRole: return entry.level == 100 ? QVariant(QColor(Qt::white)) : QVariant();
    default: return QVariant();
    }
}

QVariant QzibLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case TimeStampColumn: return tr("Timestamp");
    case LevelColumn: return tr("Level");
    case MessageColumn: return tr("Message");
    default: return QVariant();
    }
}

Qt::ItemFlags QzibLogModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}
