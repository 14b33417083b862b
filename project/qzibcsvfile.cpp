#include "qzibcsvfile.h"

#include <QtCore/QSaveFile>
#include <QtCore/QTextCodec>
#include <QtCore/QTextStream>

QString QzibCsvFile::Row::lineRange() const
{
    if (firstLine == lastLine)
        return QString::number(firstLine);
    return QStringLiteral("%1-%2").arg(firstLine).arg(lastLine);
}

QzibCsvFile::QzibCsvFile(const QString& fileName) : m_fileName(fileName), m_file(fileName)
{
    setDefaults();
}

QzibCsvFile::~QzibCsvFile()
{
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
    if (!m_codec)
        return false;
    m_streamCodec = m_codec;
    return true;
}

void QzibCsvFile::addRow(const QStringList& fields)
{
    auto* r = new Row;
    r->fields = fields;
    m_rows.append(r);
}

void QzibCsvFile::clear()
{
    if (m_file.isOpen())
        m_file.close();
    m_header.clear();
    qDeleteAll(m_rows);
    m_rows.clear();
}

QString QzibCsvFile::quoted(const QString& field) const
{
    const bool quote = field.isEmpty() || field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\t')) ||
                       field.contains(QLatin1Char(' ')) || field.contains(m_separator) ||
                       field.contains(QLatin1Char('"'));
    if (!quote)
        return field;
    QString f = field;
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
    stream << m_header.join(m_separator);
    for (const Row* r : m_rows) {
        stream << '\n';
        for (int i = 0; i < r->fields.size(); ++i) {
            if (i)
                stream << m_separator;
            stream << quoted(r->fields.at(i));
        }
    }
    stream.flush();
    if (stream.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {

// Decodes the text of a quoted field from `from` up to its closing quote or
// the end of the line. Returns the index of the closing quote, or -1.
int scanQuoted(const QString& line, int from, QString* out)
{
    const int n = line.size();
    int i = from;
    while (i < n) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"')) {
            if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                out->append(QLatin1Char('"'));
                i += 2;
                continue;
            }
            return i;
        }
        out->append(c);
        ++i;
    }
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
    // The separator's first character, to test a position without a string
    // comparison at every character.
    const QChar sepFirst = sepLen > 0 ? m_separator.at(0) : QChar();
    int counter = 1;
    bool failed = false;
    bool inQuotes = false; // a quoted field goes on on the next line
    QString pending;       // the text of that field so far
    Row* current = nullptr;
    while (!stream.atEnd() && !failed) {
        if (!inQuotes) {
            current = new Row;
            current->fields.reserve(m_header.size()); // as many fields as the header, as a rule
            current->firstLine = counter + 1;
            m_rows.append(current);
        }
        const QString line = stream.readLine();
        ++counter;
        const int n = line.size();
        int i = 0;
        int fieldStart = 0;
        bool endedWithClosingQuote = false;
        bool lineEndsInQuotes = false;

        // Closes a quoted field whose closing quote stands at `close`;
        // false when the line goes on with text but no separator.
        auto closeQuoted = [&](int close) {
            current->fields.append(pending);
            pending.clear();
            inQuotes = false;
            if (close == n - 1) {
                endedWithClosingQuote = true;
                i = n;
                return true;
            }
            const int sep = line.indexOf(m_separator, close + 1);
            if (sep < 0)
                return false;
            fieldStart = sep + sepLen;
            i = fieldStart;
            return true;
        };

        if (inQuotes) {
            QString part;
            const int close = scanQuoted(line, 0, &part);
            if (close < 0) {
                pending += QLatin1Char('\n') + part;
                lineEndsInQuotes = true;
            } else {
                pending += QLatin1Char('\n') + part;
                if (!closeQuoted(close))
                    failed = true;
            }
        }
        while (!failed && !lineEndsInQuotes && i < n) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('"')) {
                QString part;
                const int close = scanQuoted(line, i + 1, &part);
                if (close < 0) {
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
            if (sepLen > 0 && c == sepFirst && line.midRef(i, sepLen) == m_separator) {
                current->fields.append(line.mid(fieldStart, i - fieldStart));
                fieldStart = i + sepLen;
                i = fieldStart;
                continue;
            }
            ++i;
        }
        if (lineEndsInQuotes)
            continue;
        if (!failed && !endedWithClosingQuote && n > 0)
            current->fields.append(line.mid(fieldStart));
        current->lastLine = counter;
    }
    if (inQuotes && current) // the file ended inside a quoted field
        current->lastLine = counter;
    m_file.close();
    return !failed;
}
