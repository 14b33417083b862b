// One comma-separated text file: a header line of column names and data
// records whose fields may be quoted and may then hold separators, quotes
// and line breaks. The class knows nothing of the columns' meaning.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <deque>
#include <memory>
#include <vector>

class QTextCodec;

class QzibCsvFile {
public:
    // One record. Records read from a file keep the lines on which they
    // begin and end (the header is line 1); added records have -1. A record
    // belongs to its file: its fields are stored there, back to back, so that
    // a file of many records costs a few blocks of memory, not one per field.
    class Row {
    public:
        int firstLine = -1;
        int lastLine = -1;

        int size() const { return m_count; }
        // A copy of the field, or a null string out of range.
        QString field(int i) const;
        // The field's text in the file's storage, empty out of range; valid
        // until the file reads, adds or clears.
        QStringView view(int i) const;
        QStringList fields() const;
        // "n" for a one-line record, "first-last" otherwise.
        QString lineRange() const;

    private:
        friend class QzibCsvFile;
        const QzibCsvFile* m_file = nullptr;
        int m_firstField = 0;
        int m_count = 0;
    };

    explicit QzibCsvFile(const QString& fileName);
    ~QzibCsvFile();

    // Separator "," and codec "UTF-8".
    void setDefaults();
    // False, keeping the previous codec in use, for an unknown name.
    bool setCodec(const QString& name);
    QString fileName() const { return m_fileName; }
    QStringList header() const { return m_header; }
    void setHeader(const QStringList& header) { m_header = header; }
    int rowCount() const { return int(m_rows.size()); }
    // Null for an index out of range. Valid until the file reads, adds or clears.
    const Row* row(int index) const { return index >= 0 && index < rowCount() ? &m_rows[size_t(index)] : nullptr; }
    void addRow(const QStringList& fields);

    // Appends the file's header and records to what the object holds. False
    // when the file cannot be opened (nothing changed) or when a closing
    // quote is followed by other text and no separator; the records up to the
    // failing line stay, the failing record's last line names that line. A
    // file that ends inside a quoted field drops that field and succeeds.
    bool read();
    // Writes the header and the records, replacing the file only when the
    // whole text was written. False, leaving any old file as it was, for an
    // empty header or a failed write.
    bool write();
    void clear();

private:
    Q_DISABLE_COPY(QzibCsvFile)
    // A field's text, in one of m_blocks.
    struct Span {
        const QChar* data;
        int length;
    };
    QString quoted(QStringView field) const;
    Row& newRow();
    void appendField(Row& row, QStringView text);

    QString m_fileName;
    QFile m_file;
    QString m_separator;
    QTextCodec* m_codec = nullptr;
    QTextCodec* m_streamCodec = nullptr;
    QStringList m_header;
    // The texts of all fields, in blocks that never move; a field longer
    // than a block gets a block of its own.
    std::vector<std::unique_ptr<QChar[]>> m_blocks;
    QChar* m_free = nullptr; // the unused end of the last block
    int m_room = 0;
    std::deque<Span> m_fields;
    std::deque<Row> m_rows;
};
