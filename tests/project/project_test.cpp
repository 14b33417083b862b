// The project object: loading and saving the whole project directory through
// the storage plug-in, its failures, the modified flags and the run flags.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibprofilemodel.h"
#include "support/project_fixture.h"

namespace {

using kxtest::ProjectTest;

// This is the source field of the load's log entries, which the fake application records as
// "level|source|message".
const char kSource[] = "QzibPLProject::loadFromCurrentDir()";

class ProjectDirTest : public ProjectTest {
protected:
    // These are the three files the storage plug-in reads and writes; each holds "kxstore"
    // followed by its own name, and the fixture's storage records which ones it loaded.
    void writeStores()
    {
        writeFile(path("settings.xml"), "kxstore settings.xml\n");
        writeFile(path("libmodel.xml"), "kxstore libmodel.xml\n");
        writeFile(path("results.xml"), "kxstore results.xml\n");
    }
    void writeDefinitions(const char* type)
    {
        // This is a minimal definition file with the given project type and one group named G.
        writeFile(path("kxprofiles.xml"), QByteArray("<KxProfiles><ProjectInfo ProjectType=\"") + type +
                                              "\"/><ConformanceGroups><ConformanceGroup name=\"G\"/>"
                                              "</ConformanceGroups></KxProfiles>");
    }
    void writeTrace(quint32 magic)
    {
        QFile f(path("trace.dat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QDataStream s(&f);
        // The trace file holds a 32-bit number followed by the record list; in these tests only
        // 0x328D47BC is read back, and any other number is logged as a failure.
        s << magic << QStringList{"Read", "Write"};
    }
};

TEST_F(ProjectDirTest, MissingDirectoryOrPluginFailsTheLoad)
{
    project->setProjectDir(QDir(path("nowhere")));
    // A missing directory fails the load with a level-100 entry naming that path, before any
    // settings are cleared.
    EXPECT_FALSE(project->loadFromCurrentDir());
    EXPECT_EQ(app.entries,
              QStringList{
                  QStringLiteral("100|%1|Project directory does not exists: \"%2\"").arg(kSource, path("nowhere"))});
    EXPECT_EQ(env.settings->clears, 0) << "nothing touched";
    // Saving the project and saving or loading the settings fail too while the directory is
    // missing.
    EXPECT_FALSE(project->saveToCurrentDir());
    EXPECT_FALSE(project->saveSettings());
    EXPECT_FALSE(project->loadSettings());

    project->setProjectDir(QDir(tmp.path()));
    env.withStorage = false;
    app.entries.clear();
    // Without the storage plug-in, the load fails with its own level-100 message.
    EXPECT_FALSE(project->loadFromCurrentDir());
    EXPECT_EQ(app.entries, QStringList{QStringLiteral("100|%1|Can't find QXmlStoragePlugin").arg(kSource)});
    // The flag is set so the failed saveSettings below can be seen to leave it as it was.
    env.settings->modified = true;
    app.entries.clear();
    EXPECT_FALSE(project->saveToCurrentDir());
    EXPECT_EQ(app.entries, QStringList{QStringLiteral("100|QzibPLProject::saveToCurrentDir()|"
                                                      "Can't find QXmlStoragePlugin")})
        << "a failed save says why";
    EXPECT_FALSE(project->saveSettings());
    EXPECT_TRUE(env.settings->modified) << "no flag changed";
    // The failed save did not write the definition file either.
    EXPECT_FALSE(QFileInfo::exists(path("kxprofiles.xml")));
}

TEST_F(ProjectDirTest, ALoadIsOneResetOfEachTree)
{
    writeStores();
    writeDefinitions("ServerProject");
    QSignalSpy conformanceResets(project->conformanceModel(), &QAbstractItemModel::modelReset);
    QSignalSpy profileResets(project->profileModel(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(project->loadFromCurrentDir());
    EXPECT_EQ(conformanceResets.count(), 1);
    EXPECT_EQ(profileResets.count(), 1);
    EXPECT_EQ(project->conformanceModel()->rowCount(), 1);
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("kxprofiles.xml")));
    EXPECT_EQ(conformanceResets.count(), 2);
    project->clear();
    EXPECT_EQ(conformanceResets.count(), 3);
}

TEST_F(ProjectDirTest, TheLibraryDecidesTheLoad)
{
    writeFile(path("libmodel.xml"), "kxstore libmodel.xml\n");
    // With only libmodel.xml present the load succeeds, nothing is marked modified, and the
    // storage is still asked for all three files in this order.
    EXPECT_TRUE(project->loadFromCurrentDir()) << "no definition file, settings or results";
    EXPECT_TRUE(project->conformanceGroups().isEmpty());
    EXPECT_FALSE(project->isModified());
    EXPECT_EQ(env.storage.loaded, (QStringList{"settings.xml", "libmodel.xml", "results.xml"}));

    writeStores();
    writeDefinitions("ServerProject");
    // A library file the storage cannot read fails the load, even though the definitions were
    // read, and nothing is marked modified.
    writeFile(path("libmodel.xml"), "not a library");
    EXPECT_FALSE(project->loadFromCurrentDir());
    EXPECT_EQ(project->conformanceGroups().size(), 1) << "everything else was read";
    EXPECT_FALSE(project->isModified());
}

TEST_F(ProjectDirTest, ClientTraceBelongsToClientProjectsOnly)
{
    writeStores();
    writeTrace(0x328D47BCu);
    writeDefinitions("ServerProject");
    // A server project does not read trace.dat, and its save does not write one.
    ASSERT_TRUE(project->loadFromCurrentDir());
    EXPECT_TRUE(env.trace->records.isEmpty()) << "a server project does not read trace.dat";
    QFile::remove(path("trace.dat"));
    ASSERT_TRUE(project->saveToCurrentDir());
    EXPECT_FALSE(QFileInfo::exists(path("trace.dat")));

    writeDefinitions("ClientProject");
    ASSERT_TRUE(project->loadFromCurrentDir()) << "without trace.dat";
    // A client project reports type 2 and loads whether or not trace.dat exists.
    EXPECT_EQ(project->projectType(), 2);
    writeTrace(0x328D47BCu);
    ASSERT_TRUE(project->loadFromCurrentDir());
    EXPECT_EQ(env.trace->records, (QStringList{"Read", "Write"}));
    EXPECT_FALSE(project->isModified());

    // A wrong leading number still lets the load succeed, but it adds a level-100 entry naming the
    // file.
    writeTrace(0x12345678u);
    app.entries.clear();
    EXPECT_TRUE(project->loadFromCurrentDir());
    EXPECT_EQ(app.entries,
              QStringList{QStringLiteral("100|%1|Can't load trace from file %2").arg(kSource, path("trace.dat"))});

    env.trace->records = QStringList{"Browse"};
    env.trace->modified = true;
    // Saving clears the trace's modified flag, and the next load reads the saved records back.
    ASSERT_TRUE(project->saveToCurrentDir());
    EXPECT_FALSE(env.trace->modified);
    ASSERT_TRUE(project->loadFromCurrentDir());
    EXPECT_EQ(env.trace->records, QStringList{"Browse"});
}

TEST_F(ProjectDirTest, ClearEmptiesAllButTheLibrary)
{
    writeStores();
    writeDefinitions("ClientProject");
    ASSERT_TRUE(project->loadFromCurrentDir());
    // The library gets an entry here, and its flag is reset so the check below only concerns the
    // parts that clear empties.
    env.library->add(QModelIndex(), "lib", "", 0);
    env.library->modified = false;
    project->clear();
    EXPECT_TRUE(project->isModified()) << "results and client trace are marked";
    EXPECT_TRUE(project->conformanceGroups().isEmpty() && project->conformanceUnits().isEmpty() &&
                project->profiles().isEmpty() && project->categories().isEmpty());
    EXPECT_EQ(project->conformanceModel()->rowCount(), 0);
    EXPECT_EQ(env.library->root.childCount(), 1);
    // Clearing keeps the client project type.
    EXPECT_EQ(project->projectType(), 2);
    EXPECT_EQ(env.settings->clears, 2) << "by both loads' clear and this one";
}

TEST_F(ProjectDirTest, SaveReportsEveryFailedPartAndKeepsItsFlag)
{
    writeStores();
    writeDefinitions("ClientProject");
    ASSERT_TRUE(project->loadFromCurrentDir());
    // Each case breaks one part's save, either by putting a directory where its file goes or by
    // telling the storage or the trace model to fail. flagKept then reads that part's own modified
    // flag.
    struct Case {
        const char* name;
        const char* file;
        std::function<void()> breakIt;
        std::function<bool()> flagKept;
    } cases[] = {
        {"definitions", "kxprofiles.xml",
         [&] {
             QFile::remove(path("kxprofiles.xml"));
             QDir(tmp.path()).mkdir("kxprofiles.xml");
         },
         [&] { return project->conformanceModel()->isModified(); }},
        {"settings", "settings.xml", [&] { env.storage.failSaves = QStringList{"settings.xml"}; },
         [&] { return env.settings->modified; }},
        {"results", "results.xml", [&] { env.storage.failSaves = QStringList{"results.xml"}; },
         [&] { return project->resultModel()->isModified(); }},
        {"client trace", "trace.dat",
         [&] {
             QFile::remove(path("trace.dat"));
             QDir(tmp.path()).mkdir("trace.dat");
         },
         [&] { return env.trace->modified; }},
        // The model could not write a record: the old file stays.
        {"client trace", "trace.dat", [&] { env.trace->failSave = true; },
         [&] { return env.trace->modified && QFileInfo(path("trace.dat")).size() > 0; }},
    };
    for (const Case& c : cases) {
        // Every flag is set before each case, so the failed part can be seen to keep its flag
        // while the later good save clears all of them.
        project->conformanceModel()->setModified(true);
        env.settings->modified = env.trace->modified = true;
        project->resultModel()->setModified(true);
        c.breakIt();
        app.entries.clear();
        EXPECT_FALSE(project->saveToCurrentDir()) << c.name;
        EXPECT_TRUE(c.flagKept()) << c.name;
        // The log names the part and its file, so the user knows what was lost.
        EXPECT_EQ(app.entries,
                  QStringList(QStringLiteral("100|QzibPLProject::saveToCurrentDir()|Could not save the %1 to \"%2\"")
                                  .arg(QLatin1String(c.name), path(c.file))))
            << c.name;
        // This undoes whichever break the case made; removing a directory that this case did not
        // create fails and changes nothing.
        QDir(tmp.path()).rmdir("kxprofiles.xml");
        QDir(tmp.path()).rmdir("trace.dat");
        env.storage.failSaves.clear();
        env.trace->failSave = false;
        // After repair, the save succeeds, trace.dat is readable by neither group nor others, and
        // no part stays modified.
        EXPECT_TRUE(project->saveToCurrentDir()) << c.name;
        EXPECT_EQ(QFileInfo(path("trace.dat")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0)
            << c.name;
        EXPECT_FALSE(project->isModified()) << c.name;
    }
}

TEST_F(ProjectDirTest, ATraceRecordThatCannotBeStoredIsSavedWithoutItAndNamedInAWarning)
{
    writeStores();
    writeDefinitions("ClientProject");
    ASSERT_TRUE(project->loadFromCurrentDir());
    env.trace->records = QStringList{"Read", "Write"};
    // unsaved names the records the trace model could not write; the save still succeeds, clears
    // the flag, and logs them in one level-50 entry.
    env.trace->unsaved = QStringList{"the request of row 2 (\"---> Write\" at 2026-12-13 08:00:00.000)"};
    env.trace->modified = true;
    app.entries.clear();
    EXPECT_TRUE(project->saveToCurrentDir());
    EXPECT_FALSE(env.trace->modified);
    EXPECT_EQ(app.entries, QStringList(QStringLiteral("50|QzibPLProject::saveToCurrentDir()|Saved the client trace to "
                                                      "\"%1\" without the request of row 2 (\"---> Write\" at "
                                                      "2026-12-13 08:00:00.000): it cannot be stored")
                                           .arg(path("trace.dat"))));
    // A fresh project on the same environment loads the file written without that record.
    QzibPLProject reloaded(&env);
    reloaded.setProjectDir(QDir(tmp.path()));
    ASSERT_TRUE(reloaded.loadFromCurrentDir());
    EXPECT_EQ(env.trace->records, (QStringList{"Read", "Write"}));
}

TEST_F(ProjectDirTest, SettingsLoadAndSave)
{
    env.settings->modified = true;
    env.storage.failSaves = QStringList{"settings.xml"};
    // A failed settings save keeps the flag, and a good one clears it.
    EXPECT_FALSE(project->saveSettings());
    EXPECT_TRUE(env.settings->modified) << "unsaved settings stay marked";
    env.storage.failSaves.clear();
    EXPECT_TRUE(project->saveSettings());
    EXPECT_FALSE(env.settings->modified);
    env.settings->modified = true;
    // Loading clears the flag, and so does a failed load of a missing settings file.
    EXPECT_TRUE(project->loadSettings());
    EXPECT_FALSE(env.settings->modified);
    QFile::remove(path("settings.xml"));
    env.settings->modified = true;
    EXPECT_FALSE(project->loadSettings());
    EXPECT_FALSE(env.settings->modified);
}

TEST_F(ProjectDirTest, RunLoopsSeeTheGroupsInNameOrder)
{
    writeFile(path("kxprofiles.xml"), "<KxProfiles><ConformanceGroups><ConformanceGroup name=\"b\"/>"
                                      "<ConformanceGroup name=\"B\"><ConformanceUnits><ConformanceUnit name=\"U\"/>"
                                      "</ConformanceUnits></ConformanceGroup></ConformanceGroups></KxProfiles>");
    writeFile(path("libmodel.xml"), "kxstore libmodel.xml\n");
    ASSERT_TRUE(project->loadFromCurrentDir());
    QStringList names;
    for (QzibConformanceGroupInterface* g : project->runConformanceGroups())
        names << g->runName();
    // Groups "b" and "B" run in case-sensitive name order, so "B" comes first, and its unit is
    // reached through the run interface.
    EXPECT_EQ(names, (QStringList{"B", "b"}));
    EXPECT_EQ(project->runConformanceGroups()[0]->runConformanceUnits()[0]->runName(), "U");
    // The project serves as its own run object, and run settings read through to the environment's
    // settings values.
    EXPECT_EQ(project->runObject(), project.get());
    env.settings->values.insert("/Server/Url", "x");
    EXPECT_EQ(project->runSettings()->settingValue("/Server/Url", false), QVariant("x"));
    EXPECT_EQ(env.traceCapacity, 100000);
    // The settings dialog is requested from the environment once, for this project.
    project->showSettingsDialog();
    EXPECT_EQ(env.settingsDialogsFor, QList<QzibPLProject*>{project.get()});
}

} // namespace
