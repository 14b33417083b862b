/*
 * Expands the .inc list into a static array of keys and names, then copies it into a map once for
 * the shared cached table.
 */
#include "kxstatuscodenames.h"

namespace {
struct StatusCodeName {
    quint32 key;
    const char* name;
};

const StatusCodeName kNames[] = {
#define KX_STATUS_CODE_NAME(key, name) {key, name},
#include "kxstatuscodenames.inc"
#undef KX_STATUS_CODE_NAME
};
} // namespace

void fillStatusCodeNames(QMap<quint32, QString>* names)
{
    if (!names)
        return;
    for (const StatusCodeName& entry : kNames)
        names->insert(entry.key, QString::fromLatin1(entry.name));
}

const QMap<quint32, QString>& statusCodeNameTable()
{
    // As a function-local static, the map is initialised once at the first call, and concurrent
    // callers wait for it.
    static const QMap<quint32, QString> table = [] {
        QMap<quint32, QString> names;
        fillStatusCodeNames(&names);
        return names;
    }();
    return table;
}
