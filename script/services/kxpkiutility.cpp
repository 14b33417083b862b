#include "kxpkiutility.h"

#include "kxbytestring.h"
#include "kxpassphrasesource.h"
#include "kxservicesupport.h"
#include "kxstatuscode.h"
#include "kxwrapper.h"
#include "qzibstatuscodeformatter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

namespace {

const QString kOpenSource = QStringLiteral("KxPkiUtilityPrivate::openStore()");

// Only the first lines of a PEM file carry the markers of an encrypted key;
// a key file is small, so this much is read at most.
constexpr qint64 kPemHeadBytes = 64 * 1024;

bool isEncryptedPemKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(kPemHeadBytes);
    return head.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || head.contains("Proc-Type: 4,ENCRYPTED");
}

bool refuseNull(const void* argument, const char* slot, const char* name)
{
    if (argument)
        return false;
    KxService_log(100, QString::fromLatin1(slot), QStringLiteral("Invalid parameter %1").arg(QLatin1String(name)));
    return true;
}

// The store's status says only that it could not be opened; the user needs
// to know which of its two files to mend. Checks what the store needs: a
// trust-list directory with a "*.der" file that can be read, and, when one is
// named, a revocation list in PEM form.
QString unreadableStoreFile(const QString& trustList, const QString& revocationList)
{
    const QDir trusted(trustList);
    bool trustReadable = false;
    if (trusted.exists() && trusted.isReadable()) {
        const QStringList certificates = trusted.entryList(QStringList{QStringLiteral("*.der")}, QDir::Files);
        for (const QString& name : certificates) {
            QFile file(trusted.filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.size() > 0) {
                trustReadable = true;
                break;
            }
        }
    }
    if (!trustReadable)
        return QStringLiteral("Could not read the trust list \"%1\"").arg(trustList);
    if (!revocationList.isEmpty()) {
        QFile file(revocationList);
        if (!file.open(QIODevice::ReadOnly) || !file.read(kPemHeadBytes).contains("-----BEGIN X509 CRL-----"))
            return QStringLiteral("Could not read the revocation list \"%1\"").arg(revocationList);
    }
    return QString();
}

} // namespace

KxPkiUtilityPrivate::KxPkiUtilityPrivate(const KxPkiUtilityPrivate& other)
    : QSharedData(), PkiType(other.PkiType), CertificateTrustListLocation(other.CertificateTrustListLocation),
      CertificateRevocationListLocation(other.CertificateRevocationListLocation)
{
}

KxPkiUtilityPrivate::~KxPkiUtilityPrivate()
{
    QMutexLocker lock(&m_mutex);
    closeStore();
}

ZibKx_StatusCode KxPkiUtilityPrivate::openStore()
{
    m_storeFailure.clear();
    m_revocationList = CertificateRevocationListLocation.toUtf8();
    m_trustList = CertificateTrustListLocation.toUtf8();
    m_config = ZibKx_PKIConfig();
    m_config.PkiType = static_cast<ZibKx_UInt32>(PkiType);
    m_config.TrustListLocation = m_trustList.constData();
    m_config.RevocationListLocation = m_revocationList.constData();
    ZibKx_StatusCode status = ZibKx_PKIProvider_Create(&m_config, &m_provider);
    if (!KxService_isGood(status)) {
        KxService_log(50, kOpenSource,
                      QStringLiteral("Could not create PKI provider, error %1").arg(kxStatusCodeText(status)));
        m_provider = ZibKx_PKIProvider();
        return status;
    }
    m_providerCreated = true;
    status = m_provider.OpenCertificateStore ? m_provider.OpenCertificateStore(&m_provider, &m_store)
                                             : ZibKx_BadNotSupported;
    if (!KxService_isGood(status)) {
        KxService_log(50, kOpenSource,
                      QStringLiteral("Could not open certificate store, error %1").arg(kxStatusCodeText(status)));
        m_storeFailure = unreadableStoreFile(CertificateTrustListLocation, CertificateRevocationListLocation);
        if (!m_storeFailure.isEmpty())
            KxService_log(50, kOpenSource, m_storeFailure);
        m_store = nullptr;
        return status;
    }
    m_storeOpened = true;
    return ZibKx_Good;
}

QString KxPkiUtilityPrivate::storeFailure()
{
    QMutexLocker lock(&m_mutex);
    return m_storeFailure;
}

void KxPkiUtilityPrivate::closeStore()
{
    if (m_storeOpened && m_provider.CloseCertificateStore)
        m_provider.CloseCertificateStore(&m_provider, &m_store);
    m_storeOpened = false;
    m_store = nullptr;
    if (m_providerCreated)
        ZibKx_PKIProvider_Delete(&m_provider);
    m_providerCreated = false;
    m_provider = ZibKx_PKIProvider();
    m_config = ZibKx_PKIConfig();
    m_trustList.clear();
    m_revocationList.clear();
}

ZibKx_StatusCode KxPkiUtilityPrivate::loadCertificateFromFile(const QString& file, KxByteStringClass* certificate)
{
    const QByteArray path = QFile::encodeName(KxService_resolveLocation(file));
    QMutexLocker lock(&m_mutex);
    ZibKx_StatusCode status = openStore();
    if (KxService_isGood(status)) {
        ZibKx_ByteString loaded;
        ZibKx_ByteString_Initialize(&loaded);
        status = m_provider.LoadCertificate
                     ? m_provider.LoadCertificate(&m_provider, path.constData(), m_store, &loaded)
                     : ZibKx_BadNotSupported;
        if (KxService_isGood(status))
            certificate->takeFrom(&loaded);
        ZibKx_ByteString_Clear(&loaded);
    }
    closeStore();
    return status;
}

ZibKx_StatusCode KxPkiUtilityPrivate::loadPrivateKeyFromFile(const QString& file, KxByteStringClass* privateKey)
{
    const QString resolved = KxService_resolveLocation(file);
    const QByteArray path = QFile::encodeName(resolved);
    // An encrypted key needs a pass phrase from the installed source; the
    // library's own console prompt is never reached.
    QByteArray phrase;
    bool hasPhrase = false;
    if (isEncryptedPemKey(resolved)) {
        KxPassPhraseSource* source = KxPassPhrase_source();
        if (!source || !source->passPhrase(resolved, &phrase) || phrase.isEmpty()) {
            KxPassPhrase_wipe(&phrase);
            return ZibKx_Bad;
        }
        hasPhrase = true;
    }
    QMutexLocker lock(&m_mutex);
    ZibKx_StatusCode status = openStore();
    if (KxService_isGood(status)) {
        ZibKx_ByteString loaded;
        ZibKx_ByteString_Initialize(&loaded);
        status = m_provider.LoadPrivateKeyFromFile
                     ? m_provider.LoadPrivateKeyFromFile(path.constData(), ZibKx_PKI_FileFormat_Pem,
                                                         hasPhrase ? phrase.constData() : nullptr, &loaded)
                     : ZibKx_BadNotSupported;
        if (KxService_isGood(status))
            privateKey->takeFrom(&loaded);
        ZibKx_ByteString_Clear(&loaded);
    }
    closeStore();
    KxPassPhrase_wipe(&phrase);
    return status;
}

ZibKx_StatusCode KxPkiUtilityPrivate::validateCertificate(const KxByteStringClass* certificate)
{
    QMutexLocker lock(&m_mutex);
    ZibKx_StatusCode status = openStore();
    if (KxService_isGood(status)) {
        ZibKx_ByteString copy;
        ZibKx_ByteString_Initialize(&copy);
        certificate->copyTo(&copy);
        ZibKx_Int32 result = 0;
        status = m_provider.ValidateCertificate ? m_provider.ValidateCertificate(&m_provider, &copy, m_store, &result)
                                                : ZibKx_BadNotSupported;
        ZibKx_ByteString_Clear(&copy);
    }
    closeStore();
    return status;
}

// ---- class -------------------------------------------------------------------

KxPkiUtilityClass::KxPkiUtilityClass() : d(new KxPkiUtilityPrivate) {}

KxPkiUtilityClass::KxPkiUtilityClass(const KxPkiUtilityClass& other) : QObject(), d(new KxPkiUtilityPrivate(*other.d))
{
}

void KxPkiUtilityClass::setCertificateTrustListLocation(const QString& value)
{
    d->CertificateTrustListLocation = KxService_resolveLocation(value);
}

void KxPkiUtilityClass::setCertificateRevocationListLocation(const QString& value)
{
    d->CertificateRevocationListLocation = KxService_resolveLocation(value);
}

KxStatusCodeClass* KxPkiUtilityClass::loadCertificateFromFile(const QString& file, KxByteStringClass* pCertificate)
{
    if (refuseNull(pCertificate, "KxPkiUtility::loadCertificateFromFile()", "pCertificate"))
        return KxService_status(ZibKx_BadInvalidArgument);
    return KxService_status(d->loadCertificateFromFile(file, pCertificate));
}

KxStatusCodeClass* KxPkiUtilityClass::loadPrivateKeyFromFile(const QString& file, KxByteStringClass* pPrivateKey)
{
    if (refuseNull(pPrivateKey, "KxPkiUtility::loadPrivateKeyFromFile()", "pPrivateKey"))
        return KxService_status(ZibKx_BadInvalidArgument);
    return KxService_status(d->loadPrivateKeyFromFile(file, pPrivateKey));
}

KxStatusCodeClass* KxPkiUtilityClass::validateCertificate(KxByteStringClass* pCertificate)
{
    if (refuseNull(pCertificate, "KxPkiUtility::validateCertificate()", "pCertificate"))
        return KxService_status(ZibKx_BadInvalidArgument);
    return KxService_status(d->validateCertificate(pCertificate));
}

QScriptValue KxPkiUtilityClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    if (KxPkiUtilityClass* other = KxWrapper_argument<KxPkiUtilityClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxPkiUtilityClass(*other));
    return KxWrapper_newScriptObject(engine, new KxPkiUtilityClass);
}

void registerKxPkiUtilityClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxPkiUtilityClass>(engine, "KxPkiUtility", KxPkiUtilityClass::scriptConstructor);
    registerKxPkiTypeName(engine);
}
