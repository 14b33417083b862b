/*
 * Turns a class name and a request-or-response flag into a new default wrapper object. It accepts
 * only names held in two tables that are built once from the generated message list: the request
 * and response classes of services marked forwarded, plus the response header on the response
 * side. Object creation and the sorted name list both read these same tables, so they always
 * agree.
 */
#include "kxclienttraceclasses.h"

#include <QtCore/QHash>

#include "kxclienttraceservices.h"
#include "kxstructures_generated.h"

namespace {

using Factory = QObject* (*)();

struct Classes {
    QHash<QString, Factory> requests;
    QHash<QString, Factory> responses;
};

const Classes& classes()
{
    // Built on the first call and kept for the rest of the program; C++ runs this initialization
    // once, even when several threads call at the same time.
    static const Classes table = [] {
        QHash<QString, Factory> messages;
        for (const KxMessageType& type : kxMessageTypes())
            messages.insert(QLatin1String(type.className), type.create);
        Classes result;
        for (int i = 0; i < kxClientTraceServiceCount(); ++i) {
            const KxClientTraceService& service = kxClientTraceServices()[i];
            if (!service.forwarded)
                continue;
            const QString base = QStringLiteral("Kx") + QLatin1String(service.name);
            for (bool response : {false, true}) {
                // For the service named Read this tries KxReadRequestClass and
                // KxReadResponseClass. A name that the message list does not have is skipped.
                const QString name = base + QLatin1String(response ? "ResponseClass" : "RequestClass");
                if (Factory create = messages.value(name))
                    (response ? result.responses : result.requests).insert(name, create);
            }
        }
        result.responses.insert(QStringLiteral("KxResponseHeaderClass"),
                                []() -> QObject* { return new KxResponseHeaderClass; });
        return result;
    }();
    return table;
}

} // namespace

QObject* kxCreateClientTraceObject(const QString& className, bool response)
{
    const QHash<QString, Factory>& table = response ? classes().responses : classes().requests;
    const Factory create = table.value(className);
    return create ? create() : nullptr;
}

QStringList kxClientTraceClassNames(bool response)
{
    QStringList names = (response ? classes().responses : classes().requests).keys();
    names.sort();
    return names;
}
