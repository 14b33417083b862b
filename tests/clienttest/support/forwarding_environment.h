#ifndef KXTEST_FORWARDING_ENVIRONMENT_H
#define KXTEST_FORWARDING_ENVIRONMENT_H

// The project's side of the program for the forwarding server: the real
// settings model and client trace, and a storage plug-in that keeps nothing
// but lets the project save and load its directory (the definitions and the
// client trace are the project's own files). Shared by the end-to-end tests
// and the forwarding benchmark.
#include "qzibclienttracemodel.h"
#include "qzibnullprojectenvironment.h"
#include "qzibplproject.h"
#include "qzibresultmodel.h"
#include "qzibsettingsmodel.h"
#include "qzibstorageengineinterface.h"

#include <QUrl>

#include <functional>

#include "stack/support/raw_socket.h"
#include "zibkx_types.h"

namespace kxtest {

class ForwardingProjectEnvironment : public QzibNullProjectEnvironment {
public:
    QzibStorageEngineInterface* storagePlugin(const QString& name) override
    {
        return name == storage.name() ? &storage : nullptr;
    }
    QzibSettingsModelInterface* createSettingsModel(QObject* parent) override
    {
        return settings = new QzibSettingsModel(parent);
    }
    QzibClientTraceModelInterface* createClientTraceModel(int capacity, QObject* parent) override
    {
        return trace = new QzibClientTraceModel(capacity, parent);
    }

    class NoStorage : public QzibStorageEngineInterface {
    public:
        bool save(QAbstractItemModel*, const QString&) override { return true; }
        bool load(QAbstractItemModel*, const QString&) override { return true; }
        QString name() const override { return QStringLiteral("QXmlStoragePlugin"); }
        QString version() const override { return QStringLiteral("1"); }
    } storage;
    QzibSettingsModel* settings = nullptr;
    QzibClientTraceModel* trace = nullptr;
};

// Opens a server with `open` on the endpoint URL that `settings` hold. The
// port was free when the test took it, but another socket may hold it by
// now: `open` is then tried on other free ports of the same host, and
// `endpointUrl` and the setting name the one it opened on.
inline ZibKx_StatusCode OpenOnAFreePort(QzibSettingsModel* settings, QString& endpointUrl,
                                        const std::function<ZibKx_StatusCode()>& open)
{
    ZibKx_StatusCode status = open();
    for (int attempt = 1; attempt < 20 && status != ZibKx_Good; ++attempt) {
        QUrl url(endpointUrl);
        url.setPort(FreePort());
        endpointUrl = url.toString();
        settings->setPendingValue(QStringLiteral("/Client Test/Endpoint URL"), endpointUrl);
        settings->commit();
        status = open();
    }
    return status;
}

} // namespace kxtest

#endif
