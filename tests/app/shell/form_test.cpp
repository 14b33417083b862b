// The form: the 52 actions with their texts, tips, shortcuts, icons and
// initial states, the menus and tool bars in order, the nine docks, and the
// recent-project entries.
#include "shell_fixture.h"

#include <QtCore/QMetaMethod>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolBar>

#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>

#include "qzibobjectsmodel.h"
#include "qzibtabwidget.h"
#include "ui_mainwindow.h"

namespace {

// Checks the main-window form twice: as built by the generated Ui_MainWindow on a plain
// QMainWindow, and as shown by a live QzibMainWindow from the shell fixture. kActions lists one
// row per action in the form's order. The first test walks those rows in step with the window's
// direct child actions, so a new action in the form needs its row at the same position. entries
// turns a menu or tool bar into a list of names, so order and placement can be compared as string
// lists. The recent-project tests write the user settings before making the window that reads
// them.
struct ActionRow {
    const char* name;
    const char* text;
    const char* tip; // empty: none set, Qt shows the text
    // Empty means no shortcut, which compares equal to an empty key sequence.
    const char* shortcut;
    // Resource path of the icon; empty means the action has no icon.
    const char* icon;
    bool checkable;
    bool enabled; // in the form, before any GUI-state change
};

// In the form's order.
const ActionRow kActions[] = {
    // clang-format off
    {"m_pActNew", "&New Project...", "Create a new project", "Ctrl+N", ":/images/filenew.png", false, true},
    {"m_pActOpen", "&Open Project...", "Open an existing project", "Ctrl+O", ":/images/fileopen.png", false, true},
    {"m_pActSave", "&Save", "Save current script", "Ctrl+S", ":/images/filesave.png", false, true},
    {"m_pActImport", "&Import...", "", "", "", false, true},
    {"m_pActExport", "&Export...", "", "", "", false, true},
    {"m_pActQuit", "&Quit", "", "", "", false, true},
    {"m_pActLangEnglish", "English", "", "", "", true, true},
    {"m_pActLangGerman", "Deutsch", "", "", "", true, false},
    {"m_pActLangJapanese", "\xe5\x9b\xbd\xe8\xaa\x9e", "", "", "", true, false},
    {"m_pActHelpAbout", "About", "", "", ":/images/help.png", false, true},
    {"m_pActHelpAboutQt", "About Qt", "", "", ":/images/qt-logo.png", false, true},
    {"m_pActHelpContents", "Contents", "", "", ":/images/help.png", false, true},
    {"m_pActUndo", "&Undo", "", "Ctrl+Z", ":/images/undo.png", false, true},
    {"m_pActRedo", "&Redo", "", "Ctrl+Y", ":/images/redo.png", false, true},
    {"m_pActCut", "Cu&t", "", "Ctrl+X", ":/images/d_editcut.png", false, true},
    {"m_pActCopy", "&Copy", "", "Ctrl+C", ":/images/d_editcopy.png", false, true},
    {"m_pActPaste", "&Paste", "", "Ctrl+V", ":/images/d_editpaste.png", false, true},
    {"m_pActHelpPlugins", "Plugins", "", "", "", false, true},
    {"m_pActLangFrench", "Fran\xc3\xa7" "ais", "", "", "", true, false},
    {"m_pActStartCurrent", "Start current script", "Start current script", "Ctrl+F5", ":/images/playcurrent.png", false, true},
    {"m_pActStopRun", "Stop run", "Stop run", "Shift+F5", ":/images/stop.png", false, false},
    {"m_pActTraceSaveAs", "Save trace as...", "", "", ":/images/filesave.png", false, true},
    {"m_pActTraceClear", "Clear trace", "", "", ":/images/editdelete.png", false, true},
    {"m_pActTraceSettings", "Trace settings", "", "", ":/images/project.png", false, true},
    {"m_pActStartDebugRun", "Start Debug Run", "", "", ":/images/playdebug.png", false, true},
    {"m_pActRunToFirstError", "Run to first error", "Run selected scripts until an error occurs", "", ":/images/playtoerror.png", false, true},
    {"m_pActProjectProperties", "Settings ...", "Project Settings", "", "", false, true},
    {"m_pActAddNewLibFolder", "New Folder...", "", "", "", false, true},
    {"m_pActAddNewLibScript", "New Script...", "", "", "", false, true},
    {"m_pActDeleteLibNode", "Delete", "", "", "", false, true},
    {"m_pActDeleteConformanceNode", "Delete", "", "", ":/images/editdelete.png", false, true},
    {"m_pActAddConformanceScript", "Add Script ...", "", "", "", false, true},
    {"m_pActAddConformanceFolder", "Add Folder ...", "", "", "", false, true},
    {"m_pActStartCurrentDebug", "Start current script in debugger", "Start current script in debugger", "F5", ":/images/playcurrentdebug.png", false, true},
    {"m_pActAddExistingLibScript", "Existing Script...", "", "", "", false, true},
    {"m_pActSaveAll", "Save All", "Save all open scripts and all changes in the project", "", ":/images/filesaveall.png", false, true},
    {"m_pActResultsClear", "Clear results", "", "", ":/images/editdelete.png", false, true},
    {"m_pActEditTestCaseProperties", "Edit Properties...", "Edit Properties", "", ":/images/edit.png", false, true},
    {"m_pActClientTraceClear", "Clear client trace", "Clear client trace", "", ":/images/editdelete.png", false, true},
    {"m_pActClientTraceSaveAs", "Save client trace as...", "Save client trace as", "", ":/images/filesave.png", false, true},
    {"m_pActClientTraceAutoScroll", "Switch auto scroll", "Switch auto scroll", "", ":/images/dbgrun.png", true, true},
    {"m_pActClientDetailsTraceCollapseAll", "Collapse all", "Collapses all expanded items", "", ":/images/collapseall.png", false, true},
    {"m_pActClientDetailsTraceExpandAll", "Expand all", "Expands all expandable items", "", ":/images/expandall.png", false, true},
    {"m_pActClientTraceSetFilter", "Change filter settings", "Change filter settings", "", ":/images/filter.png", false, true},
    {"m_pActClientTraceRecord", "Record Client Trace", "", "", ":/images/record.png", true, true},
    {"m_pActClientTracePause", "Pause Recording", "", "", ":/images/pause_record.png", true, true},
    {"m_pActMoveUpConformanceNode", "Move Up", "", "", ":/images/arrow_up.png", false, true},
    {"m_pActMoveDownConformanceNode", "Move Down", "", "", ":/images/arrow_down.png", false, true},
    {"m_pActImportTestScript", "Import existing...", "", "", "", false, true},
    {"m_pActExportTestScript", "Export script...", "", "", "", false, true},
    {"m_pActSortCurrentTestCaseFolder", "Sort testcases", "", "", ":/images/sort.png", false, true},
    {"m_pActEditLibProperties", "Edit Properties...", "", "", ":/images/edit.png", false, true},
    // clang-format on
};

// A separator becomes "-", and an entry that opens a submenu is named by that submenu's object
// name.
QStringList entries(const QList<QAction*>& actions)
{
    QStringList names;
    for (QAction* a : actions)
        names << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->objectName() : a->objectName());
    return names;
}

TEST(Form, ActionsInOrderWithTextsTipsShortcutsIconsAndStates)
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    EXPECT_EQ(window.objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window.size(), QSize(556, 376));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kx Probolex"));

    // FindDirectChildrenOnly keeps out objects parented below the window. The walk relies on the
    // child order matching the form's action order.
    const QList<QAction*> actions = window.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
    // This guard keeps at(i) inside the list. More actions than rows would pass here; only the
    // final count of walked rows is pinned.
    ASSERT_GE(actions.size(), 52);
    int i = 0;
    for (const ActionRow& row : kActions) {
        QAction* a = actions.at(i++);
        SCOPED_TRACE(row.name);
        EXPECT_EQ(a->objectName(), QLatin1String(row.name));
        // The row texts are UTF-8, so entries with non-ASCII letters compare correctly.
        EXPECT_EQ(a->text(), QString::fromUtf8(row.text));
        // Without a tip of its own Qt shows the text without "&" and "...".
        EXPECT_EQ(a->toolTip(),
                  *row.tip ? QString::fromUtf8(row.tip)
                           : QString(a->text()).remove(QStringLiteral("...")).remove(QLatin1Char('&')).trimmed());
        // An empty string gives an empty key sequence, which is the state of an action without a
        // shortcut.
        EXPECT_EQ(a->shortcut(), QKeySequence(QString::fromLatin1(row.shortcut)));
        EXPECT_EQ(a->icon().isNull(), !*row.icon);
        if (*row.icon) {
            // Takes the icon's first reported size, or 16x16 when it reports none.
            const QSize size = a->icon().availableSizes().value(0, QSize(16, 16));
            EXPECT_FALSE(a->icon().pixmap(size).isNull()) << "a real picture behind " << row.icon;
            // Pixels are compared with a fresh QIcon from the same resource, so the action shows
            // that very picture and not just some non-null icon.
            EXPECT_EQ(a->icon().pixmap(size).toImage(), QIcon(QString::fromLatin1(row.icon)).pixmap(size).toImage());
        }
        EXPECT_EQ(a->isCheckable(), row.checkable);
        // No action starts checked in the form, the checkable ones included.
        EXPECT_FALSE(a->isChecked());
        EXPECT_EQ(a->isEnabled(), row.enabled);
    }
    EXPECT_EQ(i, 52);
}

TEST(Form, MenusAndToolBarsInOrder)
{
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    EXPECT_EQ(entries(ui.menubar->actions()),
              (QStringList{"m_pMenuFile", "m_pMenuView", "m_pMenuProject", "m_pMenuTest", "m_pMenuHelp"}));
    QStringList titles;
    for (QAction* a : ui.menubar->actions())
        titles << a->text();
    // Menu titles are compared separately, because entries gives object names.
    EXPECT_EQ(titles, (QStringList{"&File", "View", "Project", "Test Run", "&Help"}));
    EXPECT_EQ(entries(ui.m_pMenuFile->actions()),
              (QStringList{"m_pActNew", "m_pActOpen", "m_pActSave", "m_pActSaveAll", "m_pMenuRecentProjects", "-",
                           "m_pActImport", "m_pActExport", "-", "m_pActQuit"}));
    EXPECT_EQ(ui.m_pMenuRecentProjects->title(), QStringLiteral("Recent Projects"));
    // In the form the View menu holds only the Language submenu and a separator; the live window
    // appends the dock toggles after them.
    EXPECT_EQ(entries(ui.m_pMenuView->actions()), (QStringList{"menuLanguage", "-"}));
    EXPECT_EQ(ui.menuLanguage->title(), QStringLiteral("Language"));
    EXPECT_EQ(entries(ui.menuLanguage->actions()),
              (QStringList{"m_pActLangEnglish", "m_pActLangGerman", "m_pActLangFrench", "m_pActLangJapanese"}));
    EXPECT_EQ(entries(ui.m_pMenuProject->actions()), QStringList{"m_pActProjectProperties"});
    EXPECT_EQ(entries(ui.m_pMenuTest->actions()),
              (QStringList{"m_pActStartCurrent", "m_pActStartCurrentDebug", "m_pActStopRun", "-", "m_pActStartDebugRun",
                           "-", "m_pActRunToFirstError", "-"}));
    EXPECT_EQ(entries(ui.m_pMenuHelp->actions()),
              (QStringList{"m_pActHelpContents", "-", "m_pActHelpPlugins", "m_pActHelpAbout", "m_pActHelpAboutQt"}));

    EXPECT_EQ(ui.m_pToolbarFile->windowTitle(), QStringLiteral("File"));
    EXPECT_EQ(entries(ui.m_pToolbarFile->actions()),
              (QStringList{"m_pActNew", "m_pActOpen", "m_pActSave", "m_pActSaveAll"}));
    EXPECT_EQ(ui.m_pToolbarDebug->windowTitle(), QStringLiteral("Debug"));
    EXPECT_EQ(entries(ui.m_pToolbarDebug->actions()),
              (QStringList{"m_pActRunToFirstError", "m_pActStartDebugRun", "m_pActStartCurrent",
                           "m_pActStartCurrentDebug", "m_pActStopRun"}));
    EXPECT_EQ(window.toolBarArea(ui.m_pToolbarFile), Qt::TopToolBarArea);
    EXPECT_EQ(window.toolBarArea(ui.m_pToolbarDebug), Qt::TopToolBarArea);
    EXPECT_EQ(ui.m_pStatusbar->objectName(), QStringLiteral("m_pStatusbar"));
}

TEST(WindowClass, SixtyTwoPrivateSlotsAndNothingElseOfItsOwn)
{
    const QMetaObject& meta = QzibMainWindow::staticMetaObject;
    int slotCount = 0;
    // methodOffset skips methods inherited from QMainWindow and its bases. Every one of the
    // class's own meta-methods must be a private slot, so it declares no signals, and there must
    // be 62 of them.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        EXPECT_EQ(method.methodType(), QMetaMethod::Slot) << method.methodSignature().constData();
        EXPECT_EQ(method.access(), QMetaMethod::Private) << method.methodSignature().constData();
        ++slotCount;
    }
    EXPECT_EQ(slotCount, 62);
    // A count equal to its offset means the class adds no properties of its own; the same goes for
    // enumerators on the next line.
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
}

class Window : public ShellTest {};

TEST_F(Window, StartsWithTitleReadyEnglishCheckedAndSaveDisabled)
{
    writeLaterStart();
    auto w = makeWindow();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Ready"));
    // The starting GUI and run states are pinned by value.
    EXPECT_EQ(w->guiState(), 0);
    EXPECT_EQ(w->runState(), 1);
    EXPECT_TRUE(w->m_pActLangEnglish->isChecked());
    for (QAction* a : {w->m_pActLangGerman, w->m_pActLangFrench, w->m_pActLangJapanese})
        EXPECT_FALSE(a->isEnabled());
    // With no editor open, Save and Save All are disabled, although the form enables them.
    EXPECT_FALSE(w->m_pActSave->isEnabled());
    EXPECT_FALSE(w->m_pActSaveAll->isEnabled());
    // Until the first state change the run actions keep the form's states.
    EXPECT_TRUE(w->m_pActStartCurrent->isEnabled());
    EXPECT_TRUE(w->m_pActRunToFirstError->isEnabled());
    EXPECT_FALSE(w->m_pActStopRun->isEnabled());
    // Record and auto-scroll start checked although every action is unchecked in the form, so the
    // window checks them itself.
    EXPECT_TRUE(w->m_pActClientTraceRecord->isChecked());
    EXPECT_TRUE(w->m_pActClientTraceAutoScroll->isChecked());
    EXPECT_FALSE(w->m_pActClientTracePause->isChecked());
    // The editing shortcuts sit on no widget, so they reach the focused editor.
    for (QAction* a :
         {w->m_pActUndo, w->m_pActRedo, w->m_pActCut, w->m_pActCopy, w->m_pActPaste, w->m_pActAddConformanceFolder})
        EXPECT_TRUE(a->associatedWidgets().isEmpty()) << a->objectName().toStdString();
    EXPECT_EQ(w->editorTabs()->objectName(), QStringLiteral("Central Widget"));
    // The editor tab widget is the window's central widget.
    EXPECT_EQ(w->centralWidget(), static_cast<QWidget*>(w->editorTabs()));
    EXPECT_TRUE(w->editorTabs()->isMovable());
    EXPECT_TRUE(w->editorTabs()->tabsClosable());
    // Starting the window does not write the editor font-size setting.
    EXPECT_FALSE(readProjectSetting(QStringLiteral("/Test Tool/Editor/Font Size")).isValid());
}

TEST_F(Window, RunCommandsAndAboutQtShowPicturesInColour)
{
    writeLaterStart();
    auto w = makeWindow();
    // The share of a picture's opaque pixels that are saturated, and whether
    // some are light (the letters of a logo).
    struct Look {
        // Saturated pixels divided by opaque pixels; 0 when nothing is opaque.
        double coloured = 0;
        bool light = false;
    };
    auto look = [](const QIcon& icon) {
        // A 22x22 pixmap in ARGB32 gives a readable alpha value for every pixel.
        const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0, saturated = 0, light = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Pixels below half opacity count as background and are skipped.
                if (c.alpha() < 128)
                    continue;
                ++opaque;
                // A pixel counts as saturated only with HSV saturation above 100 and value above
                // 60, so very dark tinted pixels do not count. Example: with 300 opaque pixels, 90
                // of them saturated, coloured is 0.3 and passes the 0.2 bar.
                saturated += c.hsvSaturation() > 100 && c.value() > 60;
                light += c.lightness() > 200;
            }
        return Look{opaque ? double(saturated) / opaque : 0, light > 0};
    };
    // Grey outlines read as disabled while the command is enabled.
    for (QAction* a : {w->m_pActRunToFirstError, w->m_pActStartDebugRun, w->m_pActStartCurrent,
                       w->m_pActStartCurrentDebug, w->m_pActStopRun})
        EXPECT_GE(look(a->icon()).coloured, 0.2) << a->objectName().toStdString();
    const Look qt = look(w->m_pActHelpAboutQt->icon());
    EXPECT_GE(qt.coloured, 0.2);
    // At least one pixel with lightness above 200 must exist.
    EXPECT_TRUE(qt.light) << "a logo, not a plain disc";
}

TEST_F(Window, NineDocksWithFixedNamesAreasAndViewMenuEntries)
{
    writeLaterStart();
    auto w = makeWindow();
    const struct {
        const char* title;
        const char* objectName;
        Qt::DockWidgetArea area;
    } docks[] = {
        {"Conformance Units", "Conformance Units Dock Widget", Qt::LeftDockWidgetArea},
        {"Profiles", "Profiles Dock Widget", Qt::LeftDockWidgetArea},
        {"Library", "Library Dock Widget", Qt::LeftDockWidgetArea},
        {"Results", "Results Dock Widget", Qt::BottomDockWidgetArea},
        {"Client Trace", "Client Trace Dock Widget", Qt::BottomDockWidgetArea},
        {"Trace", "Trace Dock Widget", Qt::BottomDockWidgetArea},
        {"Script Output", "Debug Output Dock Widget", Qt::BottomDockWidgetArea},
        {"Objects", "Object Dock Widget", Qt::RightDockWidgetArea},
        {"Objects Properties", "Object Properties Dock Widget", Qt::RightDockWidgetArea},
    };
    const QList<QAction*> view = w->m_pMenuView->actions();
    // Two entries from the form come first, then one toggle per dock, so dock i's toggle is at 2 +
    // i.
    ASSERT_EQ(view.size(), 2 + 9);
    for (int i = 0; i < 9; ++i) {
        QDockWidget* d = w->dock(i);
        SCOPED_TRACE(docks[i].objectName);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QLatin1String(docks[i].title));
        EXPECT_EQ(d->objectName(), QLatin1String(docks[i].objectName));
        EXPECT_EQ(w->dockWidgetArea(d), docks[i].area);
        EXPECT_EQ(view.at(2 + i), d->toggleViewAction());
        EXPECT_FALSE(d->isHidden());
    }
    // Left: Profiles, Conformance Units, Library tabbed; bottom: Results,
    // Script Output, Client Trace, Trace tabbed; right: stacked.
    EXPECT_EQ(w->tabifiedDockWidgets(w->dock(1)).size(), 2);
    EXPECT_EQ(w->tabifiedDockWidgets(w->dock(3)).size(), 3);
    EXPECT_TRUE(w->tabifiedDockWidgets(w->dock(7)).isEmpty());
    // The depth box runs from -1 to 999. Its special text replaces the minimum, so -1 shows as
    // "Expand all". It starts at 0.
    EXPECT_EQ(w->detailsDepthBox()->minimum(), -1);
    EXPECT_EQ(w->detailsDepthBox()->maximum(), 999);
    EXPECT_EQ(w->detailsDepthBox()->specialValueText(), QStringLiteral("Expand all"));
    EXPECT_EQ(w->detailsDepthBox()->value(), 0);
    // Once the window is up the objects view shows a copy of a script
    // engine's global object, the engine itself gone again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->scriptObjectsModel()->rowCount() > 10; }, 10000));
    // The search starts at the first row of column 0 and stops after one hit, so the size check
    // only proves that an exact "Math" row exists.
    const QModelIndexList found = w->scriptObjectsModel()->match(w->scriptObjectsModel()->index(0, 0), Qt::DisplayRole,
                                                                 QStringLiteral("Math"), 1, Qt::MatchExactly);
    EXPECT_EQ(found.size(), 1);
}

TEST_F(Window, RecentProjectEntriesShowFiveOfSevenAndKeepAll)
{
    writeLaterStart();
    {
        // Seven entries go into the user settings before any window exists. The scope ends the
        // settings object before the window reads them.
        auto s = userSettings();
        s->beginGroup(QStringLiteral("RecentProjects"));
        s->beginWriteArray(QStringLiteral("ProjectList"));
        for (int i = 0; i < 7; ++i) {
            s->setArrayIndex(i);
            s->setValue(QStringLiteral("ProjectName"), QStringLiteral("p%1").arg(i));
            s->setValue(QStringLiteral("ProjectPath"), QStringLiteral("/projects/p%1").arg(i));
        }
        s->endArray();
        s->endGroup();
    }
    {
        auto w = makeWindow();
        // The window loads all seven, but the menu holds only five actions. They follow the stored
        // order, show the path as text and carry the name as data.
        ASSERT_EQ(w->recentProjectList().size(), 7);
        const QList<QAction*> actions = w->recentProjectActionList();
        ASSERT_EQ(actions.size(), 5);
        EXPECT_EQ(w->m_pMenuRecentProjects->actions(), actions);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(actions.at(i)->isVisible());
            EXPECT_EQ(actions.at(i)->text(), QStringLiteral("/projects/p%1").arg(i));
            EXPECT_EQ(actions.at(i)->data(), QVariant(QStringLiteral("p%1").arg(i)));
        }
    }
    // After the window is gone the stored list still holds all seven entries, so the cap of five
    // affects only the menu.
    auto s = userSettings();
    EXPECT_EQ(s->beginReadArray(QStringLiteral("RecentProjects/ProjectList")), 7);
    s->setArrayIndex(6);
    EXPECT_EQ(s->value(QStringLiteral("ProjectPath")).toString(), QStringLiteral("/projects/p6"));
    s->endArray();
}

TEST_F(Window, ThreeRecentProjectsLeaveTwoHiddenEntries)
{
    writeLaterStart();
    {
        auto s = userSettings();
        // The group is written as part of the array name, which gives the same keys as beginGroup
        // in the test above.
        s->beginWriteArray(QStringLiteral("RecentProjects/ProjectList"));
        for (int i = 0; i < 3; ++i) {
            s->setArrayIndex(i);
            s->setValue(QStringLiteral("ProjectName"), QStringLiteral("n%1").arg(i));
            s->setValue(QStringLiteral("ProjectPath"), QStringLiteral("/x/n%1").arg(i));
        }
        s->endArray();
    }
    auto w = makeWindow();
    const QList<QAction*> actions = w->recentProjectActionList();
    // There are always five actions. With three projects the first three are visible and the last
    // two stay hidden.
    ASSERT_EQ(actions.size(), 5);
    int visible = 0;
    for (QAction* a : actions)
        visible += a->isVisible() ? 1 : 0;
    EXPECT_EQ(visible, 3);
    EXPECT_EQ(actions.at(2)->text(), QStringLiteral("/x/n2"));
}

} // namespace
