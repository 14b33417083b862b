// Stand-in for the client trace until the forwarding server brings its
// records: rows of request and response texts, each pointing at its partner
// row, with the highlight flag that the trace view's selection sets on a row
// and its partner. It keeps "trace.dat" in its format (magic number, version
// 9, a count of records) and holds at most `capacity` rows.
#pragma once

#include <QtCore/QAbstractTableModel>
#include <QtCore/QList>
#include <QtCore/QSet>

#include "qzibprojectenvironment.h"

class QzibStandInClientTraceModel : public QAbstractTableModel, public QzibClientTraceModelInterface {
    Q_OBJECT
public:
    QzibStandInClientTraceModel(int capacity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return m_modified; }
    void setModified(bool modified) override { m_modified = modified; }
    void clear() override;
    bool load(QDataStream& stream, int version) override;
    void save(QDataStream& stream) override;

    // Appends a request row and its response row, partners of each other.
    void appendCall(const QString& request, const QString& response);
    // Sets the flag of the row and of its partner and signals both; a row
    // outside the model is ignored.
    void setHighlighted(int row, bool highlighted);
    bool isHighlighted(int row) const { return m_rows.value(row).highlighted; }
    int partnerRow(int row) const { return m_rows.value(row).partner; }

public slots:
    void setFilter(const QSet<int>& requestTypes) { m_filter = requestTypes; }

private:
    struct Row {
        QString text;
        int partner = -1;
        bool highlighted = false;
        int number = 0;  // the record's sequence number, shown in column 0
    };
    int m_capacity;
    int m_nextNumber = 1;
    QList<Row> m_rows;
    QSet<int> m_filter;
    bool m_modified = false;
};
