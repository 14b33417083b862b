/*
 * Exposes X.509 certificates to scripts through OpenSSL: each certificate object owns one parsed
 * X509 or none, built from DER bytes or a DER file and freed with its private part. The getters
 * read fields straight from that X509 and return new script objects, empty ones when no
 * certificate is held, so a failed parse never yields a null pointer. Validity times are parsed
 * from the raw ASN.1 text into seconds since 1970 by a small civil-date routine, and
 * publicKeyFromDER asks a temporary crypto provider for the key. Identity objects hold name fields
 * as plain values.
 */
#include "kxpkicertificate.h"

#include "kxsecuritynames.h"
#include "kxwrapper.h"

#include <QtCore/QFile>

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

extern "C" {
#include "zibkx_crypto.h"
}

namespace {

QString utf8Text(const ASN1_STRING* value)
{
    if (!value)
        return QString();
    // ASN1_STRING_to_UTF8 allocates the converted text, which is freed after the copy into a
    // QString; a null value or a failed conversion gives a null QString.
    unsigned char* text = nullptr;
    const int length = ASN1_STRING_to_UTF8(&text, value);
    if (length < 0)
        return QString();
    const QString result = QString::fromUtf8(reinterpret_cast<const char*>(text), length);
    OPENSSL_free(text);
    return result;
}

QString nameEntry(const X509_NAME* name, int nid)
{
    // Only the first entry with this NID is read; a missing one gives a null string.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return QString();
    return utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

KxPkiIdentityClass* identityOf(const X509_NAME* name)
{
    KxPkiIdentityClass* identity = new KxPkiIdentityClass;
    // Without a name every field of the new identity stays at its default.
    if (!name)
        return identity;
    identity->setOrganization(nameEntry(name, NID_organizationName));
    identity->setOrganizationUnit(nameEntry(name, NID_organizationalUnitName));
    identity->setLocality(nameEntry(name, NID_localityName));
    identity->setState(nameEntry(name, NID_stateOrProvinceName));
    identity->setCountry(nameEntry(name, NID_countryName));
    identity->setCommonName(nameEntry(name, NID_commonName));
    identity->setDomainComponent(nameEntry(name, NID_domainComponent));
    return identity;
}

// An address entry of the alternative names as dotted or colon text.
QString addressText(const ASN1_OCTET_STRING* address)
{
    // Four bytes are an IPv4 address and sixteen an IPv6 one; other lengths, or a failed
    // conversion, give an empty string.
    const int length = ASN1_STRING_length(address);
    const unsigned char* bytes = ASN1_STRING_get0_data(address);
    char text[INET6_ADDRSTRLEN] = {};
    if (length == 4 && inet_ntop(AF_INET, bytes, text, sizeof(text)))
        return QString::fromLatin1(text);
    if (length == 16 && inet_ntop(AF_INET6, bytes, text, sizeof(text)))
        return QString::fromLatin1(text);
    return QString();
}

// The entries of the subject alternative name: the first URI, and the DNS
// names and addresses in their order.
void alternativeNames(X509* certificate, QString* uri, QStringList* hosts)
{
    // The decoded extension is owned here and freed after the loop; a certificate without it
    // leaves both outputs untouched.
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        // A null output pointer skips its kind of entry; only the first URI is kept because later
        // ones find uri no longer null. An address of another length still adds an empty entry to
        // hosts.
        if (entry->type == GEN_URI && uri && uri->isNull())
            *uri = utf8Text(entry->d.uniformResourceIdentifier);
        else if (entry->type == GEN_DNS && hosts)
            *hosts << utf8Text(entry->d.dNSName);
        else if (entry->type == GEN_IPADD && hosts)
            *hosts << addressText(entry->d.iPAddress);
    }
    GENERAL_NAMES_free(names);
}

bool twoDigits(const char* p, int* value)
{
    // Both characters must be ASCII digits, so value ends up between 0 and 99.
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
        return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 year, int month, int day)
{
    // Years are counted from March so February comes last. Worked: 1970-01-01 becomes year 1969,
    // era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0;
    // 2000-03-01 gives era 5, dayOfEra 0 and 11017.
    year -= month <= 2 ? 1 : 0;
    // Rounds the era toward minus infinity for negative years, so yearOfEra stays within 0..399.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

KxDateTimeClass* validityTime(const ASN1_TIME* time)
{
    qint64 seconds = 0;
    // A missing time, or text that does not parse, gives a default date-time object rather than
    // null.
    if (!time ||
        !KxPkiCertificate_asn1TimeToSeconds(
            ASN1_STRING_type(time),
            QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time)), &seconds))
        return new KxDateTimeClass;
    return new KxDateTimeClass(seconds);
}

KxByteStringClass* byteString(const QByteArray& bytes)
{
    KxByteStringClass* result = new KxByteStringClass;
    // A null array leaves the new byte string unset; an empty but non-null one is stored as empty
    // bytes.
    if (!bytes.isNull())
        result->privatePart()->setBytes(bytes);
    return result;
}

} // namespace

bool KxPkiCertificate_asn1TimeToSeconds(int type, const QByteArray& text, qint64* seconds)
{
    // UTCTime has a two-digit year, GeneralizedTime four; any other type is refused. Example:
    // UTCTime "700101000000Z" gives 0, and "000101000000Z" gives day 10957, that is 946684800
    // seconds.
    int yearDigits;
    if (type == V_ASN1_UTCTIME)
        yearDigits = 2;
    else if (type == V_ASN1_GENERALIZEDTIME)
        yearDigits = 4;
    else
        return false;
    // The year, then month, day, hour, minute and second, two digits each.
    if (text.size() < yearDigits + 10)
        return false;
    const char* p = text.constData();
    int high = 0;
    int low = 0;
    qint64 year;
    if (yearDigits == 2) {
        if (!twoDigits(p, &low))
            return false;
        // Two-digit years below 70 are 20xx and the rest 19xx: "49" is 2049, "70" is 1970.
        year = low < 70 ? 2000 + low : 1900 + low;
    } else {
        if (!twoDigits(p, &high) || !twoDigits(p + 2, &low))
            return false;
        year = high * 100 + low;
    }
    int month, day, hour, minute, second;
    p += yearDigits;
    // Characters after the seconds, such as a zone letter, are not read.
    if (!twoDigits(p, &month) || !twoDigits(p + 2, &day) || !twoDigits(p + 4, &hour) || !twoDigits(p + 6, &minute) ||
        !twoDigits(p + 8, &second))
        return false;
    // The day is only limited to 1..31 whatever the month, and a second of 60 is accepted.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    *seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

// ---- identity ------------------------------------------------------------------

KxPkiIdentityClass::KxPkiIdentityClass() : d(new KxPkiIdentityPrivate) {}

// A deep copy of the name fields; the copy does not share the private part.
KxPkiIdentityClass::KxPkiIdentityClass(const KxPkiIdentityClass& other)
    : QObject(), d(new KxPkiIdentityPrivate(*other.d))
{
}

QString KxPkiIdentityClass::toString() const
{
    return QStringLiteral("Organization: %1, OrganizationUnit: %2, Locality: %3, State: %4, Country: %5, "
                          "CommonName: %6, DomainComponent: %7")
        .arg(d->Organization)
        .arg(d->OrganizationUnit)
        .arg(d->Locality)
        .arg(d->State)
        .arg(d->Country)
        .arg(d->CommonName)
        .arg(d->DomainComponent);
}

QScriptValue KxPkiIdentityClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptCopyOrDefault<KxPkiIdentityClass>(context, engine);
}

// ---- certificate ---------------------------------------------------------------

KxPkiCertificatePrivate::~KxPkiCertificatePrivate()
{
    // The private part owns the parsed certificate; X509_free does nothing for null, so an empty
    // object frees nothing.
    X509_free(certificate);
}

KxPkiCertificateClass::KxPkiCertificateClass() : d(new KxPkiCertificatePrivate) {}

KxPkiCertificateClass::KxPkiCertificateClass(const KxPkiCertificateClass& other)
    : QObject(), d(new KxPkiCertificatePrivate)
{
    // The copy re-parses the other's DER encoding, so each object owns and frees its own X509; a
    // source without a certificate gives an empty copy.
    const QByteArray bytes = other.der();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (!bytes.isEmpty())
        d->certificate = d2i_X509(nullptr, &p, bytes.size());
}

QByteArray KxPkiCertificateClass::der() const
{
    if (!d->certificate)
        return QByteArray();
    unsigned char* bytes = nullptr;
    // i2d_X509 allocates the buffer when handed a null pointer; it is copied and then freed.
    const int length = i2d_X509(d->certificate, &bytes);
    if (length <= 0)
        return QByteArray();
    const QByteArray result(reinterpret_cast<const char*>(bytes), length);
    OPENSSL_free(bytes);
    return result;
}

KxPkiCertificateClass* KxPkiCertificateClass::fromDER(const QByteArray& der)
{
    KxPkiCertificateClass* result = new KxPkiCertificateClass;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    // Bytes that do not parse leave the certificate null; the caller still gets an object, which
    // owns nothing.
    if (!der.isEmpty())
        result->d->certificate = d2i_X509(nullptr, &p, der.size());
    return result;
}

KxPkiCertificateClass* KxPkiCertificateClass::fromDERFile(const QString& fileName)
{
    KxPkiCertificateClass* result = new KxPkiCertificateClass;
    // A file that cannot be opened yields an empty certificate object.
    BIO* file = BIO_new_file(QFile::encodeName(fileName).constData(), "rb");
    if (file) {
        result->d->certificate = d2i_X509_bio(file, nullptr);
        BIO_free(file);
    }
    return result;
}

KxByteStringClass* KxPkiCertificateClass::publicKeyFromDER(const KxByteStringClass* certificate)
{
    KxByteStringClass* result = new KxByteStringClass;
    if (!certificate)
        return result;
    ZibKx_CryptoProvider provider = {};
    const QByteArray uri = securityPolicyToUri(KxSecurityPolicy::Basic128Rsa15).toUtf8();
    // A fresh Basic128Rsa15 provider does the extraction; a status with either top bit set, or no
    // extraction function, returns the empty result after deleting the provider.
    if (ZibKx_CryptoProvider_Create(uri.constData(), &provider) & 0xC0000000u || !provider.GetPublicKeyFromCert) {
        ZibKx_CryptoProvider_Delete(&provider);
        return result;
    }
    // The key's size first, then a buffer of exactly that size: no fixed
    // buffer limits the key length.
    ZibKx_Key key;
    ZibKx_Key_Initialize(&key);
    // The first call, with no buffer, reports the key length in key.Key.Length. The second runs
    // only then, into a buffer of that length; a failed allocation marks the length -1 and gives
    // BadOutOfMemory.
    ZibKx_StatusCode status = provider.GetPublicKeyFromCert(&provider, certificate->byteString(), nullptr, &key);
    if ((status & 0xC0000000u) == 0 && key.Key.Length > 0 && !key.Key.Data) {
        const ZibKx_Int32 size = key.Key.Length;
        key.Key.Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(size)));
        key.Key.Length = key.Key.Data ? size : -1;
        status = key.Key.Data ? provider.GetPublicKeyFromCert(&provider, certificate->byteString(), nullptr, &key)
                              : ZibKx_BadOutOfMemory;
        // The result takes the key only if the second call succeeded and wrote no more bytes than
        // were allocated; ZibKx_Key_Clear then releases whatever the key still holds.
        if ((status & 0xC0000000u) == 0 && key.Key.Length > 0 && key.Key.Length <= size)
            result->takeFrom(&key.Key);
    }
    ZibKx_Key_Clear(&key);
    ZibKx_CryptoProvider_Delete(&provider);
    return result;
}

QString KxPkiCertificateClass::getVersion() const
{
    if (!d->certificate)
        return QString();
    // OpenSSL numbers versions from 0, so a stored 2 reads "V3".
    return QStringLiteral("V%1").arg(X509_get_version(d->certificate) + 1);
}

QString KxPkiCertificateClass::getSerialNumber() const
{
    if (!d->certificate)
        return QString();
    const ASN1_INTEGER* serial = X509_get0_serialNumber(d->certificate);
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    int length = ASN1_STRING_length(serial);
    // Leading zero bytes are dropped and each remaining byte becomes two uppercase hex digits:
    // bytes 00 0A 1B give "0A1B"; all zeros or no bytes give "0".
    while (length > 0 && *bytes == 0) {
        ++bytes;
        --length;
    }
    if (length <= 0)
        return QStringLiteral("0");
    // A negative serial carries a leading minus sign.
    QString text = ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? QStringLiteral("-") : QString();
    return text + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), length).toHex().toUpper());
}

QString KxPkiCertificateClass::getSignatureAlgorithm() const
{
    if (!d->certificate)
        return QString();
    // A signature NID with no short name reads "UNDEF".
    const char* name = OBJ_nid2sn(X509_get_signature_nid(d->certificate));
    return name ? QString::fromLatin1(name) : QStringLiteral("UNDEF");
}

KxByteStringClass* KxPkiCertificateClass::getSignature() const
{
    if (!d->certificate)
        return new KxByteStringClass;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The value is the SHA-1 digest over the whole certificate; a failed digest gives an empty
    // byte string.
    if (X509_digest(d->certificate, EVP_sha1(), digest, &length) != 1)
        return new KxByteStringClass;
    return byteString(QByteArray(reinterpret_cast<const char*>(digest), int(length)));
}

KxPkiIdentityClass* KxPkiCertificateClass::getIssuer() const
{
    return identityOf(d->certificate ? X509_get_issuer_name(d->certificate) : nullptr);
}

KxPkiIdentityClass* KxPkiCertificateClass::getSubject() const
{
    return identityOf(d->certificate ? X509_get_subject_name(d->certificate) : nullptr);
}

KxDateTimeClass* KxPkiCertificateClass::getValidFrom() const
{
    return validityTime(d->certificate ? X509_get0_notBefore(d->certificate) : nullptr);
}

KxDateTimeClass* KxPkiCertificateClass::getValidTo() const
{
    return validityTime(d->certificate ? X509_get0_notAfter(d->certificate) : nullptr);
}

QString KxPkiCertificateClass::getApplicationUri() const
{
    QString uri;
    if (d->certificate)
        alternativeNames(d->certificate, &uri, nullptr);
    // No URI entry yields an empty, not a null, string.
    return uri.isNull() ? QString(QLatin1String("")) : uri;
}

KxStringsClass* KxPkiCertificateClass::getHostnames() const
{
    QStringList hosts;
    if (d->certificate)
        alternativeNames(d->certificate, nullptr, &hosts);
    return new KxStringsClass(hosts);
}

KxByteStringClass* KxPkiCertificateClass::getPublicKey() const
{
    if (!d->certificate)
        return new KxByteStringClass;
    unsigned char* bytes = nullptr;
    // The key is encoded as its DER SubjectPublicKeyInfo; OpenSSL allocates the buffer, which is
    // freed after the copy.
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(d->certificate), &bytes);
    if (length <= 0)
        return new KxByteStringClass;
    KxByteStringClass* result = byteString(QByteArray(reinterpret_cast<const char*>(bytes), length));
    OPENSSL_free(bytes);
    return result;
}

KxStringsClass* KxPkiCertificateClass::getKeyUsage() const
{
    return new KxStringsClass;
}

KxByteStringClass* KxPkiCertificateClass::toDER(KxStatusCodeClass* ok) const
{
    // The status is set only when ok is given: Good when a certificate is held, else Bad; the
    // bytes come from the overload below either way.
    if (ok)
        ok->setCode(d->certificate ? ZibKx_Good : ZibKx_Bad);
    return toDER();
}

KxByteStringClass* KxPkiCertificateClass::toDER() const
{
    return byteString(der());
}

QScriptValue KxPkiCertificateClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptCopyOrDefault<KxPkiCertificateClass>(context, engine);
}

QScriptValue KxPkiCertificateClass::scriptFromDER(QScriptContext* context, QScriptEngine* engine)
{
    if (context->argumentCount() != 1)
        return QScriptValue();
    // Exactly one byte-string argument is needed; otherwise an undefined value comes back and
    // nothing is parsed.
    const KxByteStringClass* bytes = KxWrapper_argument<KxByteStringClass>(context, 0);
    if (!bytes)
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, fromDER(bytes->privatePart()->toByteArray()));
}

QScriptValue KxPkiCertificateClass::scriptFromDERFile(QScriptContext* context, QScriptEngine* engine)
{
    if (context->argumentCount() != 1)
        return QScriptValue();
    const QScriptValue name = context->argument(0);
    if (!name.isString() && name.toString().isEmpty())
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, fromDERFile(name.toString()));
}

QScriptValue KxPkiCertificateClass::scriptPublicKeyFromDER(QScriptContext* context, QScriptEngine* engine)
{
    if (context->argumentCount() != 1)
        return QScriptValue();
    const KxByteStringClass* bytes = KxWrapper_argument<KxByteStringClass>(context, 0);
    if (!bytes)
        return QScriptValue();
    return KxWrapper_newScriptObject(engine, publicKeyFromDER(bytes));
}

void registerKxPkiCertificateClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxPkiCertificateClass>(engine, "KxPkiCertificate", KxPkiCertificateClass::scriptConstructor,
                                                   {{"fromDER", KxPkiCertificateClass::scriptFromDER},
                                                    {"fromDERFile", KxPkiCertificateClass::scriptFromDERFile},
                                                    {"publicKeyFromDER",
                                                     KxPkiCertificateClass::scriptPublicKeyFromDER}});
    // Registered once per process through the local static, whichever engine comes first.
    static const int valueType = qRegisterMetaType<KxPkiCertificateClass>("KxPkiCertificateClass");
    Q_UNUSED(valueType);
}

void registerKxPkiIdentityClass(QScriptEngine* engine)
{
    KxWrapper_registerClass<KxPkiIdentityClass>(engine, "KxPkiIdentity", KxPkiIdentityClass::scriptConstructor);
    static const int valueType = qRegisterMetaType<KxPkiIdentityClass>("KxPkiIdentityClass");
    Q_UNUSED(valueType);
}
