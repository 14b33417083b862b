// The settings dialog over a project made from the default server or client
// project: the browser button, folder selection with persistent editors,
// adding and deleting through the prompter, descriptions, Ok / Apply /
// Cancel with the stored settings, a failed save, and the screenshots.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QTest>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include "qzibsetdescriptiondialog.h"
#include "qzibsettingsdetailsproxymodel.h"
#include "qzibsettingsdialog.h"
#include "qzibsettingstreeproxymodel.h"
#include "settings/settings_app.h"

using namespace kxsettingstest;

namespace {

// A fatal tester stops the test at the first model rule broken, rather than only warning.
const QAbstractItemModelTester::FailureReportingMode kFatal = QAbstractItemModelTester::FailureReportingMode::Fatal;

class SettingsDialog : public ::testing::Test {
protected:
    // The default project of `type`, its stored settings with each text
    // `edits` names replaced by the one that follows it.
    void open(int type = QzibPLProject::ServerProject, const QList<QByteArray>& edits = {})
    {
        // The type picks which default project's settings file is copied.
        const char* name = type == QzibPLProject::ServerProject ? "ServerProject" : "ClientProject";
        // QFile::copy does not overwrite an existing file, so any earlier copy is removed first;
        // open may be called twice in one test.
        QFile::remove(dir.filePath(QStringLiteral("settings.xml")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KX_DEFAULT_PROJECTS "/%1/settings.xml").arg(name),
                                dir.filePath(QStringLiteral("settings.xml"))));
        // Owner read and write are set, so the copy can be edited and saved whatever the source's
        // permissions.
        QFile::setPermissions(dir.filePath(QStringLiteral("settings.xml")), QFile::ReadOwner | QFile::WriteOwner);
        if (!edits.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("settings.xml")));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            QByteArray text = file.readAll();
            // edits is read in pairs of search and replacement; each search text must occur, and
            // every occurrence of it is replaced.
            for (int i = 0; i + 1 < edits.size(); i += 2) {
                ASSERT_TRUE(text.contains(edits[i])) << edits[i].constData();
                text.replace(edits[i], edits[i + 1]);
            }
            // The file is truncated, so the edited text replaces the old content rather than
            // following it.
            file.resize(0);
            file.write(text);
        }
        project = app.openProject(dir.path(), type);
        // The new dialog replaces any earlier one, which is destroyed first.
        dialog = std::make_unique<QzibSettingsDialog>(app.settings(), project);
        // The tree tester watches the dialog's folder model for the rest of the test.
        treeTester = std::make_unique<QAbstractItemModelTester>(dialog->treeModel(), kFatal);
    }
    // The folder at a "/"-separated path in the dialog's folder tree.
    QModelIndex folder(const QString& path)
    {
        QModelIndex index;
        // At each level the first child whose display text equals the name is taken; a name not
        // found leaves an invalid index.
        for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QAbstractItemModel* tree = dialog->treeModel();
            QModelIndex next;
            for (int r = 0; r < tree->rowCount(index) && !next.isValid(); ++r) {
                if (tree->index(r, 0, index).data().toString() == name)
                    next = tree->index(r, 0, index);
            }
            index = next;
        }
        return index;
    }
    // Making a folder current in the navigation tree is what puts its settings into the details
    // table.
    void select(const QString& path) { dialog->tv_Navigate->setCurrentIndex(folder(path)); }
    QzibSettingsDetailsProxyModel* details() const
    {
        // Null while no folder is selected, since the details table then has no model.
        return qobject_cast<QzibSettingsDetailsProxyModel*>(dialog->tv_Details->model());
    }
    // The scripted prompter answers input prompts from texts and questions from answers, each in
    // order, and records every prompt in shown.
    kxtest::ScriptedPrompter& prompts() { return app.environment.prompts; }
    // The stored settings, read into a model of their own; the project's
    // model is the one in use again afterwards.
    QStringList stored()
    {
        QStringList lines;
        {
            // The temporary model is destroyed at the end of the block, before the project's model
            // is made current again.
            QzibSettingsModel m;
            storage()->load(&m, dir.filePath(QStringLiteral("settings.xml")));
            lines = dump(m);
        }
        QzibSettingsModel::setCurrent(app.settings());
        return lines;
    }

    // Members are destroyed in reverse order: the tester before the dialog it watches, the dialog
    // before the application, and the temporary directory last.
    QTemporaryDir dir;
    TestApplication app;
    QzibPLProject* project = nullptr;
    std::unique_ptr<QzibSettingsDialog> dialog;
    std::unique_ptr<QAbstractItemModelTester> treeTester;
};

TEST_F(SettingsDialog, BrowserButtonTogglesTheWidthInServerProjectsOnly)
{
    // A client project hides the button from the start.
    open(QzibPLProject::ClientProject);
    EXPECT_TRUE(dialog->btn_Browse->isHidden());
    open(QzibPLProject::ServerProject);
    // The dialog must be shown for the splitter's visibility to be meaningful.
    dialog->show();
    EXPECT_FALSE(dialog->btn_Browse->isHidden());
    const int width = dialog->width();
    dialog->btn_Browse->click();
    EXPECT_EQ(dialog->btn_Browse->text(), QStringLiteral("Close Browser"));
    // Opening the browser widens the dialog by exactly 200 pixels, and closing it restores the
    // width.
    EXPECT_EQ(dialog->width(), width + 200);
    EXPECT_TRUE(dialog->splitter_Browse->isVisible());
    dialog->btn_Browse->click();
    EXPECT_EQ(dialog->btn_Browse->text(), QStringLiteral("Open Browser"));
    EXPECT_EQ(dialog->width(), width);
    EXPECT_TRUE(dialog->lb_Description->text().isEmpty());
}

TEST_F(SettingsDialog, FolderSelectionShowsSettingsWithEditorsAndDescriptions)
{
    open();
    // Before any folder is selected there is no details model, and Apply is already enabled.
    EXPECT_EQ(dialog->tv_Details->model(), nullptr);
    EXPECT_TRUE(dialog->btn_Apply->isEnabled());
    select(QStringLiteral("Kx Settings/Session"));
    ASSERT_NE(details(), nullptr);
    // Session holds three number settings; row 0 is DefaultTimeoutHint with 10000.
    ASSERT_EQ(details()->rowCount(), 3);
    // Number settings get persistent editors, so an index widget exists without any edit being
    // started.
    QWidget* editor = dialog->tv_Details->indexWidget(details()->index(0, 1));
    ASSERT_NE(qobject_cast<QSpinBox*>(editor), nullptr);
    EXPECT_EQ(static_cast<QSpinBox*>(editor)->value(), 10000);
    // The open number editors show their numbers, none of them selected.
    for (int row = 0; row < 3; ++row) {
        auto* spin = qobject_cast<QSpinBox*>(dialog->tv_Details->indexWidget(details()->index(row, 1)));
        ASSERT_NE(spin, nullptr) << row;
        EXPECT_FALSE(spin->findChild<QLineEdit*>()->hasSelectedText()) << row;
    }
    EXPECT_TRUE(dialog->lb_Description->text().isEmpty());
    // Selecting the setting's name column is what fills the description label.
    dialog->tv_Details->setCurrentIndex(details()->index(0, 0));
    EXPECT_EQ(dialog->lb_Description->text(), QStringLiteral("Timeout hint of every request header, in milliseconds."));
    // A plain text setting keeps an on-demand editor.
    select(QStringLiteral("Server Test"));
    // A plain text setting has no index widget until editing starts.
    EXPECT_EQ(dialog->tv_Details->indexWidget(details()->index(0, 1)), nullptr);
    EXPECT_TRUE(dialog->lb_Description->text().isEmpty());
    // Browser messages colour the label until a setting is selected.
    QMetaObject::invokeMethod(dialog.get(), "sltErrorMessage", Q_ARG(QString, QStringLiteral("bad")),
                              Q_ARG(bool, true));
    EXPECT_EQ(dialog->lb_Description->palette().color(QPalette::WindowText), QColor(Qt::red));
    dialog->tv_Details->setCurrentIndex(details()->index(0, 0));
    // Selecting a setting resets the label to the palette's normal text colour.
    EXPECT_EQ(dialog->lb_Description->palette().color(QPalette::WindowText), QPalette().color(QPalette::WindowText));
}

TEST_F(SettingsDialog, MenusFollowTheFlagsAndAddingAsksForATrimmedFreeName)
{
    open();
    QStringList menus;
    // The hook replaces showing the menu; each menu is recorded as its action texts, with "-" for
    // a separator.
    dialog->execMenu = [&](QMenu* menu, const QPoint&) {
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        menus << texts.join(QLatin1Char(','));
    };
    dialog->show();
    // Folders must be expanded, or a nested folder has no visual rect to click at.
    dialog->tv_Navigate->expandAll();
    const QPoint at = dialog->tv_Navigate->visualRect(folder(QStringLiteral("Kx Settings/Session"))).center();
    QMetaObject::invokeMethod(dialog.get(), "sltShowMenuNavigate", Q_ARG(QPoint, at));
    // Session is an existing folder, so its menu offers no deletion.
    ASSERT_EQ(menus, QStringList({"Add folder,Add setting"}));
    EXPECT_EQ(dialog->tv_Navigate->currentIndex(), folder(QStringLiteral("Kx Settings/Session")));

    // Consumed in order: "  New  " is trimmed to the folder "New"; "DefaultTimeoutHint" is refused
    // as a folder because a setting has that name; "defaulttimeouthint" is accepted as a setting;
    // blanks become the empty setting name; the fifth prompt has no answer.
    prompts().texts = {"  New  ", "DefaultTimeoutHint", "defaulttimeouthint", "   "};
    dialog->addFolderAction()->trigger();
    dialog->addFolderAction()->trigger();  // the name of a setting
    dialog->addSettingAction()->trigger(); // case differs: accepted
    select(QStringLiteral("Kx Settings/Session"));
    dialog->addSettingAction()->trigger(); // blanks: the empty name
    dialog->addFolderAction()->trigger();  // no answer: cancelled
    EXPECT_EQ(prompts().shown.filter(QStringLiteral("warning")),
              QStringList("warning|Cannot create folder|A folder named \"DefaultTimeoutHint\" already exists!"));
    // The first prompt is the folder-name input, with an empty default text.
    EXPECT_EQ(prompts().shown.first(), QStringLiteral("input|Create new folder|Enter folder name:|"));
    const QStringList keys = dump(*app.settings()).filter(QStringLiteral("/Kx Settings/Session/"));
    EXPECT_EQ(keys,
              QStringList({"/Kx Settings/Session/", "/Kx Settings/Session/DefaultTimeoutHint=10000 [1,1,2]",
                           "/Kx Settings/Session/MaxResponseMessageSize=0 [1,1,3]",
                           "/Kx Settings/Session/RequestedSessionTimeout=60000 [1,1,2]", "/Kx Settings/Session/New/",
                           "/Kx Settings/Session/defaulttimeouthint= [1,3,0]", "/Kx Settings/Session/= [1,3,0]"}));
    // Three original settings plus the two added ones; the only subfolder is "New".
    EXPECT_EQ(details()->rowCount(), 5);
    EXPECT_EQ(dialog->treeModel()->rowCount(folder(QStringLiteral("Kx Settings/Session"))), 1);
    EXPECT_TRUE(app.settings()->modified);

    // A new folder may be deleted; a top-level one stays.
    menus.clear();
    dialog->tv_Navigate->expandAll();
    QMetaObject::invokeMethod(dialog.get(), "sltShowMenuNavigate",
                              Q_ARG(QPoint,
                                    dialog->tv_Navigate->visualRect(folder("Kx Settings/Session/New")).center()));
    EXPECT_EQ(menus, QStringList({"Add folder,Add setting,-,Delete folder"}));
    // Both deletions are answered Yes, yet only the new folder goes.
    prompts().answers = {QzibPrompter::Yes, QzibPrompter::Yes};
    dialog->deleteFolderAction()->trigger();
    EXPECT_FALSE(folder(QStringLiteral("Kx Settings/Session/New")).isValid());
    // After deleting a folder, its parent becomes current.
    EXPECT_EQ(dialog->tv_Navigate->currentIndex(), folder(QStringLiteral("Kx Settings/Session")));
    select(QStringLiteral("Kx Settings"));
    dialog->deleteFolderAction()->trigger();
    EXPECT_TRUE(folder(QStringLiteral("Kx Settings")).isValid());
    // The top-level folder is still asked about, although it stays.
    EXPECT_TRUE(prompts().shown.contains(QStringLiteral("question|Delete folder|Do you really want to delete "
                                                        "\"Kx Settings\"?|YesCancel")));
}

TEST_F(SettingsDialog, CancelRestoresTheStoredTreeAndApplyThenCancelReloadsNothing)
{
    open();
    // The stored file's contents before any edit, to compare with after Cancel.
    const QStringList before = stored();
    select(QStringLiteral("Kx Settings/Session"));
    prompts().texts = {"Extra"};
    dialog->addFolderAction()->trigger();
    details()->setData(details()->index(0, 1), 5);
    dialog->btn_Cancel->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // Cancel drops the added folder and the pending value, returning the tree to what the file
    // holds and clearing the modified flag.
    EXPECT_EQ(dump(*app.settings()), before);
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Kx Settings/Session/DefaultTimeoutHint"), true),
              QVariant(QStringLiteral("10000")));
    EXPECT_FALSE(app.settings()->modified);

    // A second dialog on the same model checks that Apply writes the file and then disables
    // itself.
    dialog = std::make_unique<QzibSettingsDialog>(app.settings(), project);
    select(QStringLiteral("Kx Settings/Session"));
    details()->setData(details()->index(0, 1), 5);
    EXPECT_TRUE(dialog->btn_Apply->isEnabled());
    dialog->btn_Apply->click();
    EXPECT_FALSE(dialog->btn_Apply->isEnabled());
    EXPECT_TRUE(stored().contains(QStringLiteral("/Kx Settings/Session/DefaultTimeoutHint=5 [1,1,2]")));
    // The file changes behind the dialog: Cancel does not read it again.
    {
        QzibSettingsModel other;
        addNode(other, QModelIndex(), QStringLiteral("elsewhere"), 0);
        // Another tree is saved over the file behind the dialog; the project's model is then made
        // current again.
        ASSERT_TRUE(storage()->save(&other, dir.filePath(QStringLiteral("settings.xml"))));
    }
    QzibSettingsModel::setCurrent(app.settings());
    dialog->btn_Cancel->click();
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Kx Settings/Session/DefaultTimeoutHint"), false),
              QVariant(QStringLiteral("5")));
    // The project still has its three top-level folders, not the file's one, so Cancel after Apply
    // read nothing from disk.
    EXPECT_EQ(app.settings()->rowCount(), 3);
}

// Escape rejects the dialog without discarding: the edit stays pending.
TEST_F(SettingsDialog, EscapeLeavesPendingEdits)
{
    open();
    dialog->show();
    select(QStringLiteral("Server Test"));
    details()->setData(details()->index(0, 1), QStringLiteral("zib.tcp://pending:1"));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The edited value (true) keeps the pending URL, while the saved value (false) is still the
    // default one.
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Server Test/Server URL"), true),
              QVariant(QStringLiteral("zib.tcp://pending:1")));
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Server Test/Server URL"), false),
              QVariant(QStringLiteral("zib.tcp://localhost:48400")));
}

TEST_F(SettingsDialog, OkCommitsAndAFailedSaveIsLoggedAndKeepsApply)
{
    open();
    select(QStringLiteral("Server Test"));
    details()->setData(details()->index(0, 1), QStringLiteral("zib.tcp://127.0.0.1:1"));
    // A directory where the file should be: every save fails.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("settings.xml"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("settings.xml")));
    dialog->btn_Apply->click();
    EXPECT_TRUE(dialog->btn_Apply->isEnabled());
    // One failed Apply logs exactly one entry, with its level, class name and path prefix.
    ASSERT_EQ(app.log.size(), 1);
    EXPECT_TRUE(app.log.first().startsWith(QStringLiteral("100|QzibSettingsDialog|Can't save the settings to file %1: ")
                                               .arg(dir.filePath("settings.xml"))))
        << app.log.first().toStdString();
    // The saved value already holds the new URL although the file write failed.
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Server Test/Server URL"), false),
              QVariant(QStringLiteral("zib.tcp://127.0.0.1:1")));
    // Ok still accepts the dialog after a failed save; the second failure is logged and the
    // project stays modified.
    dialog->btn_Ok->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(app.log.size(), 2);
    EXPECT_TRUE(project->isModified());

    // With the directory gone the next Ok saves, which clears the project's modified flag.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("settings.xml")));
    dialog = std::make_unique<QzibSettingsDialog>(app.settings(), project);
    dialog->btn_Ok->click();
    EXPECT_FALSE(project->isModified());
    EXPECT_TRUE(stored().contains(QStringLiteral("/Server Test/Server URL=zib.tcp://127.0.0.1:1 [1,1,0]")));
}

// A Bool setting stored as a Boolean true opens as a checked box. A Bool or
// number setting whose text is no value of its type opens no editor that
// would cover its text: the cell shows the text with a note, and editing it
// gives the text. Ok after the box had the focus, unclicked, stores every
// value as it was.
TEST_F(SettingsDialog, ValuesShowWhatTheyMeanAndStayAsStoredUnlessChanged)
{
    // The edits change the timeout hint to "10 000", then replace Word Wrap's value with a Boolean
    // true and add a Bool setting "Sound" whose text is "yes".
    const QByteArray wrap = "description=\"Wraps long lines of the script editor at the window's edge.\" value=\"0\"/>";
    open(QzibPLProject::ServerProject,
         {"value=\"10000\"", "value=\"10 000\"", wrap,
          "value=\"true\" valueMetaType=\"1\"/>\n"
          "   <Node name=\"Sound\" type=\"1\" flags=\"1\" valueType=\"4\" value=\"yes\"/>"});
    const QStringList before = stored();
    ASSERT_TRUE(before.contains(QStringLiteral("/Test Tool/Editor/Word Wrap=true [1,1,4]")));
    dialog->show();
    // The dialog must be the active window, or the focus changes below would not take place.
    QApplication::setActiveWindow(dialog.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));

    select(QStringLiteral("Test Tool/Editor"));
    ASSERT_EQ(details()->rowCount(), 4);
    // Row 2 of the Editor folder is Word Wrap.
    auto* wrapBox = qobject_cast<QCheckBox*>(dialog->tv_Details->indexWidget(details()->index(2, 1)));
    ASSERT_NE(wrapBox, nullptr);
    EXPECT_EQ(wrapBox->checkState(), Qt::Checked);
    const QModelIndex sound = details()->index(3, 1);
    // Sound's text is no Bool form, so it gets no persistent editor, and the cell adds a note to
    // the text.
    EXPECT_EQ(dialog->tv_Details->indexWidget(sound), nullptr);
    EXPECT_EQ(sound.data().toString(), QStringLiteral("yes (not a Boolean)"));
    // Editing opens a line with the bare text, without the note.
    dialog->tv_Details->edit(sound);
    auto* soundLine = qobject_cast<QLineEdit*>(dialog->tv_Details->indexWidget(sound));
    ASSERT_NE(soundLine, nullptr);
    EXPECT_EQ(soundLine->text(), QStringLiteral("yes"));
    // The focus moves from the box to the table: the view commits the box.
    wrapBox->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wrapBox->hasFocus(); }, 5000));
    dialog->tv_Navigate->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->tv_Navigate->hasFocus(); }, 5000));

    // Selecting another folder closes the Editor folder's editors.
    select(QStringLiteral("Kx Settings/Session"));
    const QModelIndex hint = details()->index(0, 1);
    EXPECT_EQ(dialog->tv_Details->indexWidget(hint), nullptr);
    EXPECT_EQ(hint.data().toString(), QStringLiteral("10 000 (not a number)"));
    dialog->btn_Ok->click();
    // Neither the unclicked box, the opened line nor the unparsable number changed what Ok stores.
    EXPECT_EQ(stored(), before);
}

TEST_F(SettingsDialog, DescriptionsAndDeletionsOfSettingsGoThroughTheirDialogs)
{
    open();
    select(QStringLiteral("Kx Settings/Session"));
    const QModelIndex hint = details()->index(0, 0);
    dialog->tv_Details->setCurrentIndex(hint);
    QString title;
    // The hook replaces running the description dialog: the title must be the setting's name, and
    // the preview follows the text as it is typed.
    dialog->execDialog = [&](QDialog* d) {
        auto* description = static_cast<QzibSetDescriptionDialog*>(d);
        title = description->windowTitle();
        EXPECT_EQ(description->lblPreview->text(),
                  QStringLiteral("Timeout hint of every request header, in milliseconds."));
        description->txtDescription->setPlainText(QStringLiteral("<b>bold</b>"));
        EXPECT_EQ(description->lblPreview->text(), QStringLiteral("<b>bold</b>"));
        return int(QDialog::Accepted);
    };
    dialog->setDescriptionAction()->trigger();
    EXPECT_EQ(title, QStringLiteral("DefaultTimeoutHint"));
    // An accepted dialog sets the setting's tooltip and the description label.
    EXPECT_EQ(hint.data(Qt::ToolTipRole), QVariant(QStringLiteral("<b>bold</b>")));
    EXPECT_EQ(dialog->lb_Description->text(), QStringLiteral("<b>bold</b>"));
    // A rejected dialog must leave the earlier description in place.
    dialog->execDialog = [](QDialog* d) {
        static_cast<QzibSetDescriptionDialog*>(d)->txtDescription->setPlainText(QStringLiteral("dropped"));
        return int(QDialog::Rejected);
    };
    dialog->setDescriptionAction()->trigger();
    EXPECT_EQ(hint.data(Qt::ToolTipRole), QVariant(QStringLiteral("<b>bold</b>")));

    // The tester is created only once a folder is selected, since the details proxy exists only
    // then; it checks the deletions below.
    QAbstractItemModelTester detailsTester(details(), kFatal);
    // The first deletion is cancelled and keeps three rows; the second is confirmed.
    prompts().answers = {QzibPrompter::Cancel, QzibPrompter::Yes};
    dialog->deleteSettingAction()->trigger();
    EXPECT_EQ(details()->rowCount(), 3);
    dialog->deleteSettingAction()->trigger();
    EXPECT_EQ(details()->rowCount(), 2);
    EXPECT_EQ(prompts().shown.last(),
              QStringLiteral("question|Delete setting|Do you really want to delete \"DefaultTimeoutHint\"?|YesCancel"));
    // The saved value reads unchanged after the deletion.
    EXPECT_EQ(app.settings()->value(QStringLiteral("/Kx Settings/Session/DefaultTimeoutHint"), false),
              QVariant(QStringLiteral("10000")));
}

TEST_F(SettingsDialog, Screenshots)
{
    open();
    // The screenshot directory is created if missing.
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    dialog->show();
    dialog->tv_Navigate->expandAll();
    select(QStringLiteral("Kx Settings/Certificates"));
    // Row 2 of Certificates is made current, so the screenshot shows a description.
    dialog->tv_Details->setCurrentIndex(details()->index(2, 0));
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/settings-dialog.png")));
    // A standalone description dialog, shown only for its screenshot.
    QzibSetDescriptionDialog description(QStringLiteral("ClientCertificate"),
                                         QStringLiteral("Certificate of the test tool as a <b>client</b> (DER)."));
    description.show();
    EXPECT_TRUE(description.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/set-description-dialog.png")));
}

} // namespace
