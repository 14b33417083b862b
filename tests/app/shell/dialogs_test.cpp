// The new-project dialog, the import and export wizards, the start-up wizard
// and the plug-in dialog: their forms, what they hand back, and screenshots
// in screenshots/ of the build directory, with the main window showing
// copies of both default projects.
#include "project_fixture.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTextCodec>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include "qzibexchangexmlpage.h"
#include "qzibexportwizard.h"
#include "qzibimportwizard.h"
#include "qzibnewprojectdialog.h"
#include "qzibplproject.h"
#include "qzibplugindialog.h"
#include "qzibstartupwizard.h"
#include "qzibtabwidget.h"
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QTreeView>

namespace {

// Creates the screenshot directory if needed, grabs the widget and saves it there under the given
// file name. The checks are EXPECT rather than ASSERT, so a failed grab or save is reported but
// the calling test goes on.
void saveShot(QWidget* widget, const char* name)
{
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    const QPixmap shot = widget->grab();
    EXPECT_FALSE(shot.isNull());
    // The literal KX_SCREENSHOT_DIR "/%1" is joined at compile time, and arg then puts the file
    // name in place of %1.
    EXPECT_TRUE(shot.save(QStringLiteral(KX_SCREENSHOT_DIR "/%1").arg(QLatin1String(name))));
}

// Collects the buttons' texts in the list's order. Callers compare the result with a fixed list,
// so those checks also depend on the order findChildren returns the buttons in.
QStringList texts(const QList<QAbstractButton*>& buttons)
{
    QStringList result;
    for (QAbstractButton* b : buttons)
        result << b->text();
    return result;
}

} // namespace

// Adds nothing to ProjectTest. The tests below use its helpers (writeLaterStart, makeWindow,
// makeProject, definitions, descriptor) and its prompter, which answers dialogs in place of a
// user.
class Dialogs : public ProjectTest {};

// Traces the form step by step. With a name but no location, OK stays disabled and the directory
// reads "/demo". Adding the location "/work/" enables OK and gives "/work//demo". The final OK
// writes name, path and project type back into the descriptor.
TEST_F(Dialogs, NewProjectDialogFormComputesTheDirectoryAndHandsBackOnOk)
{
    QzibProjectDescriptor d;
    d.name = QStringLiteral("kept");
    // The directory chooser is opened at browseDir, as the chooser hook below records.
    d.browseDir = QStringLiteral("/start");
    QzibNewProjectDialog dialog(&d);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("CreateProjectDialog"));
    // Pins the form's exact size and grid positions, so a change to the form's layout shows up
    // here.
    EXPECT_EQ(dialog.size(), QSize(533, 218));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create a new project"));
    EXPECT_EQ(dialog.gridLayout_2->itemAtPosition(0, 0)->layout(), dialog.verticalLayout);
    EXPECT_EQ(dialog.gridLayout->itemAtPosition(2, 2)->widget(), dialog.btn_Browse);
    EXPECT_EQ(dialog.gridLayout->itemAtPosition(3, 1)->widget(), dialog.lineEdit_Directory);
    const QStringList labels{dialog.label_ProjectType->text(), dialog.label_Name->text(), dialog.label_Location->text(),
                             dialog.btn_Browse->text(), dialog.label_Directory->text()};
    EXPECT_EQ(labels, (QStringList{"Project type:", "Name:", "Location:", "Browse...", "Project directory:"}));
    EXPECT_EQ(dialog.cb_ProjectType->count(), 2);
    EXPECT_EQ(dialog.cb_ProjectType->itemText(0), QStringLiteral("Server Test"));
    EXPECT_EQ(dialog.cb_ProjectType->itemText(1), QStringLiteral("Client Test"));
    EXPECT_EQ(dialog.label_Description->text(),
              QStringLiteral("\nChoose what type of project you want to create.\nIf you want to test a server choose "
                             "\"Server Test\".\nIf you want to test a client or trace ZIB KX traffic choose \"Client "
                             "Test\"."));
    EXPECT_TRUE(dialog.lineEdit_Directory->isReadOnly());
    QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(dialog.buttonBox->button(QDialogButtonBox::Cancel), nullptr);
    // OK needs both a name and a location; at this point both are empty.
    EXPECT_FALSE(ok->isEnabled());

    dialog.lineEdit_Name->setText(QStringLiteral("demo"));
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog.lineEdit_Directory->text(), QStringLiteral("/demo"));
    // A location ending in "/" gives a doubled slash, handed back as shown.
    dialog.lineEdit_Location->setText(QStringLiteral("/work/"));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.lineEdit_Directory->text(), QStringLiteral("/work//demo"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // What the user types first goes into the name, not the project type.
    EXPECT_EQ(dialog.focusWidget(), dialog.lineEdit_Name);
    saveShot(&dialog, "new-project-dialog.png");

    // A cancelled chooser empties the location; the chooser starts in browseDir.
    QString asked;
    // The injected chooser replaces the native dialog. Its empty return stands for a cancelled
    // choice, and that clears the location and disables OK again.
    dialog.setDirectoryChooser([&](QWidget*, const QString& start) {
        asked = start;
        return QString();
    });
    dialog.btn_Browse->click();
    EXPECT_EQ(asked, QStringLiteral("/start"));
    EXPECT_TRUE(dialog.lineEdit_Location->text().isEmpty());
    EXPECT_FALSE(ok->isEnabled());

    dialog.lineEdit_Location->setText(QStringLiteral("/work"));
    dialog.cb_ProjectType->setCurrentIndex(1);
    // Set to true beforehand, so the check after OK shows that the dialog writes serverTest from
    // the chosen type: index 1, "Client Test", gives false.
    d.serverTest = true;
    ok->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(d.name, QStringLiteral("demo"));
    EXPECT_EQ(d.path, QStringLiteral("/work/demo"));
    EXPECT_FALSE(d.serverTest);
}

// Cancel must not write anything back: the descriptor keeps "n" and "p" even though the name and
// location fields were edited.
TEST_F(Dialogs, NewProjectDialogCancelLeavesTheDescriptor)
{
    QzibProjectDescriptor d;
    d.name = QStringLiteral("n");
    d.path = QStringLiteral("p");
    QzibNewProjectDialog dialog(&d);
    dialog.lineEdit_Name->setText(QStringLiteral("x"));
    dialog.lineEdit_Location->setText(QStringLiteral("/y"));
    dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
    EXPECT_EQ(d.name, QStringLiteral("n"));
    EXPECT_EQ(d.path, QStringLiteral("p"));
}

// Both wizards share one layout, with page ids 0 (format choice), 1 (CSV) and 2 (XML). The table
// holds the texts that differ between importing and exporting, and the prefix of their screenshot
// names.
TEST_F(Dialogs, ExchangeWizardsShowTheirTextsFieldsAndTargets)
{
    const struct {
        bool exporting;
        const char* title;
        QStringList startTexts; // title, subtitle, csv choice, xml choice
        QStringList csvTexts;   // title, subtitle
        QStringList xmlTexts;
        const char* prefix;
    } cases[] = {
        {false,
         "Import Wizard",
         {"Select Format", "This wizard will help you import your project from any supported format.",
          "Csv - Import from a list of comma separated value files.", "Xml - Import from a single Xml file."},
         {"Import Project from Csv", "Please choose the path where the csv files are located."},
         {"Import Project to Xml", "Please choose an xml file to load."},
         "import"},
        {true,
         "Export Wizard",
         {"Select Format", "This wizard will help you export your project to any supported format.",
          "Csv - Export to a set of comma separated value files.", "Xml - Export to a single Xml file."},
         {"Export Project to Csv", "Please choose a path where to save the csv files."},
         {"Export Project to Xml", "Please choose a file where to save the xml file."},
         "export"},
    };
    for (const auto& c : cases) {
        // A marker value that shows whether Finish (or nothing) wrote the target.
        QString target = QStringLiteral("untouched");
        std::unique_ptr<QWizard> wizard;
        if (c.exporting)
            wizard = std::make_unique<QzibExportWizard>(&target);
        else
            wizard = std::make_unique<QzibImportWizard>(&target);
        EXPECT_EQ(wizard->windowTitle(), QLatin1String(c.title));
        EXPECT_EQ(wizard->pageIds(), (QList<int>{0, 1, 2}));
        EXPECT_EQ(wizard->startId(), 0);
        QWizardPage* start = wizard->page(0);
        QWizardPage* csv = wizard->page(1);
        QWizardPage* xml = wizard->page(2);
        // The start page's two radio buttons must be its only buttons, found in this order, for
        // the list to match the table.
        EXPECT_EQ(QStringList({start->title(), start->subTitle()}) + texts(start->findChildren<QAbstractButton*>()),
                  c.startTexts);
        EXPECT_EQ(QStringList({csv->title(), csv->subTitle()}), c.csvTexts);
        EXPECT_EQ(QStringList({xml->title(), xml->subTitle()}), c.xmlTexts);
        // Both format pages return -1, so each one ends the wizard and Finish is offered on it.
        EXPECT_EQ(csv->nextId(), -1);
        EXPECT_EQ(xml->nextId(), -1);
        QStringList csvLabels;
        for (QLabel* l : csv->findChildren<QLabel*>())
            csvLabels << l->text();
        EXPECT_EQ(csvLabels, (QStringList{"Path:", "Separator", "Encoding"}));
        // The first combo box found is taken as the separator and the second as the encoding.
        auto boxes = csv->findChildren<QComboBox*>();
        ASSERT_EQ(boxes.size(), 2);
        QComboBox* separators = boxes.at(0);
        QComboBox* encodings = boxes.at(1);
        EXPECT_EQ(separators->count(), 2);
        EXPECT_EQ(separators->itemText(0), QStringLiteral(","));
        EXPECT_EQ(separators->itemText(1), QStringLiteral(";"));
        QStringList names;
        for (int i = 0; i < encodings->count(); ++i)
            names << encodings->itemText(i);
        // The encodings must be sorted, upper case, preselected to UTF-8, and as many as
        // QTextCodec has MIBs.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted);
        for (const QString& n : names)
            EXPECT_EQ(n, n.toUpper());
        EXPECT_EQ(encodings->currentText(), QStringLiteral("UTF-8"));
        EXPECT_EQ(names.size(), QTextCodec::availableMibs().size());

        // Start page → CSV page; an empty path keeps Finish disabled.
        wizard->resize(600, 420);
        wizard->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        // The temporary QByteArray from toLatin1 lives until the end of the full expression, so
        // constData stays valid during the saveShot call.
        saveShot(wizard.get(), QStringLiteral("%1-wizard-start.png").arg(c.prefix).toLatin1().constData());
        EXPECT_EQ(wizard->currentId(), 0);
        wizard->next();
        ASSERT_EQ(wizard->currentId(), 1);
        // An empty path keeps Finish disabled; any non-empty text, here "d", enables it.
        EXPECT_FALSE(wizard->button(QWizard::FinishButton)->isEnabled());
        csv->findChild<QLineEdit*>()->setText(QStringLiteral("d"));
        EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isEnabled());
        saveShot(wizard.get(), QStringLiteral("%1-wizard-csv.png").arg(c.prefix).toLatin1().constData());
        // Back, XML, a path, back again (which empties it), CSV and Finish.
        wizard->back();
        // The second radio button selects XML, so next() leads to page 2.
        start->findChildren<QRadioButton*>().at(1)->setChecked(true);
        wizard->next();
        ASSERT_EQ(wizard->currentId(), 2);
        EXPECT_FALSE(wizard->button(QWizard::FinishButton)->isEnabled());
        xml->findChild<QLineEdit*>()->setText(QStringLiteral("/tmp/defs.xml"));
        saveShot(wizard.get(), QStringLiteral("%1-wizard-xml.png").arg(c.prefix).toLatin1().constData());
        wizard->back();
        // After going back, the XML page's registered field must read empty, not "/tmp/defs.xml".
        EXPECT_TRUE(wizard->field(QStringLiteral("xml.filepath")).toString().isEmpty());
        start->findChildren<QRadioButton*>().at(0)->setChecked(true);
        wizard->next();
        csv->findChild<QLineEdit*>()->setText(QStringLiteral(" /data/csv set "));
        wizard->button(QWizard::FinishButton)->click();
        EXPECT_EQ(target, QStringLiteral("csv:// /data/csv set "));
        // Only the export wizard reports the separator and encoding. The static_cast holds because
        // the exporting case built a QzibExportWizard.
        if (c.exporting) {
            auto* exporter = static_cast<QzibExportWizard*>(wizard.get());
            EXPECT_EQ(exporter->chosenEncoding(), QStringLiteral("UTF-8"));
            EXPECT_EQ(exporter->chosenSeparator(), QStringLiteral(","));
        }
    }
}

TEST_F(Dialogs, XmlTargetAndCancelledWizardAndBrowsing)
{
    QString target = QStringLiteral("untouched");
    {
        QzibImportWizard wizard(&target);
        wizard.show();
        wizard.reject();
    }
    EXPECT_EQ(target, QStringLiteral("untouched"));
    QzibImportWizard wizard(&target);
    wizard.show();
    wizard.page(0)->findChildren<QRadioButton*>().at(1)->setChecked(true);
    wizard.next();
    auto* page = static_cast<QzibExchangeXmlPage*>(wizard.page(2));
    QStringList asked;
    QString answer = QStringLiteral("/chosen.xml");
    // Records each caption and filter the page asks for and returns the current answer. Clearing
    // the answer before the second click makes that call count as cancelled, so the path field
    // keeps "/chosen.xml".
    page->setFileChooser([&](QWidget*, const QString& caption, const QString& filter) {
        asked << caption + "|" + filter;
        return answer;
    });
    QPushButton* browse = page->findChild<QPushButton*>();
    EXPECT_EQ(browse->text(), QStringLiteral("..."));
    browse->click();
    answer.clear();
    browse->click(); // cancelled: the path stays
    const QString expected = QStringLiteral("Path for loading the xml file|Xml File (*.xml)");
    EXPECT_EQ(asked, (QStringList{expected, expected}));
    EXPECT_EQ(page->findChild<QLineEdit*>()->text(), QStringLiteral("/chosen.xml"));
    wizard.button(QWizard::FinishButton)->click();
    EXPECT_EQ(target, QStringLiteral("xml:///chosen.xml"));
}

TEST_F(Dialogs, StartupWizardPage)
{
    QzibStartupWizard::Choices choices;
    QzibStartupWizard wizard(&choices);
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Startup Wizard"));
    // The startup wizard has a single page, with id 1, not 0.
    EXPECT_EQ(wizard.pageIds(), QList<int>{1});
    EXPECT_EQ(wizard.startId(), 1);
    QWizardPage* page = wizard.page(1);
    EXPECT_EQ(page->title(), QStringLiteral("Select Action"));
    EXPECT_EQ(page->subTitle(), QStringLiteral("Choose what you want to do.\nIf this is the first time you're using "
                                               "this tool you'll probably want to create a new project."));
    EXPECT_EQ(texts(page->findChildren<QAbstractButton*>()),
              (QStringList{"Create a new project", "Open an existing project",
                           "Don't show this wizard again on startup"}));
    // The defaults are: create a new project, do not open one, and keep showing the wizard.
    EXPECT_TRUE(wizard.field(QStringLiteral("projectpage.new")).toBool());
    EXPECT_FALSE(wizard.field(QStringLiteral("projectpage.open")).toBool());
    EXPECT_FALSE(wizard.field(QStringLiteral("projectpage.notshowonstartup")).toBool());
    wizard.adjustSize();
    wizard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    EXPECT_TRUE(wizard.button(QWizard::FinishButton)->isVisible());
    saveShot(&wizard, "startup-wizard.png");
    wizard.setField(QStringLiteral("projectpage.open"), true);
    wizard.setField(QStringLiteral("projectpage.notshowonstartup"), true);
    wizard.button(QWizard::FinishButton)->click();
    // Choosing "open" clears newProject, and the "don't show again" box is stored inverted as
    // showOnStartup false.
    EXPECT_FALSE(choices.newProject);
    EXPECT_FALSE(choices.showOnStartup);
}

TEST_F(Dialogs, PluginDialogListsEachStoragePluginWithItsInterface)
{
    // Both test plug-ins are looked up in plug-in A's directory, so the two builds must sit side
    // by side.
    const QString directory = QFileInfo(QStringLiteral(KX_TEST_PLUGIN_A)).absolutePath();
    const QStringList files{QFileInfo(QStringLiteral(KX_TEST_PLUGIN_A)).fileName(),
                            QFileInfo(QStringLiteral(KX_TEST_PLUGIN_B)).fileName()};
    QzibPluginDialog dialog(directory, files);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Plugin Information"));
    EXPECT_EQ(dialog.label()->text(),
              QStringLiteral("KX Probolex found the following plugins\n(Plugin Dir: %1)").arg(directory));
    QTreeWidget* tree = dialog.tree();
    EXPECT_TRUE(tree->isHeaderHidden());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::NoSelection);
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        // Both test plug-ins report the real plug-in's name, so the top-level items differ only by
        // the file name in parentheses.
        EXPECT_EQ(item->text(0), QStringLiteral("QXmlStoragePlugin (%1)").arg(files.at(i)));
        EXPECT_TRUE(item->isExpanded());
        EXPECT_TRUE(item->font(0).bold());
        ASSERT_EQ(item->childCount(), 1);
        EXPECT_EQ(item->child(0)->text(0), QStringLiteral("QzibStorageEngineInterface"));
        EXPECT_FALSE(item->child(0)->icon(0).isNull());
    }
    // Takes the first push button found as OK; the dialog is expected to have no other before it.
    auto* ok = dialog.findChild<QPushButton*>();
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ok->isDefault());
    dialog.resize(480, 300);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    saveShot(&dialog, "plugin-dialog.png");
    // Checked after showing, once the widths are laid out: each plug-in line must be at least as
    // wide as its text, so none is cut.
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        EXPECT_GE(tree->visualItemRect(item).width(), QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)))
            << "the line is shown whole";
    }
    ok->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(Dialogs, HelpPluginsShowsTheWindowsPluginDirectory)
{
    writeLaterStart();
    auto w = makeWindow();
    QString label;
    // Every dialog the action opens must have no parent, not only the plug-in dialog. The
    // qobject_cast just picks the plug-in dialog out for its label.
    prompter.onDialog = [&](QDialog* d) {
        if (auto* dialog = qobject_cast<QzibPluginDialog*>(d))
            label = dialog->label()->text();
        EXPECT_EQ(d->parent(), nullptr);
        return int(QDialog::Accepted);
    };
    w->m_pActHelpPlugins->trigger();
    // The label must end with the directory the window itself reports, whatever that is on this
    // platform.
    EXPECT_TRUE(label.endsWith("(Plugin Dir: " + w->pluginDirectory() + ")"));
}

TEST_F(Dialogs, MainWindowWithEachDefaultProject)
{
    writeLaterStart();
    // A fresh window per project type: server first, then client.
    for (bool server : {true, false}) {
        auto w = makeWindow();
        w->resize(1100, 700);
        const QString path =
            makeProject(server, server ? "ServerCopy" : "ClientCopy",
                        definitions(server, {{QStringLiteral("Read.js")}, {QStringLiteral("Write.js")}}));
        ASSERT_TRUE(w->loadProject(descriptor(path)));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex - \"%1\"").arg(path));
        // The window's state is 1 for a server-test project and 2 for a client-test project.
        EXPECT_EQ(w->guiState(), server ? 1 : 2);
        // The conformance tree in front and a test case's script in a tab.
        w->dock(0)->raise();
        w->conformanceTreeView()->expandAll();
        // Read.js lies under the project's maintree path as made from the definitions above. It
        // must open in the first editor tab.
        w->openScriptFile(path + "/maintree/G/U/Test Cases/Read.js", 1);
        EXPECT_EQ(w->editorTabs()->tabText(0), QStringLiteral("Read.js"));
        // Lets pending layout and paint events run, so the grab shows the raised dock, the
        // expanded tree and the new tab.
        QApplication::processEvents();
        saveShot(w.get(), server ? "main-window-server-project.png" : "main-window-client-project.png");
    }
}
