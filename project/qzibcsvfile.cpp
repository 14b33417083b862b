/*
 * Reads and writes delimited text files, copying every field into large shared character blocks
 * while each row keeps only its first index into one span list and its field count. read takes a
 * header line, then rows, joining a quoted field across line breaks and recording each row's first
 * and last source line; write quotes fields where needed and commits through a save file. Views
 * taken from a row point into the blocks and stay valid until clear or the destructor frees them.
 * The codec chosen in setDefaults is applied to both reading and writing streams.
 */
#include "qzibcsvfile.h"

#include <QtCore/QSaveFile>
#include <QtCore/QTextCodec>
#include <QtCore/QTextStream>

#include <algorithm>

QString QzibCsvFile::Row::lineRange() const
{
    if (firstLine == lastLine)
        return QString::number(firstLine);
    return QStringLiteral("%1-%2").arg(firstLine).arg(lastLine);
}

QStringView QzibCsvFile::Row::view(int i) const
{
    // A row's fields are consecutive entries of m_fields from m_firstField, so an index outside
    // the row gives a null view instead of reaching the next row's fields.
    if (i < 0 || i >= m_count)
        return QStringView();
    const Span& span = m_file->m_fields[size_t(m_firstField + i)];
    return QStringView(span.data, span.length);
}

QString QzibCsvFile::Row::field(int i) const
{
    if (i < 0 || i >= m_count)
        return QString();
    return view(i).toString();
}

QStringList QzibCsvFile::Row::fields() const
{
    QStringList list;
    list.reserve(m_count);
    for (int i = 0; i < m_count; ++i)
        list.append(field(i));
    return list;
}

QzibCsvFile::QzibCsvFile(const QString& fileName) : m_fileName(fileName), m_file(fileName)
{
    setDefaults();
}

QzibCsvFile::~QzibCsvFile()
{
    // Frees the character blocks, so every view or span taken from this file's rows is dangling
    // afterwards.
    clear();
}

void QzibCsvFile::setDefaults()
{
    m_separator = QStringLiteral(",");
    m_codec = nullptr;
    setCodec(QStringLiteral("UTF-8"));
}

bool QzibCsvFile::setCodec(const QString& name)
{
    m_codec = QTextCodec::codecForName(name.toLatin1());
    // An unknown name leaves m_codec null but keeps the previous m_streamCodec, so the streams
    // still use the old codec.
    if (!m_codec)
        return false;
    m_streamCodec = m_codec;
    return true;
}

QzibCsvFile::Row& QzibCsvFile::newRow()
{
    m_rows.emplace_back();
    Row& row = m_rows.back();
    row.m_file = this;
    // A row's fields must be appended before the next row is started, since each row owns one
    // contiguous run of spans.
    row.m_firstField = int(m_fields.size());
    return row;
}

void QzibCsvFile::appendField(Row& row, QStringView text)
{
    // Blocks small enough for the heap to hand out without a mapping of
    // their own each time.
    const int kBlock = 16384;
    const int length = int(text.size());
    // A field that does not fit the current block's room gets a new block of 16384 characters, or
    // of its own length if larger, and the old block's unused tail is left unused. Blocks never
    // move, so earlier spans keep pointing at their text.
    if (length > m_room) {
        const int size = std::max(kBlock, length);
        m_blocks.emplace_back(new QChar[size_t(size)]);
        m_free = m_blocks.back().get();
        m_room = size;
    }
    std::copy(text.begin(), text.end(), m_free);
    m_fields.push_back({m_free, length});
    m_free += length;
    m_room -= length;
    ++row.m_count;
}

void QzibCsvFile::addRow(const QStringList& fields)
{
    Row& row = newRow();
    for (const QString& field : fields)
        appendField(row, field);
}

void QzibCsvFile::clear()
{
    if (m_file.isOpen())
        m_file.close();
    m_header.clear();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_fields.clear();
    m_fields.shrink_to_fit();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_free = nullptr;
    m_room = 0;
}

QString QzibCsvFile::quoted(QStringView field) const
{
    // Empty fields are quoted too, so they are written as "" and inner quotes are doubled: a"b
    // becomes "a""b".
    const bool quote = field.isEmpty() || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\t')) ||
                       field.contains(QLatin1Char(' ')) || field.contains(QStringView(m_separator)) ||
                       field.contains(QLatin1Char('"'));
    if (!quote)
        return field.toString();
    QString f = field.toString();
    f.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + f + QLatin1Char('"');
}

bool QzibCsvFile::write()
{
    // The header is tested before the file is touched.
    if (m_header.isEmpty())
        return false;
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QTextStream stream(&file);
    if (m_streamCodec)
        stream.setCodec(m_streamCodec);
    // Rows are separated by a newline written before each row, so the file has no newline after
    // the last row.
    stream << m_header.join(m_separator);
    for (const Row& r : m_rows) {
        stream << '\n';
        for (int i = 0; i < r.size(); ++i) {
            if (i)
                stream << m_separator;
            stream << quoted(r.view(i));
        }
    }
    stream.flush();
    if (stream.status() != QTextStream::Ok) {
        // Discarding the save file leaves the existing target file as it was.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {

// Decodes the text of a quoted field from `from` up to its closing quote or
// the end of the line. Returns the index of the closing quote, or -1.
int scanQuoted(QStringView line, int from, QString* out)
{
    const int n = int(line.size());
    int i = from;
    while (i < n) {
        const int quote = int(line.indexOf(QLatin1Char('"'), i));
        if (quote < 0)
            break;
        out->append(line.data() + i, quote - i);
        // A doubled quote stands for one quote character and does not close the field: scanning
        // a""b" from 0 appends a"b and returns 4.
        if (quote + 1 < n && line.at(quote + 1) == QLatin1Char('"')) {
            out->append(QLatin1Char('"'));
            i = quote + 2;
            continue;
        }
        return quote;
    }
    out->append(line.data() + i, n - i);
    return -1;
}

QString withoutTrailingSpace(QString s)
{
    int end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    s.truncate(end);
    return s;
}

} // namespace

bool QzibCsvFile::read()
{
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&m_file);
    if (m_streamCodec)
        stream.setCodec(m_streamCodec);

    const QStringList headerParts = stream.readLine().split(m_separator);
    for (QString part : headerParts)
        m_header.append(part.remove(QLatin1Char('"')));

    const int sepLen = m_separator.size();
    const QStringView separator(m_separator);
    // The separator's first character, to test a position without a string
    // comparison at every character.
    const QChar sepFirst = sepLen > 0 ? m_separator.at(0) : QChar();
    const size_t firstNewRow = m_rows.size();
    int counter = 1;
    bool failed = false;
    bool inQuotes = false; // a quoted field goes on on the next line
    QString pending;       // the text of that field so far
    QString text;          // the present line, its buffer kept from line to line
    while (!stream.atEnd() && !failed) {
        if (!inQuotes)
            newRow().firstLine = counter + 1;
        Row& current = m_rows.back();
        stream.readLineInto(&text);
        const QStringView line(text);
        ++counter;
        const int n = int(line.size());
        int i = 0;
        int fieldStart = 0;
        bool endedWithClosingQuote = false;
        bool lineEndsInQuotes = false;

        // Closes a quoted field whose closing quote stands at `close`;
        // false when the line goes on with text but no separator.
        auto closeQuoted = [&](int close) {
            appendField(current, pending);
            pending.clear();
            inQuotes = false;
            if (close == n - 1) {
                endedWithClosingQuote = true;
                i = n;
                return true;
            }
            const int sep = int(line.indexOf(separator, close + 1));
            if (sep < 0)
                return false;
            fieldStart = sep + sepLen;
            i = fieldStart;
            return true;
        };

        if (inQuotes) {
            QString part;
            const int close = scanQuoted(line, 0, &part);
            // The line break inside the quoted field is kept as a single '\n'.
            pending += QLatin1Char('\n') + part;
            if (close < 0)
                lineEndsInQuotes = true;
            else if (!closeQuoted(close))
                failed = true;
        }
        while (!failed && !lineEndsInQuotes && i < n) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('"')) {
                QString part;
                const int close = scanQuoted(line, i + 1, &part);
                if (close < 0) {
                    // Trailing whitespace before the line break is dropped from a quoted field's
                    // first line only.
                    pending = withoutTrailingSpace(part);
                    inQuotes = true;
                    lineEndsInQuotes = true;
                } else {
                    pending = part;
                    if (!closeQuoted(close))
                        failed = true;
                }
                continue;
            }
            // Comparing only the first character before the full separator keeps most positions to
            // one character test.
            if (sepLen > 0 && c == sepFirst && line.mid(i, sepLen) == separator) {
                appendField(current, line.mid(fieldStart, i - fieldStart));
                fieldStart = i + sepLen;
                i = fieldStart;
                continue;
            }
            ++i;
        }
        if (lineEndsInQuotes)
            continue;
        // A trailing separator yields a final empty field ("a," gives two fields), while an empty
        // line gives a row with no fields.
        if (!failed && !endedWithClosingQuote && n > 0)
            appendField(current, line.mid(fieldStart));
        current.lastLine = counter;
    }
    // The last row's lastLine is otherwise never set when the stream ends inside a quoted field.
    if (inQuotes && m_rows.size() > firstNewRow) // the file ended inside a quoted field
        m_rows.back().lastLine = counter;
    m_file.close();
    return !failed;
}
