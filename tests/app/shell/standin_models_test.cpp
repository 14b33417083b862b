// The library and settings models the window gives the project: item-model
// rules, and their files round-tripped through the XML storage plug-in.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDataStream>
#include <QtCore/QPluginLoader>
#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>

#include "qziblibmodel.h"
#include "qzibsettingsmodel.h"
#include "qzibstorageengineinterface.h"

namespace {

// Loads the XML storage plug-in once per process. The function-local static QPluginLoader is built
// on the first call, and every later call asks that same loader for its instance, so both tests
// share one plug-in object. A null result means the plug-in did not load or does not implement
// QzibStorageEngineInterface.
QzibStorageEngineInterface* storage()
{
    static QPluginLoader loader(QStringLiteral(KX_XML_STORAGE_PLUGIN));
    return qobject_cast<QzibStorageEngineInterface*>(loader.instance());
}

} // namespace

TEST(StandInModels, LibraryTreeEditsRoundTripAndFindsByPath)
{
    ASSERT_NE(storage(), nullptr);
    QzibLibModel model;
    // In Fatal mode the tester aborts the test at the first broken item-model rule. It has to
    // exist before the first addFolder so that it sees every insert the edits below make.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Builds util (holding a.js and deep) and then top.js at the root. util is row 0 of the root
    // only because it is added first, and index(0, 0) on the next line relies on that.
    model.addFolder(QModelIndex(), QStringLiteral("util"), QStringLiteral("helpers"));
    const QModelIndex util = model.index(0, 0);
    model.addScript(util, QStringLiteral("a.js"), QStringLiteral("A"));
    model.addFolder(util, QStringLiteral("deep"), QString());
    model.addScript(QModelIndex(), QStringLiteral("top.js"), QString());
    EXPECT_TRUE(model.isModified());
    // Paths passed to findNodeByPath have no leading slash, while folderPath answers with one. A
    // script reports its containing folder ("/util"), a folder reports its own path
    // ("/util/deep"), and a root-level script reports an empty string.
    QzibLibNode* a = model.findNodeByPath(QStringLiteral("util/a.js"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->flags(), 3);
    EXPECT_EQ(a->folderPath(), QStringLiteral("/util"));
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("util/deep"))->flags(), 7);
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("util/deep"))->folderPath(), QStringLiteral("/util/deep"));
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("top.js"))->folderPath(), QString());
    // An unknown last segment and an empty path both give null, not the parent or the root.
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("util/none")), nullptr);
    EXPECT_EQ(model.findNodeByPath(QString()), nullptr);
    // Column 1 of a node's row holds the description passed when the node was added.
    EXPECT_EQ(model.index(0, 1, util).data().toString(), QStringLiteral("A"));

    // After the reload only the empty folder util/deep and a.js's description are checked. The
    // round trip therefore has to keep folders without children and descriptions. The second
    // tester guards the rows the load inserts.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("libmodel.xml"));
    ASSERT_TRUE(storage()->save(&model, file));
    QzibLibModel loaded;
    QAbstractItemModelTester loadedTester(&loaded, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(storage()->load(&loaded, file));
    EXPECT_NE(loaded.findNodeByPath(QStringLiteral("util/deep")), nullptr);
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("util/a.js"))->description(), QStringLiteral("A"));
    // Removing util also drops its two children, so only top.js remains at the root. An invalid
    // index, standing for the root, is refused.
    EXPECT_TRUE(model.removeNode(model.index(0, 0)));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.removeNode(QModelIndex()));
}

TEST(StandInModels, LibraryAndSettingsRefuseMalformedFilesAndKeepTheirContent)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f.xml"));
    // Each case wraps a body in a KxStorage envelope of its kind. The library bodies nest a script
    // inside a script and use an unknown element. The settings bodies pair type 64 with a value,
    // and type 2 with the text "not a number".
    const struct {
        const char* kind;
        const char* body;
    } cases[] = {
        {"library", "<Script name=\"s\"><Script name=\"child of a script\"/></Script>"},
        {"library", "<Other/>"},
        {"settings", "<Setting key=\"k\" type=\"64\" value=\"x\"/>"},
        {"settings", "<Setting key=\"k\" type=\"2\" value=\"not a number\"/>"},
    };
    // All cases reuse one path. Truncate makes sure each file holds only its own body and no tail
    // from an earlier, longer one.
    for (const auto& c : cases) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("<KxStorage kind=\"") + c.kind + "\" version=\"1\">" + c.body + "</KxStorage>");
        f.close();
        // The model is seeded before the load so the test can show that a refused load leaves the
        // earlier content in place.
        if (QByteArray(c.kind) == "library") {
            QzibLibModel model;
            model.addScript(QModelIndex(), QStringLiteral("kept.js"), QString());
            EXPECT_FALSE(storage()->load(&model, file)) << c.body;
            EXPECT_NE(model.findNodeByPath(QStringLiteral("kept.js")), nullptr);
        } else {
            QzibSettingsModel model;
            // The row gets the key "kept" in column 0 and the value 1 through columns 3 and 1.
            // settingValue then finds it under the slash-prefixed key "/kept".
            ASSERT_TRUE(model.insertRows(0, 1));
            model.setData(model.index(0, 0), QStringLiteral("kept"));
            model.setData(model.index(0, 3), 1);
            model.setData(model.index(0, 1), 1);
            EXPECT_FALSE(storage()->load(&model, file)) << c.body;
            EXPECT_EQ(model.rowCount(), 1);
            EXPECT_EQ(model.settingValue(QStringLiteral("/kept"), false), QVariant(1));
        }
    }
}
