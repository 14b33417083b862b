/*
 * Makes the completer split typed paths at each dot, one model level per part.
 */
#include "qzibcompleter.h"

QzibCompleter::QzibCompleter(QObject* parent) : QCompleter(parent) {}

QStringList QzibCompleter::splitPath(const QString& path) const
{
    return path.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
}
