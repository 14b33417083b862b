// The about box, the language switch, the trace log's export and settings,
// and the status-code formatter the window installs.
#include <QtWidgets/QTreeView>

#include "shell_fixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include "qziblogmodel.h"
#include "qzibstatuscodeformatter.h"
#include "qzibtracesettingsdialog.h"
#include "qzibmainwindowprompter.h"

namespace {

class Help : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // writeLaterStart runs before makeWindow, so whatever it prepares is already in place
        // while the window is being constructed.
        writeLaterStart();
        w = makeWindow();
    }
    // Owned by the fixture so that a test can reset it early and check what the window's
    // destructor undoes, as the status-code test does.
    std::unique_ptr<QzibMainWindow> w;
};

// aboutText is static and takes a plugin directory, a list of plugin file names and a
// backslash-separated stack version string, so no window is built here. These cases pin which
// fields of that string are shown, and how.
TEST(AboutText, PluginsAndStackVersions)
{
    // Every result starts with this fixed header, whatever the arguments are.
    const QString head =
        QStringLiteral("<p><b>Zib Kestrix Probolex</b></p><p>Version 0.9.9.011</p><p>Test Tool for Zib Kestrix<br>");
    // Six fields and no plugins: the Plugins heading is still written with nothing under it, and
    // only the first field shows, as "Version:1.2".
    const QString none =
        QzibMainWindow::aboutText(QString(), QStringList(), QStringLiteral("1.2\\ts\\date\\vendor\\info\\cc"));
    EXPECT_TRUE(none.startsWith(head));
    EXPECT_TRUE(none.endsWith(QStringLiteral("<p><b>Plugins:</b></p><p><b>Kx Stack:</b><br>Version:1.2<br/></p>")))
        << none.toStdString();

    // With four fields instead of six, the string is not split into named parts. Each field gets
    // its own line under an indented "Version:", so "a\\b\\c\\d" becomes a, b, c and d separated
    // by breaks.
    const QString four = QzibMainWindow::aboutText(QString(), QStringList(), QStringLiteral("a\\b\\c\\d"));
    EXPECT_TRUE(four.endsWith(QStringLiteral(
        "<p><b>Kx Stack:</b><br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Version:<br/>a<br/>b<br/>c<br/>d<br/></p>")))
        << four.toStdString();

    // The directory and the file name are passed apart, as the window passes them.
    const QFileInfo plugin(QStringLiteral(KX_XML_STORAGE_PLUGIN));
    const QString with = QzibMainWindow::aboutText(plugin.absolutePath(), QStringList{plugin.fileName(), "missing.so"},
                                                   QStringLiteral("1\\2\\3\\4\\5\\6"));
    // A plugin that loads is listed as file name, plugin name and version, indented by five
    // non-breaking spaces. A name with no file behind it is left out entirely rather than shown
    // with an error.
    EXPECT_TRUE(with.contains(
        QStringLiteral("<p><b>Plugins:</b><br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%1: QXmlStoragePlugin - V1.0.0</p>")
            .arg(plugin.fileName())))
        << with.toStdString();
    EXPECT_FALSE(with.contains(QStringLiteral("missing.so")));
}

TEST_F(Help, AboutBoxIsShownWithTheWindowAsParent)
{
    // The prompter records what it is asked instead of opening a message box, so parent, title and
    // text are read back from it.
    w->m_pActHelpAbout->trigger();
    EXPECT_EQ(prompter.aboutParent, w.get());
    EXPECT_EQ(prompter.aboutTitle, QStringLiteral("Zib Kestrix Probolex"));
    EXPECT_TRUE(prompter.aboutText.contains(QStringLiteral("<p><b>Kx Stack:</b><br>")));
    w->m_pActHelpAboutQt->trigger();
    // About Qt also goes through the prompter, which records only a tag for it.
    EXPECT_EQ(prompter.asked, QStringList{"aboutQt"});
}

TEST_F(Help, StatusCodesAreNamedFromTheTableWhileTheWindowLives)
{
    // The member and the free kxStatusCodeText give the same form: the table's name followed by
    // the code in hex in parentheses.
    EXPECT_EQ(w->statusCodeToString(0x80520000u), QStringLiteral("BadSempahoreFileMissing (0x80520000)"));
    EXPECT_EQ(kxStatusCodeText(0x40900000u), QStringLiteral("UncertainLastUsuableValue (0x40900000)"));
    // Destroying the window must clear both globals, so that no later formatting call reaches a
    // destroyed window.
    w.reset();
    EXPECT_EQ(g_pStatusCodeFormatter, nullptr);
    EXPECT_EQ(g_pMainWindow.load(), nullptr);
}

TEST_F(Help, LanguageSwitchRetranslatesFormAndFourDockTitles)
{
    // The tests run in bin/, where the compiled translations lie.
    ASSERT_TRUE(QFile::exists(QStringLiteral("kxprobolex_de.qm")));
    // Setting a title with a project path first shows that retranslation replaces the whole title.
    w->setWindowTitle(QStringLiteral("Zib Kestrix Probolex - \"/some/project\""));
    const auto choose = [&](QAction* a) {
        // The private slot is invoked by name with the language's action, as the menu would invoke
        // it. invokeMethod returns false when no such slot exists, which the assertion catches.
        ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "sltSettingsChangeLanguage", Q_ARG(QAction*, a)));
    };
    choose(w->m_pActLangGerman);
    EXPECT_EQ(w->m_pMenuFile->title(), QString::fromUtf8("&Datei"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Kx Probolex"));
    EXPECT_EQ(w->dock(1)->windowTitle(), QStringLiteral("Profile"));
    EXPECT_EQ(w->dock(0)->windowTitle(), QString::fromUtf8("Konformit\xc3\xa4tseinheiten"));
    EXPECT_EQ(w->dock(5)->windowTitle(), QStringLiteral("Trace")); // only four dock titles change

    // A language whose file is missing shows the English texts.
    QTemporaryDir elsewhere;
    // The translation file is found through the current directory, so switching to an empty
    // temporary directory makes the French file missing.
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    choose(w->m_pActLangFrench);
    // The directory is restored before any expectation, so a failure cannot leave later tests in
    // the wrong place.
    ASSERT_TRUE(QDir::setCurrent(here));
    EXPECT_EQ(w->m_pMenuFile->title(), QStringLiteral("&File"));
    EXPECT_EQ(w->dock(1)->windowTitle(), QStringLiteral("Profiles"));

    // Going from German straight to English shows that English removes the German texts rather
    // than keeping them.
    choose(w->m_pActLangGerman);
    choose(w->m_pActLangEnglish);
    EXPECT_EQ(w->m_pMenuFile->title(), QStringLiteral("&File"));
    EXPECT_EQ(w->dock(0)->windowTitle(), QStringLiteral("Conformance Units"));
}

TEST_F(Help, TraceSaveProposesTheProgramDirectoryAndWritesOnlyWhenNamed)
{
    QTemporaryDir dir;
    w->m_pActTraceSaveAs->trigger();
    ASSERT_EQ(prompter.asked.size(), 1);
    // The first trigger has no answer set, so it only records the proposed dialog: title, default
    // path in the program's directory and filter, joined by colons.
    EXPECT_EQ(prompter.asked.first(), QStringLiteral("save:Save trace as...:%1/KxPlxTrace.log:Log files (*.log)")
                                          .arg(QCoreApplication::applicationDirPath()));
    prompter.saveAnswer = dir.filePath(QStringLiteral("trace.log"));
    // addLog reaches the model asynchronously, hence the wait for a row before saving.
    w->addLog(100, QStringLiteral("m"), QStringLiteral("src"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->traceLogModel()->rowCount() > 0; }, 5000));
    w->m_pActTraceSaveAs->trigger();
    QFile file(prompter.saveAnswer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each saved entry carries its source and message as "source: message".
    EXPECT_TRUE(file.readAll().contains("src: m"));
}

TEST_F(Help, TraceViewShowsTheWholeTimeStampAndEachWidthOnItsColumn)
{
    w->addLog(100, QStringLiteral("m"), QStringLiteral("src"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->traceLogModel()->rowCount() > 0; }, 5000));
    QTreeView* view = nullptr;
    // The trace view is found by its model, because the window offers no accessor for the view.
    for (QTreeView* v : w->findChildren<QTreeView*>())
        if (v->model() == w->traceLogModel())
            view = v;
    ASSERT_NE(view, nullptr);
    const QString stamp = w->traceLogModel()->index(0, QzibLogModel::TimeStampColumn).data().toString();
    // Column sizing can happen after the row arrives, so the width is polled until it holds the
    // whole stamp in the view's own font.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return view->columnWidth(QzibLogModel::TimeStampColumn) >= view->fontMetrics().horizontalAdvance(stamp);
        },
        5000));
    EXPECT_EQ(view->columnWidth(QzibLogModel::LevelColumn), 60);
}

TEST_F(Help, TraceSettingsOfferTheLevelsAndChangeTheLogOnlyOnOk)
{
    QzibLogModel* log = w->traceLogModel();
    ASSERT_EQ(log->traceLevel.loadAcquire(), 30);
    ASSERT_EQ(log->maxTraceEntries.loadAcquire(), 100000);
    // onDialog stands in for exec and returns its result, so the test can read and edit the dialog
    // and then choose Cancel or OK. The log starts at level 30 and 100000 entries.
    prompter.onDialog = [](QDialog* d) {
        auto* dialog = qobject_cast<QzibTraceSettingsDialog*>(d);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Trace Settings"));
        EXPECT_EQ(dialog->parent(), nullptr);
        QStringList items;
        for (int i = 0; i < dialog->levelBox()->count(); ++i)
            items << QStringLiteral("%1=%2")
                         .arg(dialog->levelBox()->itemText(i))
                         .arg(dialog->levelBox()->itemData(i).toInt());
        // Levels run from most severe to none, each item holding its number as data. The dialog
        // opens on the log's current values.
        EXPECT_EQ(items,
                  (QStringList{"Error=100", "Warning=50", "Info=30", "Function=20", "Data=10", "Paranoid=1", "All=0"}));
        EXPECT_EQ(dialog->level(), 30);
        EXPECT_EQ(dialog->maxEntries(), 100000);
        EXPECT_EQ(dialog->levelBox()->whatsThis(), QStringLiteral("The desired trace level."));
        QSpinBox* max = dialog->maxEntriesBox();
        EXPECT_EQ(max->singleStep(), 10000);
        // The spin box clamps to 1..1000000, so 0 becomes 1 and 2000000 becomes 1000000.
        max->setValue(0);
        EXPECT_EQ(max->value(), 1);
        max->setValue(2000000);
        EXPECT_EQ(max->value(), 1000000);
        max->setValue(500);
        dialog->setLevel(100);
        // Rejecting after changing both values must leave the log as it was.
        return QDialog::Rejected;
    };
    w->m_pActTraceSettings->trigger();
    EXPECT_EQ(log->traceLevel.loadAcquire(), 30);
    EXPECT_EQ(log->maxTraceEntries.loadAcquire(), 100000);

    prompter.onDialog = [](QDialog* d) {
        auto* dialog = qobject_cast<QzibTraceSettingsDialog*>(d);
        dialog->setLevel(1);
        dialog->setMaxEntries(20000);
        // Accepting writes both values into the log's atomics.
        return QDialog::Accepted;
    };
    w->m_pActTraceSettings->trigger();
    EXPECT_EQ(log->traceLevel.loadAcquire(), 1);
    EXPECT_EQ(log->maxTraceEntries.loadAcquire(), 20000);
}

TEST_F(Help, RealTraceSettingsDialogDrivenFromATimer)
{
    // The real prompter runs the dialog modally, so a zero-delay timer fires inside its event
    // loop, finds the dialog as the active modal widget and clicks OK.
    QzibMainWindowPrompter real(w.get());
    w->setPrompter(&real);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QzibTraceSettingsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        dialog->levelBox()->setCurrentIndex(1);
        dialog->maxEntriesBox()->setValue(42);
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("OK"))
                b->click();
    });
    w->m_pActTraceSettings->trigger();
    EXPECT_TRUE(seen);
    // Index 1 of the level list is Warning, stored as 50.
    EXPECT_EQ(w->traceLogModel()->traceLevel.loadAcquire(), 50);
    EXPECT_EQ(w->traceLogModel()->maxTraceEntries.loadAcquire(), 42);
}

} // namespace
