// The main window's project commands: new, open, reopen, load, save, import,
// export and close, the recent-project list, and what the project needs of
// the window (storage plug-ins, prompter, the models it does not own).
#include "qzibmainwindow.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QSaveFile>
#include <QtCore/QTextStream>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QProgressDialog>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeView>

#include "copydirectory.h"
#include "kxchannel.h"
#include "kxservicesupport.h"
#include "filterdialog.h"
#include "qziblibmodel.h"
#include "qzibconformancemodel.h"
#include "qzibdetailsmodel.h"
#include "qzibexportwizard.h"
#include "qzibimportwizard.h"
#include "qzibnewprojectdialog.h"
#include "qzibplproject.h"
#include "qzibplugindialog.h"
#include "qzibprofilemodel.h"
#include "qzibresultmodel.h"
#include "qzibresultview.h"
#include "qzibsettingsdialog.h"
#include "qzibsettingsmodel.h"
#include "qzibshellprompter.h"
#include "qzibclienttracemodel.h"
#include "qzibstoredresultmodel.h"
#include "qzibstartupwizard.h"
#include "qzibtabwidget.h"
#include "scriptedit.h"

namespace {
// The wait cursor for the life of the object.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

QzibProjectDescriptor descriptorOf(const QString& directory)
{
    const QDir dir(directory);
    QzibProjectDescriptor descriptor;
    descriptor.name = dir.dirName();
    descriptor.path = dir.absolutePath();
    return descriptor;
}
} // namespace

// ---------------------------------------------------------------------------
// What the project needs of the window

QzibSettingsModelInterface* QzibMainWindow::createSettingsModel(QObject* parent)
{
    return new QzibSettingsModel(parent);
}

QzibLibModelInterface* QzibMainWindow::createLibModel(QObject* parent)
{
    return new QzibLibModel(parent);
}

namespace {

// A filter pass over a long trace: the wait cursor and, when the pass lasts
// longer than a second, a progress dialog without a cancel button.
class FilterProgressDialog : public QzibClientTraceProgress {
public:
    void begin() override
    {
        m_dialog = std::make_unique<QProgressDialog>();
        m_dialog->setRange(0, 100);
        m_dialog->setMinimumDuration(1000);
        m_dialog->setCancelButton(nullptr);
        m_dialog->setWindowTitle(QCoreApplication::translate("QzibClientTraceModel", "Applying Filter..."));
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    void setValue(int percent) override
    {
        if (m_dialog)
            m_dialog->setValue(percent);
    }
    void end() override
    {
        if (!m_dialog)
            return;
        QApplication::restoreOverrideCursor();
        m_dialog.reset();
    }

private:
    std::unique_ptr<QProgressDialog> m_dialog;
};

} // namespace

QzibClientTraceModelInterface* QzibMainWindow::createClientTraceModel(int capacity, QObject* parent)
{
    auto* model = new QzibClientTraceModel(capacity, parent);
    model->setFilterProgress(std::make_shared<FilterProgressDialog>());
    return model;
}

QzibResultModel* QzibMainWindow::createResultModel(QObject* parent)
{
    return new QzibStoredResultModel(parent);
}

// Modal over no parent; the dialog applies or discards the edits itself.
void QzibMainWindow::showSettingsDialog(QzibPLProject* project)
{
    if (!project)
        return;
    auto* settings = dynamic_cast<QzibSettingsModel*>(project->settingsModel());
    QzibSettingsDialog dialog(settings, project);
    // OK and Apply commit: a change that needs the project opened again is
    // told at once.
    if (settings)
        connect(settings, &QzibSettingsModel::valuesCommitted, &dialog,
                [this](const QStringList& keys) { noteCommittedSettings(keys); });
    m_prompter->execDialog(&dialog);
}

// ---------------------------------------------------------------------------
// Default projects

QString QzibMainWindow::defaultProjectPath(bool serverTest)
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(serverTest ? QStringLiteral("ServerProject") : QStringLiteral("ClientProject"));
}

bool QzibMainWindow::isInDefaultProject(const QString& absolutePath)
{
    return absolutePath.contains(defaultProjectPath(true), Qt::CaseInsensitive) ||
           absolutePath.contains(defaultProjectPath(false), Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// New, open, reopen

void QzibMainWindow::sltFileNew()
{
    const QString source = QStringLiteral("QzibMainWindow::sltFileNew()");
    if (!askSaveProject())
        return;
    QzibProjectDescriptor descriptor;
    if (!recentProjects.isEmpty())
        descriptor.browseDir = recentProjects.first().path;
    {
        QzibNewProjectDialog dialog(&descriptor, this);
        if (m_prompter->execDialog(&dialog) != QDialog::Accepted)
            return;
    }
    const QString target = QDir(descriptor.path).absolutePath();
    if (isInDefaultProject(target)) {
        addLog(100, tr("Destination path for project is in default project path: \"%1\"").arg(target), source);
        return;
    }
    // Copying into a directory that holds entries already is asked first.
    const QDir targetDir(descriptor.path);
    if (targetDir.exists() &&
        !targetDir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QMessageBox::StandardButton answer =
            m_prompter->ask(this, QMessageBox::Question, tr("Directory not empty"),
                            tr("The directory \"%1\" already holds files.\nCopy the new project into it?").arg(target),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    if (!QDir().mkpath(descriptor.path))
        addLog(100, tr("Can't create path: \"%1\"").arg(descriptor.path), source);
    const QDir sourceDir(defaultProjectPath(descriptor.serverTest));
    if (!sourceDir.exists()) {
        addLog(100, tr("Default project not found: \"%1\"").arg(sourceDir.absolutePath()), source);
        return;
    }
    {
        WaitCursor wait;
        copyDirectory(QDir(descriptor.path), sourceDir);
    }
    loadProject(descriptor);
}

void QzibMainWindow::sltFileOpen()
{
    if (!askSaveProject())
        return;
    const QString directory = recentProjects.isEmpty()
                                  ? m_prompter->existingDirectory(this, QString(), QDir::currentPath(), false)
                                  : m_prompter->existingDirectory(this, QString(), recentProjects.first().path, true);
    if (directory.isEmpty())
        return;
    const QzibProjectDescriptor descriptor = descriptorOf(directory);
    if (isInDefaultProject(descriptor.path)) {
        m_prompter->warning(tr("Invalid Path"),
                            tr("It is not allowed to open the default project. Please select an existing project "
                               "you created before or create a new project."));
        addLog(100, tr("Attempt to open default project rejected: \"%1\"").arg(descriptor.path),
               QStringLiteral("QzibMainWindow::sltFileOpen()"));
        return;
    }
    loadProject(descriptor);
}

void QzibMainWindow::sltOpenRecentProject()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action || m_runState != Idle)
        return;
    const QString path = action->text();
    if (!askSaveProject())
        return;
    loadProject(descriptorOf(path));
}

// ---------------------------------------------------------------------------
// Loading and closing

void QzibMainWindow::disconnectProject()
{
    if (!currentProject)
        return;
    disconnectClientTrace();
    disconnect(m_pActResultsClear, &QAction::triggered, currentProject->resultModel(), &QzibResultModel::clear);
}

void QzibMainWindow::connectProject()
{
    connect(m_pActResultsClear, &QAction::triggered, currentProject->resultModel(), &QzibResultModel::clear);
    connectClientTrace();
}

void QzibMainWindow::disconnectClientTrace()
{
    // The trace leaves the window (a project closed, switched or opened
    // again): the details of its current row, whose records go with it, go
    // too, whether a row of it is current or not.
    if (detailsModel)
        detailsModel->clear();
    // The client-test panes may not be built yet.
    if (!clientTraceView)
        return;
    QAbstractItemModel* trace = currentProject->clientTraceModel()->itemModel();
    disconnect(trace, &QAbstractItemModel::rowsInserted, clientTraceView, &QTreeView::scrollToBottom);
    if (clientTraceView->selectionModel()) {
        disconnect(clientTraceView->selectionModel(), &QItemSelectionModel::currentChanged, this,
                   &QzibMainWindow::sltCurrentChangedClientView);
        disconnect(clientTraceView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   &QzibMainWindow::sltSelectionChangedClientView);
    }
    disconnect(trace, &QAbstractItemModel::modelReset, this, &QzibMainWindow::clearDetailsWithoutCurrentRow);
    if (auto* model = qobject_cast<QzibClientTraceModel*>(trace))
        disconnect(filterDialog, &FilterDialog::sigFilterChanged, model, &QzibClientTraceModel::setFilter);
}

void QzibMainWindow::connectClientTrace()
{
    if (!clientTraceView)
        return;
    QAbstractItemModel* trace = currentProject->clientTraceModel()->itemModel();
    if (clientTraceView->model() != trace) {
        clientTraceView->setModel(trace);
        // At least 140 pixels, and wide enough for a whole time stamp in
        // the view's font: a narrower column cut the time off after the date.
        const int stampWidth =
            clientTraceView->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00.000")) +
            2 * clientTraceView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, clientTraceView) + 8;
        clientTraceView->setColumnWidth(0, qMax(140, stampWidth));
        clientTraceView->resizeColumnToContents(1);
    }
    connect(clientTraceView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &QzibMainWindow::sltCurrentChangedClientView);
    connect(clientTraceView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QzibMainWindow::sltSelectionChangedClientView);
    if (m_pActClientTraceAutoScroll->isChecked())
        connect(trace, &QAbstractItemModel::rowsInserted, clientTraceView, &QTreeView::scrollToBottom);
    // A filter pass resets the trace and leaves no row current, without a
    // current-row notice: the details of the row that was current go too.
    connect(trace, &QAbstractItemModel::modelReset, this, &QzibMainWindow::clearDetailsWithoutCurrentRow);
    if (auto* model = qobject_cast<QzibClientTraceModel*>(trace))
        connect(filterDialog, &FilterDialog::sigFilterChanged, model, &QzibClientTraceModel::setFilter);
}

bool QzibMainWindow::loadProject(const QzibProjectDescriptor& descriptor)
{
    WaitCursor wait;
    if (currentProject) {
        disconnectProject();
        closeProject();
    }
    currentProject = new QzibPLProject(this, this);
    currentProject->setProjectDir(QDir(descriptor.path));
    currentProject->setName(descriptor.name);
    const bool loaded = currentProject->loadFromCurrentDir();
    if (loaded) {
        if (profileView) {
            profileView->setModel(currentProject->profileModel());
            profileView->expandToDepth(0);
            conformanceView->setModel(currentProject->conformanceModel());
        }
        libraryView->setModel(currentProject->libModel()->itemModel());
        if (resultView)
            resultView->setModel(currentProject->resultModel());
        connectProject();
        setWindowTitle(
            tr("%1 - \"%2\"").arg(QStringLiteral("Zib Kestrix Probolex"), currentProject->projectDir().absolutePath()));
        sltChangeGuiState(currentProject->projectType() == QzibPLProject::ServerProject ? ServerTest : ClientTest);
        addRecentProject(descriptor);
    } else {
        addLog(100, tr("Could not load project: \"%1\"").arg(descriptor.path), tr("QzibMainWindow::loadProject()"));
        // A half-loaded project is not kept: nothing can act on it.
        delete currentProject;
        currentProject = nullptr;
        removeRecentProject(descriptor);
        sltChangeGuiState(NoProject);
    }
    if (conformanceView)
        conformanceView->resizeColumnToContents(0);
    return loaded;
}

void QzibMainWindow::addRecentProject(const QzibProjectDescriptor& descriptor)
{
    int found = -1;
    for (int i = 0; i < recentProjects.size() && found < 0; ++i)
        if (recentProjects.at(i).path == descriptor.path)
            found = i;
    if (found >= 0)
        recentProjects.removeAt(found);
    else if (recentProjects.size() >= 5)
        recentProjects.removeLast();
    recentProjects.prepend(descriptor);
    updateRecentProjectActions();
}

void QzibMainWindow::removeRecentProject(const QzibProjectDescriptor& descriptor)
{
    for (int i = 0; i < recentProjects.size(); ++i) {
        if (recentProjects.at(i).path == descriptor.path) {
            recentProjects.removeAt(i);
            break;
        }
    }
    updateRecentProjectActions();
}

void QzibMainWindow::updateRecentProjectActions()
{
    for (int i = 0; i < recentProjectActions.size(); ++i) {
        QAction* action = recentProjectActions.at(i);
        if (i < recentProjects.size()) {
            action->setText(recentProjects.at(i).path);
            action->setData(QVariant(recentProjects.at(i).name));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

bool QzibMainWindow::askSaveModifiedProject(AfterSave after)
{
    if (!currentProject || !currentProject->isModified())
        return true;
    const QMessageBox::StandardButton answer =
        m_prompter->ask(this, QMessageBox::Question, tr("Project is modified"),
                        tr("The project has been changed.\nSave changes?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Discard)
        return true;
    if (answer != QMessageBox::Save)
        return false;
    bool saved = false;
    {
        WaitCursor wait;
        saved = currentProject->saveToCurrentDir();
    }
    if (saved)
        return true;
    const QString folder = currentProject->projectDir().absolutePath();
    if (after == CloseEvenWhenSaveFails) {
        // Asking again could only meet the same failure: the user chose to
        // quit, and the program ends.
        m_prompter->warning(tr("Error saving project."),
                            tr("The project could not be saved completely to \"%1\".\nThe program closes without "
                               "the changes that could not be saved.")
                                .arg(folder));
        return true;
    }
    m_prompter->warning(tr("Error saving project."),
                        tr("The project could not be saved completely to \"%1\".\nIt stays open.").arg(folder));
    return false;
}

bool QzibMainWindow::askSaveProject()
{
    // Tabs left open would keep pointers into the project about to go: a
    // cancelled tab question stops the command.
    if (!closeAllEditorTabs())
        return false;
    if (!askSaveModifiedProject())
        return false;
    disconnectProject();
    closeProject();
    return true;
}

void QzibMainWindow::closeEvent(QCloseEvent* event)
{
    if (!closeAllEditorTabs()) {
        event->ignore();
        return;
    }
    if ((m_pActStopRun->isEnabled() || m_stopping) && m_runState != Idle) {
        const QMessageBox::StandardButton answer = m_prompter->ask(
            this, QMessageBox::Warning, tr("Test still running"),
            tr("The current test run has not stopped yet.\nDo you still want to ignore that and close the program?"),
            QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        event->ignore();
        if (answer == QMessageBox::Ignore) {
            // The run still uses the project and the engine: it is stopped
            // and the window closes when it has ended. A test case that
            // waits in a call for a server that does not answer ends it
            // only when the call ends: the channels go, and their calls
            // end with BadDisconnect. The disconnects wait on the calls'
            // locks: on the stop thread, after the stop's own work.
            m_closeAfterRun = true;
            sltStopRun();
            KxService_runOnStopThread(&KxChannel_disconnectAll);
        }
        return;
    }
    if (!askSaveModifiedProject(CloseEvenWhenSaveFails)) {
        event->ignore();
        return;
    }
    releaseResources();
    event->accept();
}

// ---------------------------------------------------------------------------
// Saving scripts and the project

bool QzibMainWindow::writeEditor(ScriptEdit* editor)
{
    QSaveFile file(editor->fileName());
    bool written = false;
    {
        WaitCursor wait;
        if (file.open(QIODevice::WriteOnly)) {
            QTextStream stream(&file);
            stream << editor->toPlainText();
            stream.flush();
            written = stream.status() == QTextStream::Ok && file.commit();
        }
    }
    if (!written) {
        m_prompter->warning(tr("Can't open file for writing."),
                            tr("File: ") + editor->fileName() + tr("\n") + file.errorString());
    }
    return written;
}

void QzibMainWindow::markSaved(ScriptEdit* editor)
{
    const int index = tabWidget->indexOf(editor);
    if (index < 0 || !editor->document()->isModified())
        return;
    editor->document()->setModified(false);
    QString text = tabWidget->tabText(index);
    if (text.endsWith(QLatin1Char('*'))) {
        text.chop(1);
        tabWidget->setTabText(index, text);
    }
}

void QzibMainWindow::sltFileSave()
{
    ScriptEdit* editor = currentScriptEditor;
    if (!editor)
        return;
    if (!QFileInfo::exists(editor->fileName())) {
        m_prompter->warning(tr("Error saving file."), tr("File does not exist: \"%1\"").arg(editor->fileName()));
        return;
    }
    if (writeEditor(editor))
        markSaved(editor);
}

void QzibMainWindow::sltFileSaveAll()
{
    for (int i = 0; i < tabWidget->count(); ++i) {
        auto* editor = qobject_cast<ScriptEdit*>(tabWidget->widget(i));
        if (editor && editor->document()->isModified() && writeEditor(editor))
            markSaved(editor);
    }
    if (currentProject && currentProject->isModified()) {
        bool saved = false;
        {
            WaitCursor wait;
            saved = currentProject->saveToCurrentDir();
        }
        if (!saved)
            m_prompter->warning(tr("Error saving project."), tr("The project could not be saved completely to \"%1\".")
                                                                 .arg(currentProject->projectDir().absolutePath()));
    }
}

// ---------------------------------------------------------------------------
// Import and export of the definitions

void QzibMainWindow::sltFileImport()
{
    if (!currentProject) {
        m_prompter->warning(tr("No project loaded"), tr("You have to create/load a project first."));
        return;
    }
    QString target;
    {
        QzibImportWizard wizard(&target);
        if (m_prompter->execDialog(&wizard) != QDialog::Accepted)
            return;
    }
    bool imported = false;
    {
        WaitCursor wait;
        // Read into a scratch project first: a failed import leaves the
        // open project's definitions as they were.
        QzibPLProject scratch(this);
        scratch.setProjectDir(currentProject->projectDir());
        if (scratch.loadFromUrl(target))
            imported = currentProject->loadFromUrl(target);
    }
    if (imported)
        addLog(30, QStringLiteral("Imported project."), QStringLiteral("sltFileImport"));
    else
        addLog(100, QStringLiteral("Error importing project."), QStringLiteral("sltFileImport"));
    // The tree was reset under the view: its first column still has the
    // width of the tree it showed before (a bare arrow for an empty one).
    if (profileView) {
        profileView->expandToDepth(0);
        conformanceView->resizeColumnToContents(0);
    }
}

void QzibMainWindow::sltFileExport()
{
    if (!currentProject) {
        m_prompter->warning(tr("No project loaded"), tr("You have to create/load a project first."));
        return;
    }
    QString target;
    {
        QzibExportWizard wizard(&target);
        if (m_prompter->execDialog(&wizard) != QDialog::Accepted)
            return;
    }
    bool exported = false;
    {
        WaitCursor wait;
        exported = currentProject->saveToUrl(target);
    }
    if (exported)
        addLog(30, QStringLiteral("Exported project."), QStringLiteral("sltFileExport"));
    else
        addLog(100, QStringLiteral("Error exporting project."), QStringLiteral("sltFileExport"));
}

// ---------------------------------------------------------------------------
// Start-up wizard and plug-in information

void QzibMainWindow::sltLaunchStartupWizard()
{
    // The wizard is asked for half a second after start; a window closed in
    // between (or a slow start that ran both timers late) must not open a
    // modal wizard that nobody sees and that keeps the program from ending.
    if (!isVisible())
        return;
    QzibStartupWizard::Choices choices;
    {
        QzibStartupWizard wizard(&choices, this);
        if (m_prompter->execDialog(&wizard) != QDialog::Accepted)
            return;
    }
    showStartupDialog = choices.showOnStartup;
    if (choices.newProject)
        sltFileNew();
    else
        sltFileOpen();
}

void QzibMainWindow::sltHelpPlugins()
{
    loadPlugins();
    QzibPluginDialog dialog(pluginDirPath, pluginFileNames);
    m_prompter->execDialog(&dialog);
}
