// The one formatter that turns a 32-bit status code into the text the user
// sees: result nodes, the StatusCode wrapper, the PKI and session objects and
// the forwarding server all use it.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>

class QzibStatusCodeFormatter {
public:
    virtual ~QzibStatusCodeFormatter() {}

    // Names keyed by a code with its lower 16 bits cleared. Filled once by
    // the owner before the first code is formatted, read-only afterwards.
    QMap<quint32, QString>& statusCodeNames() { return m_statusCodeNames; }
    const QMap<quint32, QString>& statusCodeNames() const { return m_source ? m_source() : m_statusCodeNames; }
    // Or the names come from a shared table that `source` builds at its
    // first call (from any thread); it then stands in for the own names.
    void setNameSource(const QMap<quint32, QString>& (*source)()) { m_source = source; }

    // "<name> (0x<8 lower-case hex digits of the whole code>)", followed for
    // data-value codes (info-type bits 11..10 = 01) by the limit of bits 9..8
    // (" - Limit None/Low/High/Constant") and " - Overflow" when bit 7 is set;
    // a code whose key has no name gives "Unknown Error Code 0x<digits>".
    // No side effect; safe to call from any thread once the table is filled.
    QString statusCodeToString(quint32 code) const;

private:
    QMap<quint32, QString> m_statusCodeNames;
    const QMap<quint32, QString>& (*m_source)() = nullptr;
};

// The main window's formatter; null while there is none.
extern const QzibStatusCodeFormatter* g_pStatusCodeFormatter;

// The text of a code through g_pStatusCodeFormatter; without a formatter
// every code reads as unknown (the rules above with an empty table).
QString kxStatusCodeText(quint32 code);
