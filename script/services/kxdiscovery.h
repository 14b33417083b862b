// The discovery object: FindServers, GetEndpoints and RegisterServer over a
// channel object's secure channel, each a synchronous call (the sync rows of
// sessionservices.txt with the object Discovery).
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

// The class with its slots, generated from sessionservices.txt.
#include "kxdiscoveryclass_generated.h"

void registerKxDiscoveryClass(QScriptEngine* engine);
