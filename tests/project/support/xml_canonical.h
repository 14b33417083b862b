// Compares written XML line by line: indentation, element and closing tags
// exact, attributes as a sorted set (their order carries no meaning).
#pragma once

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

namespace kxtest {

inline QStringList canonicalXml(const QByteArray& bytes)
{
    static const QRegularExpression tag(QStringLiteral("^( *)<(/?[A-Za-z]+)((?: [^=\\s]+=\"[^\"]*\")*)(/?)>$"));
    static const QRegularExpression attribute(QStringLiteral(" ([^=\\s]+)=\"([^\"]*)\""));
    QStringList out;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = tag.match(line);
        if (!m.hasMatch()) {
            out << QStringLiteral("UNPARSED ") + line;
            continue;
        }
        QStringList attrs;
        auto it = attribute.globalMatch(m.captured(3));
        while (it.hasNext()) {
            const auto a = it.next();
            attrs << a.captured(1) + QLatin1Char('=') + a.captured(2);
        }
        attrs.sort();
        out << m.captured(1) + m.captured(2) + QLatin1Char(' ') + attrs.join(QLatin1Char(' ')) + m.captured(4);
    }
    while (!out.isEmpty() && out.last() == QLatin1String("UNPARSED "))
        out.removeLast();
    return out;
}

} // namespace kxtest
