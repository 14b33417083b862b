// The PKI utility, crypto provider, certificate, identity and host
// information objects, with certificates and keys made at test time and the
// openssl command line as the second opinion.
#include "security_material.h"
#include "services_fixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMetaType>
#include <QtScript/QScriptEngine>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "kxarrays_generated.h"
#include "kxbuiltintypes.h"
#include "kxcryptoprovider.h"
#include "kxhostinfo.h"
#include "kxpassphrasesource.h"
#include "kxpkicertificate.h"
#include "kxpkiutility.h"
#include "kxservices.h"
#include "script/support/qtscript_lsan.h"

namespace {

// Calls UseServices during the static initialization of this test program, so whatever it sets up
// is in place before any test body runs.
static const bool registered = kxtest::UseServices();

using kxtest::SecurityMaterial;

// Status codes that validateCertificate gives for the expired leaf, for the leaf whose issuer is
// not in the trust list and for serial 66 once crl.pem is set, as the validation table expects
// them.
constexpr ZibKx_StatusCode kBadCertificateTimeInvalid = 0x80140000u;
constexpr ZibKx_StatusCode kBadCertificateIssuerRevocationUnknown = 0x801C0000u;
constexpr ZibKx_StatusCode kBadCertificateRevoked = 0x801D0000u;

// Takes ownership of a status object a call returned, reads its code and deletes it on return, so
// an EXPECT can compare the codes of calls that hand back a new object each time.
ZibKx_StatusCode Code(KxStatusCodeClass* status)
{
    std::unique_ptr<KxStatusCodeClass> owned(status);
    return owned->code();
}

// Full path of a file below the material directory as a QString; get() builds all certificates and
// keys the first time it is called. Path("") is used later as the directory itself.
QString Path(const std::string& name)
{
    return QString::fromStdString(SecurityMaterial::get() / name);
}

// Reads the whole file as it lies on disk, the reference bytes that loaded or converted values are
// compared with.
QByteArray FileBytes(const std::string& name)
{
    QFile file(Path(name));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Copies a helper byte vector into a QByteArray so it can be compared with the objects' contents.
QByteArray Bytes(const kxtest::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Like Code: takes ownership of a byte string a call returned, copies its bytes out and deletes
// it.
QByteArray Bytes(KxByteStringClass* value)
{
    std::unique_ptr<KxByteStringClass> owned(value);
    return owned->privatePart()->toByteArray();
}

// Standard output of a shell command; the command must succeed.
QByteArray Shell(const std::string& command)
{
    QByteArray out;
    // popen runs the command through the shell, so callers may chain openssl with pipes and
    // redirect its error output.
    FILE* pipe = popen(command.c_str(), "r");
    // EXPECT rather than ASSERT: Google Test's fatal assertions only compile in functions
    // returning void, and this one returns the output; on failure the empty array is returned.
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    // Reads in 4096-byte chunks until fread gives 0, so output of any length is collected, binary
    // bytes included.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, int(n));
    // pclose gives the command's exit status; a nonzero status fails the test and names the
    // command, but the output read so far is still returned.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

void WriteBytes(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    // A fatal assertion here ends only this helper, not the calling test, which then goes on with
    // whatever the file holds.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A status formatter that knows the codes these objects log.
class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names the four codes these objects log, so log lines read as, for example, "Bad
        // (0x80000000)" or "BadSecurityPolicyRejected (0x80550000)", the forms the expected log
        // texts below spell out.
        QMap<quint32, QString>& names = m_formatter.statusCodeNames();
        names.insert(0x00000000u, QStringLiteral("Good"));
        names.insert(0x80000000u, QStringLiteral("Bad"));
        names.insert(0x803D0000u, QStringLiteral("BadNotSupported"));
        names.insert(0x80550000u, QStringLiteral("BadSecurityPolicyRejected"));
        // The global formatter is saved and this fixture's one installed for the test; TearDown
        // puts the saved one back, since m_formatter is destroyed with the fixture.
        m_saved = g_pStatusCodeFormatter;
        g_pStatusCodeFormatter = &m_formatter;
        // Each test compares the log exactly, so lines from earlier tests must not remain.
        kxtest::Log().clear();
        // Builds the shared material before the test body on first use, so key generation, a
        // 4096-bit key included, happens before any of the test's own calls.
        SecurityMaterial::get();
    }
    void TearDown() override
    {
        g_pStatusCodeFormatter = m_saved;
        // Tests install PhraseDouble objects that live on their own stack; clearing the source
        // keeps a destroyed one from being asked by a later test.
        KxPassPhrase_setSource(nullptr);
    }

private:
    // Owned by the fixture, so it lives exactly as long as the test that installed it as the
    // global formatter.
    QzibStatusCodeFormatter m_formatter;
    const QzibStatusCodeFormatter* m_saved = nullptr;
};

// An engine with the host's registrations of these objects.
class SecurityScript : public SecurityTest {
protected:
    void SetUp() override
    {
        SecurityTest::SetUp();
        // Registers host info, built-in and service types on this test's engine before any script
        // runs; the globals the scripts below use come from these calls.
        registerHostInfoClass(&engine);
        registerKxBuiltInTypes(&engine);
        registerKxServiceTypes(&engine);
        // The array script classes come back as objects this fixture must delete; TearDown does
        // so.
        arrays = registerKxArrayScriptClasses(&engine);
        // Scripts build file paths from dir, and unusual holds the UTF-8 file name decoded to a
        // QString, so it reaches the script as the same characters.
        engine.globalObject().setProperty(QStringLiteral("dir"),
                                          QString::fromStdString(SecurityMaterial::get().dir.path));
        engine.globalObject().setProperty(QStringLiteral("unusual"), QString::fromUtf8(SecurityMaterial::kUnusualName));
    }
    void TearDown() override
    {
        // Collects garbage first, while the array objects still exist, then deletes them, then
        // runs the base TearDown, which restores the formatter and clears the pass phrase source.
        engine.collectGarbage();
        for (QObject* array : arrays)
            delete array;
        SecurityTest::TearDown();
    }
    // Evaluates a script expected to succeed and returns its result as text; an uncaught exception
    // adds a failure without ending the test and is cleared, so the next eval starts clean.
    QString eval(const QString& code)
    {
        const QScriptValue result = engine.evaluate(code, QStringLiteral("test.js"));
        if (engine.hasUncaughtException()) {
            ADD_FAILURE() << "uncaught: " << result.toString().toStdString() << " in: " << code.toStdString();
            engine.clearExceptions();
        }
        return result.toString();
    }
    // The opposite of eval: the script must throw, and the thrown value's name, such as
    // "TypeError", is returned after the exception is cleared.
    QString error(const QString& code)
    {
        const QScriptValue result = engine.evaluate(code, QStringLiteral("test.js"));
        EXPECT_TRUE(engine.hasUncaughtException()) << code.toStdString();
        engine.clearExceptions();
        return result.property(QStringLiteral("name")).toString();
    }
    // Google Test makes a new fixture for each test, so each test gets a fresh engine and fresh
    // globals.
    QScriptEngine engine;
    std::vector<QObject*> arrays;
};

// A pass phrase source for the key tests: it records each file it is asked about and answers with
// a fixed phrase, or refuses when made with null.
class PhraseDouble : public KxPassPhraseSource {
public:
    explicit PhraseDouble(const char* phrase) : m_phrase(phrase) {}
    bool passPhrase(const QString& file, QByteArray* phrase) override
    {
        // The file is recorded before the answer, so a refusing source still shows it was asked,
        // with the full path the utility passed.
        asked << file;
        if (!m_phrase)
            return false;
        *phrase = m_phrase;
        return true;
    }
    QStringList asked;

private:
    // Not owned; tests pass string literals or kPassPhrase, which outlive the object.
    const char* m_phrase;
};

// ---- PKI utility -------------------------------------------------------------

TEST_F(SecurityTest, PkiUtilityValidatesAgainstTrustListAndRevocationList)
{
    // Each row: certificate file, revocation list file or empty for none, and the expected status.
    // revoked.der is Good until crl.pem, which names serial 66, is set; leaf00ff.der with serial
    // 0xFF stays Good with it.
    struct Case {
        const char* file;
        const char* crl;
        ZibKx_StatusCode expected;
    } cases[] = {
        {"leaf.der", "", ZibKx_Good},
        {"leaf00ff.der", "crl.pem", ZibKx_Good},
        {"expired.der", "", kBadCertificateTimeInvalid},
        {"stranger.der", "", kBadCertificateIssuerRevocationUnknown},
        {"revoked.der", "", ZibKx_Good},
        {"revoked.der", "crl.pem", kBadCertificateRevoked},
    };
    for (const Case& c : cases) {
        // A new utility per row, so a revocation list set for one row does not carry into the
        // next.
        KxPkiUtilityClass pki;
        pki.setCertificateTrustListLocation(Path("trust"));
        // An empty crl text starts with its terminating zero, so that row sets no revocation list.
        if (*c.crl)
            pki.setCertificateRevocationListLocation(Path(c.crl));
        KxByteStringClass certificate;
        certificate.privatePart()->setBytes(FileBytes(c.file));
        // The file and list names show which row failed.
        EXPECT_EQ(Code(pki.validateCertificate(&certificate)), c.expected) << c.file << " " << c.crl;
    }
    // Bytes that are no certificate.
    KxPkiUtilityClass pki;
    pki.setCertificateTrustListLocation(Path("trust"));
    KxByteStringClass junk;
    junk.privatePart()->setBytes("no certificate");
    // Bytes that parse as no certificate give plain Bad, and none of these validations writes a
    // log line.
    EXPECT_EQ(Code(pki.validateCertificate(&junk)), ZibKx_Bad);
    EXPECT_TRUE(kxtest::Log().lines().isEmpty());
}

TEST_F(SecurityTest, PkiUtilityStoreFailuresAreLoggedAndLeaveTheBytes)
{
    // Rows: PKI type, trust list directory, expected status and the logged message. Type 3, the
    // default OpenSSL_PKI, fails on a directory without *.der or one that does not exist; types 1
    // and 4 fail as not supported, at two different steps.
    struct Case {
        int pkiType;
        const char* trust;
        ZibKx_StatusCode expected;
        const char* log;
    } cases[] = {
        {3, "empty", ZibKx_Bad, "Could not open certificate store, error Bad (0x80000000)"},
        {3, "missing", ZibKx_Bad, "Could not open certificate store, error Bad (0x80000000)"},
        {1, "trust", ZibKx_BadNotSupported, "Could not open certificate store, error BadNotSupported (0x803d0000)"},
        {4, "trust", ZibKx_BadNotSupported, "Could not create PKI provider, error BadNotSupported (0x803d0000)"},
    };
    for (const Case& c : cases) {
        // The log is compared in full per row, so it is cleared first.
        kxtest::Log().clear();
        KxPkiUtilityClass pki;
        pki.setPkiType(static_cast<KxPkiType::PkiType>(c.pkiType));
        pki.setCertificateTrustListLocation(Path(c.trust));
        KxByteStringClass bytes;
        // "kept" marks the bytes: the two loads would write them on success and
        // validateCertificate reads them, and after all three failures they must be unchanged.
        bytes.privatePart()->setBytes("kept");
        EXPECT_EQ(Code(pki.loadCertificateFromFile(Path("leaf.der"), &bytes)), c.expected) << c.trust;
        EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.key.pem"), &bytes)), c.expected) << c.trust;
        EXPECT_EQ(Code(pki.validateCertificate(&bytes)), c.expected) << c.trust;
        EXPECT_EQ(bytes.privatePart()->toByteArray(), QByteArray("kept"));
        const QString line = QStringLiteral("50 KxPkiUtilityPrivate::openStore(): %1").arg(QLatin1String(c.log));
        // A store that could not be opened is followed by the line that names
        // the trust list it could not read.
        QStringList expected;
        // Each of the three calls opens the store once. Example: the "empty" row, type 3, expects
        // six lines, each openStore message followed by the trust list line; the type 1 and 4 rows
        // expect only the three messages.
        for (int call = 0; call < 3; ++call) {
            expected << line;
            if (c.pkiType == 3)
                expected << QStringLiteral("50 KxPkiUtilityPrivate::openStore(): Could not read the trust list \"%1\"")
                                .arg(Path(c.trust));
        }
        EXPECT_EQ(kxtest::Log().lines(), expected) << c.trust;
    }
}

TEST_F(SecurityTest, PkiUtilityLoadsFilesAndReplacesBytesOnlyOnGood)
{
    KxPkiUtilityClass pki;
    // Defaults before any setter: OpenSSL_PKI, no trust list location and an empty toString.
    EXPECT_EQ(pki.getPkiType(), KxPkiType::OpenSSL_PKI);
    EXPECT_TRUE(pki.getCertificateTrustListLocation().isEmpty());
    EXPECT_TRUE(pki.toString().isEmpty());
    pki.setCertificateTrustListLocation(Path("trust"));

    KxByteStringClass bytes;
    bytes.privatePart()->setBytes("old content");
    // Loading twice leaves exactly the file's bytes both times, so a load replaces the content and
    // never appends to it.
    ASSERT_EQ(Code(pki.loadCertificateFromFile(Path("leaf.der"), &bytes)), ZibKx_Good);
    EXPECT_EQ(bytes.privatePart()->toByteArray(), FileBytes("leaf.der"));
    ASSERT_EQ(Code(pki.loadCertificateFromFile(Path("leaf.der"), &bytes)), ZibKx_Good);
    EXPECT_EQ(bytes.privatePart()->toByteArray(), FileBytes("leaf.der"));

    struct Failure {
        const char* file;
        ZibKx_StatusCode expected;
    } failures[] = {{"nothing-here.der", ZibKx_BadInvalidArgument}, {"leaf.key.pem", ZibKx_Bad}};
    for (const Failure& f : failures) {
        EXPECT_EQ(Code(pki.loadCertificateFromFile(Path(f.file), &bytes)), f.expected) << f.file;
        EXPECT_EQ(bytes.privatePart()->toByteArray(), FileBytes("leaf.der")) << f.file;
    }
    // The reverse mix-up, a DER certificate read as a key, is Bad; the PEM key then loads and is
    // stored as the key's DER private key encoding, not as the PEM text.
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.der"), &bytes)), ZibKx_Bad);
    ASSERT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.key.pem"), &bytes)), ZibKx_Good);
    EXPECT_EQ(bytes.privatePart()->toByteArray(), Bytes(kxtest::PrivateDer(SecurityMaterial::get().leafKey)));

    // A relative name counts from the working directory without a project;
    // a name outside Latin-1 reaches the file system in UTF-8.
    const QString unusual = QString::fromUtf8(SecurityMaterial::kUnusualName);
    // The working directory is saved, switched to the material directory and put back before the
    // comparison; if it cannot be entered, the ASSERT ends the test with nothing changed.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Path("")));
    KxByteStringClass relative;
    EXPECT_EQ(Code(pki.loadCertificateFromFile(unusual, &relative)), ZibKx_Good);
    QDir::setCurrent(previous);
    EXPECT_EQ(relative.privatePart()->toByteArray(), FileBytes("leaf.der"));
}

TEST_F(SecurityTest, EncryptedKeyLoadsOnlyWithThePassPhraseSource)
{
    KxPkiUtilityClass pki;
    pki.setCertificateTrustListLocation(Path("trust"));
    const QByteArray plainKey = Bytes(kxtest::PrivateDer(SecurityMaterial::get().leafKey));
    KxByteStringClass key;

    // No source: refused at once, nothing asked of a console.
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.enc.pem"), &key)), ZibKx_Bad);
    // A refused load leaves the output empty.
    EXPECT_TRUE(key.isEmpty());

    // A source that refuses is asked exactly once, with the full path of the encrypted file, and
    // the load fails.
    PhraseDouble none(nullptr);
    KxPassPhrase_setSource(&none);
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.enc.pem"), &key)), ZibKx_Bad);
    EXPECT_EQ(none.asked, QStringList({Path("leaf.enc.pem")}));

    // A wrong phrase is handed over but decryption fails, so the load is Bad and the key stays
    // empty.
    PhraseDouble wrong("not-the-phrase");
    KxPassPhrase_setSource(&wrong);
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.enc.pem"), &key)), ZibKx_Bad);
    EXPECT_TRUE(key.isEmpty());

    PhraseDouble right(SecurityMaterial::kPassPhrase);
    KxPassPhrase_setSource(&right);
    // With the right phrase, the PKCS#8 file and the older traditional form both decrypt to the
    // same DER bytes as the unencrypted key.
    for (const char* file : {"leaf.enc.pem", "leaf.enc-traditional.pem"}) {
        KxByteStringClass loaded;
        ASSERT_EQ(Code(pki.loadPrivateKeyFromFile(Path(file), &loaded)), ZibKx_Good) << file;
        EXPECT_EQ(loaded.privatePart()->toByteArray(), plainKey) << file;
    }
    // Without a source, even the traditional form, which names its cipher in the PEM header, is
    // refused; the right source is then installed again.
    KxPassPhrase_setSource(nullptr);
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.enc-traditional.pem"), &key)), ZibKx_Bad);
    KxPassPhrase_setSource(&right);
    // A plain key does not ask.
    right.asked.clear();
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.key.pem"), &key)), ZibKx_Good);
    EXPECT_TRUE(right.asked.isEmpty());
    // No log line may contain the pass phrase text.
    for (const QString& line : kxtest::Log().lines())
        EXPECT_FALSE(line.contains(QLatin1String(SecurityMaterial::kPassPhrase)));
}

TEST_F(SecurityScript, PkiUtilityFromScriptsCopiesSettingsAndRefusesNull)
{
    // A script-made utility starts as type 3, the value of PkiType.OpenSSL_PKI, with an empty
    // toString and location.
    EXPECT_EQ(eval("var a = new KxPkiUtility(); a.PkiType + '|' + a.toString() + '|' + "
                   "a.CertificateTrustListLocation + '|' + PkiType.OpenSSL_PKI"),
              QStringLiteral("3|||3"));
    // new KxPkiUtility(a) copies a's location and type 4; afterwards b changes its type and a its
    // location, and neither change reaches the other, giving "4,3,true".
    EXPECT_EQ(eval("a.CertificateTrustListLocation = dir + '/trust'; a.PkiType = 4;"
                   "var b = new KxPkiUtility(a); b.PkiType = 3; a.CertificateTrustListLocation = '/elsewhere';"
                   "[a.PkiType, b.PkiType, b.CertificateTrustListLocation == dir + '/trust'].join()"),
              QStringLiteral("4,3,true"));
    // A load from a script reports the status text and fills c with as many bytes as the file has.
    EXPECT_EQ(eval("var c = new KxByteString(); b.loadCertificateFromFile(dir + '/leaf.der', c).toString() + ' ' + "
                   "c.length"),
              QStringLiteral("Good (0x00000000) ") + QString::number(FileBytes("leaf.der").size()));
    // Null or a number where a byte string belongs throws a TypeError in scripts.
    EXPECT_EQ(error("b.loadCertificateFromFile(dir + '/leaf.der', null)"), QStringLiteral("TypeError"));
    EXPECT_EQ(error("b.validateCertificate(5)"), QStringLiteral("TypeError"));
    // The program's own callers get a status and a log line instead.
    KxPkiUtilityClass pki;
    // C++ callers passing null get BadInvalidArgument, and each call logs one line, checked below
    // in call order.
    EXPECT_EQ(Code(pki.loadCertificateFromFile(Path("leaf.der"), nullptr)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(Code(pki.loadPrivateKeyFromFile(Path("leaf.key.pem"), nullptr)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(Code(pki.validateCertificate(nullptr)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(kxtest::Log().lines(100),
              QStringList({"100 KxPkiUtility::loadCertificateFromFile(): Invalid parameter pCertificate",
                           "100 KxPkiUtility::loadPrivateKeyFromFile(): Invalid parameter pPrivateKey",
                           "100 KxPkiUtility::validateCertificate(): Invalid parameter pCertificate"}));
}

// ---- crypto provider -----------------------------------------------------------

TEST_F(SecurityTest, CryptoProviderPropertiesPerPolicy)
{
    // Rows: policy number, the ten values, and whether one log line is expected. 0 gives zeros
    // without a log line, 2 and 5 give the lengths and ids shown, and every other number tried
    // gives zeros and logs the rejection.
    struct Case {
        quint32 policy;
        std::vector<quint32> values; // the ten lengths and ids in property order
        bool logged;
    } cases[] = {
        // clang-format off
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {2, {16, 128, 512, 16, 16, 20, 6, 3, 8, 1}, false},
        {5, {32, 128, 512, 32, 24, 20, 10, 4, 8, 2}, false},
        {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {7, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {99, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        // clang-format on
    };
    for (const Case& c : cases) {
        kxtest::Log().clear();
        KxCryptoProviderClass provider(c.policy);
        // The policy reads back as given even when rejected; 99 stays 99.
        EXPECT_EQ(quint32(provider.getSecurityPolicy()), c.policy);
        // Built in the same order as each row's ten values, so a mismatch shows the exact
        // position.
        const std::vector<quint32> values = {
            quint32(provider.getSymmetricKeyLength()),    provider.getMinimumAsymmetricKeyLength(),
            provider.getMaximumAsymmetricKeyLength(),     provider.getDerivedEncryptionKeyLength(),
            provider.getDerivedSignatureKeyLength(),      provider.getSignatureDataLength(),
            provider.getAsymmetricSignatureAlgorithmId(), provider.getAsymmetricEncryptionAlgorithmId(),
            provider.getSymmetricSignatureAlgorithmId(),  provider.getSymmetricEncryptionAlgorithmId()};
        EXPECT_EQ(values, c.values) << c.policy;
        const QStringList expectedLog =
            c.logged ? QStringList({"100 KxCryptoProviderPrivate::createCryptoProvider(): Could not create "
                                    "CryptoProvider, error BadSecurityPolicyRejected (0x80550000)"})
                     : QStringList();
        EXPECT_EQ(kxtest::Log().lines(), expectedLog) << c.policy;
    }
}

TEST_F(SecurityTest, CryptoProviderWithoutProviderRefusesEveryOperation)
{
    // A default-made provider has nothing behind it: each operation is Bad, the output keeps
    // "out", nothing is logged and toString is empty.
    KxCryptoProviderClass none;
    KxByteStringClass data, key, out;
    data.privatePart()->setBytes("data");
    key.privatePart()->setBytes("key");
    out.privatePart()->setBytes("out");
    EXPECT_EQ(Code(none.asymmetricVerify(&data, &key, &out)), ZibKx_Bad);
    EXPECT_EQ(Code(none.asymmetricSign(&data, &key, &out)), ZibKx_Bad);
    EXPECT_EQ(Code(none.asymmetricEncrypt(&data, &key, &out)), ZibKx_Bad);
    EXPECT_EQ(Code(none.asymmetricDecrypt(&data, &key, &out)), ZibKx_Bad);
    EXPECT_EQ(out.privatePart()->toByteArray(), QByteArray("out"));
    EXPECT_TRUE(kxtest::Log().lines().isEmpty());
    EXPECT_TRUE(none.toString().isEmpty());

    // A copy has a provider of its own; changing it leaves the original.
    KxCryptoProviderClass basic(KxSecurityPolicy::Basic128Rsa15);
    // The copy switched to Basic256 reports 32 while the original keeps 16; the original's
    // encryption id 3 matches the policy 2 row of the table, the number a Basic128Rsa15 provider
    // reads back in the script test.
    KxCryptoProviderClass copy(basic);
    copy.setSecurityPolicy(KxSecurityPolicy::Basic256);
    EXPECT_EQ(basic.getSymmetricKeyLength(), 16);
    EXPECT_EQ(copy.getSymmetricKeyLength(), 32);
    copy.setSecurityPolicy(KxSecurityPolicy::None);
    EXPECT_EQ(copy.getSymmetricKeyLength(), 0);
    EXPECT_EQ(basic.getAsymmetricEncryptionAlgorithmId(), 3u);
}

TEST_F(SecurityTest, EncryptionBlocksAndRoundTripAsOpensslAgrees)
{
    SecurityMaterial& m = SecurityMaterial::get();
    KxByteStringClass publicKey, privateKey;
    // Both DER encodings come from the 2048-bit leaf key, so one RSA block is 256 bytes.
    publicKey.privatePart()->setBytes(Bytes(kxtest::PublicDer(m.leafKey)));
    privateKey.privatePart()->setBytes(Bytes(kxtest::PrivateDer(m.leafKey)));
    const std::string keyPem = m / "leaf.key.pem";

    // Worked numbers for the 256-byte block: PKCS#1 v1.5 padding takes 11 bytes, so 245 fits one
    // block and 300 needs two, 512 bytes; OAEP takes 42 here, so 214 fits and 215 needs two.
    struct Case {
        quint32 policy;
        int plainLength;
        int cipherLength;
        const char* pad; // openssl's padding name
    } cases[] = {
        // clang-format off
        {KxSecurityPolicy::Basic128Rsa15, 100, 256, "pkcs1"},
        {KxSecurityPolicy::Basic128Rsa15, 300, 512, "pkcs1"},
        {KxSecurityPolicy::Basic128Rsa15, 245, 256, "pkcs1"},
        {KxSecurityPolicy::Basic256, 214, 256, "oaep"},
        {KxSecurityPolicy::Basic256, 215, 512, "oaep"},
        {KxSecurityPolicy::Basic256, 1, 256, "oaep"},
        // clang-format on
    };
    for (const Case& c : cases) {
        KxCryptoProviderClass provider(c.policy);
        // A fixed byte pattern, so a failing row can be reproduced exactly.
        QByteArray plain(c.plainLength, '\0');
        for (int i = 0; i < plain.size(); ++i)
            plain[i] = char(i * 7 + 1);
        KxByteStringClass in, cipher, back;
        in.privatePart()->setBytes(plain);
        ASSERT_EQ(Code(provider.asymmetricEncrypt(&in, &publicKey, &cipher)), ZibKx_Good) << c.plainLength;
        EXPECT_EQ(cipher.length(), c.cipherLength) << c.plainLength;
        ASSERT_EQ(Code(provider.asymmetricDecrypt(&cipher, &privateKey, &back)), ZibKx_Good);
        EXPECT_EQ(back.privatePart()->toByteArray(), plain) << c.plainLength;
        // Only single-block results go to openssl, since pkeyutl encrypts and decrypts one RSA
        // block.
        if (c.cipherLength != 256)
            continue;
        // One block: openssl decrypts ours, and we decrypt openssl's.
        WriteBytes(m / "cipher.bin", cipher.privatePart()->toByteArray());
        EXPECT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + keyPem + " -pkeyopt rsa_padding_mode:" + c.pad + " -in " +
                        (m / "cipher.bin")),
                  plain);
        WriteBytes(m / "plain.bin", plain);
        KxByteStringClass theirs, decrypted;
        // Both paddings are randomized, so openssl's ciphertext differs from ours; it is checked
        // by decrypting it, not by comparing bytes.
        theirs.privatePart()->setBytes(Shell("openssl pkeyutl -encrypt -inkey " + keyPem +
                                             " -pkeyopt rsa_padding_mode:" + c.pad + " -in " + (m / "plain.bin")));
        ASSERT_EQ(Code(provider.asymmetricDecrypt(&theirs, &privateKey, &decrypted)), ZibKx_Good);
        EXPECT_EQ(decrypted.privatePart()->toByteArray(), plain);
    }

    // An output that is also the key or the input: both are read before the
    // output is replaced.
    KxCryptoProviderClass provider(KxSecurityPolicy::Basic256);
    // keyAndOut starts as a copy of the public key and serves as both key and output; the
    // decryption then uses privateAndOut the same way.
    KxByteStringClass keyAndOut(publicKey), text;
    text.privatePart()->setBytes("plain text");
    ASSERT_EQ(Code(provider.asymmetricEncrypt(&text, &keyAndOut, &keyAndOut)), ZibKx_Good);
    KxByteStringClass privateAndOut(privateKey);
    ASSERT_EQ(Code(provider.asymmetricDecrypt(&keyAndOut, &privateAndOut, &privateAndOut)), ZibKx_Good);
    EXPECT_EQ(privateAndOut.privatePart()->toByteArray(), QByteArray("plain text"));
    // The same object as input and output works too: text is encrypted in place and decrypted back
    // in place.
    ASSERT_EQ(Code(provider.asymmetricEncrypt(&text, &publicKey, &text)), ZibKx_Good);
    ASSERT_EQ(Code(provider.asymmetricDecrypt(&text, &privateKey, &text)), ZibKx_Good);
    EXPECT_EQ(text.privatePart()->toByteArray(), QByteArray("plain text"));

    // Failures leave the output as it was (sizing) or null (second call).
    KxByteStringClass empty, out, notAKey;
    out.privatePart()->setBytes("kept");
    notAKey.privatePart()->setBytes("no key");
    // An empty input and bytes that are no key are both refused with BadInvalidArgument before out
    // is touched.
    empty.privatePart()->setBytes(QByteArray(""));
    EXPECT_EQ(Code(provider.asymmetricEncrypt(&empty, &publicKey, &out)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(Code(provider.asymmetricEncrypt(&publicKey, &notAKey, &out)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(out.privatePart()->toByteArray(), QByteArray("kept"));
    KxByteStringClass partial;
    // 100 bytes, shorter than one 256-byte block, are refused as cipher text, and out still holds
    // "kept".
    partial.privatePart()->setBytes(QByteArray(100, 'x'));
    EXPECT_EQ(Code(provider.asymmetricDecrypt(&partial, &privateKey, &out)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(out.privatePart()->toByteArray(), QByteArray("kept"));
}

TEST_F(SecurityTest, SignaturesAsOpensslAgrees)
{
    SecurityMaterial& m = SecurityMaterial::get();
    KxByteStringClass publicKey, privateKey, data, signature;
    publicKey.privatePart()->setBytes(Bytes(kxtest::PublicDer(m.leafKey)));
    privateKey.privatePart()->setBytes(Bytes(kxtest::PrivateDer(m.leafKey)));
    const QByteArray text("the data to sign");
    data.privatePart()->setBytes(text);
    KxCryptoProviderClass provider(KxSecurityPolicy::Basic256);

    // The signature's length is set beforehand: 255 is refused, while 256, the key's size, is
    // accepted and kept.
    signature.setLength(255);
    EXPECT_EQ(Code(provider.asymmetricSign(&data, &privateKey, &signature)), ZibKx_BadInvalidArgument);
    signature.setLength(256);
    ASSERT_EQ(Code(provider.asymmetricSign(&data, &privateKey, &signature)), ZibKx_Good);
    EXPECT_EQ(signature.length(), 256);
    EXPECT_EQ(Code(provider.asymmetricVerify(&data, &publicKey, &signature)), ZibKx_Good);

    // openssl checks ours and makes one we accept.
    WriteBytes(m / "data.bin", text);
    WriteBytes(m / "sig.bin", signature.privatePart()->toByteArray());
    // openssl writes the leaf's public key as PEM for dgst -verify to read.
    Shell("openssl pkey -in " + (m / "leaf.key.pem") + " -pubout -out " + (m / "leaf.pub.pem"));
    // openssl checks our Basic256 signature with a SHA-1 digest, matching the 20-byte signature
    // data length in the policy table.
    EXPECT_EQ(Shell("openssl dgst -sha1 -verify " + (m / "leaf.pub.pem") + " -signature " + (m / "sig.bin") + " " +
                    (m / "data.bin")),
              QByteArray("Verified OK\n"));
    KxByteStringClass theirs;
    // A signature openssl makes over the same file passes our verify.
    theirs.privatePart()->setBytes(Shell("openssl dgst -sha1 -sign " + (m / "leaf.key.pem") + " " + (m / "data.bin")));
    EXPECT_EQ(Code(provider.asymmetricVerify(&data, &publicKey, &theirs)), ZibKx_Good);

    KxByteStringClass changed;
    changed.privatePart()->setBytes("the data to sigN");
    // One changed character makes verification Bad, not BadInvalidArgument: the inputs are valid,
    // only the signature does not match.
    EXPECT_EQ(Code(provider.asymmetricVerify(&changed, &publicKey, &signature)), ZibKx_Bad);

    // Empty or null data is refused by both, never signed without a digest.
    KxByteStringClass nullData, emptyData;
    // nullData is left default-made while emptyData holds zero bytes; the loop checks both.
    emptyData.privatePart()->setBytes(QByteArray(""));
    for (KxByteStringClass* refused : {&nullData, &emptyData}) {
        EXPECT_EQ(Code(provider.asymmetricSign(refused, &privateKey, &signature)), ZibKx_BadInvalidArgument);
        EXPECT_EQ(Code(provider.asymmetricVerify(refused, &publicKey, &signature)), ZibKx_BadInvalidArgument);
    }
    // A null key pointer is refused and logs the line checked next.
    EXPECT_EQ(Code(provider.asymmetricSign(&data, nullptr, &signature)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(kxtest::Log().lines(100),
              QStringList({"100 KxCryptoProvider::asymmetricSign(): Invalid parameter pPrivateKey"}));
}

TEST_F(SecurityTest, RandomDataOfAnyLength)
{
    // A length of 0 gives an empty byte string object, not a null pointer.
    std::unique_ptr<KxByteStringClass> none(KxCryptoProviderClass::createRandomData(0));
    EXPECT_TRUE(none->isEmpty());
    const QByteArray a = Bytes(KxCryptoProviderClass::createRandomData(32));
    const QByteArray b = Bytes(KxCryptoProviderClass::createRandomData(32));
    EXPECT_EQ(a.size(), 32);
    // Two 32-byte draws that differ show the bytes are not fixed.
    EXPECT_NE(a, b);
    // Above the generator's 1024 bytes per call: every chunk is random.
    const QByteArray big = Bytes(KxCryptoProviderClass::createRandomData(5000));
    ASSERT_EQ(big.size(), 5000);
    // Samples at each 1024-byte boundary and the last 100 bytes, none all zero, so no chunk past
    // the first is left unfilled.
    for (int start : {0, 1024, 2048, 4096, 4900}) {
        const QByteArray part = big.mid(start, 100);
        EXPECT_NE(part, QByteArray(part.size(), '\0')) << start;
    }
    // The first two chunks differ, so a chunk is not repeated.
    EXPECT_NE(big.mid(0, 1024), big.mid(1024, 1024));
}

TEST_F(SecurityScript, CryptoProviderFromScripts)
{
    // A provider made with Basic128Rsa15 reads policy 2, symmetric key length 16 and signature
    // algorithm id 6, and its toString is empty, hence the trailing comma.
    EXPECT_EQ(eval("var p = new KxCryptoProvider(SecurityPolicy.Basic128Rsa15);"
                   "[p.SecurityPolicy, p.SymmetricKeyLength, p.AsymmetricSignatureAlgorithmId, p.toString()].join()"),
              QStringLiteral("2,16,6,"));
    // Assigning SymmetricKeyLength has no effect; the value follows the policy, 32 under 5.
    EXPECT_EQ(eval("p.SecurityPolicy = 5; p.SymmetricKeyLength = 1; [p.SecurityPolicy, p.SymmetricKeyLength].join()"),
              QStringLiteral("5,32"));
    // Changing q leaves p at 24 against q's 16; no argument and the string '2' both give policy 0.
    EXPECT_EQ(eval("var q = new KxCryptoProvider(p); q.SecurityPolicy = 2; [p.DerivedSignatureKeyLength, "
                   "q.DerivedSignatureKeyLength, new KxCryptoProvider().SecurityPolicy, "
                   "new KxCryptoProvider('2').SecurityPolicy].join()"),
              QStringLiteral("24,16,0,0"));
    // The string '32' and no argument give values that join prints as empty; lengths above 1024
    // work from scripts too.
    EXPECT_EQ(eval("[KxCryptoProvider.createRandomData(32).length, KxCryptoProvider.createRandomData(0).isEmpty(), "
                   "KxCryptoProvider.createRandomData('32'), KxCryptoProvider.createRandomData(),"
                   "KxCryptoProvider.createRandomData(2000).length].join()"),
              QStringLiteral("32,true,,,2000"));
    // A null key throws a TypeError in scripts instead of returning a status.
    EXPECT_EQ(error("p.asymmetricEncrypt(new KxByteString(), null, new KxByteString())"), QStringLiteral("TypeError"));
    // Each global once, in the host's order, with the by-value meta type.
    EXPECT_EQ(eval("typeof PkiType.pkiTypeToString + typeof SecurityPolicy.policyToString + "
                   "typeof EncryptionAlgorithm.encryptionAlgorithmFromString + typeof HostInfo.localHostName"),
              QStringLiteral("functionfunctionfunctionfunction"));
    // The provider is registered with Qt's meta types by value: create copies original, the copy's
    // policy change leaves original at 32, and destroy frees what create made.
    const int id = QMetaType::type("KxCryptoProviderClass");
    ASSERT_NE(id, 0);
    KxCryptoProviderClass original(KxSecurityPolicy::Basic256);
    auto* copy = static_cast<KxCryptoProviderClass*>(QMetaType::create(id, &original));
    copy->setSecurityPolicy(KxSecurityPolicy::Basic128Rsa15);
    EXPECT_EQ(original.getSymmetricKeyLength(), 32);
    QMetaType::destroy(id, copy);
}

// ---- certificate and identity -----------------------------------------------

QString TextOf(KxDateTimeClass* value)
{
    // Takes ownership of a returned date-time and gives its text.
    std::unique_ptr<KxDateTimeClass> owned(value);
    return owned->toString();
}

// Formats seconds through KxDateTimeClass itself, so comparisons do not depend on how its text
// looks.
QString DateText(qint64 seconds)
{
    return KxDateTimeClass(seconds).toString();
}

// Parses ISO text ending in Z as UTC seconds since the epoch.
qint64 Seconds(const char* isoUtc)
{
    return QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODate).toSecsSinceEpoch();
}

TEST_F(SecurityTest, CertificatePropertiesAsOpensslShowsThem)
{
    SecurityMaterial& m = SecurityMaterial::get();
    std::unique_ptr<KxPkiCertificateClass> cert(KxPkiCertificateClass::fromDERFile(Path("leaf.der")));
    ASSERT_FALSE(cert->isEmpty());
    EXPECT_EQ(cert->getVersion(), QStringLiteral("V3"));
    // The serial prints as two hex digits, "01" here and "FF" for 0xFF below, as openssl prints
    // it.
    EXPECT_EQ(cert->getSerialNumber(), QStringLiteral("01"));
    EXPECT_EQ(cert->getSignatureAlgorithm(), QStringLiteral("RSA-SHA256"));
    // Only the first URI alternative name is the application URI.
    EXPECT_EQ(cert->getApplicationUri(), QStringLiteral("urn:kx:first"));
    std::unique_ptr<KxStringsClass> hosts(cert->getHostnames());
    // The DNS names and the addresses as text, in the certificate's order, with the URIs left out.
    EXPECT_EQ(hosts->toString(),
              QStringLiteral("Size: 4 [0] = one.example|[1] = two.example|[2] = 127.0.0.1|[3] = ::1"));
    std::unique_ptr<KxStringsClass> usage(cert->getKeyUsage());
    // The leaf has no key usage extension, so the list is empty.
    EXPECT_EQ(usage->size(), 0);
    std::unique_ptr<KxPkiIdentityClass> subject(cert->getSubject());
    // The UTF-8 organization comes back as the same characters; the CA, made with only a common
    // name, has no organization.
    EXPECT_EQ(subject->getOrganization(), QString::fromUtf8(SecurityMaterial::kOrganization));
    EXPECT_EQ(subject->getCommonName(), QStringLiteral("leaf"));
    std::unique_ptr<KxPkiIdentityClass> issuer(cert->getIssuer());
    EXPECT_EQ(issuer->getCommonName(), QStringLiteral("kx test ca"));
    EXPECT_TRUE(issuer->getOrganization().isEmpty());

    const std::string in = " -inform DER -in " + (m / "leaf.der");
    // openssl prints a label, '=' and colon-separated hex; the text after '=' without colons is
    // compared with getSignature in upper-case hex, so getSignature is the SHA-1 digest of the DER
    // certificate.
    QByteArray fingerprint = Shell("openssl x509 -noout -fingerprint -sha1" + in).trimmed();
    fingerprint = fingerprint.mid(fingerprint.indexOf('=') + 1).replace(":", "");
    EXPECT_EQ(Bytes(cert->getSignature()).toHex().toUpper(), fingerprint);
    // getPublicKey equals the DER the openssl pkey pipe writes for the public key, the whole
    // SubjectPublicKeyInfo.
    EXPECT_EQ(Bytes(cert->getPublicKey()),
              Shell("openssl x509 -noout -pubkey" + in + " | openssl pkey -pubin -outform DER"));
    EXPECT_EQ(QString::fromLatin1(Shell("openssl x509 -noout -serial" + in).trimmed()), QStringLiteral("serial=01"));

    // Validity: the notBefore at 10:00:00Z and the GeneralizedTime in 2050.
    const QString day = QString::fromStdString(m.leafNotBefore);
    // leafNotBefore is UTCTime text whose first six characters are year, month and day in two
    // digits each; prefixing 20 rebuilds the ISO text at 10:00:00Z.
    const QString iso = QStringLiteral("20%1-%2-%3T10:00:00Z").arg(day.mid(0, 2), day.mid(2, 2), day.mid(4, 2));
    EXPECT_EQ(TextOf(cert->getValidFrom()), DateText(Seconds(iso.toLatin1().constData())));
    EXPECT_EQ(TextOf(cert->getValidTo()), DateText(Seconds("2050-06-01T12:00:00Z")));
    // The text starts with the UTC wall time, so toString prints in UTC, not local time.
    EXPECT_TRUE(TextOf(cert->getValidTo()).startsWith(QLatin1String("2050-06-01T12:00:00")));

    std::unique_ptr<KxPkiCertificateClass> ff(KxPkiCertificateClass::fromDERFile(Path("leaf00ff.der")));
    EXPECT_EQ(ff->getSerialNumber(), QStringLiteral("FF"));
    // The UTCTime year 49 is read as 2049.
    EXPECT_EQ(TextOf(ff->getValidTo()), DateText(Seconds("2049-12-31T23:59:59Z")));
    std::unique_ptr<KxPkiIdentityClass> ffSubject(ff->getSubject());
    EXPECT_TRUE(ffSubject->getOrganization().isEmpty());
    EXPECT_TRUE(ff->getApplicationUri().isEmpty());
}

TEST_F(SecurityTest, ValidityTimesDoNotDependOnTheTimeZone)
{
    std::unique_ptr<KxPkiCertificateClass> cert(KxPkiCertificateClass::fromDERFile(Path("leaf.der")));
    // TZ is saved as text so it can be put back, or removed if it was unset.
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    QStringList seen;
    // Three zones with different offsets, one of them a half-hour offset; tzset makes each take
    // effect before the reads.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/St_Johns"}) {
        setenv("TZ", zone, 1);
        tzset();
        seen << TextOf(cert->getValidFrom()) + QLatin1Char('|') + TextOf(cert->getValidTo());
    }
    // TZ is restored before the comparisons, so a failing EXPECT still leaves the process's zone
    // as it was.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Every zone must give the same text.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
}

TEST(CertificateTimes, FixedPositionsAndCalendar)
{
    // Rows: ASN.1 type, text, whether parsing succeeds and the expected UTC time. Two-digit years
    // 70 and up map to 19xx, 69 and below to 20xx; one row is a leap day, one lies at 2^32
    // seconds, past an unsigned 32-bit count, and one precedes 1970, giving negative seconds.
    // Failures: no seconds or Z, one character short, letters, month 13 and a type that is no
    // time.
    struct Case {
        int type;
        const char* text;
        bool ok;
        const char* iso;
    } cases[] = {
        {V_ASN1_UTCTIME, "700101000000Z", true, "1970-01-01T00:00:00Z"},
        {V_ASN1_UTCTIME, "691231235959Z", true, "2069-12-31T23:59:59Z"},
        {V_ASN1_UTCTIME, "000229120000Z", true, "2000-02-29T12:00:00Z"},
        {V_ASN1_GENERALIZEDTIME, "20500601120000Z", true, "2050-06-01T12:00:00Z"},
        {V_ASN1_GENERALIZEDTIME, "21060207062816Z", true, "2106-02-07T06:28:16Z"},
        {V_ASN1_GENERALIZEDTIME, "19691231235959Z", true, "1969-12-31T23:59:59Z"},
        {V_ASN1_UTCTIME, "4912312359", false, nullptr},
        {V_ASN1_UTCTIME, "49123123595", false, nullptr},
        {V_ASN1_UTCTIME, "4912312359xxZ", false, nullptr},
        {V_ASN1_UTCTIME, "491331235959Z", false, nullptr},
        {V_ASN1_OCTET_STRING, "491231235959Z", false, nullptr},
    };
    for (const Case& c : cases) {
        // Preset to -1 and compared only when the call succeeds.
        qint64 seconds = -1;
        EXPECT_EQ(KxPkiCertificate_asn1TimeToSeconds(c.type, QByteArray(c.text), &seconds), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, Seconds(c.iso)) << c.text;
        }
    }
}

TEST_F(SecurityTest, PublicKeyFromDerFitsLargeKeysAndRefusesJunk)
{
    SecurityMaterial& m = SecurityMaterial::get();
    // A 2048-bit and a 4096-bit leaf; the result must match openssl's PKCS#1 RSAPublicKey DER,
    // unlike getPublicKey's full SubjectPublicKeyInfo, and 2>/dev/null hides the message openssl
    // rsa prints.
    for (const char* name : {"leaf.der", "big.der"}) {
        KxByteStringClass der;
        der.privatePart()->setBytes(FileBytes(name));
        const QByteArray key = Bytes(KxPkiCertificateClass::publicKeyFromDER(&der));
        EXPECT_EQ(key, Shell("openssl x509 -noout -pubkey -inform DER -in " + (m / name) +
                             " | openssl rsa -pubin -RSAPublicKey_out -outform DER 2>/dev/null"))
            << name;
    }
    KxByteStringClass junk;
    junk.privatePart()->setBytes("no certificate at all");
    // Junk gives an empty byte string object, never null.
    std::unique_ptr<KxByteStringClass> none(KxPkiCertificateClass::publicKeyFromDER(&junk));
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(SecurityScript, CertificateAndIdentityFromScripts)
{
    // An empty certificate: texts empty, byte values empty, ValidFrom equal to a default
    // date-time, no hostnames or key usage; toDER sets ok to Bad and returns empty bytes, and
    // works without a status too.
    EXPECT_EQ(eval("var e = new KxPkiCertificate(); var ok = new KxStatusCode();"
                   "[e.Version, e.SerialNumber, e.SignatureAlgorithm, e.ApplicationUri, e.Signature.isEmpty(),"
                   " e.PublicKey.isEmpty(), e.ValidFrom.toString() == new KxDateTime().toString(),"
                   " e.Hostnames.length, e.KeyUsage.length, e.Subject.CommonName, e.toDER(ok).isEmpty(),"
                   " ok.toString(), e.toDER().isEmpty(), e.toString()].join('|')"),
              QStringLiteral("||||true|true|true|0|0||true|Bad (0x80000000)|true|"));
    // DER round trip: bytes from the file-loaded certificate make a new one with serial 01, and a
    // copy of that matches the original's subject and signature.
    EXPECT_EQ(eval("var c = KxPkiCertificate.fromDERFile(dir + '/leaf.der'); var bytes = c.toDER(ok);"
                   "var d = KxPkiCertificate.fromDER(bytes); var copy = new KxPkiCertificate(d);"
                   "[ok.toString(), bytes.length, d.SerialNumber, copy.Subject.toString() == c.Subject.toString(),"
                   " copy.Signature.equals(c.Signature)].join('|')"),
              QStringLiteral("Good (0x00000000)|%1|01|true|true").arg(FileBytes("leaf.der").size()));
    // Junk bytes still give a certificate object with empty texts; a number or string argument or
    // no argument gives results that join shows as empty, and a missing file gives an empty
    // certificate.
    EXPECT_EQ(eval("var junk = KxPkiCertificate.fromDER(KxByteString.fromStringData('junk'));"
                   "[typeof junk, junk.Version === '', KxPkiCertificate.fromDER(3), KxPkiCertificate.fromDER('x'),"
                   " KxPkiCertificate.fromDERFile(dir + '/none.der').SerialNumber === '',"
                   " KxPkiCertificate.fromDERFile(), KxPkiCertificate.publicKeyFromDER(7)].join('|')"),
              QStringLiteral("object|true|||true||"));
    // A file name outside Latin-1 opens.
    EXPECT_EQ(eval("KxPkiCertificate.fromDERFile(dir + '/' + unusual).SerialNumber"), QStringLiteral("01"));
    // Subject hands out a copy; renaming it leaves the certificate's subject at "leaf".
    EXPECT_EQ(eval("var s = c.Subject; s.CommonName = 'changed'; c.Subject.CommonName"), QStringLiteral("leaf"));
    // Issuer and subject of the self-signed CA read alike.
    EXPECT_EQ(eval("var ca = KxPkiCertificate.fromDERFile(dir + '/trust/ca.der');"
                   "ca.Issuer.toString() == ca.Subject.toString()"),
              QStringLiteral("true"));
    // Each text replaces the lowest placeholder left.
    EXPECT_EQ(eval("var i = new KxPkiIdentity(); i.Organization = '%5'; i.Country = 'DE'; i.DomainComponent = 'dc';"
                   "var j = new KxPkiIdentity(i); i.Country = 'FR'; j.toString()"),
              QStringLiteral("Organization: DE, OrganizationUnit: , Locality: , State: , Country: DE, CommonName: , "
                             "DomainComponent: dc"));
    // A new identity prints every label, in the fixed order, with an empty value.
    EXPECT_EQ(eval("new KxPkiIdentity().toString()"),
              QStringLiteral("Organization: , OrganizationUnit: , Locality: , State: , Country: , CommonName: , "
                             "DomainComponent: "));
    // The certificate is registered by value and the identity as a pointer type.
    EXPECT_NE(QMetaType::type("KxPkiCertificateClass"), 0);
    EXPECT_NE(QMetaType::type("KxPkiIdentityClass*"), 0);
}

// ---- host information ------------------------------------------------------------

TEST_F(SecurityScript, HostInfoLooksUpNames)
{
    // A new HostInfo prints as "bla", with no addresses and an empty host name before any lookup.
    EXPECT_EQ(eval("var h = new HostInfo(); [h.toString(), h.addresses().length, h.hostName()].join('|')"),
              QStringLiteral("bla|0|"));
    // A numeric address resolves to itself alone.
    EXPECT_EQ(eval("[h.lookupHost('127.0.0.1').toString(), h.addresses().toString()].join('|')"),
              QStringLiteral("Good (0x00000000)|Size: 1 [0] = 127.0.0.1"));
    EXPECT_EQ(eval("h.lookupHost('localhost').toString()"), QStringLiteral("Good (0x00000000)"));
    // localhost may resolve to IPv4, IPv6 or both, so either address is accepted; hostName then
    // reports the name looked up.
    const QString local = eval("h.addresses().toString()");
    EXPECT_TRUE(local.contains(QLatin1String("127.0.0.1")) || local.contains(QLatin1String("::1")))
        << local.toStdString();
    EXPECT_EQ(eval("h.hostName()"), QStringLiteral("localhost"));
    // .invalid is a reserved top-level domain that never resolves, so the lookup is Bad, the
    // addresses are cleared and an error text is set.
    EXPECT_EQ(eval("[h.lookupHost('kx-no-such-host.invalid').toString(), h.addresses().length,"
                   " h.errorString().length > 0].join('|')"),
              QStringLiteral("Bad (0x80000000)|0|true"));
    // A later lookup replaces the whole result, the error text included.
    EXPECT_EQ(eval("var failed = h.errorString(); h.lookupHost('127.0.0.1');"
                   "[h.addresses().length, h.errorString() != failed].join()"),
              QStringLiteral("1,true"));
    // The static functions accept extra arguments and return strings; the domain may be empty, so
    // only its type is checked.
    EXPECT_EQ(eval("typeof HostInfo.localHostName(1, 2) + (HostInfo.localHostName().length > 0) + "
                   "typeof HostInfo.localDomainName()"),
              QStringLiteral("stringtruestring"));
}

} // namespace
