// The settings model: keys, the committed and pending values and who sees
// which, the modified flag, item-model rules, readers on other threads, and
// "settings.xml" through the storage plug-in.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <vector>

#include "settings/settings_fixture.h"

using namespace kxsettingstest;

namespace {

// Fixture holding one model with two top-level folders: "Server Test" with a single URL setting,
// and "N" with settings whose values differ as text but several of which could equal 5. Type 0
// makes a folder and type 1 a setting throughout these tests.
class SettingsModel : public ::testing::Test {
protected:
    // Row order matters to the tests: under "N", row 0 is "five" and row 4 is "empty", the one
    // setting with no value.
    void SetUp() override
    {
        serverTest = addNode(m, QModelIndex(), QStringLiteral("Server Test"), 0);
        addNode(m, serverTest, QStringLiteral("Server URL"), 1, QStringLiteral("zib.tcp://a:1"));
        numbers = addNode(m, QModelIndex(), QStringLiteral("N"), 0);
        addNode(m, numbers, QStringLiteral("five"), 1, QStringLiteral("5"));
        addNode(m, numbers, QStringLiteral("zero five"), 1, QStringLiteral("05"));
        addNode(m, numbers, QStringLiteral("point"), 1, QStringLiteral("5.0"));
        addNode(m, numbers, QStringLiteral("int"), 1, 5);
        addNode(m, numbers, QStringLiteral("empty"), 1);
        // Inserting rows below a folder sets modified (see
        // ModifiedComesFromNodeChangesNotFromLoading), so the flag is cleared here and each test
        // starts from false.
        m.modified = false;
    }
    QzibSettingsModel m;
    // Declared after the model, so it is built after it and destroyed before it; it checks the
    // item-model rules on every change and stops the test at the first breach.
    QAbstractItemModelTester tester{&m, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QModelIndex serverTest;
    QModelIndex numbers;
};

TEST_F(SettingsModel, ReadersSeeCommittedValuesAndTheTableSeesPendingOnes)
{
    m.setPendingValue(QStringLiteral("/Server Test/Server URL"), QStringLiteral("zib.tcp://b:2"));
    m.setPendingValue(QStringLiteral("/N/pending only"), QStringLiteral("5"));
    // Each row names a key, whether pending values are consulted, and the expected value; an
    // invalid QVariant means no value at all.
    const struct {
        const char* key;
        bool usePending;
        QVariant expected;
    } cases[] = {
        {"/Server Test/Server URL", true, QStringLiteral("zib.tcp://b:2")},
        {"/Server Test/Server URL", false, QStringLiteral("zib.tcp://a:1")},
        {"/N/five", true, QStringLiteral("5")},
        {"/N/five", false, QStringLiteral("5")},
        {"/N/pending only", false, QVariant()},
        {"/N/empty", true, QVariant()},
        {"/Server Test", false, QVariant()},
        {"/absent", true, QVariant()},
        {"Server Test/Server URL", false, QVariant()},
    };
    // value and settingValue are expected to agree in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // With usePending true, a pending value wins and the committed one is the fallback, as
        // "/N/five" shows. With false, "/N/pending only" stays hidden. Folders, absent keys and
        // keys without a leading "/" give nothing.
        EXPECT_EQ(m.value(QLatin1String(c.key), c.usePending), c.expected);
        EXPECT_EQ(m.settingValue(QLatin1String(c.key), c.usePending), c.expected);
    }
    // 5 finds what equals it converted to the stored type: "5" and 5, never
    // "05" or "5.0"; each map is searched alone.
    EXPECT_EQ(m.findKeys(5, false), QStringList({"/N/five", "/N/int"}));
    EXPECT_EQ(m.findKeys(QStringLiteral("5"), false), QStringList({"/N/five", "/N/int"}));
    // The pending map holds only "/N/pending only" as a 5 match; committed matches are not added
    // to it.
    EXPECT_EQ(m.findKeys(5, true), QStringList({"/N/pending only"}));
    EXPECT_EQ(m.findKeys(QStringLiteral("zib.tcp://b:2"), false), QStringList());
    // An invalid QVariant finds nothing, not even "/N/empty", which has no value.
    EXPECT_EQ(m.findKeys(QVariant(), false), QStringList());
    EXPECT_EQ(m.findSettingKeys(QStringLiteral("zib.tcp://a:1"), false), QStringList({"/Server Test/Server URL"}));
}

TEST_F(SettingsModel, CommitAndDiscardMoveOrDropPendingValuesAndKeepModifiedAsTold)
{
    // Both spies count from here on, so SetUp's loading is not seen.
    QSignalSpy unsaved(&m, &QzibSettingsModel::newUnsavedData);
    QSignalSpy committed(&m, &QzibSettingsModel::valuesCommitted);
    // Commit with nothing pending leaves modified false and emits valuesCommitted zero times.
    m.commit();
    EXPECT_FALSE(m.modified); // nothing pending: nothing changed
    EXPECT_EQ(committed.count(), 0);
    // A pending value emits newUnsavedData exactly once.
    m.setPendingValue(QStringLiteral("/N/five"), QStringLiteral("6"));
    EXPECT_EQ(unsaved.count(), 1);
    EXPECT_FALSE(m.modified); // the proxy's nodeChanged sets it, not the map
    m.discard();
    // Discard drops the pending "6", so a read that consults pending falls back to the committed
    // "5".
    EXPECT_EQ(m.value(QStringLiteral("/N/five"), true), QVariant("5"));
    m.setPendingValue(QStringLiteral("/N/five"), QStringLiteral("7"));
    // "/new" has no node in the tree; commit still stores its value under that key.
    m.setPendingValue(QStringLiteral("/new"), QStringLiteral("8"));
    m.commit();
    EXPECT_TRUE(m.modified);
    // The keys are told after the values are in: a receiver reads them.
    ASSERT_EQ(committed.count(), 1);
    EXPECT_EQ(committed.first().first().toStringList(), (QStringList{"/N/five", "/new"}));
    EXPECT_EQ(m.value(QStringLiteral("/N/five"), false), QVariant("7"));
    EXPECT_EQ(m.value(QStringLiteral("/new"), false), QVariant("8"));
    // After commit the pending map is empty, so the committed "7" is not found there.
    EXPECT_TRUE(m.findKeys(QStringLiteral("7"), true).isEmpty());
    m.discard();
    EXPECT_TRUE(m.modified); // discard never clears it
}

// Values live in maps keyed by path text, not in nodes, so tree edits leave them where they are.
TEST_F(SettingsModel, ValuesBelongToKeysAndOutliveRenamesAndDeletions)
{
    m.setPendingValue(QStringLiteral("/Server Test/Server URL"), QStringLiteral("pending"));
    // This removes the only child of "Server Test", yet both the committed and the pending value
    // stay under its old key.
    ASSERT_TRUE(m.removeRows(0, 1, serverTest));
    EXPECT_EQ(m.value(QStringLiteral("/Server Test/Server URL"), false), QVariant("zib.tcp://a:1"));
    EXPECT_EQ(m.value(QStringLiteral("/Server Test/Server URL"), true), QVariant("pending"));
    // A new setting under the old key shows the old value.
    const QModelIndex again = addNode(m, serverTest, QStringLiteral("Server URL"), 1);
    // Column 1 reads the committed map by the node's key.
    EXPECT_EQ(again.siblingAtColumn(1).data(), QVariant("zib.tcp://a:1"));
    // Renaming moves nothing: the new key has no value, the old one keeps it.
    m.setData(serverTest, QStringLiteral("Renamed"));
    EXPECT_FALSE(again.siblingAtColumn(1).data().isValid());
    EXPECT_EQ(m.value(QStringLiteral("/Server Test/Server URL"), false), QVariant("zib.tcp://a:1"));
    // A name with "/" gives a key that reads like a deeper path.
    const QModelIndex slash = addNode(m, QModelIndex(), QStringLiteral("Renamed/Server URL"), 0);
    // Both keys are "/Renamed/Server URL", so any value for that key would show in both nodes.
    EXPECT_EQ(m.nodeFromIndex(slash)->key(), m.nodeFromIndex(again)->key());
    // The root's key is empty, and its children get keys of the form "/name".
    EXPECT_EQ(m.nodeFromIndex(QModelIndex())->key(), QString());
}

// The headers fix the columns: 0 name, 1 value, 2 description, 3 type, 4 flags, 5 value type.
TEST_F(SettingsModel, ColumnsAnswerByNodeType)
{
    const QModelIndex five = m.index(0, 0, numbers);
    const QModelIndex empty = m.index(4, 0, numbers);
    m.setData(numbers.siblingAtColumn(2), QStringLiteral("a folder's description"));
    m.setData(five.siblingAtColumn(2), QStringLiteral("d"));
    // A folder shows an empty string for value and description, even after a description was set
    // on it at 186.
    EXPECT_EQ(numbers.siblingAtColumn(1).data(), QVariant(QString()));
    EXPECT_EQ(numbers.siblingAtColumn(2).data(), QVariant(QString()));
    // A setting with no value gives an invalid QVariant rather than an empty string.
    EXPECT_FALSE(empty.siblingAtColumn(1).data().isValid());
    EXPECT_EQ(five.siblingAtColumn(2).data(), QVariant("d"));
    EXPECT_EQ(five.siblingAtColumn(3).data(), QVariant(1));
    EXPECT_FALSE(five.siblingAtColumn(1).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(m.flags(five), Qt::ItemFlags(35));
    EXPECT_EQ(m.flags(QModelIndex()), Qt::ItemFlags());
    QStringList headers;
    for (int c = 0; c < 6; ++c)
        headers << m.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers.join(QLatin1Char(',')), QStringLiteral("Name,Value,Description,Type,Flags,ValueType"));
    EXPECT_FALSE(m.headerData(6, Qt::Horizontal).isValid());
    // setData refuses other roles and columns past 5.
    EXPECT_FALSE(m.setData(five, 1, Qt::ToolTipRole));
    EXPECT_FALSE(m.setData(five.siblingAtColumn(6), 1));
    EXPECT_TRUE(m.insertColumns(0, 6));
    EXPECT_FALSE(m.insertColumns(1, 6));
    EXPECT_FALSE(m.removeColumns(0, 1));
    // "N" has 5 rows, so inserting at row 7 is refused. Removing 2 rows from row 4 would need rows
    // 4 and 5, and row 5 does not exist.
    EXPECT_FALSE(m.insertRows(7, 1, numbers));
    EXPECT_FALSE(m.removeRows(4, 2, numbers));
    // A node of type 2 is neither folder nor setting, yet a row.
    const QModelIndex other = addNode(m, numbers, QStringLiteral("other"), 2, QStringLiteral("x"));
    EXPECT_EQ(m.rowCount(numbers), 6);
    EXPECT_EQ(other.siblingAtColumn(1).data(), QVariant(QString()));
}

TEST_F(SettingsModel, ModifiedComesFromNodeChangesNotFromLoading)
{
    QSignalSpy unsaved(&m, &QzibSettingsModel::newUnsavedData);
    // setData on the description and value columns is the loading path and sets neither modified
    // nor newUnsavedData.
    m.setData(m.index(0, 2, numbers), QStringLiteral("loaded"));
    m.setData(m.index(0, 1, numbers), QStringLiteral("loaded"));
    EXPECT_FALSE(m.modified);
    ASSERT_TRUE(m.insertRows(0, 2)); // below the root: no nodeChanged
    EXPECT_FALSE(m.modified);
    EXPECT_EQ(unsaved.count(), 0);
    // Inserting below a folder sets modified and emits newUnsavedData once.
    ASSERT_TRUE(m.insertRows(0, 1, numbers));
    EXPECT_TRUE(m.modified);
    EXPECT_EQ(unsaved.count(), 1);

    // Node positions: -1 and the child count append, others beyond refuse.
    QzibSettingsNode* folder = m.nodeFromIndex(numbers);
    const int count = folder->childCount();
    auto* a = new QzibSettingsNode;
    EXPECT_TRUE(folder->insertChild(a, count));
    EXPECT_EQ(folder->child(count), a);
    // Stack nodes suffice here because each insert is expected to be refused. Count + 2 is past
    // the append position, and -2 is below the accepted -1.
    for (int bad : {count + 2, -2}) {
        QzibSettingsNode refused;
        EXPECT_FALSE(folder->insertChild(&refused, bad)) << bad;
    }
    // Index -1 means append for insertChild, but child(-1) gives null.
    EXPECT_EQ(folder->child(-1), nullptr);
    // After the append, valid positions run from 0 to count, so count + 1 is refused.
    EXPECT_FALSE(folder->removeChildAt(count + 1));
    EXPECT_TRUE(folder->removeChild(a));
    // Removing a brings the child count back to the value at 229.
    EXPECT_EQ(folder->childCount(), count);
}

// Readers on other threads (scripts, the listener thread) while the GUI
// thread commits, clears and reloads: the lock keeps every read whole.
TEST_F(SettingsModel, ReadersOnOtherThreadsRunDuringCommitsClearsAndReloads)
{
    // Saving first gives the reloads at 273 a file that holds the fixture tree.
    ASSERT_NE(storage(), nullptr);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.xml"));
    ASSERT_TRUE(storage()->save(&m, file));
    // The atomics are the only state the test itself shares with the readers; the model guards its
    // own maps.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<QThread*> readers;
    for (int t = 0; t < 3; ++t) {
        // The lambda captures by reference; m, stop and reads outlive the threads because the
        // threads are joined at 278.
        readers.push_back(QThread::create([&] {
            while (!stop) {
                const QVariant v = m.value(QStringLiteral("/N/five"), false);
                // The writer stores only QString::number(i), which is never empty. After a clear
                // the key may be absent (invalid), and after a reload it reads "5", so a valid but
                // empty value means a read saw a partial write.
                if (v.isValid() && v.toString().isEmpty())
                    ADD_FAILURE() << "torn value";
                m.findKeys(5, false);
                ++reads;
            }
        }));
        readers.back()->start();
    }
    // At least 200 rounds, then more until the readers have done 100 reads, so reads really
    // overlap the writes.
    for (int i = 0; i < 200 || reads < 100; ++i) {
        m.setPendingValue(QStringLiteral("/N/five"), QString::number(i));
        // Keys k0 to k16 repeat, so at most 17 extra keys are added.
        m.setPendingValue(QStringLiteral("/N/k%1").arg(i % 17), QString::number(i));
        m.commit();
        // Rounds 0, 20, 40 and so on clear the model, and rounds 10, 30 and so on reload it, so
        // readers meet an emptied and a rebuilt model.
        if (i % 20 == 0)
            m.clear();
        if (i % 20 == 10) {
            ASSERT_TRUE(storage()->load(&m, file));
        }
    }
    // Readers check stop on each loop pass, so the waits below end.
    stop = true;
    for (QThread* t : readers) {
        t->wait();
        delete t;
    }
}

TEST(SettingsStorage, TreeAndTypedValuesRoundTripAndReloadReplacesTheTree)
{
    ASSERT_NE(storage(), nullptr);
    QzibSettingsModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // XML-special characters in the name must survive saving and loading.
    const QModelIndex top = addNode(m, QModelIndex(), QStringLiteral("Top <&\">"), 0, QVariant(), 0, 4);
    const QModelIndex sub = addNode(m, top, QStringLiteral("Sub"), 0, QVariant(), 0, 6);
    addNode(m, sub, QStringLiteral("text"), 1, QStringLiteral("a \"b\"\n c"), 0, 3, QStringLiteral("<b>d</b>"));
    addNode(m, sub, QStringLiteral("int"), 1, 12, 1, 1);
    addNode(m, sub, QStringLiteral("bool"), 1, true, 4, 1);
    addNode(m, sub, QStringLiteral("unset"), 1, QVariant(), 5);
    // An unknown type, value type and flags must round-trip unchanged as well.
    addNode(m, top, QStringLiteral("odd"), 7, QVariant(), 99, -1);
    // The dump records keys, values, type, flags and value type, so one comparison checks all of
    // them.
    const QStringList before = dump(m);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.xml"));
    ASSERT_TRUE(storage()->save(&m, file));

    QzibSettingsModel loaded;
    QAbstractItemModelTester loadedTester(&loaded, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(storage()->load(&loaded, file));
    EXPECT_EQ(dump(loaded), before);
    // The loaded values compare equal to 12 and true, not only to their text.
    EXPECT_EQ(loaded.value(QStringLiteral("/Top <&\">/Sub/int"), false), QVariant(12));
    EXPECT_EQ(loaded.value(QStringLiteral("/Top <&\">/Sub/bool"), false), QVariant(true));
    EXPECT_EQ(loaded.value(QStringLiteral("/Top <&\">/Sub/text"), false), QVariant("a \"b\"\n c"));
    EXPECT_FALSE(loaded.value(QStringLiteral("/Top <&\">/Sub/unset"), false).isValid());
    // Index (0,0) is "Top", its (0,0) is "Sub", and column 2 of Sub's row 0 is the description of
    // "text", with its markup kept literally.
    EXPECT_EQ(loaded.index(0, 2, loaded.index(0, 0, loaded.index(0, 0))).data(), QVariant("<b>d</b>"));

    // A reload replaces the tree in place (rows removed, not the root), so a
    // view and a model tester follow it.
    addNode(loaded, QModelIndex(), QStringLiteral("added"), 0);
    // The root pointer is kept so the check below proves the reload reused it.
    QzibSettingsNode* root = loaded.rootNode();
    ASSERT_TRUE(storage()->load(&loaded, file));
    EXPECT_EQ(loaded.rootNode(), root);
    EXPECT_EQ(dump(loaded), before);
}

TEST(SettingsStorage, DefaultProjectsHoldTheKeysTheProgramReads)
{
    ASSERT_NE(storage(), nullptr);
    // These editor settings are shared by both projects and appended to each list; each entry
    // reads "key=value [type,flags,valueType]".
    const QStringList editor = {"/Test Tool/Editor/Font Family=Monospace [1,1,6]",
                                "/Test Tool/Editor/Font Size=10 [1,1,2]", "/Test Tool/Editor/Word Wrap=0 [1,1,4]"};
    const struct {
        const char* project;
        QStringList settings;
    } cases[] = {
        {"ServerProject",
         QStringList{"/Server Test/Server URL=zib.tcp://localhost:48400 [1,1,0]",
                     "/Server Test/Nodes/Int32 Variable=ns=1;s=Number [1,1,5]",
                     "/Server Test/Nodes/Historizing Variable=ns=1;s=Number [1,1,5]",
                     "/Server Test/Nodes/Method Object=ns=1;s=Folder [1,1,5]",
                     "/Server Test/Nodes/Add Method=ns=1;s=Add [1,1,5]",
                     "/Kx Settings/Certificates/CertificateTrustListLocation=pki/trusted [1,1,9]",
                     "/Kx Settings/Certificates/CertificateRevocationListLocation=pki/crl/revocation.crl [1,1,14]",
                     "/Kx Settings/Certificates/ClientCertificate=pki/own/client.der [1,1,13]",
                     "/Kx Settings/Certificates/ClientPrivateKey=pki/own/client.pem [1,1,15]",
                     "/Kx Settings/Certificates/ServerCertificate=pki/server/server.der [1,1,13]",
                     "/Kx Settings/Session/DefaultTimeoutHint=10000 [1,1,2]",
                     "/Kx Settings/Session/MaxResponseMessageSize=0 [1,1,3]",
                     "/Kx Settings/Session/RequestedSessionTimeout=60000 [1,1,2]"} +
             editor},
        {"ClientProject",
         QStringList{"/Client Test/Endpoint URL=zib.tcp://localhost:48401 [1,1,0]",
                     "/Client Test/Underlying Server URL=zib.tcp://localhost:48400 [1,1,0]",
                     "/Security/Certificates/ServerCertificate=pki/own/server.der [1,1,13]",
                     "/Security/Certificates/ServerPrivateKey=pki/own/server.pem [1,1,15]",
                     "/Security/Certificates/CertificateTrustListLocation=pki/trusted [1,1,9]",
                     "/Security/Certificates/CertificateRevocationListLocation=pki/crl/revocation.crl [1,1,14]"} +
             editor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        QzibSettingsModel m;
        ASSERT_TRUE(storage()->load(&m, QStringLiteral(KX_DEFAULT_PROJECTS "/%1/settings.xml").arg(c.project)));
        // Folder lines end in "/" and contain no "=", so the filter keeps only settings.
        QStringList settings = dump(m).filter(QStringLiteral("="));
        EXPECT_EQ(settings, c.settings);
        // Readers convert as they need: the check box's "0" is false.
        EXPECT_FALSE(m.value(QStringLiteral("/Test Tool/Editor/Word Wrap"), false).toBool());
        EXPECT_EQ(m.value(QStringLiteral("/Test Tool/Editor/Font Size"), false).toInt(), 10);
        // This is the description of the first child of the first top-level node.
        EXPECT_FALSE(m.index(0, 2, m.index(0, 0)).data().toString().isEmpty());
    }
}

TEST(SettingsStorage, FlatFilesOfEarlierVersionsLoadAsFoldersAndSettings)
{
    ASSERT_NE(storage(), nullptr);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.xml"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A version 1 file with flat Setting elements, each keyed by its full path.
    f.write("<?xml version=\"1.0\"?><KxStorage kind=\"settings\" version=\"1\">"
            "<Setting key=\"/Test Tool/Editor/Font Family\" type=\"10\" value=\"Mono\"/>"
            "<Setting key=\"/Test Tool/Editor/Font Size\" type=\"2\" value=\"12\"/>"
            "<Setting key=\"/Test Tool/Editor/Word Wrap\" type=\"1\" value=\"true\"/>"
            "<Setting key=\"/Server Test/Server URL\" type=\"10\" value=\"zib.tcp://127.0.0.1:4\"/>"
            "</KxStorage>");
    f.close();
    QzibSettingsModel m;
    ASSERT_TRUE(storage()->load(&m, file));
    // Each path segment becomes one folder, shared by settings under it. Settings get type 1 and
    // flags 3, and the old types 10, 2 and 1 come back as value types 0, 1 and 4.
    EXPECT_EQ(dump(m),
              QStringList({"/Test Tool/", "/Test Tool/Editor/", "/Test Tool/Editor/Font Family=Mono [1,3,0]",
                           "/Test Tool/Editor/Font Size=12 [1,3,1]", "/Test Tool/Editor/Word Wrap=true [1,3,4]",
                           "/Server Test/", "/Server Test/Server URL=zib.tcp://127.0.0.1:4 [1,3,0]"}));
    // Reads give the typed value, comparing equal to 12 and true.
    EXPECT_EQ(m.value(QStringLiteral("/Test Tool/Editor/Font Size"), false), QVariant(12));
    EXPECT_EQ(m.value(QStringLiteral("/Test Tool/Editor/Word Wrap"), false), QVariant(true));
}

TEST(SettingsStorage, MalformedFilesAreRefusedAndLeaveTheModelAsItWas)
{
    ASSERT_NE(storage(), nullptr);
    // Seventy nested Node levels, expected to be refused as too deep.
    QByteArray deep;
    for (int i = 0; i < 70; ++i)
        deep += "<Node name=\"d\">";
    for (int i = 0; i < 70; ++i)
        deep += "</Node>";
    // Each body is wrapped in a KxStorage element and must fail to load. The cases are a
    // non-numeric type, fractional flags, valueMetaType 64, "nine" with valueMetaType 2, an
    // unknown element, a flat Setting inside a Node, a key without a leading "/", an unclosed
    // Node, and the deep nesting.
    const QByteArray cases[] = {
        "<Node name=\"a\" type=\"x\"/>",
        "<Node name=\"a\" flags=\"1.5\"/>",
        "<Node name=\"a\" type=\"1\" value=\"v\" valueMetaType=\"64\"/>",
        "<Node name=\"a\" type=\"1\" value=\"nine\" valueMetaType=\"2\"/>",
        "<Other/>",
        "<Node name=\"a\"><Setting key=\"/x\" value=\"nested flat\"/></Node>",
        "<Setting key=\"no slash\" value=\"v\"/>",
        "<Node name=\"a\">",
        deep,
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.xml"));
    for (const QByteArray& body : cases) {
        // The trace is cut to 60 bytes so the deep case stays readable.
        SCOPED_TRACE(body.left(60).constData());
        QFile f(file);
        // Truncate makes each case replace the previous file's content.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("<KxStorage kind=\"settings\" version=\"1\">" + body + "</KxStorage>");
        f.close();
        QzibSettingsModel m;
        // A model that already holds a node shows whether a refused load touched it.
        addNode(m, QModelIndex(), QStringLiteral("kept"), 1, 1);
        EXPECT_FALSE(storage()->load(&m, file));
        EXPECT_EQ(dump(m), QStringList({"/kept=1 [1,0,0]"}));
    }
}

} // namespace
