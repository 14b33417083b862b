/*
 * Lets scripts create discovery objects that reach the stack through a channel's shared data. A
 * discovery object's private part only holds that channel pointer; objects built from another
 * discovery object share the private part, so a later setChannel on one is seen by both. checkCall
 * validates the channel handle and the request and response pointers before a service call is
 * made.
 */
#include "kxdiscovery.h"

#include "kxservicesupport.h"
#include "kxwrapper.h"

KxDiscoveryClass::KxDiscoveryClass() : d(new KxDiscoveryPrivate) {}

// A null channel pointer falls back to a fresh private part with its own new channel data.
KxDiscoveryClass::KxDiscoveryClass(const KxChannelData& channel)
    : d(channel ? new KxDiscoveryPrivate(channel) : new KxDiscoveryPrivate)
{
}

// A non-null shared pointer is adopted, not copied, so both objects see the same channel.
KxDiscoveryClass::KxDiscoveryClass(const KxDiscoveryData& shared)
    : d(shared ? shared : KxDiscoveryData(new KxDiscoveryPrivate))
{
}

void KxDiscoveryClass::setChannel(const KxChannelClass* value)
{
    // A null channel is ignored and the current one kept.
    if (value)
        d->channel = value->data();
}

ZibKx_StatusCode KxDiscoveryClass::checkCall(const char* source, const void* request, const void* response) const
{
    const QString src = QString::fromLatin1(source);
    // Checks run in this order and stop at the first failure, each logged at level 100 under
    // source: a channel without a handle gives BadInternalError, a null request or response
    // BadInvalidArgument.
    if (!d->channel->channelHandle()) {
        KxService_log(100, src, QStringLiteral("Invalid parameter Channel"));
        return ZibKx_BadInternalError;
    }
    if (!request) {
        KxService_log(100, src, QStringLiteral("Invalid parameter Request"));
        return ZibKx_BadInvalidArgument;
    }
    if (!response) {
        KxService_log(100, src, QStringLiteral("Invalid parameter Response"));
        return ZibKx_BadInvalidArgument;
    }
    return ZibKx_Good;
}

QScriptValue KxDiscoveryClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    // Another discovery object shares its private part; a channel object lends its channel data;
    // otherwise a default object with a fresh channel.
    if (KxDiscoveryClass* other = KxWrapper_argument<KxDiscoveryClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxDiscoveryClass(other->data()));
    if (KxChannelClass* channel = KxWrapper_argument<KxChannelClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxDiscoveryClass(channel->data()));
    return KxWrapper_newScriptObject(engine, new KxDiscoveryClass);
}

void registerKxDiscoveryClass(QScriptEngine* engine)
{
    QScriptValue ctor = engine->newFunction(KxDiscoveryClass::scriptConstructor);
    engine->globalObject().setProperty(QStringLiteral("KxDiscovery"),
                                       engine->newQMetaObject(&KxDiscoveryClass::staticMetaObject, ctor),
                                       QScriptValue::KeepExistingFlags);
}
