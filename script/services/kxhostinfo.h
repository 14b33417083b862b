// The host information object: host-name resolution for scripts, over Qt's
// blocking host lookup, and the local host and domain names.
#pragma once

#include "kxarrays_generated.h"
#include "kxstatuscode.h"

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QObject>
#include <QtCore/QSharedData>
#include <QtNetwork/QHostInfo>
#include <QtScript/QScriptContext>
#include <QtScript/QScriptEngine>

class HostInfoPrivate : public QSharedData {
public:
    // The last lookup's result; empty (lookup id -1) before the first.
    QHostInfo result;
};

class HostInfoClass : public QObject {
    Q_OBJECT
public:
    HostInfoClass();

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptLocalHostName(QScriptContext* context, QScriptEngine* engine);
    static QScriptValue scriptLocalDomainName(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return QStringLiteral("bla"); }
    // Blocks the calling thread until the lookup ends. Good, or Bad for any
    // error.
    KxStatusCodeClass* lookupHost(const QString& name);
    KxStringsClass* addresses() const;
    QString hostName() const { return d->result.hostName(); }
    QString errorString() const { return d->result.errorString(); }

private:
    QExplicitlySharedDataPointer<HostInfoPrivate> d;
};

// "HostInfo" with localDomainName and localHostName, and the pointer meta
// type: registered before every other type.
void registerHostInfoClass(QScriptEngine* engine);
