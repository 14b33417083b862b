/*
 * Formats a status code from the name of its upper 16 bits plus data-value limit flags. The free
 * function falls back to a formatter without names.
 */
#include "qzibstatuscodeformatter.h"

#include <QtCore/QCoreApplication>

const QzibStatusCodeFormatter* g_pStatusCodeFormatter = nullptr;

namespace {
QString hexDigits(quint32 code)
{
    return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0'));
}
} // namespace

QString QzibStatusCodeFormatter::statusCodeToString(quint32 code) const
{
    const QMap<quint32, QString>& names = statusCodeNames();
    // Only the upper 16 bits choose the name; the hex digits shown still come from the whole code.
    const auto it = names.constFind(code & 0xFFFF0000u);
    if (it == names.constEnd())
        return QCoreApplication::translate("QzibMainWindow", "Unknown Error Code 0x%1").arg(hexDigits(code));

    QString text = QStringLiteral("%1 (0x%2)").arg(it.value(), hexDigits(code));
    // Example: low bits 0x580 give info type 1 and limit index 1, and bit 7 is set, so " - Limit
    // Low - Overflow" is appended.
    if (((code >> 10) & 0x3u) == 1u) {
        static const char* const limits[] = {" - Limit None", " - Limit Low", " - Limit High", " - Limit Constant"};
        text += QLatin1String(limits[(code >> 8) & 0x3u]);
        if (code & 0x80u)
            text += QLatin1String(" - Overflow");
    }
    return text;
}

QString kxStatusCodeText(quint32 code)
{
    if (g_pStatusCodeFormatter)
        return g_pStatusCodeFormatter->statusCodeToString(code);
    static const QzibStatusCodeFormatter empty;
    return empty.statusCodeToString(code);
}
