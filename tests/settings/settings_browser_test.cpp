// The address-space browser against the loopback test server (policy None,
// certificates written at test time): connection messages, lazy browsing of
// the server's address space, batches of BrowseNext, duplicates, properties
// and sorting, the drag data, re-entry while a browse waits, endless
// continuation points, and closing.
#include <gtest/gtest.h>

#include <cmath>

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "kxapplicationtypes.h"
#include "kxservicesupport.h"
#include "kxsession.h"
#include "kxstructures_generated.h"
#include "qzibaddressspacemodel.h"
#include "qzibaddressspacenode.h"
#include "qziblifepingthread.h"
#include "qzibsettingsdialog.h"
#include "qzibstatuscodeformatter.h"
#include "settings/settings_app.h"
#include "stack/crypto/cert_fixture.h"
#include "support/stack_fixture.h"
#include "support/wait_for.h"
#include "test_server.h"

extern "C" {
#include "zibkx_types_generated.h"
}

using namespace kxsettingstest;

namespace {

class BrowserEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
        KxStructures_installBodies();
        KxService_setProjectDirectoryFunction(
            [](QzibPLProject* project) { return project->projectDir().absolutePath(); });
    }
    void TearDown() override { kxDeleteApplicationEncodeableTypes(); }
};

const bool registered = [] {
    kxtest::UseStack();
    ::testing::AddGlobalTestEnvironment(new BrowserEnvironment);
    return true;
}();

const QAbstractItemModelTester::FailureReportingMode kWarning = QAbstractItemModelTester::FailureReportingMode::Warning;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray bytesOf(const std::vector<unsigned char>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

QByteArray pem(const QByteArray& der)
{
    QByteArray text = "-----BEGIN RSA PRIVATE KEY-----\n";
    const QByteArray base64 = der.toBase64();
    for (int i = 0; i < base64.size(); i += 64)
        text += base64.mid(i, 64) + "\n";
    return text + "-----END RSA PRIVATE KEY-----\n";
}

// An empty revocation list of a CA made once per run.
QByteArray revocationList()
{
    static const QByteArray list = [] {
        EVP_PKEY* key = kxtest::NewRsaKey(2048);
        X509* ca = kxtest::MakeCertificate(key, "kxsettingsca", nullptr, nullptr, -60, 86400, 7, true);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("list.crl")).toStdString();
        kxtest::AppendCrl(path, ca, key, {});
        X509_free(ca);
        EVP_PKEY_free(key);
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return list;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<kxtest::TestServer>(
            std::vector<kxtest::SecurityPolicy>{{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}});
        ASSERT_EQ(server->Start(), ZibKx_Good);
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_DEFAULT_PROJECTS "/ServerProject/settings.xml"),
                                dir.filePath(QStringLiteral("settings.xml"))));
        const kxtest::Credentials& c = server->credentials();
        writeFile(dir.filePath("pki/own/client.der"), bytesOf(c.clientCertificate));
        writeFile(dir.filePath("pki/own/client.pem"), pem(bytesOf(c.clientPrivateKey)));
        writeFile(dir.filePath("pki/server/server.der"), bytesOf(c.serverCertificate));
        // The store opens only over a trust list that holds a certificate.
        writeFile(dir.filePath("pki/trusted/server.der"), bytesOf(c.serverCertificate));
        writeFile(dir.filePath("pki/crl/revocation.crl"), revocationList());
        app.openProject(dir.path());
        set("/Server Test/Server URL", QString::fromStdString(server->url()));
    }
    void set(const char* key, const QString& value)
    {
        app.settings()->setPendingValue(QLatin1String(key), value);
        app.settings()->commit();
    }
    // A connected model with its root browsed, or null.
    std::unique_ptr<QzibAddressSpaceModel> connected()
    {
        auto model = std::make_unique<QzibAddressSpaceModel>();
        if (!model->connectServer())
            return nullptr;
        model->browseRoot();
        return model;
    }
    static QStringList names(const QAbstractItemModel& m, const QModelIndex& parent = QModelIndex())
    {
        QStringList n;
        for (int r = 0; r < m.rowCount(parent); ++r)
            n << m.index(r, 0, parent).data().toString();
        return n;
    }
    static QModelIndex child(const QAbstractItemModel& m, const QModelIndex& parent, const QString& name)
    {
        for (int r = 0; r < m.rowCount(parent); ++r) {
            if (m.index(r, 0, parent).data().toString() == name)
                return m.index(r, 0, parent);
        }
        return QModelIndex();
    }
    std::vector<kxtest::RecordedRequest> requestsOf(uint32_t type)
    {
        std::vector<kxtest::RecordedRequest> out;
        for (const auto& r : server->requests()) {
            if (r.requestTypeId == type)
                out.push_back(r);
        }
        return out;
    }

    QTemporaryDir dir;
    TestApplication app;
    std::unique_ptr<kxtest::TestServer> server;
};

TEST_F(Browser, ConnectingReportsTheFirstMissingSettingBeforeAnyTraffic)
{
    const QString connectedText =
        QStringLiteral("Browser Connected\nYou can drag nodes from the browser and drop them into a settings field");
    const struct {
        const char* key;
        const char* value;
        QStringList messages;
        bool result;
        QString secondLine; // of a failure's message: the list that failed
    } cases[] = {
        {"/Server Test/Server URL", "", {"Can't get Server Url from settings /Server Test/Server URL"}, false, {}},
        {"/Kx Settings/Certificates/CertificateTrustListLocation",
         "",
         {"Can't get CertificateTrustListLocation from settings /Kx Settings/Certificates/CertificateTrustListLocation"},
         false,
         {}},
        {"/Kx Settings/Certificates/ClientPrivateKey",
         "",
         {"Can't get ClientPrivateKey from settings /Kx Settings/Certificates/ClientPrivateKey"},
         false,
         {}},
        {"/Kx Settings/Certificates/ServerCertificate",
         "pki/server/missing.der",
         {"Error loading ServerCertificate: "},
         false,
         {}},
        // The first file loaded is blamed; the second line names the list.
        {"/Kx Settings/Certificates/CertificateRevocationListLocation",
         "pki/crl/missing.crl",
         {"Error loading ClientCertificate: "},
         false,
         "Could not read the revocation list \"" + dir.path() + "/pki/crl/missing.crl\""},
        {"/Kx Settings/Certificates/CertificateTrustListLocation",
         "pki/own/client.der",
         {"Error loading ClientCertificate: "},
         false,
         "Could not read the trust list \"" + dir.path() + "/pki/own/client.der\""},
        // Not taken as 0, which would set no limit: the tests' fallback.
        {"/Kx Settings/Session/DefaultTimeoutHint",
         "10 000",
         {"Can't get DefaultTimeoutHint from settings: /Kx Settings/Session/DefaultTimeoutHint is \"10 000\", not a "
          "number of milliseconds; requests carry the timeout hint 10000 instead",
          connectedText},
         true,
         {}},
        {"/Kx Settings/Session/DefaultTimeoutHint", "10000", {connectedText}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString url = QString::fromStdString(server->url());
        set("/Server Test/Server URL", url);
        const QString before = app.settings()->value(QLatin1String(c.key), false).toString();
        set(c.key, QLatin1String(c.value));
        const size_t events = server->events().size();
        {
            QzibAddressSpaceModel model;
            QSignalSpy log(&model, &QzibAddressSpaceModel::newLog);
            EXPECT_EQ(model.connectServer(), c.result);
            QStringList messages;
            for (const QList<QVariant>& entry : log)
                messages << entry.at(0).toString();
            ASSERT_EQ(messages.size(), c.messages.size());
            for (int i = 0; i < messages.size(); ++i)
                EXPECT_TRUE(messages.at(i).startsWith(c.messages.at(i))) << messages.at(i).toStdString();
            if (!c.result) {
                EXPECT_EQ(messages.last().section(QLatin1Char('\n'), 1), c.secondLine);
            }
            EXPECT_EQ(log.last().at(1).toBool(), !c.result);
            if (!c.result)
                EXPECT_EQ(server->events().size(), events); // no channel was opened
            else
                EXPECT_EQ(model.session()->getDefaultTimeoutHint(), 10000u);
        }
        set(c.key, before);
    }
    // What the browser's CreateSession asked for.
    const auto created = requestsOf(459);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created.back().sessionName, "Kx PLX Browser Dialog Session");
    EXPECT_EQ(created.back().requestedSessionTimeout, 60000);
}

TEST_F(Browser, BrowsesTheAddressSpaceLazilyAndSorted)
{
    // A property, a duplicate reference and names that sort by code unit.
    server->AddressSpace().AddNode({1, "Prop", "Prop", "Prop", 2, 68, {}});
    server->AddressSpace().AddNode({1, "lower", "lower", "b lower", 1, 58, {}});
    server->AddressSpace().AddNode({1, "Upper", "Upper", "B Upper", 1, 58, {}});
    for (const char* target : {"ns=1;s=Prop", "ns=1;s=lower", "ns=1;s=Upper", "ns=1;s=A"})
        ASSERT_TRUE(server->AddressSpace().AddReference("ns=1;s=Folder", 47, target));
    auto model = connected();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->flags(QModelIndex()), Qt::ItemFlags(33));
    EXPECT_EQ(names(*model), QStringList({"Objects", "Types", "Views"}));
    const QModelIndex objects = model->index(0, 0);
    EXPECT_TRUE(model->hasChildren(objects));
    EXPECT_TRUE(model->canFetchMore(objects));
    EXPECT_EQ(model->flags(objects), Qt::ItemFlags(37));
    model->fetchMore(objects);
    EXPECT_EQ(names(*model, objects), QStringList({"Folder", "Number", "Server"}));
    const QModelIndex folder = child(*model, objects, "Folder");
    model->fetchMore(folder);
    // UTF-16 code units: every upper-case letter before every lower-case one.
    EXPECT_EQ(names(*model, folder), QStringList({"A", "B", "B Upper", "C", "Prop", "b lower"}));
    const QModelIndex property = child(*model, folder, "Prop");
    EXPECT_FALSE(model->hasChildren(property));
    EXPECT_FALSE(model->canFetchMore(property));
    // An empty node is fetched once and then shows no expander.
    const QModelIndex a = child(*model, folder, "A");
    EXPECT_TRUE(model->hasChildren(a));
    model->fetchMore(a);
    EXPECT_FALSE(model->hasChildren(a));
    model->fetchMore(a);
    const auto browses = requestsOf(525);
    ASSERT_EQ(browses.size(), 4u); // root, Objects, Folder, A: never twice
    EXPECT_EQ(browses[0].nodeIds, std::vector<std::string>{"ns=0;i=84"});
    EXPECT_EQ(browses[0].requestedMaxReferencesPerNode, 100u);
    EXPECT_EQ(browses[3].nodeIds, std::vector<std::string>{"ns=1;s=A"});

    // Icons by node class and type definition.
    auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
    EXPECT_EQ(image(folder.data(Qt::DecorationRole).value<QIcon>()), image(QIcon(":/icons/treefolder.png")));
    EXPECT_EQ(image(child(*model, objects, "Server").data(Qt::DecorationRole).value<QIcon>()),
              image(QIcon(":/icons/object.png")));
    EXPECT_EQ(image(property.data(Qt::DecorationRole).value<QIcon>()), image(QIcon(":/icons/property.png")));
    EXPECT_EQ(image(a.data(Qt::DecorationRole).value<QIcon>()), image(QIcon(":/icons/variable.png")));
    EXPECT_FALSE(QIcon(":/icons/variable.png").isNull());
    // The model's rules over the whole tree (the tester fetches every node).
    QAbstractItemModelTester tester(model.get(), kWarning);
}

TEST_F(Browser, ManyChildrenArriveInBatchesOfAHundred)
{
    server->AddressSpace().AddNode({1, "Many", "Many", "Many", 1, 58, {}});
    for (int i = 0; i < 250; ++i) {
        const std::string name = QStringLiteral("n%1").arg(249 - i, 3, 10, QLatin1Char('0')).toStdString();
        server->AddressSpace().AddNode({1, name, name, name, 2, 63, {}});
        server->AddressSpace().AddReference("ns=1;s=Many", 47, "ns=1;s=" + name);
    }
    server->AddressSpace().AddReference("ns=0;i=85", 35, "ns=1;s=Many");
    auto model = connected();
    ASSERT_NE(model, nullptr);
    const QModelIndex objects = model->index(0, 0);
    model->fetchMore(objects);
    const QModelIndex many = child(*model, objects, "Many");
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    model->fetchMore(many);
    ASSERT_EQ(inserted.count(), 3);
    QList<int> batches;
    for (const QList<QVariant>& i : inserted)
        batches << i.at(2).toInt() - i.at(1).toInt() + 1;
    EXPECT_EQ(batches, QList<int>({100, 100, 50}));
    ASSERT_EQ(model->rowCount(many), 250);
    EXPECT_EQ(model->index(0, 0, many).data().toString(), QStringLiteral("n000"));
    EXPECT_EQ(model->index(249, 0, many).data().toString(), QStringLiteral("n249"));
    const auto nexts = requestsOf(531);
    ASSERT_EQ(nexts.size(), 2u);
    EXPECT_FALSE(nexts[0].releaseContinuationPoints);
    EXPECT_EQ(nexts[0].continuationPoints.size(), 1u);
}

TEST(BrowserDrag, NodeIdsTravelAsACountAndTexts)
{
    QzibAddressSpaceModel model;
    model.rootNode()->appendChild(new QzibAddressSpaceNode(QStringLiteral("Objects"), new KxNodeIdClass(85, 0)));
    model.rootNode()->appendChild(
        new QzibAddressSpaceNode(QStringLiteral("Demo"), new KxNodeIdClass(QStringLiteral("Demo"), 2)));
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0), model.index(1, 0)}));
    const QByteArray bytes = data->data(QStringLiteral("application/KxPlxNodeInformation"));
    const QByteArray expected = QByteArray::fromHex("00000002"
                                                    "00000008"
                                                    "0069003d00380035"
                                                    "00000016"
                                                    "006e0073003d0032003b0073003d00440065006d006f");
    EXPECT_EQ(bytes.size(), 42);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(model.mimeTypes(), QStringList({"application/KxPlxNodeInformation"}));
}

// While a browse waits for the server, a second fetch is refused (its node
// stays unfetched) and closing waits until the browse has returned.
TEST_F(Browser, NoSecondBrowseAndNoDeletionWhileABrowseWaits)
{
    auto owned = connected();
    ASSERT_NE(owned, nullptr);
    QPointer<QzibAddressSpaceModel> model(owned.release());
    const QModelIndex objects = model->index(0, 0);
    const QPersistentModelIndex types = model->index(1, 0);
    server->SetServiceMode(525, kxtest::ServerMode::Delay, ZibKx_Good, 300);
    bool sawBusy = false;
    QTimer::singleShot(50, [&] {
        sawBusy = model->isBusy();
        model->fetchMore(types);
        model->closeWhenIdle();
    });
    model->fetchMore(objects);
    EXPECT_TRUE(sawBusy);
    ASSERT_FALSE(model.isNull()); // still here after the browse returned
    EXPECT_EQ(names(*model, objects), QStringList({"Folder", "Number", "Server"}));
    EXPECT_TRUE(model->canFetchMore(types));
    ASSERT_TRUE(kxtest::waitFor([&] { return model.isNull(); }));
    // Closing closed the session.
    ASSERT_TRUE(server->WaitForRequests(1, 471));
    EXPECT_EQ(requestsOf(525).size(), 2u);
}

// The server hands out continuation points without end: the browse stops
// after a round without references, or after a thousand rounds.
TEST_F(Browser, EndlessContinuationPointsEndTheBrowse)
{
    std::atomic<bool> withReferences{true};
    auto answer = [this, &withReferences](ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext* context, void**,
                                          ZibKx_EncodeableType*) {
        ZibKx_BrowseNextResponse response;
        ZibKx_BrowseNextResponse_Initialize(&response);
        ZibKx_BrowseResult result;
        ZibKx_BrowseResult_Initialize(&result);
        ZibKx_ReferenceDescription reference;
        ZibKx_ReferenceDescription_Initialize(&reference);
        reference.NodeId.NodeId.Identifier.Numeric = 85;
        static ZibKx_Byte point[] = {'c', 'p'};
        result.ContinuationPoint.Data = point;
        result.ContinuationPoint.Length = 2;
        result.NoOfReferences = withReferences ? 1 : 0;
        result.References = &reference;
        response.NoOfResults = 1;
        response.Results = &result;
        return server->Respond(&context, &response, &ZibKx_BrowseNextResponse_EncodeableType);
    };
    server->SetHandler(531, answer);
    for (bool references : {false, true}) {
        SCOPED_TRACE(references);
        withReferences = references;
        server->AddressSpace().AddNode({1, "Endless", "Endless", "Endless", 1, 58, {}});
        for (int i = 0; i < 101; ++i)
            server->AddressSpace().AddReference("ns=1;s=Endless", 47, "ns=1;s=A");
        server->AddressSpace().AddReference("ns=0;i=85", 35, "ns=1;s=Endless");
        auto model = connected();
        ASSERT_NE(model, nullptr);
        const size_t before = requestsOf(531).size();
        model->fetchMore(model->index(0, 0));
        const QModelIndex endless = child(*model, model->index(0, 0), "Endless");
        model->fetchMore(endless);
        EXPECT_EQ(requestsOf(531).size() - before, references ? 1000u : 1u);
        // The endless answers name no display name.
        EXPECT_EQ(names(*model, endless), references ? QStringList({"", "A"}) : QStringList({"A"}));
    }
}

TEST_F(Browser, TheDialogOpensAndClosesTheBrowser)
{
    QzibSettingsDialog dialog(app.settings(), app.project());
    // Selecting a folder clears the description label: done before the
    // browser's messages arrive there.
    dialog.show();
    dialog.tv_Navigate->setCurrentIndex(dialog.tv_Navigate->model()->index(0, 0));
    QCoreApplication::processEvents();
    dialog.btn_Browse->click();
    ASSERT_NE(dialog.browserModel(), nullptr);
    EXPECT_EQ(dialog.tv_Browse->model(), dialog.browserModel());
    EXPECT_TRUE(dialog.lb_Description->text().startsWith(QStringLiteral("Browser Connected")))
        << dialog.lb_Description->text().toStdString();
    EXPECT_EQ(dialog.lb_Description->palette().color(QPalette::WindowText), QColor(Qt::darkGreen));
    dialog.tv_Browse->expand(dialog.browserModel()->index(0, 0));
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/settings-dialog-browser.png")));
    // A node dragged from the browser becomes a setting's pending value.
    QAbstractItemModel* browser = dialog.browserModel();
    const QModelIndex folder = child(*browser, browser->index(0, 0), "Folder");
    std::unique_ptr<QMimeData> drag(browser->mimeData({folder}));
    QAbstractItemModel* details = dialog.tv_Details->model();
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(details->dropMimeData(drag.get(), Qt::CopyAction, -1, -1, details->index(0, 1)));
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Server Test/Server URL"), true),
              QVariant(QStringLiteral("ns=1;s=Folder")));
    dialog.btn_Browse->click();
    EXPECT_EQ(dialog.browserModel(), nullptr);
    EXPECT_EQ(dialog.tv_Browse->model(), nullptr);
    ASSERT_TRUE(server->WaitForRequests(1, 471));
}

// Half the revised session timeout, clamped before the conversion; the
// server's revision reaches the thread.
TEST_F(Browser, KeepAliveReadsEveryHalfRevisedTimeout)
{
    const struct {
        double revised;
        int interval;
    } cases[] = {{10000, 5000}, {0, 500}, {150, 75}, {-5, 500}, {std::nan(""), 500}, {1e12, 1073741823}, {1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(QzibLifePingThread::intervalFor(c.revised), c.interval) << c.revised;
    for (double revised : {10000.0, 0.0, 150.0}) {
        server->SetRevisedSessionTimeout(revised);
        auto model = connected();
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->lifePingThread(), nullptr);
        EXPECT_EQ(model->lifePingThread()->interval(), QzibLifePingThread::intervalFor(revised));
        EXPECT_TRUE(model->lifePingThread()->isRunning());
    }
}

// Uncertain results keep the session alive; a bad one ends the thread
// silently, and closing stops it before the session is closed.
TEST_F(Browser, KeepAliveGoesOnThroughUncertainReadsAndStopsAtABadOne)
{
    server->SetRevisedSessionTimeout(150);
    server->SetServiceMode(629, kxtest::ServerMode::Result, 0x40000000u);
    auto model = connected();
    ASSERT_NE(model, nullptr);
    QzibLifePingThread* thread = model->lifePingThread();
    QSignalSpy log(model.get(), &QzibAddressSpaceModel::newLog);
    ASSERT_TRUE(kxtest::waitFor([&] { return thread->reads() >= 3; }));
    EXPECT_TRUE(thread->isRunning());
    const auto reads = requestsOf(629);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().nodeIds, std::vector<std::string>{"ns=0;i=2259"});
    EXPECT_EQ(reads.back().attributeIds, std::vector<uint32_t>{13});
    server->SetServiceMode(629, kxtest::ServerMode::Result, 0x80000000u);
    ASSERT_TRUE(kxtest::waitFor([&] { return thread->isFinished(); }));
    EXPECT_TRUE(log.isEmpty());
    // The session still browses.
    model->fetchMore(model->index(0, 0));
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 3);

    server->SetServiceMode(629, kxtest::ServerMode::Normal);
    auto second = connected();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(kxtest::waitFor([&] { return second->lifePingThread()->reads() >= 1; }));
    second.reset();
    // Closing: the thread has stopped before CloseSession, no read follows it.
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().requestTypeId, 471u);
}

} // namespace
