// The storage plug-ins: where they are searched, which libraries are ever
// loaded, the later of two with one name winning, and the XML storage
// plug-in saving and loading a model.
#include "shell_fixture.h"

#include <QtCore/QFile>
#include <QtCore/QPluginLoader>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>
#include <QtGui/QStandardItemModel>

#include "qzibpluginmanager.h"
#include "qzibstorageengineinterface.h"
#include "qzibxmlstorablemodel.h"

namespace {

// Reads the process's memory map on Linux, where every library mapped at the moment is listed by
// path. This checks loading at the system level, beyond what the manager reports. It returns false
// if /proc cannot be read.
bool mappedIntoProcess(const QString& path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(path.toLocal8Bit());
}

// <root>/<programDir>/ is the program's directory, <root>/plugins/ holds:
// a.so and B.SO (both "QXmlStoragePlugin"), other.so (another interface,
// aborts when loaded), notalib.so (text) and a directory dir.so.
class PluginTree : public ::testing::Test {
protected:
    // The tree is built afresh for each test inside a temporary directory that goes away with the
    // fixture. Release and bin serve as two program directories, and dir.so is a directory named
    // like a library.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir dir(root.path());
        ASSERT_TRUE(dir.mkpath(QStringLiteral("plugins/dir.so")));
        ASSERT_TRUE(dir.mkpath(QStringLiteral("Release")));
        ASSERT_TRUE(dir.mkpath(QStringLiteral("bin")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_TEST_PLUGIN_A), dir.filePath(QStringLiteral("plugins/a.so"))));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_TEST_PLUGIN_B), dir.filePath(QStringLiteral("plugins/B.SO"))));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(KX_TEST_PLUGIN_OTHER), dir.filePath(QStringLiteral("plugins/other.so"))));
        QFile text(dir.filePath(QStringLiteral("plugins/notalib.so")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a library\n");
    }
    QTemporaryDir root;
};

// Started from Release, the manager goes up to the root and uses root/plugins. a.so and B.SO give
// the same plugin name, and B's is the one kept.
TEST_F(PluginTree, ReleaseDirectorySearchesItsParentAndLaterNameWins)
{
    QzibPluginManager manager;
    manager.loadPlugins(root.filePath(QStringLiteral("Release")));
    EXPECT_EQ(manager.pluginDirPath(), QDir(root.filePath(QStringLiteral("plugins"))).absolutePath());
    // Only libraries that loaded as storage plugins are listed. B.SO is taken even though its
    // suffix is in upper case.
    EXPECT_EQ(manager.fileNames(), (QStringList{"a.so", "B.SO"}));
    const auto byName = manager.storagePluginsByName();
    ASSERT_EQ(byName.size(), 1);
    QzibStorageEngineInterface* storage = byName.value(QStringLiteral("QXmlStoragePlugin"));
    ASSERT_NE(storage, nullptr);
    // The version "test-b" shows that the B library won. The map's keys are case-sensitive.
    EXPECT_EQ(storage->version(), QStringLiteral("test-b"));
    EXPECT_EQ(byName.value(QStringLiteral("qxmlstorageplugin")), nullptr);
    // a.so stays loaded even though its plugin is shadowed.
    EXPECT_TRUE(manager.isLoaded(QStringLiteral("a.so")));

    // Never loaded: another interface, a file that is no library.
    EXPECT_FALSE(manager.isLoaded(QStringLiteral("other.so")));
    // other.so aborts when loaded, so reaching this point already shows it was skipped. The memory
    // map confirms that it was never mapped either.
    EXPECT_FALSE(mappedIntoProcess(root.filePath(QStringLiteral("plugins/other.so"))));
    EXPECT_FALSE(manager.isLoaded(QStringLiteral("notalib.so")));
    EXPECT_EQ(manager.plugin(QStringLiteral("other.so")), nullptr);
}

TEST_F(PluginTree, ProgramDirectoryNamedBinDoesNotGoUp)
{
    QzibPluginManager manager;
    manager.loadPlugins(root.filePath(QStringLiteral("bin")));
    // No "plugins" below bin: bin itself is searched, and it has none.
    EXPECT_EQ(manager.pluginDirPath(), QDir(root.filePath(QStringLiteral("bin"))).absolutePath());
    EXPECT_TRUE(manager.fileNames().isEmpty());
    EXPECT_TRUE(manager.storagePluginsByName().isEmpty());
}

TEST_F(PluginTree, WithoutPluginsDirectoryTheProgramDirectoryIsSearched)
{
    QDir bin(root.filePath(QStringLiteral("bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KX_TEST_PLUGIN_A), bin.filePath(QStringLiteral("libstorage.so"))));
    QFile text(bin.filePath(QStringLiteral("readme.so")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("text");
    text.close();
    QzibPluginManager manager;
    manager.loadPlugins(bin.path());
    EXPECT_EQ(manager.fileNames(), QStringList{"libstorage.so"});
    EXPECT_EQ(manager.storagePluginsByName().size(), 1);
}

// A model with a little content of its own that the XML storage keeps.
class StorableList : public QStandardItemModel, public QzibXmlStorableModel {
    Q_OBJECT
    Q_INTERFACES(QzibXmlStorableModel)
public:
    // The kind "settings" matches the kind attribute written into broken.xml below.
    QString storageKind() const override { return QStringLiteral("settings"); }
    void writeStorage(QXmlStreamWriter& writer) const override
    {
        for (int r = 0; r < rowCount(); ++r)
            writer.writeTextElement(QStringLiteral("Entry"), item(r)->text());
    }
    // Reads the Entry children of the current element. Any other child or a parse error fails
    // before the model is touched, so a failed load keeps the old rows.
    bool readStorage(QXmlStreamReader& reader) override
    {
        QStringList texts;
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("Entry"))
                return false;
            texts << reader.readElementText();
        }
        if (reader.hasError())
            return false;
        clear();
        for (const QString& t : texts)
            appendRow(new QStandardItem(t));
        return true;
    }
};

TEST(XmlStoragePlugin, SavesAndLoadsAStorableModelAndRefusesOthers)
{
    // The built plugin is loaded directly, and its metadata IID is checked before it is
    // instantiated.
    QPluginLoader loader(QStringLiteral(KX_XML_STORAGE_PLUGIN));
    EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString(), QLatin1String(QzibStorageEngineInterface_iid));
    auto* storage = qobject_cast<QzibStorageEngineInterface*>(loader.instance());
    ASSERT_NE(storage, nullptr) << loader.errorString().toStdString();
    EXPECT_EQ(storage->name(), QStringLiteral("QXmlStoragePlugin"));
    EXPECT_FALSE(storage->version().isEmpty());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("settings.xml"));
    StorableList model;
    // Markup characters and a non-ASCII letter test escaping and the UTF-8 round trip.
    for (const char* t : {"a & b", "<c>", "\xc3\xa4"})
        model.appendRow(new QStandardItem(QString::fromUtf8(t)));
    ASSERT_TRUE(storage->save(&model, file));

    StorableList loaded;
    // Load must replace this "old" row rather than append to it, which leaves three rows.
    loaded.appendRow(new QStandardItem(QStringLiteral("old")));
    ASSERT_TRUE(storage->load(&loaded, file));
    ASSERT_EQ(loaded.rowCount(), 3);
    EXPECT_EQ(loaded.item(0)->text(), QStringLiteral("a & b"));
    EXPECT_EQ(loaded.item(2)->text(), QString::fromUtf8("\xc3\xa4"));

    // Not storable, missing file, unwritable place, broken file.
    QStandardItemModel plain;
    // A plain QStandardItemModel lacks the storable interface, so both save and load refuse it.
    EXPECT_FALSE(storage->save(&plain, file));
    EXPECT_FALSE(storage->load(&plain, file));
    EXPECT_FALSE(storage->load(&loaded, dir.filePath(QStringLiteral("missing.xml"))));
    EXPECT_FALSE(storage->save(&model, dir.filePath(QStringLiteral("no/such/dir/settings.xml"))));
    QFile broken(dir.filePath(QStringLiteral("broken.xml")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<KxStorage kind=\"settings\" version=\"1\"><Entry>x</Entry><Entry>");
    broken.close();
    // The file is cut off inside an Entry, so the load fails and the model keeps its three rows.
    EXPECT_FALSE(storage->load(&loaded, broken.fileName()));
    EXPECT_EQ(loaded.rowCount(), 3);
    // A failed save leaves the earlier file whole.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    model.appendRow(new QStandardItem(QStringLiteral("more")));
    const bool savedReadOnly = storage->save(&model, file);
    // Permissions are restored before any assertion, so the temporary directory can still be
    // removed.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!savedReadOnly) {
        ASSERT_TRUE(storage->load(&loaded, file));
        // The earlier three-row file still loads, not the four-row model.
        EXPECT_EQ(loaded.rowCount(), 3);
    }
}

} // namespace

#include "plugins_test.moc"
