#include "qzibmainwindow.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QPluginLoader>
#include <QtCore/QSettings>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QTranslator>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtScript/QScriptEngine>
#include <QtWidgets/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

#include <optional>

#include "filterdialog.h"
#include "kxpassphrasesource.h"
#include "kxwindowpassphrasesource.h"
#include "kxserver.h"
#include "kxstacktrace.h"
#include "kxstatuscodenames.h"
#include "qzibclienttracemodel.h"
#include "qzibconformancemodel.h"
#include "qzibdetailsbuilders.h"
#include "qzibdetailsmodel.h"
#include "qzibdetailsnode.h"
#include "qziblogmodel.h"
#include "qzibobjectsmodel.h"
#include "qziboutputwidget.h"
#include "qzibplproject.h"
#include "qzibprofilemodel.h"
#include "qzibprojectinterface.h"
#include "qzibresultmodel.h"
#include "qzibresultview.h"
#include "qzibscripthost.h"
#include "kxservicesupport.h"
#include "qzibstorageengineinterface.h"
#include "qzibtabwidget.h"
#include "qzibtracesettingsdialog.h"
#include "qzibmainwindowprompter.h"
#include "scriptedit.h"

extern "C" {
#include "zibkx_proxystub.h"
}

extern QTranslator g_applicationTranslator;

QzibMainWindow::QzibMainWindow(QWidget* parent) : QMainWindow(parent, Qt::WindowFlags())
{
    QCoreApplication::setApplicationName(QStringLiteral("Zib Kestrix Probolex"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kestrix.org"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillane"));

    initMembers();
    readCommandLine();
    readSettings();
    m_pActLangEnglish->setChecked(true);
    createStatusBar();
    createDocks();
    // The Objects view's copy of a fresh engine's global object is made
    // after the window's first paint, once the dock is seen: building the
    // engine costs more than the whole window, and the window is usable
    // without it.
    createObjectsViews();
    setWindowTitle(QStringLiteral("Zib Kestrix Probolex"));
    m_formatter.setNameSource(&statusCodeNameTable);
    g_pStatusCodeFormatter = &m_formatter;
    connectActions();
    m_pActSave->setEnabled(false);
    m_pActSaveAll->setEnabled(false);

    if (firstStart) {
        // The normal size is most of the screen too: without a window
        // manager that maximises, or once un-maximised, the window stays
        // usable instead of falling back to the form's small size.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            resize(screen->availableGeometry().size() * 9 / 10);
        setWindowState(Qt::WindowMaximized | Qt::WindowActive);
        QTimer::singleShot(500, this, &QzibMainWindow::sltLaunchStartupWizard);
    } else if (!startupProjectPath.isEmpty()) {
        const QDir dir(startupProjectPath);
        QzibProjectDescriptor descriptor;
        descriptor.name = dir.dirName();
        descriptor.path = dir.absolutePath();
        loadProject(descriptor);
    } else if (showStartupDialog) {
        QTimer::singleShot(500, this, &QzibMainWindow::sltLaunchStartupWizard);
    }
}

QzibMainWindow::~QzibMainWindow()
{
    writeSettings();
    releaseResources();
    // The details model has no parent; it goes with the window.
    delete detailsModel;
    detailsModel = nullptr;
    if (g_pStatusCodeFormatter == &m_formatter)
        g_pStatusCodeFormatter = nullptr;
    delete m_passPhrases;
    m_passPhrases = nullptr;
    delete m_ownPrompter;
}

void QzibMainWindow::initMembers()
{
    g_pMainWindow = this;
    // The channel's location settings resolve against the open project's folder.
    KxService_setProjectDirectoryFunction([](QzibPLProject* project) { return project->projectDir().absolutePath(); });
    setupUi(this);
    // "About Qt" shows Qt's own logo, the one of Qt's about box; the bundled
    // picture stays for a Qt that does not carry it.
    const QString qtLogo = QStringLiteral(":/qt-project.org/qmessagebox/images/qtlogo-64.png");
    if (QFile::exists(qtLogo))
        m_pActHelpAboutQt->setIcon(QIcon(qtLogo));
    m_ownPrompter = new QzibMainWindowPrompter(this);
    m_prompter = m_ownPrompter;
    // The phrase is asked through whichever prompter is set when the
    // question comes; without a source an encrypted key does not load.
    m_passPhrases =
        new KxWindowPassPhraseSource([this](const QString& keyFile) { return m_prompter->passPhrase(this, keyFile); });
    KxPassPhrase_setSource(m_passPhrases);
    m_guiState = NoProject;
    m_runState = Idle;
}

void QzibMainWindow::readCommandLine()
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        startupProjectPath = arguments.at(1);
}

void QzibMainWindow::setPrompter(QzibShellPrompter* prompter)
{
    m_prompter = prompter ? prompter : m_ownPrompter;
}

// ---------------------------------------------------------------------------
// Per-user settings

void QzibMainWindow::readSettings()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName(), this);
    settings.beginGroup(QStringLiteral("MainWindow"));
    firstStart = settings.value(QStringLiteral("FirstStart"), true).toBool();
    showStartupDialog = settings.value(QStringLiteral("ShowStartupDialog"), true).toBool();
    serverTestGuiHasBeenStarted = settings.value(QStringLiteral("ServerTestGuiHasBeenStarted"), false).toBool();
    clientTestGuiHasBeenStarted = settings.value(QStringLiteral("ClientTestGuiHasBeenStarted"), false).toBool();
    if (settings.contains(QStringLiteral("windowStateServerTest")))
        windowStateServerTest = settings.value(QStringLiteral("windowStateServerTest")).toByteArray();
    if (settings.contains(QStringLiteral("windowStateClientTest")))
        windowStateClientTest = settings.value(QStringLiteral("windowStateClientTest")).toByteArray();
    if (settings.contains(QStringLiteral("windowGeometry")))
        restoreGeometry(settings.value(QStringLiteral("windowGeometry")).toByteArray());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("RecentProjects"));
    const int size = settings.beginReadArray(QStringLiteral("ProjectList"));
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        QzibProjectDescriptor descriptor;
        descriptor.name = settings.value(QStringLiteral("ProjectName")).toString();
        descriptor.path = settings.value(QStringLiteral("ProjectPath")).toString();
        recentProjects.append(descriptor);
    }
    settings.endArray();
    settings.endGroup();
}

void QzibMainWindow::writeSettings()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName(), this);
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("FirstStart"), false);
    settings.setValue(QStringLiteral("ShowStartupDialog"), showStartupDialog);
    settings.setValue(QStringLiteral("ServerTestGuiHasBeenStarted"), serverTestGuiHasBeenStarted);
    settings.setValue(QStringLiteral("ClientTestGuiHasBeenStarted"), clientTestGuiHasBeenStarted);
    // The live layout belongs to the mode on screen; in state 0 to the test
    // mode last left in this session, and with none both kept layouts go
    // back as they were read.
    const int liveMode = m_guiState != NoProject ? m_guiState : m_lastTestMode;
    const QByteArray live = saveState(0);
    settings.setValue(QStringLiteral("windowStateServerTest"), liveMode == ServerTest ? live : windowStateServerTest);
    settings.setValue(QStringLiteral("windowStateClientTest"), liveMode == ClientTest ? live : windowStateClientTest);
    settings.setValue(QStringLiteral("windowGeometry"), saveGeometry());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("RecentProjects"));
    settings.beginWriteArray(QStringLiteral("ProjectList"));
    for (int i = 0; i < recentProjects.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("ProjectName"), recentProjects.at(i).name);
        settings.setValue(QStringLiteral("ProjectPath"), recentProjects.at(i).path);
    }
    settings.endArray();
    settings.endGroup();
}

// ---------------------------------------------------------------------------
// Storage plug-ins

void QzibMainWindow::loadPlugins()
{
    if (m_pluginsLoaded.loadAcquire())
        return;
    // A project's storage asks from whichever thread uses it.
    QMutexLocker lock(&m_pluginsMutex);
    if (m_pluginsLoaded.loadAcquire())
        return;
    pluginManager.loadPlugins();
    pluginDirPath = pluginManager.pluginDirPath();
    pluginFileNames = pluginManager.fileNames();
    storagePlugins = pluginManager.storagePluginsByName();
    m_pluginsLoaded.storeRelease(1);
}

// ---------------------------------------------------------------------------
// Status bar, docks and views

void QzibMainWindow::createStatusBar()
{
    progressBar = new QProgressBar;
    progressBar->setMaximumWidth(250);
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    // Idle, the bar is empty rather than claiming "0%".
    progressBar->setTextVisible(false);
    statusBar()->addPermanentWidget(progressBar, 0);
    statusBar()->showMessage(tr("Ready"));
}

namespace {
QWidget* paneWithToolBar(QToolBar* toolBar, QWidget* view)
{
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(view);
    return pane;
}
} // namespace

void QzibMainWindow::createDocks()
{
    const struct {
        QDockWidget** dock;
        const char* title;
        const char* objectName;
    } docks[] = {
        {&conformanceDock, QT_TR_NOOP("Conformance Units"), "Conformance Units Dock Widget"},
        {&profilesDock, QT_TR_NOOP("Profiles"), "Profiles Dock Widget"},
        {&libraryDock, QT_TR_NOOP("Library"), "Library Dock Widget"},
        {&resultsDock, QT_TR_NOOP("Results"), "Results Dock Widget"},
        {&clientTraceDock, QT_TR_NOOP("Client Trace"), "Client Trace Dock Widget"},
        {&traceDock, QT_TR_NOOP("Trace"), "Trace Dock Widget"},
        {&scriptOutputDock, QT_TR_NOOP("Script Output"), "Debug Output Dock Widget"},
        {&objectsDock, QT_TR_NOOP("Objects"), "Object Dock Widget"},
        {&objectPropertiesDock, QT_TR_NOOP("Objects Properties"), "Object Properties Dock Widget"},
    };
    for (const auto& d : docks) {
        *d.dock = new QDockWidget(tr(d.title), this, Qt::WindowFlags());
        (*d.dock)->setObjectName(QLatin1String(d.objectName));
        m_pMenuView->addAction((*d.dock)->toggleViewAction());
    }

    tabWidget = new QzibTabWidget;
    tabWidget->setObjectName(QStringLiteral("Central Widget"));
    tabWidget->setMovable(true);
    tabWidget->setTabsClosable(true);
    setCentralWidget(tabWidget);

    libraryView = new QTreeView;
    traceView = new QTreeView;
    libraryView->setContextMenuPolicy(Qt::CustomContextMenu);
    traceView->setAllColumnsShowFocus(true);

    libraryDock->setWidget(libraryView);

    auto* traceBar = new QToolBar;
    traceBar->addAction(m_pActTraceClear);
    traceBar->addAction(m_pActTraceSaveAs);
    traceBar->addAction(m_pActTraceSettings);
    traceDock->setWidget(paneWithToolBar(traceBar, traceView));

    addDockWidget(Qt::LeftDockWidgetArea, profilesDock);
    tabifyDockWidget(profilesDock, conformanceDock);
    tabifyDockWidget(conformanceDock, libraryDock);
    addDockWidget(Qt::BottomDockWidgetArea, resultsDock);
    tabifyDockWidget(resultsDock, scriptOutputDock);
    tabifyDockWidget(scriptOutputDock, clientTraceDock);
    tabifyDockWidget(clientTraceDock, traceDock);
    addDockWidget(Qt::RightDockWidgetArea, objectsDock);
    addDockWidget(Qt::RightDockWidgetArea, objectPropertiesDock);

    libraryView->setRootIsDecorated(true);
    libraryView->setHeaderHidden(true);
    // Names are never cut: the name column follows its contents as entries
    // are added, renamed or shown, and the description takes the rest.
    libraryView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    {
        auto* log = new QzibLogModel(100000, 30);
        QWriteLocker locker(&m_logLock);
        logModel = log;
    }
    traceView->setModel(logModel);
    // The log model's columns are time stamp, level and message: each width
    // goes to the column it was meant for, and the time stamp follows its
    // contents as entries arrive.
    traceView->setColumnWidth(QzibLogModel::MessageColumn, 140);
    traceView->setColumnWidth(QzibLogModel::LevelColumn, 60);
    traceView->header()->setSectionResizeMode(QzibLogModel::TimeStampColumn, QHeaderView::ResizeToContents);
    traceView->setAlternatingRowColors(true);
    traceView->setRootIsDecorated(false);
    // One line per entry: with rows of one height the view follows a full
    // log (100,000 entries) without laying out the text of every row on each
    // batch of new lines.
    traceView->setUniformRowHeights(true);

    connect(logModel, &QAbstractItemModel::rowsInserted, traceView, &QTreeView::scrollToBottom);
    connect(libraryView, &QWidget::customContextMenuRequested, this, &QzibMainWindow::sltLibContextMenuRequested);
    connect(libraryView, &QTreeView::expanded, this, &QzibMainWindow::sltLibViewExpanded);
    connect(libraryView, &QAbstractItemView::activated, this,
            qOverload<const QModelIndex&>(&QzibMainWindow::sltLibScriptActivated));
    connect(tabWidget, &QTabWidget::tabCloseRequested, this, &QzibMainWindow::sltTabCloseRequest);
    connect(tabWidget, &QTabWidget::currentChanged, this, &QzibMainWindow::sltCurrentTabChanged);
    connect(m_pActClientTraceSetFilter, &QAction::triggered, this, &QzibMainWindow::sltClientTraceShowFilterDialog);
    connect(m_pActClientDetailsTraceCollapseAll, &QAction::triggered, this,
            &QzibMainWindow::sltClientDetailsTraceCollapseAll);
    connect(m_pActClientDetailsTraceExpandAll, &QAction::triggered, this,
            &QzibMainWindow::sltClientDetailsTraceExpandAll);
    // The panes of client-test mode are built when it is first entered, or
    // when their dock is first seen.
    m_pActClientTraceRecord->setChecked(true);
    m_pActClientTraceAutoScroll->setChecked(true);
    connect(clientTraceDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            ensureClientTestPanes();
    });
    // The Profiles and Conformance Units trees lie under the Library tab at
    // start: they are built when their dock is first seen, or when a command
    // needs them.
    for (QDockWidget* dock : {profilesDock, conformanceDock}) {
        connect(dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
            if (visible)
                ensureProjectTrees();
        });
    }
    // The Results and Script Output panes lie under the Trace tab at start:
    // they are built when their dock is first seen, or when a project or a
    // run needs them.
    connect(resultsDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            ensureResultsPane();
    });
    connect(scriptOutputDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            ensureOutputPane();
    });
}

void QzibMainWindow::ensureProjectTrees()
{
    if (profileView)
        return;
    profileView = new QTreeView;
    conformanceView = new QTreeView;
    conformanceView->setContextMenuPolicy(Qt::CustomContextMenu);
    profileView->setRootIsDecorated(false);
    conformanceView->setRootIsDecorated(true);
    profileView->setHeaderHidden(true);
    conformanceView->setHeaderHidden(true);
    // Names are never cut: the name column follows its contents whenever the
    // shown rows change (a project loaded or imported, a node expanded, a
    // test case added), and a name wider than the dock scrolls sideways.
    conformanceView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    profilesDock->setWidget(profileView);
    conformanceDock->setWidget(conformanceView);
    connect(conformanceView, &QWidget::customContextMenuRequested, this,
            &QzibMainWindow::sltConformanceContextMenuRequested);
    connect(conformanceView, &QTreeView::expanded, this, &QzibMainWindow::sltConformanceViewExpanded);
    connect(conformanceView, &QAbstractItemView::activated, this,
            qOverload<const QModelIndex&>(&QzibMainWindow::sltScriptTestActivated));
    if (currentProject) {
        profileView->setModel(currentProject->profileModel());
        profileView->expandToDepth(0);
        conformanceView->setModel(currentProject->conformanceModel());
    }
    conformanceView->resizeColumnToContents(0);
}

QTreeView* QzibMainWindow::conformanceTreeView()
{
    ensureProjectTrees();
    return conformanceView;
}

void QzibMainWindow::ensureResultsPane()
{
    if (resultView)
        return;
    resultView = new QzibResultView;
    resultView->setAllColumnsShowFocus(true);
    if (currentProject)
        resultView->setModel(currentProject->resultModel());
    auto* resultsBar = new QToolBar;
    resultsBar->addAction(m_pActResultsClear);
    resultsDock->setWidget(paneWithToolBar(resultsBar, resultView));
}

void QzibMainWindow::ensureOutputPane()
{
    if (outputPane)
        return;
    outputPane = new QzibOutputWidget(10000, this);
    scriptOutputDock->setWidget(outputPane);
}

QzibOutputWidget* QzibMainWindow::outputWidget()
{
    if (!outputPane && QThread::currentThread() == thread())
        ensureOutputPane();
    return outputPane;
}

void QzibMainWindow::ensureClientTestPanes()
{
    if (clientTraceView)
        return;
    // The details tree's builders (a meta-type lookup for each of the
    // protocol's types) are wanted only by the details pane made here.
    registerDetailsBuilders();
    auto* clientTraceBar = new QToolBar;
    clientTraceBar->addAction(m_pActClientTraceClear);
    clientTraceBar->addAction(m_pActClientTraceSaveAs);
    clientTraceBar->addAction(m_pActClientTraceAutoScroll);
    clientTraceBar->addAction(m_pActClientTraceRecord);
    clientTraceBar->addAction(m_pActClientTracePause);
    clientTraceBar->addSeparator();
    clientTraceBar->addAction(m_pActClientTraceSetFilter);

    filterDialog = new FilterDialog(this);
    clientTraceView = new QTreeView;
    clientTraceView->setRootIsDecorated(false);
    clientTraceView->setHeaderHidden(true);
    clientTraceView->setAllColumnsShowFocus(true);
    // The selected rows stay highlighted while another widget has the focus.
    QPalette palette = clientTraceView->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    clientTraceView->setPalette(palette);
    QWidget* clientTracePane = paneWithToolBar(clientTraceBar, clientTraceView);

    auto* detailsBar = new QToolBar;
    detailsBar->addWidget(new QLabel(tr("Expanding depth:")));
    expandDepthSpinBox = new QSpinBox;
    expandDepthSpinBox->setRange(-1, 999);
    expandDepthSpinBox->setSpecialValueText(tr("Expand all"));
    expandDepthSpinBox->setValue(0);
    detailsBar->addWidget(expandDepthSpinBox);
    detailsBar->addSeparator();
    detailsBar->addAction(m_pActClientDetailsTraceCollapseAll);
    detailsBar->addAction(m_pActClientDetailsTraceExpandAll);
    // Where the client under test must connect. In a tool bar the text
    // neither moves the docks nor takes room from the trace.
    detailsBar->addSeparator();
    endpointLabel = new QLabel;
    endpointLabel->setObjectName(QStringLiteral("Endpoint Label"));
    endpointLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailsBar->addWidget(endpointLabel);
    showEndpointState();
    detailsModel = new QzibDetailsModel;
    detailsView = new QTreeView;
    detailsView->setModel(detailsModel);
    detailsView->setRootIsDecorated(false);
    detailsView->setHeaderHidden(true);
    QWidget* detailsPane = paneWithToolBar(detailsBar, detailsView);
    auto* splitter = new QSplitter;
    splitter->addWidget(clientTracePane);
    splitter->addWidget(detailsPane);
    clientTraceDock->setWidget(splitter);

    connect(expandDepthSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &QzibMainWindow::sltClientDetailsTraceExpandToDepth);
    connect(detailsView, &QTreeView::expanded, this, &QzibMainWindow::sltClientDetailsTraceExpanded);
    connect(detailsView, &QTreeView::collapsed, this, &QzibMainWindow::sltClientDetailsTraceExpanded);
    if (currentProject)
        connectClientTrace();
}

QTreeView* QzibMainWindow::clientTraceTreeView()
{
    ensureClientTestPanes();
    return clientTraceView;
}

QSpinBox* QzibMainWindow::detailsDepthBox()
{
    ensureClientTestPanes();
    return expandDepthSpinBox;
}

QzibDetailsModel* QzibMainWindow::clientDetailsModel()
{
    ensureClientTestPanes();
    return detailsModel;
}

QDockWidget* QzibMainWindow::dock(int number) const
{
    QDockWidget* const docks[] = {conformanceDock, profilesDock,     libraryDock, resultsDock,         clientTraceDock,
                                  traceDock,       scriptOutputDock, objectsDock, objectPropertiesDock};
    return number >= 0 && number < 9 ? docks[number] : nullptr;
}

void QzibMainWindow::initScriptEngine()
{
    if (!scriptHost)
        scriptHost = new QzibScriptHost(this, this);
    if (!scriptHost->engine())
        scriptHost->initScriptEngine();
}

void QzibMainWindow::deleteScriptEngine()
{
    if (!scriptHost)
        return;
    // During a run the teardown may wait for the run's thread: a pass-phrase
    // question of that thread is answered Bad instead of waiting for this
    // thread. Without a run no thread waits, and a posted question is
    // answered when this thread is back in its event loop.
    std::optional<KxWindowPassPhraseSource::GuiWaits> waits;
    if (m_runState != Idle)
        waits.emplace(m_passPhrases);
    scriptHost->deleteScriptEngine();
}

bool QzibMainWindow::event(QEvent* event)
{
    const bool result = QMainWindow::event(event);
    // An update request on the shown window has painted and flushed it: the
    // first frame is out, the Objects view may be filled now.
    if (event->type() == QEvent::UpdateRequest && !m_firstPaintDone && isVisible()) {
        m_firstPaintDone = true;
        QTimer::singleShot(0, this, &QzibMainWindow::fillObjectsViewWhenSeen);
    }
    return result;
}

void QzibMainWindow::fillObjectsViewWhenSeen()
{
    // A run owns the script engine, and a test case evaluates in it on a
    // thread of its own: walking its globals from here meanwhile corrupts
    // the engine. The view is filled once the run is over.
    if (m_firstPaintDone && !m_objectsFilled && m_runState == Idle && objectsDock->isVisible())
        fillObjectsView();
}

void QzibMainWindow::fillObjectsView()
{
    if (!objectsModel)
        return;
    m_objectsFilled = true;
    // The properties view may show an entry of the tree that goes now.
    if (objectPropertiesModel)
        objectPropertiesModel->setRoot(QScriptValue());
    if (scriptHost && scriptHost->engine()) {
        // An engine kept from a client-test script runs that script's hooks
        // on the forwarding server's thread: the walk waits for them, under
        // the same guard. A hook's pass-phrase question meanwhile is
        // refused, as this thread cannot answer it.
        KxWindowPassPhraseSource::GuiWaits waits(m_passPhrases);
        scriptHost->runUnderGuard([this] { objectsModel->setRoot(scriptHost->engine()->globalObject()); });
    } else {
        // A plain engine with every global and no debugger, for the list
        // only: the debugger's window costs more than the engine, and only
        // a debug run attaches it.
        if (!scriptHost)
            scriptHost = new QzibScriptHost(this, this);
        scriptHost->initScriptEngine(QzibScriptHost::WithoutDebugger);
        objectsModel->setRoot(scriptHost->engine()->globalObject());
        deleteScriptEngine();
    }
    auto* objectsView = static_cast<QTreeView*>(objectsDock->widget());
    auto* propertiesView = static_cast<QTreeView*>(objectPropertiesDock->widget());
    if (objectsView->model() != objectsModel) {
        objectsView->setModel(objectsModel);
        propertiesView->setModel(objectPropertiesModel);
        connect(objectsView->selectionModel(), &QItemSelectionModel::currentChanged, objectPropertiesModel,
                &QzibObjectsModel::sltSetRoot);
    }
}

void QzibMainWindow::createObjectsViews()
{
    QScriptEngine* engine = scriptHost ? scriptHost->engine() : nullptr;
    objectsModel = new QzibObjectsModel(engine ? engine->globalObject() : QScriptValue());
    objectPropertiesModel = new QzibObjectsModel(QScriptValue());
    // The views get their models with the snapshot: until then they are
    // empty, and the first frame does not pay for their headers.
    auto makeView = [] {
        auto* view = new QTreeView;
        view->setRootIsDecorated(false);
        view->setHeaderHidden(true);
        view->setItemsExpandable(false);
        view->setDragEnabled(true);
        return view;
    };
    objectsDock->setWidget(makeView());
    objectPropertiesDock->setWidget(makeView());
    connect(objectsDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            QTimer::singleShot(0, this, &QzibMainWindow::fillObjectsViewWhenSeen);
    });
}

// ---------------------------------------------------------------------------
// Actions

void QzibMainWindow::connectActions()
{
    languageGroup = new QActionGroup(this);
    languageGroup->setExclusive(true);
    for (QAction* a : {m_pActLangEnglish, m_pActLangGerman, m_pActLangFrench, m_pActLangJapanese})
        languageGroup->addAction(a);
    connect(languageGroup, &QActionGroup::triggered, this, &QzibMainWindow::sltSettingsChangeLanguage);

    connect(m_pActNew, &QAction::triggered, this, &QzibMainWindow::sltFileNew);
    connect(m_pActOpen, &QAction::triggered, this, &QzibMainWindow::sltFileOpen);
    connect(m_pActSave, &QAction::triggered, this, &QzibMainWindow::sltFileSave);
    connect(m_pActSaveAll, &QAction::triggered, this, &QzibMainWindow::sltFileSaveAll);
    connect(m_pActImport, &QAction::triggered, this, &QzibMainWindow::sltFileImport);
    connect(m_pActExport, &QAction::triggered, this, &QzibMainWindow::sltFileExport);
    connect(m_pActQuit, &QAction::triggered, this, &QWidget::close);
    connect(m_pActProjectProperties, &QAction::triggered, this, &QzibMainWindow::sltProjectProperties);
    m_pActStartCurrent->setEnabled(true);
    connect(m_pActStartCurrent, &QAction::triggered, this, &QzibMainWindow::sltStartCurrent);
    connect(m_pActStartCurrentDebug, &QAction::triggered, this, &QzibMainWindow::sltStartCurrentDebug);
    connect(m_pActStopRun, &QAction::triggered, this, &QzibMainWindow::sltStopRun);
    connect(m_pActStartDebugRun, &QAction::triggered, this, &QzibMainWindow::sltStartDebugRun);
    connect(m_pActRunToFirstError, &QAction::triggered, this, &QzibMainWindow::sltRunToFirstError);
    connect(m_pActTraceClear, &QAction::triggered, this, &QzibMainWindow::sltTraceClear);
    connect(m_pActTraceSaveAs, &QAction::triggered, this, &QzibMainWindow::sltTraceSaveAs);
    connect(m_pActTraceSettings, &QAction::triggered, this, &QzibMainWindow::sltTraceSettings);
    connect(m_pActClientTraceClear, &QAction::triggered, this, &QzibMainWindow::sltClientTraceClear);
    connect(m_pActClientTraceSaveAs, &QAction::triggered, this, &QzibMainWindow::sltClientTraceSaveAs);
    connect(m_pActClientTraceAutoScroll, &QAction::toggled, this, &QzibMainWindow::sltClientTraceAutoScroll);
    connect(m_pActClientTracePause, &QAction::toggled, this, &QzibMainWindow::sltClientTracePauseToggled);
    connect(m_pActClientTraceRecord, &QAction::toggled, this, &QzibMainWindow::sltClientTraceRecordToggled);
    connect(m_pActHelpContents, &QAction::triggered, this, &QzibMainWindow::sltHelpContents);
    connect(m_pActHelpPlugins, &QAction::triggered, this, &QzibMainWindow::sltHelpPlugins);
    connect(m_pActHelpAbout, &QAction::triggered, this, &QzibMainWindow::sltHelpAbout);
    connect(m_pActHelpAboutQt, &QAction::triggered, this, &QzibMainWindow::sltHelpAboutQt);
    connect(m_pActAddExistingLibScript, &QAction::triggered, this, &QzibMainWindow::sltAddExistingLibScript);
    connect(m_pActAddNewLibScript, &QAction::triggered, this, &QzibMainWindow::sltAddNewLibScript);
    connect(m_pActAddNewLibFolder, &QAction::triggered, this, &QzibMainWindow::sltAddLibFolder);
    connect(m_pActDeleteLibNode, &QAction::triggered, this, &QzibMainWindow::sltDeleteLibNode);
    connect(m_pActEditLibProperties, &QAction::triggered, this, &QzibMainWindow::sltEditLibScriptProperties);
    connect(m_pActAddConformanceScript, &QAction::triggered, this, &QzibMainWindow::sltAddConformanceScript);
    connect(m_pActImportTestScript, &QAction::triggered, this, &QzibMainWindow::sltImportTestScript);
    connect(m_pActExportTestScript, &QAction::triggered, this, &QzibMainWindow::sltExportTestScript);
    connect(m_pActDeleteConformanceNode, &QAction::triggered, this, &QzibMainWindow::sltDeleteConformanceNode);
    connect(m_pActEditTestCaseProperties, &QAction::triggered, this, &QzibMainWindow::sltEditTestCaseProperties);
    connect(m_pActMoveUpConformanceNode, &QAction::triggered, this, &QzibMainWindow::sltMoveUpConformanceNode);
    connect(m_pActMoveDownConformanceNode, &QAction::triggered, this, &QzibMainWindow::sltMoveDownConformanceNode);
    connect(m_pActSortCurrentTestCaseFolder, &QAction::triggered, this, &QzibMainWindow::sltSortCurrentTestCaseFolder);

    for (int i = 0; i < 5; ++i) {
        auto* action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &QzibMainWindow::sltOpenRecentProject);
        m_pMenuRecentProjects->addAction(action);
        if (i < recentProjects.size()) {
            action->setText(recentProjects.at(i).path);
            action->setData(QVariant(recentProjects.at(i).name));
            action->setVisible(true);
        }
        recentProjectActions.append(action);
    }
}

// ---------------------------------------------------------------------------
// Teardown and the project

void QzibMainWindow::releaseResources()
{
    g_pMainWindow = nullptr;
    // The window goes: no more pass-phrase questions, open ones end Bad.
    if (m_passPhrases) {
        m_passPhrases->cancelQuestions();
        if (KxPassPhrase_source() == m_passPhrases)
            KxPassPhrase_setSource(nullptr);
    }
    // The engines first: the current one and the last one, still being freed
    // on its own thread after its run, have objects (a channel that
    // disconnects and logs) that may reach the log, the models, the project
    // and the forwarding server, which go only once both are gone. A
    // question such an end asks meanwhile was answered Bad above.
    deleteScriptEngine();
    if (scriptHost)
        scriptHost->waitForEngineEnd();
    // A stack trace line that read the pointer before it was cleared is
    // finished before the log model goes.
    kxWaitForStackTraceLines();
    if (detailsModel)
        detailsModel->clear();
    delete objectsModel;
    objectsModel = nullptr;
    delete objectPropertiesModel;
    objectPropertiesModel = nullptr;
    if (traceView)
        traceView->setModel(nullptr);
    QzibLogModel* log = nullptr;
    {
        QWriteLocker locker(&m_logLock);
        log = logModel;
        logModel = nullptr;
    }
    delete log;
    if (currentProject) {
        closeProject();
    }
    if (outputPane)
        outputPane->clear();
    if (kxServer) {
        kxServer->shutdown();
        delete kxServer;
        kxServer = nullptr;
    }
}

void QzibMainWindow::closeProject()
{
    if (!currentProject)
        return;
    if (profileView) {
        profileView->setModel(nullptr);
        conformanceView->setModel(nullptr);
    }
    libraryView->setModel(nullptr);
    if (resultView)
        resultView->setModel(nullptr);
    currentProject->clear();
    delete currentProject;
    currentProject = nullptr;
    // Until another project is loaded (New or Open cancelled, a load that
    // failed) the window says that none is open: its title names none, and
    // the commands that act on a project are off. The GUI state stays.
    setWindowTitle(QStringLiteral("Zib Kestrix Probolex"));
    updateActions();
}

void QzibMainWindow::retranslateDockTitles()
{
    profilesDock->setWindowTitle(tr("Profiles"));
    conformanceDock->setWindowTitle(tr("Conformance Units"));
    libraryDock->setWindowTitle(tr("Library"));
    resultsDock->setWindowTitle(tr("Results"));
}

QVariant readProjectSetting(const QString& key)
{
    QzibApplicationInterface* app = g_pMainWindow;
    QzibPLProject* project = app ? app->project() : nullptr;
    if (!project || !project->settingsModel())
        return QVariant();
    auto* settings = dynamic_cast<QzibSettingsInterface*>(project->settingsModel());
    return settings ? settings->settingValue(key, false) : QVariant();
}

// ---------------------------------------------------------------------------
// Application interface and the engine's view of the window

void QzibMainWindow::addLog(int level, const QString& message, const QString& source)
{
    QReadLocker locker(&m_logLock);
    if (logModel)
        logModel->addLog(level, source + QStringLiteral(": ") + message);
}

QzibProjectInterface* QzibMainWindow::runProject()
{
    return dynamic_cast<QzibProjectInterface*>(currentProject);
}

void QzibMainWindow::setRunState(int state)
{
    // A new run may ask for pass phrases again after a stop refused them.
    if (state != Idle && m_runState == Idle && m_passPhrases)
        m_passPhrases->allowQuestions();
    m_runState = state;
    if (state == Idle)
        m_stopping = false;
    updateActions();
    if (state == Idle && m_firstPaintDone && !m_objectsFilled)
        QTimer::singleShot(0, this, &QzibMainWindow::fillObjectsViewWhenSeen);
    // A close that was answered with Ignore goes on once the run is over.
    if (state == Idle && m_closeAfterRun) {
        m_closeAfterRun = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void QzibMainWindow::showStatusMessage(const QString& text, int timeoutMs)
{
    statusBar()->showMessage(text, timeoutMs);
}

// The percentage shows only once some work is done: a bar at its minimum
// is idle or just starting.
void QzibMainWindow::setProgressRange(int minimum, int maximum)
{
    progressBar->setRange(minimum, maximum);
    progressBar->setTextVisible(progressBar->value() > minimum);
}

void QzibMainWindow::setProgressValue(int value)
{
    progressBar->setValue(value);
    progressBar->setTextVisible(progressBar->value() > progressBar->minimum());
}

QzibScriptEditorInterface* QzibMainWindow::currentEditor()
{
    return currentScriptEditor;
}

QzibHookServerInterface* QzibMainWindow::forwardingServer()
{
    return kxServer;
}

QString QzibMainWindow::endpointNote() const
{
    if (!kxServer)
        return QString();
    if (!kxServer->isRunning())
        return tr("Not listening: see the trace log");
    return tr("Listening on %1").arg(QString::fromUtf8(kxServer->endpointUrl()));
}

void QzibMainWindow::showEndpointState()
{
    if (endpointLabel)
        endpointLabel->setText(endpointNote());
}

void QzibMainWindow::noteCommittedSettings(const QStringList& keys)
{
    const QString key = QStringLiteral("/Client Test/Endpoint URL");
    if (!kxServer || !currentProject || !keys.contains(key))
        return;
    const QString url = readProjectSetting(key).toString();
    const QString listening = QString::fromUtf8(kxServer->endpointUrl());
    if (kxServer->isRunning() && url == listening)
        return;
    // The forwarding server keeps its endpoint while the project is open:
    // clients under test and the hooks of activated scripts hang on it.
    const QString now = kxServer->isRunning() ? tr("the forwarding server still listens on \"%1\"").arg(listening)
                                              : tr("the forwarding server does not listen now");
    addLog(50, tr("The endpoint URL \"%1\" takes effect when the project is opened again; %2").arg(url, now),
           QStringLiteral("QzibMainWindow::showSettingsDialog()"));
}


// ---------------------------------------------------------------------------
// GUI state, run state and layouts

void QzibMainWindow::toggleDock(QDockWidget* dock, bool shown)
{
    // Whether the dock is hidden on purpose: before the window's first show
    // no dock is visible and no show/hide action is checked, but only the
    // docks not hidden come up with the window.
    QAction* action = dock->toggleViewAction();
    if (dock->isHidden() != shown) {
        action->setChecked(shown);
        return;
    }
    // Through the dock's own show/hide action, so the View menu follows.
    action->setChecked(!shown);
    action->trigger();
}

void QzibMainWindow::restoreLayout(const QByteArray& layout)
{
    restoreState(layout, 0);
    m_layoutToSettle = layoutSettled() ? QByteArray() : layout;
    m_defaultLayoutToSettle = NoProject;
}

bool QzibMainWindow::layoutSettled() const
{
    if (!isVisible())
        return false;
    // A window to be maximised is shown at its normal size first and grows
    // when the platform has maximised it; the docks were saved for the
    // grown window. A normal size of most of the screen (as the first start
    // leaves it) passes for grown by itself: the window has grown only once
    // it has left its normal size as well.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        const QScreen* screen = windowHandle() ? windowHandle()->screen() : QGuiApplication::primaryScreen();
        const QSize available = screen ? screen->availableGeometry().size() : size();
        return size() != normalGeometry().size() && width() >= available.width() * 9 / 10 &&
               height() >= available.height() * 8 / 10;
    }
    return true;
}

void QzibMainWindow::settleLayout()
{
    if (!isVisible())
        return;
    if (m_defaultLayoutToSettle != NoProject) {
        applyDefaultLayout(m_defaultLayoutToSettle);
        return;
    }
    if (m_layoutToSettle.isEmpty())
        return;
    // Applied again at the window's real size: restoring into the unshown
    // window fitted the docks into its smaller form size.
    restoreState(m_layoutToSettle, 0);
    if (layoutSettled())
        m_layoutToSettle.clear();
}

void QzibMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_layoutToSettle.isEmpty() || m_defaultLayoutToSettle != NoProject)
        QTimer::singleShot(0, this, &QzibMainWindow::settleLayout);
}

void QzibMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    settleLayout();
}

void QzibMainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Leaving the maximised state by hand: the layout is the user's now.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) &&
        isVisible()) {
        m_layoutToSettle.clear();
        m_defaultLayoutToSettle = NoProject;
    }
}

void QzibMainWindow::sltChangeGuiState(int state)
{
    changeGuiLayout(state);
    if (kxServer) {
        kxServer->shutdown();
        delete kxServer;
        kxServer = nullptr;
    }
    if (state == ClientTest) {
        kxServer = new KxServer(this);
        kxServer->startup();
    }
    showEndpointState();
    m_guiState = state;
    if (state != NoProject)
        m_lastTestMode = state;
    updateActions();
}

void QzibMainWindow::changeGuiLayout(int state)
{
    if (m_guiState == ServerTest)
        windowStateServerTest = saveState(0);
    else if (m_guiState == ClientTest)
        windowStateClientTest = saveState(0);

    if (state == ServerTest) {
        if (serverTestGuiHasBeenStarted) {
            restoreLayout(windowStateServerTest);
        } else {
            // Back in its tab below, where it stands at start: the client
            // mode moves it to the top.
            if (dockWidgetArea(clientTraceDock) != Qt::BottomDockWidgetArea)
                tabifyDockWidget(scriptOutputDock, clientTraceDock);
            toggleDock(clientTraceDock, false);
            toggleDock(objectsDock, true);
            toggleDock(objectPropertiesDock, true);
            applyDefaultLayout(state);
        }
        serverTestGuiHasBeenStarted = true;
    } else if (state == ClientTest) {
        ensureClientTestPanes();
        if (clientTestGuiHasBeenStarted) {
            restoreLayout(windowStateClientTest);
        } else {
            toggleDock(objectsDock, false);
            toggleDock(objectPropertiesDock, false);
            removeDockWidget(clientTraceDock);
            addDockWidget(Qt::TopDockWidgetArea, clientTraceDock);
            toggleDock(clientTraceDock, true);
            applyDefaultLayout(state);
        }
        clientTestGuiHasBeenStarted = true;
    }
}

void QzibMainWindow::applyDefaultLayout(int state)
{
    // A mode's first layout is made from the window's size alone: every
    // area it shows is sized here and the same tabs are brought to the
    // front, so the layout is the same whichever mode was on screen before
    // (the client mode leaves the docks below at their least height).
    libraryDock->raise();
    traceDock->raise();
    resizeDocks({libraryDock}, {width() * 9 / 32}, Qt::Horizontal);
    if (state == ServerTest) {
        // The results below take three eighths of the height: at 1280x720
        // about nine rows, and the editor keeps half of the window.
        resizeDocks({objectsDock}, {width() / 5}, Qt::Horizontal);
        resizeDocks({traceDock}, {height() * 3 / 8}, Qt::Vertical);
        layout()->activate();
        const int right = objectsDock->height() + objectPropertiesDock->height();
        resizeDocks({objectsDock, objectPropertiesDock}, {right / 2, right - right / 2}, Qt::Vertical);
    } else {
        // The trace above and the tabbed docks below the editor would
        // take their preferred heights and leave the editor a strip on
        // a small screen. The client trace and its details are what this
        // mode is watched through, and the editor here holds short hook
        // scripts: the tabbed docks below drop to their least height and
        // the client trace takes all the editor has above a quarter of
        // the window (at 1280x720 about 200 pixels, nine rows and more,
        // of details beside as many of the trace).
        resizeDocks({clientTraceDock, traceDock}, {height() / 4, 1}, Qt::Vertical);
        // Laid out at once, so the editor's height is that of the new
        // layout.
        layout()->activate();
        const int spare = centralWidget()->height() - height() / 4;
        if (spare > 0)
            resizeDocks({clientTraceDock}, {clientTraceDock->height() + spare}, Qt::Vertical);
    }
    // Made again at the window's real size once it is on screen.
    m_defaultLayoutToSettle = layoutSettled() ? NoProject : state;
}

void QzibMainWindow::updateActions()
{
    QAction* const runActions[] = {m_pActRunToFirstError,   m_pActStartDebugRun, m_pActStartCurrent,
                                   m_pActStartCurrentDebug, m_pActResultsClear,  m_pActProjectProperties};
    QAction* const fileActions[] = {m_pActNew, m_pActOpen, m_pActSave, m_pActSaveAll, m_pActImport, m_pActExport};
    // Reopening a project would close the one a run uses.
    for (QAction* a : recentProjectActions)
        a->setEnabled(m_runState == Idle);
    if (m_guiState == NoProject || !currentProject) {
        for (QAction* a : runActions)
            a->setEnabled(false);
        m_pActStopRun->setEnabled(false);
        return;
    }
    if (m_guiState == ServerTest) {
        if (m_runState == CurrentScriptDebug)
            return;
        const bool idle = m_runState == Idle;
        for (QAction* a : runActions)
            a->setEnabled(idle);
        m_pActStopRun->setEnabled(!idle && !m_stopping);
        for (QAction* a : fileActions)
            a->setEnabled(idle);
        return;
    }
    if (m_guiState == ClientTest && m_runState == Idle) {
        m_pActRunToFirstError->setEnabled(false);
        m_pActStartDebugRun->setEnabled(false);
        m_pActStartCurrent->setEnabled(true);
        m_pActStartCurrentDebug->setEnabled(false);
        m_pActResultsClear->setEnabled(true);
        m_pActProjectProperties->setEnabled(true);
        m_pActStopRun->setEnabled(false);
        for (QAction* a : fileActions)
            a->setEnabled(true);
    }
}

// ---------------------------------------------------------------------------
// Help, language and trace log

QString QzibMainWindow::aboutText(const QString& pluginDir, const QStringList& pluginFiles,
                                  const QString& stackBuildInformation)
{
    QString text = tr("<p><b>Zib Kestrix Probolex</b></p><p>Version %1</p><p>Test Tool for Zib Kestrix<br>"
                      "Copyright (C) the Kestrix Probolex developers. All rights reserved.</p><p><b>Plugins:</b>")
                       .arg(programVersion());
    const QDir dir(pluginDir);
    for (const QString& fileName : pluginFiles) {
        // The manager's loader holds the library; this one shares it and is
        // discarded without unloading.
        QPluginLoader loader(dir.absoluteFilePath(fileName));
        QObject* instance = loader.instance();
        auto* storage = qobject_cast<QzibStorageEngineInterface*>(instance);
        if (storage)
            text +=
                tr("<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%1: %2 - V%3").arg(fileName, storage->name(), storage->version());
    }
    text += QStringLiteral("</p>");
    text += QStringLiteral("<p><b>Kx Stack:</b><br>");
    const QStringList parts = stackBuildInformation.split(QLatin1Char('\\'));
    if (parts.size() == 6) {
        text += QStringLiteral("Version:%1<br/>").arg(parts.first());
    } else {
        text += tr("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Version:<br/>");
        text += QString(stackBuildInformation).replace(QLatin1Char('\\'), QStringLiteral("<br/>"));
        text += QStringLiteral("<br/>");
    }
    text += QStringLiteral("</p>");
    return text;
}

void QzibMainWindow::sltHelpAbout()
{
    loadPlugins();
    m_prompter->about(this, tr("Zib Kestrix Probolex"),
                      aboutText(pluginDirPath, pluginFileNames, QString::fromUtf8(ZibKx_ProxyStub_GetVersion())));
}

void QzibMainWindow::sltSettingsChangeLanguage(QAction* action)
{
    QString file;
    if (action == m_pActLangEnglish)
        file = QStringLiteral("kxprobolex_en");
    else if (action == m_pActLangGerman)
        file = QStringLiteral("kxprobolex_de");
    else if (action == m_pActLangFrench)
        file = QStringLiteral("kxprobolex_fr");
    else if (action == m_pActLangJapanese)
        file = QStringLiteral("kxprobolex_jp");
    if (!file.isEmpty()) {
        // A load empties the translator first, so a missing file leaves
        // the English source texts.
        g_applicationTranslator.load(file);
    }
    retranslateUi(this);
    retranslateDockTitles();
}


void QzibMainWindow::sltTraceSaveAs()
{
    const QString fileName =
        m_prompter->saveFileNameIn(this, tr("Save trace as..."),
                                   QCoreApplication::applicationDirPath() + QStringLiteral("/KxPlxTrace.log"),
                                   tr("Log files (*.log)"));
    if (!fileName.isEmpty() && logModel)
        logModel->save(fileName);
}

void QzibMainWindow::sltTraceSettings()
{
    if (!logModel)
        return;
    QzibTraceSettingsDialog* dialog = new QzibTraceSettingsDialog;
    dialog->setLevel(logModel->traceLevel.loadAcquire());
    dialog->setMaxEntries(logModel->maxTraceEntries.loadAcquire());
    if (m_prompter->execDialog(dialog) == QDialog::Accepted) {
        logModel->traceLevel.storeRelease(dialog->level());
        logModel->maxTraceEntries.storeRelease(dialog->maxEntries());
    }
    delete dialog;
}

void QzibMainWindow::sltProjectProperties()
{
    if (currentProject)
        currentProject->showSettingsDialog();
}

void QzibMainWindow::sltHelpContents() {}

void QzibMainWindow::sltHelpAboutQt()
{
    m_prompter->aboutQt(this);
}

void QzibMainWindow::sltTraceClear()
{
    if (logModel)
        logModel->clear();
}


// ---------------------------------------------------------------------------
// Runs: the script host does the work.

QzibScriptHost* QzibMainWindow::runHost()
{
    // The host is otherwise made with the Objects snapshot after the first
    // paint, and only while the Objects dock is shown: a run asked for
    // before that (or in client-test mode, where the dock is hidden) needs
    // it now. The host builds its engine itself.
    if (!scriptHost)
        scriptHost = new QzibScriptHost(this, this);
    return scriptHost;
}

void QzibMainWindow::sltStartCurrent()
{
    runHost()->sltStartCurrent();
}

void QzibMainWindow::sltStartCurrentDebug()
{
    runHost()->sltStartCurrentDebug();
}

void QzibMainWindow::sltStartDebugRun()
{
    runHost()->sltStartDebugRun();
}

void QzibMainWindow::sltRunToFirstError()
{
    runHost()->sltRunToFirstError();
}

void QzibMainWindow::sltStopRun()
{
    stopRequested = true;
    // A run waiting for a pass phrase ends now, with no phrase.
    if (m_passPhrases)
        m_passPhrases->cancelQuestions();
    // Until the run has ended the window says that it stops, not what it
    // evaluated last, and offers no second stop.
    if (m_runState != Idle && m_pActStopRun->isEnabled()) {
        m_stopping = true;
        m_pActStopRun->setEnabled(false);
        statusBar()->showMessage(tr("Stopping the run..."));
    }
    if (scriptHost)
        scriptHost->sltStopRun();
}

void QzibMainWindow::sltStopCurrentUnit()
{
    stopRequested = true;
    if (scriptHost)
        scriptHost->sltStopCurrentUnit();
}

void QzibMainWindow::sltActivateCurrent()
{
    if (scriptHost)
        scriptHost->sltActivateCurrent();
}

// ---------------------------------------------------------------------------
// Client trace and details

void QzibMainWindow::sltClientTraceClear()
{
    if (detailsModel)
        detailsModel->clear();
    if (currentProject && currentProject->clientTraceModel())
        currentProject->clientTraceModel()->clear();
}

void QzibMainWindow::sltClientTraceSaveAs() {}

void QzibMainWindow::sltClientTraceAutoScroll(bool on)
{
    QAbstractItemModel* model = clientTraceView ? clientTraceView->model() : nullptr;
    if (!model)
        return;
    disconnect(model, &QAbstractItemModel::rowsInserted, clientTraceView, &QTreeView::scrollToBottom);
    if (on && currentProject && currentProject->clientTraceModel() &&
        currentProject->clientTraceModel()->itemModel() == model)
        connect(model, &QAbstractItemModel::rowsInserted, clientTraceView, &QTreeView::scrollToBottom);
}

void QzibMainWindow::sltClientTracePauseToggled(bool on)
{
    if (on && m_pActClientTraceRecord->isChecked())
        m_pActClientTraceRecord->trigger();
}

void QzibMainWindow::sltClientTraceRecordToggled(bool on)
{
    if (kxServer)
        kxServer->setTraceEnabled(on);
    if (on && m_pActClientTracePause->isChecked())
        m_pActClientTracePause->trigger();
}

void QzibMainWindow::sltClientTraceShowFilterDialog()
{
    ensureClientTestPanes();
    filterDialog->show();
    filterDialog->activateWindow();
    filterDialog->raise();
}

void QzibMainWindow::sltClientDetailsTraceExpandToDepth(int depth)
{
    if (depth < 0)
        detailsView->expandAll();
    else
        detailsView->expandToDepth(depth);
    detailsView->resizeColumnToContents(0);
    detailsView->resizeColumnToContents(1);
}

void QzibMainWindow::sltClientDetailsTraceCollapseAll()
{
    ensureClientTestPanes();
    expandDepthSpinBox->setValue(0);
}

void QzibMainWindow::sltClientDetailsTraceExpandAll()
{
    ensureClientTestPanes();
    expandDepthSpinBox->setValue(-1);
}

void QzibMainWindow::sltClientDetailsTraceExpanded(const QModelIndex&)
{
    // Expanding everything announces each row while the view is still
    // laying the rows out; measuring the columns then lays rows out again
    // under it, and rows it had opened stayed closed for the view (closed
    // arrows, and Left did not close them). The columns are measured once
    // the view is done.
    if (m_detailsFitPending)
        return;
    m_detailsFitPending = true;
    QTimer::singleShot(0, this, [this] {
        m_detailsFitPending = false;
        if (detailsView) {
            detailsView->resizeColumnToContents(0);
            detailsView->resizeColumnToContents(1);
        }
    });
}

void QzibMainWindow::clearDetailsWithoutCurrentRow()
{
    if (detailsModel && clientTraceView && !clientTraceView->currentIndex().isValid())
        detailsModel->clear();
}

// The current trace row's record as a tree: its request and, once its
// response row was transferred, its response.
void QzibMainWindow::sltCurrentChangedClientView(const QModelIndex& current, const QModelIndex&)
{
    QzibClientTraceModel* trace = nullptr;
    if (currentProject && currentProject->clientTraceModel())
        trace = qobject_cast<QzibClientTraceModel*>(currentProject->clientTraceModel()->itemModel());
    const QzibClientTraceRow* row =
        trace && current.isValid() && current.model() == trace ? trace->shownRow(current.row()) : nullptr;
    if (!row || !row->record) {
        detailsModel->clear();
        return;
    }
    const QzibClientTraceRecord* record = row->record;
    auto* root = new QzibDetailsNode;
    auto add = [root](QObject* object, const QString& name) {
        if (!object)
            return;
        auto* node = new QzibDetailsNode(object);
        node->setName(name);
        root->appendChild(node);
    };
    add(record->request.object, QStringLiteral("Request"));
    if (record->responseTransferred)
        add(record->response.object, QStringLiteral("Response"));
    detailsModel->setRootNode(root);
    sltClientDetailsTraceExpandToDepth(expandDepthSpinBox->value());
}
