/*
 * Holds a table of request and response rows in two columns, sequence number and text, where each
 * row stores its partner's row index. appendCall adds a request and response pair, removing the
 * oldest pair first when the capacity would be exceeded. setHighlighted marks a row and its
 * partner. save writes the magic number, the version and the count, then each row's text and
 * partner. load reads the same layout and replaces the rows only once every record has been read.
 */
#include "qzibstandinclienttracemodel.h"

#include <QtCore/QDataStream>
#include <QtGui/QBrush>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

namespace {
const quint32 kMagic = 0x328D47BCu;
const qint32 kVersion = 9;
} // namespace

QzibStandInClientTraceModel::QzibStandInClientTraceModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(capacity)
{
}

int QzibStandInClientTraceModel::rowCount(const QModelIndex& parent) const
{
    // Flat table: no index has children.
    return parent.isValid() ? 0 : m_rows.size();
}

int QzibStandInClientTraceModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant QzibStandInClientTraceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QVariant(row.number) : QVariant(row.text);
    if (role == Qt::BackgroundRole && row.highlighted)
        return QBrush(QColor(255, 255, 180));
    return QVariant();
}

void QzibStandInClientTraceModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
    m_modified = true;
}

bool QzibStandInClientTraceModel::load(QDataStream& stream, int)
{
    quint32 magic = 0;
    qint32 version = 0;
    qint32 count = 0;
    stream >> magic >> version >> count;
    // A short stream, a wrong magic number or a negative count is rejected before the model is
    // touched.
    if (stream.status() != QDataStream::Ok || magic != kMagic || count < 0)
        return false;
    QList<Row> rows;
    for (qint32 i = 0; i < count; ++i) {
        Row row;
        qint32 partner = -1;
        stream >> row.text >> partner;
        // The partner must be -1 or a row of the same stream; with count 4, a partner of 4 fails
        // the whole load.
        if (stream.status() != QDataStream::Ok || partner < -1 || partner >= count)
            return false;
        row.partner = partner;
        // Sequence numbers are not stored: loaded rows are numbered 1 to count, and later calls
        // continue from count + 1. Highlight flags start cleared.
        row.number = i + 1;
        rows.append(row);
    }
    beginResetModel();
    m_rows = rows;
    m_nextNumber = count + 1;
    // Loading leaves the modified flag as it was.
    endResetModel();
    return true;
}

void QzibStandInClientTraceModel::save(QDataStream& stream)
{
    stream << kMagic << kVersion << qint32(m_rows.size());
    for (const Row& row : m_rows)
        stream << row.text << qint32(row.partner);
}

void QzibStandInClientTraceModel::appendCall(const QString& request, const QString& response)
{
    // The oldest call makes room; partner rows shift with it.
    if (m_capacity >= 2 && m_rows.size() + 2 > m_capacity) {
        beginRemoveRows(QModelIndex(), 0, 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + 2);
        for (Row& r : m_rows)
            r.partner -= 2;
        endRemoveRows();
    }
    const int first = m_rows.size();
    beginInsertRows(QModelIndex(), first, first + 1);
    // With first = 4, the request at row 4 gets partner 5 and the response at row 5 gets partner
    // 4.
    m_rows.append(Row{request, first + 1, false, m_nextNumber++});
    m_rows.append(Row{response, first, false, m_nextNumber++});
    endInsertRows();
    m_modified = true;
}

void QzibStandInClientTraceModel::setHighlighted(int row, bool highlighted)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].highlighted = highlighted;
    emit dataChanged(index(row, 0), index(row, 1));
    const int partner = m_rows.at(row).partner;
    // A partner of -1 or beyond the rows is skipped, and only the row itself changes.
    if (partner >= 0 && partner < m_rows.size()) {
        m_rows[partner].highlighted = highlighted;
        emit dataChanged(index(partner, 0), index(partner, 1));
    }
}
