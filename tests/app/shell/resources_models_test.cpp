// The compiled-in resources (every path the program loads, compressed only
// where it must be, the word list's line format) and the shell's own models.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QResource>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtScript/QScriptEngine>
#include <QtTest/QAbstractItemModelTester>

#include "qzibobjectsmodel.h"

// Outside any namespace, as the resource registration needs.
static void initResources()
{
    // Registers both bundles so their ":/" paths resolve. The tests that read those bundles call
    // this first.
    Q_INIT_RESOURCE(kxprobolex);
    Q_INIT_RESOURCE(kxicons);
}

namespace {

TEST(Resources, TheIconTablesPicturesAreTheIconThemesInEveryBundle)
{
    initResources();
    // A build-defined text table. Each line that is neither blank nor a comment names an image
    // under ":/images/" and then its file in the theme directory, separated by whitespace.
    QFile table(QStringLiteral(KX_ICON_TABLE));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly | QIODevice::Text));
    int rows = 0;
    while (!table.atEnd()) {
        const QString line = QString::fromUtf8(table.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")));
        ASSERT_EQ(parts.size(), 2) << line.toStdString();
        ++rows;
        // The theme picture is read from disk, relative to the build-defined theme directory.
        const QImage theme(QStringLiteral(KX_ICON_THEME_DIR "/") + parts.at(1));
        ASSERT_FALSE(theme.isNull()) << parts.at(1).toStdString();
        const QImage shown(QStringLiteral(":/images/") + parts.at(0));
        // Both images are converted to ARGB32 so that pictures stored in different formats are
        // compared pixel by pixel.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), theme.convertToFormat(QImage::Format_ARGB32))
            << parts.at(0).toStdString();
    }
    // Requiring at least one row keeps an empty table from passing silently.
    EXPECT_GT(rows, 0);
}

TEST(Resources, EveryPathIsThereAndOnlyTheWordListAndTwoSvgsAreCompressed)
{
    initResources();
    const QStringList icons{"reftype",    "objecttype", "variable",     "property", "object",
                            "treefolder", "datatype",   "variabletype", "method",   "view"};
    // Every listed icon under ":/icons" must exist and be stored uncompressed.
    for (const QString& name : icons) {
        QResource r(QStringLiteral(":/icons/%1.png").arg(name));
        EXPECT_TRUE(r.isValid()) << name.toStdString();
        EXPECT_EQ(r.compressionAlgorithm(), QResource::NoCompression) << name.toStdString();
    }
    // Names the engine's and the project's bundles carry as well: which
    // bundle answers for them is Qt's choice.
    const QSet<QString> shared{"editdelete.png", "failed.png",        "warning.png",       "notimplemented.png",
                               "skipped.png",    "notsupported.png",  "passed.png",        "log.png",
                               "folder.png",     "folder_yellow.png", "folder_orange.png", "folder_red.png",
                               "script.png",     "hardcoded.png"};
    int images = 0;
    // Lists the ":/images" directory as all registered bundles make it up.
    for (const QString& child : QDir(QStringLiteral(":/images")).entryList()) {
        QResource r(QStringLiteral(":/images/") + child);
        ++images;
        // Shared names still count toward the total, but their compression depends on which bundle
        // answers, so it goes unchecked.
        if (shared.contains(child))
            continue;
        // Only these two SVGs are stored with zlib compression. Every other non-shared image is
        // stored uncompressed.
        const bool zipped = child == QLatin1String("pending.svg") || child == QLatin1String("bookmark.svg");
        EXPECT_EQ(r.compressionAlgorithm(), zipped ? QResource::ZlibCompression : QResource::NoCompression)
            << child.toStdString();
        // Every PNG must also decode into a non-null image.
        if (child.endsWith(QLatin1String(".png"))) {
            EXPECT_FALSE(QImage(QStringLiteral(":/images/") + child).isNull()) << child.toStdString();
        }
    }
    // The engine's and the project's own bundles add no other names.
    EXPECT_EQ(images, 95);
    // These paths are checked only for existence.
    for (const char* path : {":/images/splash.png", ":/images/location.svg", ":/images/breakpoint.svg",
                             ":/images/trolltech-logo.png", ":/images/d_project.png"})
        EXPECT_TRUE(QFile::exists(QLatin1String(path))) << path;
    EXPECT_EQ(QResource(QStringLiteral(":/scriptengine/wordlist.txt")).compressionAlgorithm(),
              QResource::ZlibCompression);
}

TEST(Resources, WordListLineFormat)
{
    QFile file(QStringLiteral(":/scriptengine/wordlist.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // The file must end in CR LF and contain only ASCII bytes.
    ASSERT_TRUE(all.endsWith("\r\n"));
    for (char c : all)
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);
    // Dropping the final CR LF and splitting on LF leaves each line with its CR. For the last line
    // to pass, the file must end with an empty line: "a\r\nb\r\n\r\n" becomes "a\r", "b\r" and an
    // empty piece.
    const QList<QByteArray> lines = all.left(all.size() - 2).split('\n');
    bool inMembers = false;
    QSet<QByteArray> objects;
    QByteArray lastObject;
    int names = 0;
    int members = 0;
    for (QByteArray line : lines) {
        ASSERT_TRUE(line.endsWith('\r') || line.isEmpty());
        // On an empty piece chop leaves it empty, and it is then skipped.
        line.chop(1);
        if (line.isEmpty())
            continue;
        EXPECT_EQ(line, line.trimmed());
        // No slash marks a plain name. One slash marks object/member. More than one slash fails
        // the test.
        const int slashes = line.count('/');
        // All plain names must come before the first member line. inMembers switches on at that
        // first member line and never switches off.
        if (slashes == 0) {
            EXPECT_FALSE(inMembers) << line.constData();
            ++names;
            continue;
        }
        inMembers = true;
        ++members;
        ASSERT_EQ(slashes, 1) << line.constData();
        const QByteArray object = line.left(line.indexOf('/'));
        // A new object starts a group. It must not have been seen before, must not follow
        // Identifier, and apart from Identifier must sort after the previous object.
        if (object != lastObject) {
            EXPECT_FALSE(objects.contains(object)) << "groups are contiguous: " << object.constData();
            // The constant groups in alphabetical order, then "Identifier" last.
            EXPECT_NE(lastObject, QByteArray("Identifier")) << "Identifier is the last group";
            if (object != "Identifier") {
                EXPECT_LT(lastObject, object) << "groups in alphabetical order";
            }
            objects.insert(object);
            lastObject = object;
        }
    }
    // These lower bounds keep a truncated list from passing.
    EXPECT_GT(names, 100);
    EXPECT_GT(members, 200);
    // The surrounding CR LF pairs pin each sample to a whole line.
    EXPECT_TRUE(all.contains("\r\nStatusCode/BadSempahoreFileMissing\r\n"));
    EXPECT_TRUE(all.contains("\r\nKxReadRequest\r\n"));
    EXPECT_TRUE(all.contains("\r\nisNotUncertain\r\n"));
    EXPECT_TRUE(all.contains("\r\nIdentifier/RootFolder\r\n"));
}

TEST(Models, ObjectsModelCopiesTheTreeAndShowsTheMembersOfASelection)
{
    // The model is built from the engine's global object inside a scope, so the engine is gone
    // before the model is used.
    QzibObjectsModel* objects = nullptr;
    // Built from an empty script value, this model has no rows until a root is set.
    QzibObjectsModel members{QScriptValue()};
    QAbstractItemModelTester membersTester(&members, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(members.rowCount(), 0);
    {
        QScriptEngine engine;
        engine.evaluate(QStringLiteral("var Thing = { alpha: 1, beta: { inner: true }, go: function() {} };"));
        objects = new QzibObjectsModel(engine.globalObject());
    }
    QAbstractItemModelTester tester(objects, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // match without recursion searches only the rows beside the start index, so Thing is a
    // top-level row. At most one hit is returned.
    const QModelIndexList found =
        objects->match(objects->index(0, 0), Qt::DisplayRole, QStringLiteral("Thing"), 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    // The members model then shows the children of the matched item: alpha, beta and go.
    members.sltSetRoot(found.first());
    QStringList names;
    for (int r = 0; r < members.rowCount(); ++r)
        names << members.index(r, 0).data().toString();
    EXPECT_EQ(names, (QStringList{"alpha", "beta", "go"}));
    // An invalid index keeps what is shown.
    members.sltSetRoot(QModelIndex());
    EXPECT_EQ(members.rowCount(), 3);
    delete objects;
}

} // namespace
