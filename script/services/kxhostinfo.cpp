/*
 * Gives scripts a host-name lookup object: lookupHost runs Qt's blocking lookup and keeps its
 * result in the private part, which addresses, hostName and errorString then read; the local host
 * and domain names are registered as static functions of HostInfo.
 */
#include "kxhostinfo.h"

#include "kxservicesupport.h"
#include "kxwrapper.h"

#include <QtNetwork/QHostAddress>

HostInfoClass::HostInfoClass() : d(new HostInfoPrivate) {}

KxStatusCodeClass* HostInfoClass::lookupHost(const QString& name)
{
    // The result replaces the previous lookup's, so later reads see only the latest name.
    d->result = QHostInfo::fromName(name);
    return KxService_status(d->result.error() == QHostInfo::NoError ? ZibKx_Good : ZibKx_Bad);
}

KxStringsClass* HostInfoClass::addresses() const
{
    QStringList texts;
    // Before any lookup the stored result holds no addresses and an empty list comes back.
    for (const QHostAddress& address : d->result.addresses())
        texts << address.toString();
    return new KxStringsClass(texts);
}

QScriptValue HostInfoClass::scriptConstructor(QScriptContext*, QScriptEngine* engine)
{
    return KxWrapper_newScriptObject(engine, new HostInfoClass);
}

QScriptValue HostInfoClass::scriptLocalHostName(QScriptContext*, QScriptEngine*)
{
    return QScriptValue(QHostInfo::localHostName());
}

QScriptValue HostInfoClass::scriptLocalDomainName(QScriptContext*, QScriptEngine*)
{
    return QScriptValue(QHostInfo::localDomainName());
}

void registerHostInfoClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<HostInfoClass>(engine, "HostInfo", HostInfoClass::scriptConstructor,
                                           {{"localDomainName", HostInfoClass::scriptLocalDomainName},
                                            {"localHostName", HostInfoClass::scriptLocalHostName}});
}
