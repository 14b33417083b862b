/*
 * Converts between indentation measured in columns and the blanks and tabs that make it up,
 * following insertSpaces and tabSize.
 */
#include "tabsettings.h"

#include <QtCore/QStringList>

// Counts only the leading run of blanks and tabs: with tabSize 4, "\t  x" gives 4 + 2 = 6.
int TabSettings::indentationWidth(const QString& text) const
{
    int width = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char(' '))
            ++width;
        else if (c == QLatin1Char('\t'))
            width += tabSize;
        else
            break;
    }
    return width;
}

QString TabSettings::indentationString(int width) const
{
    if (width <= 0)
        return QString();
    // A generated indentation counts as followed by text.
    const QString converted = convertIndentation(QString(width, QLatin1Char(' ')) + QLatin1Char('x'));
    return converted.left(converted.size() - 1);
}

QString TabSettings::convertIndentation(const QString& text) const
{
    // With insertSpaces set, every tab in the text is widened to tabSize spaces, not only the tabs
    // in the indentation.
    if (insertSpaces) {
        QString result = text;
        return result.replace(QLatin1Char('\t'), QString(tabSize, QLatin1Char(' ')));
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        int i = 0;
        while (i < line.size() && (line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t')))
            ++i;
        // Lines with no indentation, and lines made only of blanks, are left as they are.
        if (i == 0 || i == line.size())
            continue;
        const int columns = indentationWidth(line);
        // Whole tab widths become tabs and the rest becomes spaces: 10 columns with tabSize 4 give
        // two tabs and two spaces.
        line = QString(columns / tabSize, QLatin1Char('\t')) + QString(columns % tabSize, QLatin1Char(' ')) +
               line.mid(i);
    }
    return lines.join(QLatin1Char('\n'));
}
