// One comma-separated text file: a header line of column names and data
// records whose fields may be quoted and may then hold separators, quotes
// and line breaks. The class knows nothing of the columns' meaning.
#pragma once

#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QTextCodec;

class QzibCsvFile {
public:
    // One record. Fields of a record read from a file keep the lines on
    // which it begins and ends (the header is line 1); added records have -1.
    struct Row {
        QStringList fields;
        int firstLine = -1;
        int lastLine = -1;

        int size() const { return fields.size(); }
        // A copy of the field, or a null string out of range.
        QString field(int i) const { return i >= 0 && i < fields.size() ? fields.at(i) : QString(); }
        // "n" for a one-line record, "first-last" otherwise.
        QString lineRange() const;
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
    int rowCount() const { return m_rows.size(); }
    // Null for an index out of range.
    Row* row(int index) const { return index >= 0 && index < m_rows.size() ? m_rows.at(index) : nullptr; }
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
    QString quoted(const QString& field) const;

    QString m_fileName;
    QFile m_file;
    QString m_separator;
    QTextCodec* m_codec = nullptr;
    QTextCodec* m_streamCodec = nullptr;
    QStringList m_header;
    QList<Row*> m_rows;
};
