// The script library: the model's paths, lookup, flags, roles and modified
// rules, its file through the XML storage plug-in, and the dialog in both
// modes, also as the window's prompter runs it.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QPluginLoader>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <functional>

#include "copydirectory.h"
#include "qziblibmodel.h"
#include "qzibmainwindow.h"
#include "qzibplproject.h"
#include "qzibprojectdescriptor.h"
#include "qzibmainwindowprompter.h"
#include "qzibscriptlibdialog.h"
#include "qzibstorageengineinterface.h"

namespace {

// Returns the library's storage engine from the XML storage plug-in, or null when the plug-in
// cannot be loaded or does not implement the interface.
QzibStorageEngineInterface* storage()
{
    // Static, so the plug-in is loaded once and stays loaded for every test that calls storage();
    // the path comes from the KX_XML_STORAGE_PLUGIN macro.
    static QPluginLoader loader(QStringLiteral(KX_XML_STORAGE_PLUGIN));
    // qobject_cast yields null both when instance() fails and when the plug-in's root object is
    // not a storage engine, which the round-trip test asserts against.
    return qobject_cast<QzibStorageEngineInterface*>(loader.instance());
}

TEST(Library, PathsLookupFlagsAndRoles)
{
    QzibLibModel model;
    // The tester checks the model's invariants after each change; in Fatal mode the first broken
    // rule aborts the run, so every add below is also checked for consistent row signals.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 2);
    // The invisible root reports children even with zero rows; the test pins that mismatch with
    // rowCount.
    EXPECT_TRUE(model.hasChildren());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());

    model.addFolder(QModelIndex(), QStringLiteral("A"), QStringLiteral("folder A"));
    const QModelIndex a = model.index(0, 0);
    model.addFolder(a, QStringLiteral("B"), QString());
    const QModelIndex b = model.index(0, 0, a);
    model.addScript(b, QStringLiteral("c.js"), QStringLiteral("see"));
    model.addScript(QModelIndex(), QStringLiteral("top.js"), QString());
    // A second top-level "top.js" is accepted, so names are not unique per folder; lookup later
    // has to choose between the two.
    model.addScript(QModelIndex(), QStringLiteral("top.js"), QStringLiteral("second"));
    EXPECT_TRUE(model.isModified());

    // Lookup paths have no leading slash, while path() returns one: "A/B/c.js" finds the node
    // whose path() is "/A/B/c.js".
    QzibLibNode* c = model.findNodeByPath(QStringLiteral("A/B/c.js"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("A"))->path(), QStringLiteral("/A"));
    // For a folder, folderPath() is its own path; for a script it is the parent folder's path, and
    // for a top-level script it is empty.
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("A"))->folderPath(), QStringLiteral("/A"));
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("A/B"))->path(), QStringLiteral("/A/B"));
    EXPECT_EQ(c->path(), QStringLiteral("/A/B/c.js"));
    EXPECT_EQ(c->folderPath(), QStringLiteral("/A/B"));
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("top.js"))->folderPath(), QString());
    // The first of two namesakes; no leading or trailing separator, no case
    // folding, no empty path.
    EXPECT_EQ(model.findNodeByPath(QStringLiteral("top.js"))->description(), QString());
    // Each of these finds nothing: the empty path, a leading or trailing "/", a case-changed name
    // ("a", "C.js") and a missing child.
    for (const char* refused : {"", "/A", "A/", "a", "A/B/C.js", "A/x"})
        EXPECT_EQ(model.findNodeByPath(QString::fromUtf8(refused)), nullptr) << refused;

    const QModelIndex cIndex = model.index(0, 0, b);
    // The name column is enabled but neither selectable nor editable; only the description column
    // is editable, for scripts and folders alike.
    EXPECT_EQ(model.flags(cIndex), Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(cIndex.siblingAtColumn(1)), Qt::ItemIsEnabled | Qt::ItemIsEditable);
    EXPECT_EQ(model.flags(a.siblingAtColumn(1)), Qt::ItemIsEnabled | Qt::ItemIsEditable);
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    // TypeRole 1 marks a script. New entries get default FlagsRole values: 3 for a script, 7 for a
    // folder.
    EXPECT_EQ(cIndex.data(QzibLibModel::TypeRole).toInt(), 1);
    EXPECT_EQ(cIndex.data(QzibLibModel::FlagsRole).toInt(), 3);
    EXPECT_EQ(a.data(QzibLibModel::FlagsRole).toInt(), 7);
    EXPECT_EQ(cIndex.siblingAtColumn(1).data(Qt::EditRole).toString(), QStringLiteral("see"));
    EXPECT_FALSE(cIndex.data(Qt::DecorationRole).value<QIcon>().isNull());
    // itemData() returns a map, so its keys come back in ascending role order.
    EXPECT_EQ(model.itemData(cIndex).keys(), (QList<int>{0, 32, 33}));
    EXPECT_EQ(model.itemData(cIndex.siblingAtColumn(1)).keys(), QList<int>{0});
    // The root node carries no flags, unlike any added folder.
    EXPECT_EQ(model.rootNode()->flags(), 0);
}

TEST(Library, EditsAndTheModifiedFlag)
{
    QzibLibModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.addFolder(QModelIndex(), QStringLiteral("A"), QString());
    // Clears the flag that addFolder set, so each later check sees only its own effect.
    model.setModified(false);
    const QModelIndex a = model.index(0, 0);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // A flags value that is no number stores 0 and fails quietly.
    EXPECT_FALSE(model.setData(a, QStringLiteral("many"), QzibLibModel::FlagsRole));
    // A string that is no number converts to 0, and the model keeps that 0 even though setData
    // reports failure.
    EXPECT_EQ(a.data(QzibLibModel::FlagsRole).toInt(), 0);
    // TypeRole cannot be set through the description column, and ToolTipRole is not settable at
    // all; none of the three refusals marks the model or emits dataChanged.
    EXPECT_FALSE(model.setData(a.siblingAtColumn(1), 1, QzibLibModel::TypeRole));
    EXPECT_FALSE(model.setData(a, 1, Qt::ToolTipRole));
    EXPECT_FALSE(model.isModified());
    EXPECT_EQ(changed.count(), 0);
    // Editing the description is the change that counts: it returns true, marks the model and
    // emits exactly one dataChanged.
    EXPECT_TRUE(model.setData(a.siblingAtColumn(1), QStringLiteral("described")));
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(changed.count(), 1);

    // Row insertion and removal leave the flag alone.
    model.setModified(false);
    // Rows made by insertRows get flags 0, not the defaults that addFolder and addScript give.
    EXPECT_TRUE(model.insertRows(0, 2, a));
    EXPECT_EQ(model.rowCount(a), 2);
    EXPECT_EQ(model.index(0, 0, a).data(QzibLibModel::FlagsRole).toInt(), 0);
    // With two rows, insertion may start at 0 to 2, so row 3 is refused; a count of 0 is refused
    // too; removeRows(1, 2) would need rows 1 and 2 but only 0 and 1 exist.
    EXPECT_FALSE(model.insertRows(3, 1, a));
    EXPECT_FALSE(model.insertRows(0, 0, a));
    EXPECT_FALSE(model.removeRows(1, 2, a));
    EXPECT_EQ(model.rowCount(a), 2);
    EXPECT_TRUE(model.removeRows(0, 2, a));
    EXPECT_FALSE(model.isModified());

    // removeNode refuses the invalid root index; removing a real node marks the model, unlike
    // removeRows above.
    EXPECT_FALSE(model.removeNode(QModelIndex()));
    EXPECT_TRUE(model.removeNode(a));
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(Library, RoundTripThroughTheStoragePluginAndTheOlderFile)
{
    ASSERT_NE(storage(), nullptr);
    QzibLibModel model;
    // The description holds "&" and "<", so the round trip also checks that the XML file escapes
    // and restores them.
    model.addFolder(QModelIndex(), QStringLiteral("util"), QStringLiteral("helpers & <more>"));
    model.addScript(model.index(0, 0), QStringLiteral("a.js"), QStringLiteral("A"));
    model.addScript(QModelIndex(), QStringLiteral("top.js"), QString());
    // Row 1 at the top level is "top.js", as "util" was added first at row 0.
    model.setData(model.index(1, 0), 1, QzibLibModel::FlagsRole);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("libmodel.xml"));
    ASSERT_TRUE(storage()->save(&model, file));
    QzibLibModel loaded;
    // The tester watches the loaded model so the reset or inserts done by load() are checked as
    // well.
    QAbstractItemModelTester tester(&loaded, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(storage()->load(&loaded, file));
    ASSERT_NE(loaded.findNodeByPath(QStringLiteral("util/a.js")), nullptr);
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("util"))->description(), QStringLiteral("helpers & <more>"));
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("util/a.js"))->type(), 1);
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("top.js"))->flags(), 1);

    // The file the earlier library wrote has no flags: the actions' own.
    QFile older(file);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
    older.write("<KxStorage kind=\"library\" version=\"1\"><Folder name=\"f\" description=\"d\">"
                "<Script name=\"s.js\" description=\"\"/></Folder></KxStorage>");
    older.close();
    // Loading replaces the model's whole content: entries from the earlier load, such as "top.js",
    // are gone afterwards.
    ASSERT_TRUE(storage()->load(&loaded, file));
    // With no flags attributes in the file, the entries get the same defaults that addFolder and
    // addScript give: 7 for a folder, 3 for a script.
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("f"))->flags(), 7);
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("f/s.js"))->flags(), 3);
    EXPECT_EQ(loaded.findNodeByPath(QStringLiteral("top.js")), nullptr);

    // A refused file keeps what the model held.
    ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A Script element holding another Script is not a valid library file.
    older.write("<KxStorage kind=\"library\" version=\"1\"><Script name=\"s\"><Script name=\"x\"/></Script>"
                "</KxStorage>");
    older.close();
    // load() fails and the model still holds the entries from the previous successful load.
    EXPECT_FALSE(storage()->load(&loaded, file));
    EXPECT_NE(loaded.findNodeByPath(QStringLiteral("f/s.js")), nullptr);
}

// Runs `step` on the first modal widget that shows up while `body` runs.
void whileModal(const std::function<void(QWidget*)>& step, const std::function<void()>& body)
{
    // The poll fires every 10 ms, but only while body() runs an event loop, as exec() or a nested
    // dialog does; it stops when it goes out of scope at return.
    QTimer poll;
    // Remembers each modal widget already passed to step, so a dialog that stays open across many
    // polls is handled once, while a later, different modal widget still gets its own call.
    QSet<QWidget*> handled;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && !handled.contains(modal)) {
            handled.insert(modal);
            step(modal);
        }
    });
    poll.start(10);
    body();
}

// The OK button, whose enabled state is how the dialog shows whether the typed name is accepted.
QPushButton* okOf(QzibScriptLibDialog& d)
{
    return d.buttonBox()->button(QDialogButtonBox::Ok);
}

TEST(Library, DialogInScriptModeStripsBlanksAndAppendsJs)
{
    QzibScriptLibInfo info;
    info.location = QStringLiteral("/p/library/A");
    info.existingNames = QStringList{QStringLiteral("Taken.js")};
    QzibScriptLibDialog d(&info);
    // With an empty name, OK starts disabled and the location field is empty and disabled.
    EXPECT_FALSE(okOf(d)->isEnabled());
    EXPECT_TRUE(d.locationEdit()->text().isEmpty());
    EXPECT_FALSE(d.locationEdit()->isEnabled());
    // The typed space is dropped, ".js" is appended and the location becomes info.location + "/" +
    // name; info.name already changes while typing, before OK.
    QTest::keyClicks(d.nameEdit(), QStringLiteral("my test"));
    EXPECT_EQ(d.nameEdit()->text(), QStringLiteral("mytest"));
    EXPECT_EQ(d.locationEdit()->text(), QStringLiteral("/p/library/A/mytest.js"));
    EXPECT_EQ(info.name, QStringLiteral("mytest.js"));
    EXPECT_TRUE(okOf(d)->isEnabled());

    // Letter case counts for ".js" but not for names in use.
    d.nameEdit()->clear();
    // "taken.js" collides with "Taken.js", so names in use are compared without case.
    QTest::keyClicks(d.nameEdit(), QStringLiteral("taken"));
    EXPECT_EQ(info.name, QStringLiteral("taken.js"));
    QString warning;
    bool stayedOpen = false;
    // Sequence: exec() shows d; the poll queues an OK click; the duplicate warning opens; the poll
    // records and accepts it, and the queued step checks d stayed open, types "x.JS" and clicks OK
    // again, which accepts.
    whileModal(
        [&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                warning = box->windowTitle() + QLatin1Char('|') + box->text();
                box->accept();
                // Queued so the edits run after the warning's own loop has ended and control is
                // back in d.
                QTimer::singleShot(0, &d, [&] {
                    stayedOpen = d.isVisible();
                    d.nameEdit()->clear();
                    QTest::keyClicks(d.nameEdit(), QStringLiteral("x.JS"));
                    d.descriptionEdit()->setPlainText(QStringLiteral("about x"));
                    QTest::mouseClick(okOf(d), Qt::LeftButton);
                });
            } else if (w == &d) {
                // Not from inside the poll: the warning runs a loop of its own.
                QTimer::singleShot(0, &d, [&d] { QTest::mouseClick(okOf(d), Qt::LeftButton); });
            }
        },
        [&] { EXPECT_EQ(d.exec(), QDialog::Accepted); });
    EXPECT_EQ(warning, QStringLiteral("File already exists|A script with the name \"taken.js\" already exists.\n"
                                      "Choose another name."));
    EXPECT_TRUE(stayedOpen);
    // The ".js" check is case-sensitive, so "x.JS" does not count as having the suffix and becomes
    // "x.JS.js".
    EXPECT_EQ(info.name, QStringLiteral("x.JS.js"));
    EXPECT_EQ(info.description, QStringLiteral("about x"));

    // Erasing the name disables OK and keeps the last location.
    QzibScriptLibDialog again(&info);
    // A dialog opened on filled-in info starts with its name and an enabled OK.
    EXPECT_TRUE(okOf(again)->isEnabled());
    EXPECT_EQ(again.nameEdit()->text(), QStringLiteral("x.JS.js"));
    again.nameEdit()->selectAll();
    QTest::keyClick(again.nameEdit(), Qt::Key_Delete);
    EXPECT_FALSE(okOf(again)->isEnabled());
    // Clearing the name disables OK but leaves the location showing the last name typed.
    EXPECT_EQ(again.locationEdit()->text(), QStringLiteral("/p/library/A/x.JS.js"));
}

TEST(Library, DialogLabelsStandLevelWithTheirFieldsAndTheWholeLocationShows)
{
    QzibScriptLibInfo info;
    info.location = QStringLiteral("/home/t/server/library/util");
    QzibScriptLibDialog d(&info);
    d.show();
    // The dialog must be shown and exposed so the layout gives real geometry to compare.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::keyClicks(d.nameEdit(), QStringLiteral("formatting"));
    // Lets the layout react to the text just typed before positions are measured.
    QApplication::processEvents();
    QMap<QString, QLabel*> labels;
    for (QLabel* label : d.findChildren<QLabel*>())
        labels.insert(label->text(), label);
    // Maps each widget's origin into dialog coordinates, so labels and fields under different
    // parents can be compared.
    auto top = [&](QWidget* w) { return w->mapTo(&d, QPoint(0, 0)).y(); };
    auto middle = [&](QWidget* w) { return top(w) + w->height() / 2; };
    ASSERT_TRUE(labels.contains("Scriptname") && labels.contains("Description") && labels.contains("File Location"));
    EXPECT_NEAR(middle(labels["Scriptname"]), middle(d.nameEdit()), 2);
    EXPECT_NEAR(middle(labels["File Location"]), middle(d.locationEdit()), 2);
    // The multi-line description field is matched by its top edge, the single-line fields by their
    // vertical middles, each within 2 pixels.
    EXPECT_NEAR(top(labels["Description"]), top(d.descriptionEdit()), 2);
    // The field is wide enough for the path, and shows it from its start.
    QLineEdit* location = d.locationEdit();
    EXPECT_EQ(location->text(), info.location + QStringLiteral("/formatting.js"));
    // The whole path fits in the field's content width, and cursor position 0 keeps its start in
    // view.
    EXPECT_LE(location->fontMetrics().horizontalAdvance(location->text()), location->contentsRect().width());
    EXPECT_EQ(location->cursorPosition(), 0);
}

TEST(Library, NamesMustStayOnePathComponent)
{
    const struct {
        const char* typed;
        bool folder;
        bool ok;
    } cases[] = {
        {"a/b", false, false}, {"..\\x", false, false}, {"a\tb", true, false}, {".", true, false},
        {"..", true, false},   {"..", false, true},     {".", false, true},    {"a.b", true, true},
    };
    for (const auto& c : cases) {
        QzibScriptLibInfo info;
        info.isFolder = c.folder;
        info.name = QStringLiteral("seed");
        QzibScriptLibDialog d(&info);
        // Pasted, as a control character cannot be typed.
        QApplication::clipboard()->setText(QString::fromUtf8(c.typed));
        d.nameEdit()->selectAll();
        // Ctrl+V replaces the selected seed name with the clipboard text in one edit.
        QTest::keyClick(d.nameEdit(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(okOf(d)->isEnabled(), c.ok) << c.typed;
        if (!c.ok) {
            // A refused name is never written into info.name.
            EXPECT_NE(info.name, QString::fromUtf8(c.typed)) << c.typed;
        }
    }
}

TEST(Library, DialogInFolderModeRefusesATakenNameAndCancels)
{
    QzibScriptLibInfo info;
    info.isFolder = true;
    info.name = QStringLiteral("Util");
    info.description = QStringLiteral("old");
    info.existingNames = QStringList{QStringLiteral("util")};
    QzibScriptLibDialog d(&info);
    // A folder name "Util" against the existing "util" still enables OK; the clash shows only when
    // OK is pressed.
    EXPECT_TRUE(okOf(d)->isEnabled());
    EXPECT_EQ(d.descriptionEdit()->toPlainText(), QStringLiteral("old"));
    // In folder mode no ".js" is added; with an empty info.location the location reads "/" + name.
    EXPECT_EQ(d.locationEdit()->text(), QStringLiteral("/Util"));
    QString warning;
    whileModal(
        [&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                warning = box->windowTitle() + QLatin1Char('|') + box->text();
                box->accept();
                // After the warning, the dialog is cancelled, so exec() returns Rejected.
                QTimer::singleShot(0, &d, [&d] { d.reject(); });
            } else if (w == &d) {
                // Not from inside the poll: the warning runs a loop of its own.
                QTimer::singleShot(0, &d, [&d] { QTest::mouseClick(okOf(d), Qt::LeftButton); });
            }
        },
        [&] { EXPECT_EQ(d.exec(), QDialog::Rejected); });
    EXPECT_EQ(warning, QStringLiteral("Folder already exists|A folder with the name \"Util\" already exists.\n"
                                      "Choose another name."));
    // Cancelling leaves info's description as it was.
    EXPECT_EQ(info.description, QStringLiteral("old"));
}

TEST(Library, TheWindowsPrompterRunsTheDialog)
{
    QWidget window;
    QzibMainWindowPrompter prompter(&window);
    QzibScriptLibInfo info;
    info.location = QStringLiteral("/lib");
    bool parented = false;
    whileModal(
        [&](QWidget* w) {
            auto* d = qobject_cast<QzibScriptLibDialog*>(w);
            if (!d)
                return;
            // The prompter must give the dialog the window as its parent.
            parented = d->parentWidget() == &window;
            QTest::keyClicks(d->nameEdit(), QStringLiteral("new"));
            d->descriptionEdit()->setPlainText(QStringLiteral("text"));
            QTest::mouseClick(d->buttonBox()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        [&] { EXPECT_TRUE(prompter.scriptLibDialog(info)); });
    EXPECT_TRUE(parented);
    EXPECT_EQ(info.name, QStringLiteral("new.js"));
    EXPECT_EQ(info.description, QStringLiteral("text"));
}

TEST(Library, TheWindowAddsLibraryEntriesThroughTheDialog)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("p"));
    // The project's library directory must exist before the window loads the project.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/library")));
    copyDirectory(QDir(path), QDir(QStringLiteral(KX_DEFAULT_PROJECTS "/ServerProject")));
    QzibMainWindow window;
    window.show();
    QzibProjectDescriptor descriptor;
    descriptor.name = QStringLiteral("p");
    descriptor.path = path;
    ASSERT_TRUE(window.loadProject(descriptor));
    // libModel() is read through a base type; dynamic_cast gives null if it is not a QzibLibModel.
    auto* model = dynamic_cast<QzibLibModel*>(window.project()->libModel());
    ASSERT_NE(model, nullptr);

    // Builds a step that ignores modal widgets other than the library dialog, types the given name
    // and presses OK.
    auto answer = [](const QString& name) {
        return [name](QWidget* w) {
            auto* d = qobject_cast<QzibScriptLibDialog*>(w);
            if (!d)
                return;
            QTest::keyClicks(d->nameEdit(), name);
            QTest::mouseClick(d->buttonBox()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        };
    };
    // Each action opens the library dialog; whileModal answers it, so the entry is made without a
    // user.
    whileModal(answer(QStringLiteral("util")), [&] { window.m_pActAddNewLibFolder->trigger(); });
    whileModal(answer(QStringLiteral("first")), [&] { window.m_pActAddNewLibScript->trigger(); });
    // A folder entry becomes a directory and a script entry a file with ".js" added, under the
    // project's library directory.
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/library/util")).isDir());
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/library/first.js")).isFile());
    ASSERT_NE(model->findNodeByPath(QStringLiteral("util")), nullptr);
    EXPECT_EQ(model->findNodeByPath(QStringLiteral("first.js"))->type(), 1);
    // Adding entries through the window marks the library model as modified.
    EXPECT_TRUE(model->isModified());
}

} // namespace
