// The discovery object: FindServers, GetEndpoints and RegisterServer over a
// channel object's secure channel, each a synchronous call.
#pragma once

#include "kxchannel.h"
#include "kxstatuscode.h"
#include "kxstructures_generated.h"

#include <QtCore/QObject>
#include <QtCore/QSharedData>

class KxDiscoveryPrivate : public QSharedData {
public:
    KxDiscoveryPrivate() : channel(new KxChannelPrivate) {}
    explicit KxDiscoveryPrivate(const KxChannelData& shared) : channel(shared) {}
    KxChannelData channel;
};

using KxDiscoveryData = QExplicitlySharedDataPointer<KxDiscoveryPrivate>;

class KxDiscoveryClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(KxChannelClass* Channel READ getChannel WRITE setChannel)
public:
    KxDiscoveryClass();
    explicit KxDiscoveryClass(const KxChannelData& channel);
    explicit KxDiscoveryClass(const KxDiscoveryData& shared);

    const KxDiscoveryData& data() const { return d; }
    KxChannelClass* getChannel() const { return new KxChannelClass(d->channel); }
    void setChannel(const KxChannelClass* value);

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);

public slots:
    KxStatusCodeClass* findServers(KxFindServersRequestClass* pRequest, KxFindServersResponseClass* pResponse);
    KxStatusCodeClass* getEndpoints(KxGetEndpointsRequestClass* pRequest, KxGetEndpointsResponseClass* pResponse);
    KxStatusCodeClass* registerServer(KxRegisterServerRequestClass* pRequest,
                                      KxRegisterServerResponseClass* pResponse);

private:
    // The discovery's own results: BadInternalError without a channel,
    // BadInvalidArgument for a missing request or response.
    ZibKx_StatusCode check(const char* source, const void* request, const void* response) const;

    KxDiscoveryData d;
};

void registerKxDiscoveryClass(QScriptEngine* engine);
