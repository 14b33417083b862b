#include "qzibprojectenvironment.h"


QString QzibScriptLibDialogRecord::shownName(const QString& name, bool folder)
{
    QString shown = name;
    shown.remove(QLatin1Char(' '));
    if (!folder && !shown.isEmpty() && !shown.endsWith(QLatin1String(".js")))
        shown += QLatin1String(".js");
    return shown;
}

bool QzibScriptLibDialogRecord::nameInUse(const QString& name) const
{
    for (const QString& used : namesInUse) {
        if (used.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
