// The channel object: one secure channel from the tool to a server. Copies
// of a channel, and the sessions and discovery objects built on it, share
// one channel data, so one connect serves them all.
#pragma once

#include "kxbytestring.h"
#include "kxenumerations.h"
#include "kxsecuritynames.h"

#include <QtCore/QByteArray>
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QObject>
#include <QtCore/QSharedData>

#include <atomic>
#include <mutex>

extern "C" {
#include "zibkx_channel.h"
}

class KxScriptWait;
class KxStatusCodeClass;

class KxChannelPrivate : public QSharedData {
public:
    KxChannelPrivate();
    // Disconnects a connected channel and deletes the stack channel.
    ~KxChannelPrivate();
    KxChannelPrivate(const KxChannelPrivate&) = delete;
    KxChannelPrivate& operator=(const KxChannelPrivate&) = delete;

    // Both wait while another thread uses the stack channel from outside
    // (a stop, KxChannel_disconnectAll), so that it is never deleted under
    // that thread.
    ZibKx_StatusCode connect(const QString& url);
    ZibKx_StatusCode disconnect();
    // Any thread: a connect under way on another thread stops waiting at
    // once, and so does every later connect of this channel, each with
    // KxService_BadRequestCancelledByClient; the connect leaves no
    // connection behind, as any failed one. For an owner that is about to
    // let go of the channel while its own thread may still be connecting
    // it. A channel already connected stays so.
    void cancelConnects();
    // "Url=<ServerUrl>, Channel=<number>": the per-process number of the
    // stack channel, 0 without one.
    QString toString() const;

    // The stack channel the services run on; null unless connected (a failed
    // connect deletes the channel it made).
    ZibKx_Channel* channelHandle() const { return m_handle; }

    QString ServerUrl;
    KxRef<KxByteStringPrivate> ClientCertificate;
    KxRef<KxByteStringPrivate> ClientPrivateKey;
    KxRef<KxByteStringPrivate> ServerCertificate;
    qint32 PkiType = KxPkiType::OpenSSL_PKI;
    QString CertificateTrustListLocation;
    QString CertificateRevocationListLocation;
    qint32 RequestedSecurityPolicyUri = KxSecurityPolicy::None;
    qint32 RequestedLifetime = 0;
    qint32 MessageSecurityMode = KxMessageSecurityMode::None;
    quint32 NetworkTimeout = 0xFFFFFFFFu;
    // For an owner whose threads must never wait on the server's socket (the
    // forwarding server): each connect's stack channel keeps what its socket
    // does not take at once (ZibKx_Channel_SetKeepUnsent) and reports to
    // UnsentDrained when the bytes kept fall to UnsentBound. Set before
    // connect; the scripts' channels keep the waiting write.
    bool KeepUnsent = false;
    ZibKx_UInt32 UnsentBound = 0;
    ZibKx_Channel_PfnUnsentDrained UnsentDrained = nullptr;
    void* UnsentDrainedData = nullptr;
    // Set by a good connect; cleared by the channel's disconnect and by a
    // disconnect from outside (a stop, KxChannel_disconnectAll), after
    // which a connect makes a new stack channel. Any thread may read it.
    std::atomic<bool> IsConnected{false};

private:
    friend class KxChannelOutside;
    void deleteStackChannel();
    void releaseConnectionData();
    // Starts the connect and waits for its answer, the network timeout
    // (BadTimeout) or the end of the script's waits
    // (KxService_BadRequestCancelledByClient); a connect that did not
    // succeed is disconnected.
    ZibKx_StatusCode connectAndWait(const QByteArray& serverUrl, const ZibKx_String* policy);

    ZibKx_Channel* m_handle = nullptr;
    quint64 m_number = 0;
    // Set for good by cancelConnects.
    std::atomic<bool> m_connectsCancelled{false};
    // The wait of the connect under way, which cancelConnects wakes; set and
    // cleared by the connecting thread, all under m_cancelMutex.
    std::mutex m_cancelMutex;
    KxScriptWait* m_connectWait = nullptr;
    // What the stack was given at connect, kept until disconnect: the
    // connection reads the certificates, the key and the PKI configuration
    // while it is open.
    ZibKx_ByteString m_clientCertificate;
    ZibKx_ByteString m_clientPrivateKey;
    ZibKx_ByteString m_serverCertificate;
    QByteArray m_trustList;
    QByteArray m_revocationList;
    ZibKx_PKIConfig m_pkiConfig;
    // How many threads use the stack channel from outside (a stop, which
    // closes sessions on it and disconnects it, KxChannel_disconnectAll);
    // connect, disconnect and the destructor wait until none does. Guarded
    // by the lock of the connected channels (kxchannel.cpp), as are the
    // evaluation that connected the channel and its number.
    int m_outsideUses = 0;
    void* m_openedBy = nullptr;
    quint64 m_openedIn = 0;
};

using KxChannelData = QExplicitlySharedDataPointer<KxChannelPrivate>;

// Disconnects every connected channel of the scripts, from any thread but
// the GUI's (KxService_runOnStopThread): a call that waits on one for a
// server that does not answer ends with BadDisconnect. For a program that
// closes while a script still waits. The channels then say that they are
// not connected; their next connect, or their end, deletes the stack
// channels. The disconnects block; no lock is held meanwhile, so other
// threads connect and disconnect their channels, and only the connect or
// disconnect of a channel being disconnected here waits for it.
void KxChannel_disconnectAll();

// The same for the channels that the evaluation `number` of `owner`
// connected (a stop), and for one channel (a stop's cancel of a call on it).
void KxChannel_disconnectOpened(void* owner, quint64 number);
void KxChannel_disconnectFromOutside(const KxChannelData& channel);

// The stack channel of a connected channel, for use from outside (a stop's
// CloseSession) while the object lives: the channel's own connect and
// disconnect wait until it is let go. Null for a channel not connected.
class KxChannelUse {
public:
    explicit KxChannelUse(const KxChannelData& channel);
    ~KxChannelUse();
    KxChannelUse(const KxChannelUse&) = delete;
    KxChannelUse& operator=(const KxChannelUse&) = delete;
    ZibKx_Channel* handle() const { return m_handle; }

private:
    KxChannelData m_channel;
    ZibKx_Channel* m_handle = nullptr;
};

class KxChannelClass : public QObject {
    Q_OBJECT
    Q_PROPERTY(KxPkiType::PkiType PkiType READ getPkiType WRITE setPkiType)
    Q_PROPERTY(KxByteStringClass* ClientCertificate READ getClientCertificate WRITE setClientCertificate)
    Q_PROPERTY(KxByteStringClass* ClientPrivateKey READ getClientPrivateKey WRITE setClientPrivateKey)
    Q_PROPERTY(KxByteStringClass* ServerCertificate READ getServerCertificate WRITE setServerCertificate)
    Q_PROPERTY(QString ServerUrl READ getServerUrl WRITE setServerUrl)
    Q_PROPERTY(
        QString CertificateTrustListLocation READ getCertificateTrustListLocation WRITE setCertificateTrustListLocation)
    Q_PROPERTY(QString CertificateRevocationListLocation READ getCertificateRevocationListLocation WRITE
                   setCertificateRevocationListLocation)
    Q_PROPERTY(KxSecurityPolicy::SecurityPolicy RequestedSecurityPolicyUri READ getRequestedSecurityPolicyUri WRITE
                   setRequestedSecurityPolicyUri)
    Q_PROPERTY(qint32 RequestedLifetime READ getRequestedLifetime WRITE setRequestedLifetime)
    Q_PROPERTY(KxMessageSecurityMode::MessageSecurityMode MessageSecurityMode READ getMessageSecurityMode WRITE
                   setMessageSecurityMode)
    Q_PROPERTY(quint32 NetworkTimeout READ getNetworkTimeout WRITE setNetworkTimeout)
    Q_PROPERTY(bool IsConnected READ getIsConnected)
public:
    KxChannelClass();
    explicit KxChannelClass(const KxChannelData& shared);

    const KxChannelData& data() const { return d; }
    ZibKx_Channel* channelHandle() const { return d->channelHandle(); }

    KxPkiType::PkiType getPkiType() const { return static_cast<KxPkiType::PkiType>(d->PkiType); }
    void setPkiType(KxPkiType::PkiType value) { d->PkiType = value; }
    KxByteStringClass* getClientCertificate() const { return new KxByteStringClass(d->ClientCertificate.get()); }
    void setClientCertificate(const KxByteStringClass* value);
    KxByteStringClass* getClientPrivateKey() const { return new KxByteStringClass(d->ClientPrivateKey.get()); }
    void setClientPrivateKey(const KxByteStringClass* value);
    KxByteStringClass* getServerCertificate() const { return new KxByteStringClass(d->ServerCertificate.get()); }
    void setServerCertificate(const KxByteStringClass* value);
    QString getServerUrl() const { return d->ServerUrl; }
    void setServerUrl(const QString& value) { d->ServerUrl = value; }
    QString getCertificateTrustListLocation() const { return d->CertificateTrustListLocation; }
    void setCertificateTrustListLocation(const QString& value);
    QString getCertificateRevocationListLocation() const { return d->CertificateRevocationListLocation; }
    void setCertificateRevocationListLocation(const QString& value);
    KxSecurityPolicy::SecurityPolicy getRequestedSecurityPolicyUri() const
    {
        return static_cast<KxSecurityPolicy::SecurityPolicy>(d->RequestedSecurityPolicyUri);
    }
    void setRequestedSecurityPolicyUri(KxSecurityPolicy::SecurityPolicy value)
    {
        d->RequestedSecurityPolicyUri = value;
    }
    qint32 getRequestedLifetime() const { return d->RequestedLifetime; }
    void setRequestedLifetime(qint32 value) { d->RequestedLifetime = value; }
    KxMessageSecurityMode::MessageSecurityMode getMessageSecurityMode() const
    {
        return static_cast<KxMessageSecurityMode::MessageSecurityMode>(d->MessageSecurityMode);
    }
    void setMessageSecurityMode(KxMessageSecurityMode::MessageSecurityMode value) { d->MessageSecurityMode = value; }
    quint32 getNetworkTimeout() const { return d->NetworkTimeout; }
    void setNetworkTimeout(quint32 value) { d->NetworkTimeout = value; }
    bool getIsConnected() const { return d->IsConnected; }

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);

public slots:
    QString toString() const { return d->toString(); }
    KxStatusCodeClass* connect(const QString& sUrl);
    KxStatusCodeClass* disconnect();

private:
    KxChannelData d;
};

void registerKxChannelClass(QScriptEngine* engine);
