// The program's one top-level window and the hub of the application: it
// owns the docks with their views and models, the open project, the script
// host, the forwarding server and the storage plug-ins, and it is the
// application interface through which every subsystem logs, finds the open
// project and formats status codes.
#pragma once

#include <QtCore/QAtomicInt>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QModelIndex>
#include <QtCore/QMutex>
#include <QtCore/QReadWriteLock>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtWidgets/QMainWindow>

#include "qzibmainwindowinterface.h"
#include "qzibpluginmanager.h"
#include "qzibprojectdescriptor.h"
#include "qzibprojectenvironment.h"
#include "qzibshellprompter.h"
#include "qzibstatuscodeformatter.h"
#include "ui_mainwindow.h"

class FilterDialog;
class KxServer;
class KxWindowPassPhraseSource;
class QCloseEvent;
class QItemSelection;
class QLabel;
class QMenu;
class QProgressBar;
class QSpinBox;
class QTreeView;
class QDockWidget;
class QzibDetailsModel;
class QzibConformanceUnit;
class QzibLibNode;
class QzibLogModel;
class QzibObjectsModel;
class QzibOutputWidget;
class QzibPLProject;
class QzibResultView;
class QzibScriptHost;

class QzibStorageEngineInterface;
class QzibTabWidget;
class QzibTestCaseNode;
class QzibTreeNode;
class ScriptEdit;

class QzibMainWindow : public QMainWindow,
                       public Ui_MainWindow,
                       public QzibMainWindowInterface,
                       public QzibProjectEnvironment {
    Q_OBJECT
public:
    explicit QzibMainWindow(QWidget* parent = nullptr);
    ~QzibMainWindow() override;

    // ---- application interface ----
    QMainWindow* mainWindow() override { return this; }
    QzibPLProject* project() override { return currentProject; }
    void addLog(int level, const QString& message, const QString& source) override;

    // ---- what the test engine needs ----
    QzibProjectInterface* runProject() override;
    int guiState() const override { return m_guiState; }
    int runState() const override { return m_runState; }
    void setRunState(int state) override;
    void showStatusMessage(const QString& text, int timeoutMs) override;
    void setProgressRange(int minimum, int maximum) override;
    void setProgressValue(int value) override;
    // Built on the first call from the GUI thread (a run asks for it there
    // before its scripts start); null on another thread until then.
    QzibOutputWidget* outputWidget() override;
    QzibScriptEditorInterface* currentEditor() override;
    QzibHookServerInterface* forwardingServer() override;
    void openScriptFile(const QString& filePath, int line) override;

    // "<name> (0x<code>)" with the data-value bits, or "Unknown Error Code".
    QString statusCodeToString(quint32 code) const { return m_formatter.statusCodeToString(code); }

    // ---- what the project needs of the window ----
    // The storage plug-in filed under exactly that name, or null.
    // The storage plug-ins are loaded at their first use, not at start.
    QzibStorageEngineInterface* storagePlugin(const QString& name) override
    {
        loadPlugins();
        return storagePlugins.value(name);
    }
    QzibShellPrompter* prompter() override { return m_prompter; }
    // The script library's model; stand-ins until the settings editor and
    // the forwarding server's trace bring their own models.
    QzibSettingsModelInterface* createSettingsModel(QObject* parent) override;
    QzibLibModelInterface* createLibModel(QObject* parent) override;
    QzibClientTraceModelInterface* createClientTraceModel(int capacity, QObject* parent) override;
    QzibResultModel* createResultModel(QObject* parent) override;
    void showSettingsDialog(QzibPLProject* project) override;

    // ---- project commands ----
    // Replaces the open project by the one of the descriptor; true when it
    // loaded. A failed load leaves no project.
    bool loadProject(const QzibProjectDescriptor& descriptor);
    // Closes the editor tabs with their questions, offers a modified project
    // for saving and closes it; false when the user cancelled a question or
    // a save failed (the project then stays open).
    bool askSaveProject();
    // Closes every editor tab, asking about each modified script; false when
    // the user cancelled or a save failed (that tab and the rest stay).
    bool closeAllEditorTabs();
    // True when the absolute path holds either default project's path, case
    // ignored.
    static bool isInDefaultProject(const QString& absolutePath);
    static QString defaultProjectPath(bool serverTest);

    // ---- tree context menus ----
    // Fill `menu` with the entries for the node at `index`; false when no
    // menu is to be shown.
    bool fillConformanceMenu(const QModelIndex& index, QMenu* menu);
    bool fillLibraryMenu(const QModelIndex& index, QMenu* menu);
    // The Profiles and Conformance Units trees are built on first use.
    QTreeView* conformanceTreeView();
    QTreeView* libraryTreeView() const { return libraryView; }
    // The client-test panes are built on first use.
    QTreeView* clientTraceTreeView();
    QModelIndex conformanceContext() const { return conformanceContextIndex; }
    QModelIndex libraryContext() const { return libContextIndex; }
    ScriptEdit* editorOf(const void* node) const { return openEditors.value(node); }

    void closeProject();
    void retranslateDockTitles();
    void updateActions();

    // Every message box and modal dialog goes through it; a test may
    // replace it (the window does not own a replacement).
    void setPrompter(QzibShellPrompter* prompter);

    // The program version shown in the about box.
    static QString programVersion() { return QStringLiteral("0.9.9.011"); }
    // The about box's text for the storage plug-ins among `pluginFiles` of
    // `pluginDir` and the stack's build information.
    static QString aboutText(const QString& pluginDir, const QStringList& pluginFiles,
                             const QString& stackBuildInformation);

    // Read by tests and the per-user settings.
    QList<QzibProjectDescriptor> recentProjectList() const { return recentProjects; }
    QList<QAction*> recentProjectActionList() const { return recentProjectActions; }
    QString pluginDirectory()
    {
        loadPlugins();
        return pluginDirPath;
    }
    QStringList pluginFiles()
    {
        loadPlugins();
        return pluginFileNames;
    }
    QzibLogModel* traceLogModel() const { return logModel; }
    KxServer* server() const { return kxServer; }
    QByteArray keptServerTestLayout() const { return windowStateServerTest; }
    QByteArray keptClientTestLayout() const { return windowStateClientTest; }
    QDockWidget* dock(int number) const;
    QzibTabWidget* editorTabs() const { return tabWidget; }
    QSpinBox* detailsDepthBox();
    QzibDetailsModel* clientDetailsModel();
    // The details tool bar's note of where the forwarding server listens,
    // empty without one.
    QString endpointNote() const;
    QzibObjectsModel* scriptObjectsModel() const { return objectsModel; }
    bool isFirstStart() const { return firstStart; }
    bool startupDialogWanted() const { return showStartupDialog; }
    QString startupProject() const { return startupProjectPath; }

private slots:
    // Project commands.
    void sltFileNew();
    void sltFileOpen();
    void sltFileSave();
    void sltFileSaveAll();
    void sltFileImport();
    void sltFileExport();
    void sltOpenRecentProject();
    // Help, language and trace log.
    void sltSettingsChangeLanguage(QAction* action);
    void sltHelpPlugins();
    void sltHelpAbout();
    void sltTraceSaveAs();
    void sltTraceSettings();
    void sltProjectProperties();
    void sltHelpContents();
    void sltHelpAboutQt();
    void sltTraceClear();
    void sltLaunchStartupWizard();
    // Runs, through the script host.
    void sltStartCurrent();
    void sltStartCurrentDebug();
    void sltStartDebugRun();
    void sltRunToFirstError();
    void sltStopRun();
    void sltStopCurrentUnit();
    void sltActivateCurrent();
    // Client trace and details.
    void sltClientTraceClear();
    void sltClientTraceSaveAs();
    void sltClientTraceAutoScroll(bool on);
    void sltClientTracePauseToggled(bool on);
    void sltClientTraceRecordToggled(bool on);
    void sltClientTraceShowFilterDialog();
    void sltClientDetailsTraceExpandToDepth(int depth);
    void sltClientDetailsTraceCollapseAll();
    void sltClientDetailsTraceExpandAll();
    void sltClientDetailsTraceExpanded(const QModelIndex& index);
    void sltCurrentChangedClientView(const QModelIndex& current, const QModelIndex& previous);
    // Editor tabs.
    void sltScriptTestActivated(const QModelIndex& index);
    void sltScriptTestActivated(const QzibTreeNode* node);
    void sltTabCloseRequest(int index);
    void sltCurrentTabChanged(int index);
    void sltDocumentWasModified();
    void sltLibScriptActivated(const QModelIndex& index);
    void sltLibScriptActivated(const QzibLibNode* node);
    // Tree context menus.
    void sltConformanceContextMenuRequested(const QPoint& position);
    void sltConformanceViewExpanded();
    void sltAddConformanceScript();
    void sltSortCurrentTestCaseFolder();
    void sltImportTestScript();
    void sltExportTestScript();
    void sltDeleteConformanceNode();
    void sltEditTestCaseProperties();
    void sltMoveUpConformanceNode();
    void sltMoveDownConformanceNode();
    void sltLibContextMenuRequested(const QPoint& position);
    void sltLibViewExpanded();
    void sltAddLibFolder();
    void sltAddNewLibScript();
    void sltAddExistingLibScript();
    void sltDeleteLibNode();
    void sltEditLibScriptProperties();
    void sltSelectionChangedClientView(const QItemSelection& selected, const QItemSelection& deselected);
    // GUI state: 0 no project, 1 server test, 2 client test.
    void changeGuiLayout(int state);
    void sltChangeGuiState(int state);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // restoreState, applied again once the window is on screen when it is not yet.
    void restoreLayout(const QByteArray& layout);
    // A mode's first layout: the sizes of its docks and the tabs in front.
    void applyDefaultLayout(int state);
    bool layoutSettled() const;
    // The script host, made when a run needs it first.
    QzibScriptHost* runHost();
    void settleLayout();
    void addRecentProject(const QzibProjectDescriptor& descriptor);
    void removeRecentProject(const QzibProjectDescriptor& descriptor);
    void updateRecentProjectActions();
    void disconnectProject();
    void connectProject();
    // Asks the save question of a modified project and saves on Save; false
    // on Cancel. A failed save is warned about and gives false too, unless
    // the program is closing, which a failed save never stops.
    enum AfterSave { StayWhenSaveFails, CloseEvenWhenSaveFails };
    bool askSaveModifiedProject(AfterSave after = StayWhenSaveFails);
    // Writes the editor's text to its file through a save file; on failure
    // the warning is shown and false returned.
    bool writeEditor(ScriptEdit* editor);
    void markSaved(ScriptEdit* editor);
    void closeEditorTab(int index, ScriptEdit* editor);
    ScriptEdit* openEditor(const void* node, const QString& path, const QString& tabText, bool create,
                           QzibTestCaseNode* testCase = nullptr, QzibConformanceUnit* unit = nullptr);
    QString libraryScriptPath(const QzibLibNode* node, bool* inside) const;
    void initMembers();
    void readCommandLine();
    void readSettings();
    void writeSettings();
    void loadPlugins();
    void createStatusBar();
    void createDocks();
    void initScriptEngine();
    void createObjectsViews();
    void fillObjectsView();
    void fillObjectsViewWhenSeen();
    void ensureClientTestPanes();
    void ensureResultsPane();
    void ensureOutputPane();
    void ensureProjectTrees();
    void connectClientTrace();
    void disconnectClientTrace();
    void deleteScriptEngine();
    void connectActions();
    void releaseResources();
    void toggleDock(QDockWidget* dock, bool shown);
    // Shows where the forwarding server listens, or that it does not.
    void showEndpointState();
    // Tells at once when a committed change of the endpoint setting is not
    // what the running forwarding server listens on.
    void noteCommittedSettings(const QStringList& keys);
    void clearDetailsWithoutCurrentRow();

    QByteArray windowStateServerTest;
    QByteArray windowStateClientTest;
    bool serverTestGuiHasBeenStarted = false;
    bool clientTestGuiHasBeenStarted = false;
    bool firstStart = true;
    bool showStartupDialog = true;
    bool stopRequested = false;
    bool m_firstPaintDone = false;
    bool m_objectsFilled = false;
    QMutex m_pluginsMutex;
    QAtomicInt m_pluginsLoaded{0};

    QDockWidget* conformanceDock = nullptr;
    QDockWidget* profilesDock = nullptr;
    QDockWidget* libraryDock = nullptr;
    QDockWidget* resultsDock = nullptr;
    QDockWidget* clientTraceDock = nullptr;
    QDockWidget* traceDock = nullptr;
    QDockWidget* scriptOutputDock = nullptr;
    QDockWidget* objectsDock = nullptr;
    QDockWidget* objectPropertiesDock = nullptr;
    QTreeView* clientTraceView = nullptr;
    QTreeView* detailsView = nullptr;
    FilterDialog* filterDialog = nullptr;
    QzibDetailsModel* detailsModel = nullptr;
    QSpinBox* expandDepthSpinBox = nullptr;
    QLabel* endpointLabel = nullptr;
    bool m_detailsFitPending = false;
    QTreeView* profileView = nullptr;
    QTreeView* conformanceView = nullptr;
    QTreeView* libraryView = nullptr;
    QzibResultView* resultView = nullptr;
    QTreeView* traceView = nullptr;
    QzibOutputWidget* outputPane = nullptr;
    QzibLogModel* logModel = nullptr;
    QzibObjectsModel* objectsModel = nullptr;
    QzibObjectsModel* objectPropertiesModel = nullptr;
    QzibPLProject* currentProject = nullptr;
    QzibScriptHost* scriptHost = nullptr;
    ScriptEdit* currentScriptEditor = nullptr;
    QzibTabWidget* tabWidget = nullptr;
    QString pluginDirPath;
    QStringList pluginFileNames;
    QzibPluginManager pluginManager;
    QzibStatusCodeFormatter m_formatter;
    QMap<QString, QzibStorageEngineInterface*> storagePlugins;
    QProgressBar* progressBar = nullptr;
    QModelIndex libContextIndex;
    QModelIndex conformanceContextIndex;
    QList<QzibProjectDescriptor> recentProjects;
    // One editor per test case or library node, keyed by the node.
    QMap<const void*, ScriptEdit*> openEditors;
    // A close answered with Ignore during a run: the window closes once the
    // run has ended.
    bool m_closeAfterRun = false;
    // The user stopped the run, which has not ended yet (the stopped unit's
    // clean-up script still runs): Stop stays off until the run state is 1.
    bool m_stopping = false;
    int m_guiState = NoProject;
    int m_runState = Idle;
    // The test mode (1 or 2) last entered in this session, 0 for none: the
    // live layout belongs to it when the window closes in state 0.
    int m_lastTestMode = NoProject;
    // A kept layout restored while the window was not yet on screen: the
    // docks' sizes were fitted into the unshown window, so it is applied
    // again once the window has its real size.
    QByteArray m_layoutToSettle;
    // The mode whose first layout was made before the window had its real
    // size, 0 for none: it is made again once the window is on screen.
    int m_defaultLayoutToSettle = NoProject;
    QString startupProjectPath;
    KxServer* kxServer = nullptr;
    QList<QAction*> recentProjectActions;
    QActionGroup* languageGroup = nullptr;
    QzibShellPrompter* m_prompter = nullptr;
    QzibShellPrompter* m_ownPrompter = nullptr;
    // Asks for the pass phrases of encrypted keys that scripts load.
    KxWindowPassPhraseSource* m_passPhrases = nullptr;
    // addLog runs on any thread: it reads logModel under this lock, and the
    // teardown takes the model away under it before deleting it.
    QReadWriteLock m_logLock;
};

// The committed value of the open project's setting at `key`; an invalid
// QVariant without an open project or settings.
QVariant readProjectSetting(const QString& key);
