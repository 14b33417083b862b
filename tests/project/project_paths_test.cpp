// Paths from definitions, library nodes and exchange files stay below the
// project's folder.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include "qzibprojectpaths.h"

namespace {

// For a file that is read: a script that is itself a link must lead inside
// too; "." and ".." that stay inside are folded.
TEST(ProjectPaths, ResolveFileRefusesALinkedScriptAndFoldsInnerDots)
{
    QTemporaryDir tmp, outside;
    const QDir base(tmp.filePath("maintree"));
    QDir().mkpath(tmp.filePath("maintree/G/U"));
    QFile inner(tmp.filePath("maintree/G/U/in.js"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.close();
    ASSERT_TRUE(QFile::link(outside.filePath("f.js"), tmp.filePath("maintree/G/U/dangling.js")));
    QFile far(outside.filePath("real.js"));
    ASSERT_TRUE(far.open(QIODevice::WriteOnly));
    far.close();
    ASSERT_TRUE(QFile::link(outside.filePath("real.js"), tmp.filePath("maintree/G/U/out.js")));
    ASSERT_TRUE(QFile::link(tmp.filePath("maintree/G/U/in.js"), tmp.filePath("maintree/G/U/alias.js")));
    struct Case {
        const char* relative;
        bool accepted;
    } cases[] = {{"G/U/in.js", true},    {"G/U/alias.js", true}, {"G/./U/in.js", true},      {"G/x/../U/in.js", true},
                 {"G/U/new.js", true},   {"G/U/out.js", false},  {"G/U/dangling.js", false}, {"G/../../x.js", false},
                 {"/etc/passwd", false}, {"G\\U\\in.js", false}};
    for (const Case& c : cases)
        EXPECT_EQ(QzibProjectPaths::resolveFile(base, c.relative, nullptr), c.accepted) << c.relative;
}

// A script path from a definition or an include: relative below the base,
// absolute only below the base or into the project's "maintree" or "library"
// folder, written directly or through a link to the project.
TEST(ProjectPaths, ResolveScriptTakesAbsolutePathsOnlyIntoTheScriptFolders)
{
    QTemporaryDir tmp, outside;
    const QDir project(tmp.path());
    const QDir base(tmp.filePath("maintree"));
    QDir().mkpath(tmp.filePath("maintree/G/U"));
    QDir().mkpath(tmp.filePath("library/inc"));
    QDir().mkpath(tmp.filePath("inc"));
    for (const char* name : {"maintree/G/U/in.js", "library/inc/lib.js", "inc/lib.js"}) {
        QFile file(tmp.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFile far(outside.filePath("real.js"));
    ASSERT_TRUE(far.open(QIODevice::WriteOnly));
    far.close();
    ASSERT_TRUE(QFile::link(outside.filePath("real.js"), tmp.filePath("maintree/G/U/out.js")));
    ASSERT_TRUE(QFile::link(tmp.path(), outside.filePath("projectlink")));
    struct Case {
        QString path;
        bool accepted;
        bool belowProject;
    } cases[] = {
        {"G/U/in.js", true, false},
        {"../library/inc/lib.js", false, false},
        {tmp.filePath("maintree/G/U/in.js"), true, true},
        {tmp.filePath("maintree/G/U/new.js"), true, true},
        {tmp.filePath("library/inc/lib.js"), true, true},
        {tmp.filePath("maintree/G/../../library/inc/lib.js"), true, true},
        {outside.filePath("projectlink/library/inc/lib.js"), true, true},
        {tmp.filePath("inc/lib.js"), false, true},
        {tmp.filePath("maintree"), false, true},
        {tmp.filePath("maintree/G/U/out.js"), false, true},
        {tmp.filePath("maintree/../../x.js"), false, false},
        {outside.filePath("real.js"), false, false},
        {tmp.path() + "maintree/G/U/in.js", false, false}, // a sibling whose name begins like the project's
    };
    for (const Case& c : cases) {
        QString absolute;
        EXPECT_EQ(QzibProjectPaths::resolveScript(project, base, c.path, &absolute), c.accepted)
            << c.path.toStdString();
        if (c.accepted) {
            EXPECT_TRUE(QFileInfo(absolute).isAbsolute()) << absolute.toStdString();
            EXPECT_TRUE(QzibProjectPaths::isBelow(project, absolute)) << absolute.toStdString();
        }
        EXPECT_EQ(QzibProjectPaths::isBelow(project, c.path), c.belowProject) << c.path.toStdString();
    }
    // include() resolves against the whole project: an absolute path reaches
    // what the same path written relative reaches, and no further.
    QString absolute;
    EXPECT_TRUE(QzibProjectPaths::resolveScript(project, project, tmp.filePath("inc/lib.js"), &absolute));
    EXPECT_EQ(absolute, tmp.filePath("inc/lib.js"));
    EXPECT_TRUE(QzibProjectPaths::resolveScript(project, project, "inc/lib.js", &absolute));
    EXPECT_FALSE(QzibProjectPaths::resolveScript(project, project, tmp.filePath("maintree/G/U/out.js"), &absolute));
    EXPECT_FALSE(QzibProjectPaths::resolveScript(project, project, outside.filePath("real.js"), &absolute));
}

TEST(ProjectPaths, ResolveRefusesEveryWayOut)
{
    QTemporaryDir tmp, outside;
    const QDir base(tmp.filePath("maintree"));
    QDir().mkpath(tmp.filePath("maintree/G/U"));
    QDir().mkpath(tmp.filePath("maintree2"));
    ASSERT_TRUE(QFile::link(outside.path(), tmp.filePath("maintree/G/out")));
    ASSERT_TRUE(QFile::link(outside.filePath("f.js"), tmp.filePath("maintree/G/U/link.js")));
    struct Case {
        QString relative;
        bool accepted;
    } cases[] = {
        {"G/U/Test Cases/a.js", true},
        {"new/dir/file.js", true},
        {"G/U/link.js", true}, // the link itself is inside; it is handled as a link
        {"", false},
        {"/etc/passwd", false},
        {tmp.filePath("maintree/G"), false},
        {"G//a.js", false},
        {"G/./a.js", false},
        {"G/../../x", false},
        {"..", false},
        {"G/a\\b.js", false},
        {QString("G/a") + QChar(0) + "b", false},
        {"G/out/a.js", false},
        {"G/out", true}, // the link as a link: its parent is inside
        {"../maintree2/x", false},
    };
    for (const Case& c : cases) {
        QString absolute;
        EXPECT_EQ(QzibProjectPaths::resolve(base, c.relative, &absolute), c.accepted) << c.relative.toStdString();
        if (c.accepted) {
            EXPECT_TRUE(absolute.startsWith(base.absolutePath() + "/")) << absolute.toStdString();
        }
    }
    QString self;
    EXPECT_TRUE(QzibProjectPaths::resolve(base, "", &self, true));
    EXPECT_EQ(self, base.absolutePath());

    // A folder reached through a link of the project's own path is fine.
    ASSERT_TRUE(QFile::link(tmp.path(), outside.filePath("projectlink")));
    EXPECT_TRUE(QzibProjectPaths::resolve(QDir(outside.filePath("projectlink/maintree")), "G/U/x.js", nullptr));
}

TEST(ProjectPaths, RemovingADirectoryNeverFollowsLinks)
{
    QTemporaryDir tmp, outside;
    QFile keep(outside.filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    QDir().mkpath(tmp.filePath("lib/a/b"));
    ASSERT_TRUE(QFile::link(outside.path(), tmp.filePath("lib/a/b/dirlink")));
    ASSERT_TRUE(QFile::link(outside.filePath("keep.txt"), tmp.filePath("lib/a/filelink")));
    QDir dir(tmp.filePath("lib/a"));
    EXPECT_TRUE(QzibProjectPaths::removeDirectoryRecursively(dir));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("lib/a")));
    EXPECT_EQ(dir.absolutePath(), tmp.filePath("lib"));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.txt")));
}

} // namespace
