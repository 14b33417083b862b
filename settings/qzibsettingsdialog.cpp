/*
 * Runs the settings dialog: a folder tree over the settings model, a details table whose model the
 * settings model supplies through showDetailSettings, and, for server projects, an address space
 * browser pane. Selecting a folder tells the settings model, which answers with a new details
 * model; sltSetDetailsModel swaps it in, opens persistent editors for typed values and deletes the
 * previous model. Edits stay pending in the settings model until Ok or Apply commits them and the
 * project saves them. Cancel discards them and, when the model reports a modification, reloads the
 * settings after detaching every view from the old tree. Context menus add, delete and describe
 * nodes according to each node's flags, asking for names and confirmations through the project's
 * prompter.
 */
#include "qzibsettingsdialog.h"

#include <QtCore/QSaveFile>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QAction>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include "qzibaddressspacemodel.h"
#include "qzibapplicationinterface.h"
#include "qzibplproject.h"
#include "qzibsetdescriptiondialog.h"
#include "qzibsettingsdelegate.h"
#include "qzibsettingsdetailsproxymodel.h"
#include "qzibsettingsmodel.h"
#include "qzibsettingsnode.h"
#include "qzibsettingstreeproxymodel.h"

namespace {
// The browser pane widens and narrows the dialog by this much.
const int kBrowserWidth = 200;

// The node behind an index of the tree or details model; an invalid index gives null, so the slots
// below can stop on null alone.
QzibSettingsNode* nodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<QzibSettingsNode*>(index.internalPointer()) : nullptr;
}
} // namespace

QzibSettingsDialog::QzibSettingsDialog(QzibSettingsModel* settings, QzibPLProject* project, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_delegate(new QzibSettingsDelegate), m_project(project)
{
    setupUi(this);
    tv_Details->setAlternatingRowColors(true);
    tv_Details->horizontalHeader()->hide();
    tv_Details->verticalHeader()->hide();
    tv_Details->setAcceptDrops(true);
    tv_Details->setDropIndicatorShown(true);
    tv_Details->horizontalHeader()->setStretchLastSection(true);
    tv_Navigate->header()->hide();
    tv_Browse->header()->hide();
    splitter_Browse->hide();
    tv_Attributes->hide();
    tv_Browse->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tv_Browse->setDragEnabled(true);

    const int type = m_project ? m_project->projectType() : 0;
    // The tree, its actions and the context menu hooks are set up only when there is a settings
    // model.
    if (m_settings) {
        m_treeModel = new QzibSettingsTreeProxyModel(m_settings);
        tv_Navigate->setModel(m_treeModel);
        m_actAddSetting = new QAction(tr("Add setting"), this);
        m_actAddFolder = new QAction(tr("Add folder"), this);
        m_actDeleteFolder = new QAction(tr("Delete folder"), this);
        m_actDeleteSetting = new QAction(tr("Delete setting"), this);
        m_actSetDescription = new QAction(tr("Set description"), this);
        tv_Navigate->setContextMenuPolicy(Qt::CustomContextMenu);
        tv_Details->setContextMenuPolicy(Qt::CustomContextMenu);
        // Only the value column gets the typed editors; the name column keeps the view's default
        // delegate.
        tv_Details->setItemDelegateForColumn(1, m_delegate);
        connect(m_actAddFolder, &QAction::triggered, this, &QzibSettingsDialog::sltAddFolder);
        connect(m_actAddSetting, &QAction::triggered, this, &QzibSettingsDialog::sltAddSetting);
        connect(m_actDeleteFolder, &QAction::triggered, this, &QzibSettingsDialog::sltDeleteFolder);
        connect(m_actDeleteSetting, &QAction::triggered, this, &QzibSettingsDialog::sltDeleteSetting);
        connect(m_actSetDescription, &QAction::triggered, this, &QzibSettingsDialog::sltSetDescription);
        // The current folder goes to the settings model; its showDetailSettings signal, connected
        // next, brings a details model back to sltSetDetailsModel.
        connect(tv_Navigate->selectionModel(), &QItemSelectionModel::currentChanged, m_settings,
                &QzibSettingsModel::sltItemSelected);
        connect(m_settings, &QzibSettingsModel::showDetailSettings, this, &QzibSettingsDialog::sltSetDetailsModel);
        connect(m_settings, &QzibSettingsModel::newUnsavedData, this, &QzibSettingsDialog::sltDataChanged);
    }
    // Client projects get no browser button; only a server project connects the button to
    // sltBrowsePressed.
    if (type == QzibPLProject::ClientProject)
        btn_Browse->hide();
    connect(btn_Ok, &QPushButton::clicked, this, &QzibSettingsDialog::sltOkPressed);
    connect(btn_Cancel, &QPushButton::clicked, this, &QzibSettingsDialog::sltCancelPressed);
    connect(btn_Apply, &QPushButton::clicked, this, &QzibSettingsDialog::sltApplyPressed);
    if (type == QzibPLProject::ServerProject)
        connect(btn_Browse, &QPushButton::clicked, this, &QzibSettingsDialog::sltBrowsePressed);
    connect(tv_Navigate, &QWidget::customContextMenuRequested, this, &QzibSettingsDialog::sltShowMenuNavigate);
    connect(tv_Details, &QWidget::customContextMenuRequested, this, &QzibSettingsDialog::sltShowMenuDetails);
    connect(tv_Browse, &QTreeView::collapsed, this, &QzibSettingsDialog::sltBrowseTreeChanged);
    connect(tv_Browse, &QTreeView::expanded, this, &QzibSettingsDialog::sltBrowseTreeChanged);
    connect(tv_Navigate, &QTreeView::collapsed, this, &QzibSettingsDialog::sltNavigateTreeChanged);
    connect(tv_Navigate, &QTreeView::expanded, this, &QzibSettingsDialog::sltNavigateTreeChanged);
    resize(800, 400);
}

QzibSettingsDialog::~QzibSettingsDialog()
{
    // Views let go of their models before the models go.
    QAbstractItemModel* details = tv_Details->model();
    tv_Details->setModel(nullptr);
    tv_Navigate->setModel(nullptr);
    delete m_delegate;
    delete m_actAddFolder;
    delete m_actAddSetting;
    delete m_actDeleteSetting;
    delete m_actDeleteFolder;
    delete m_actSetDescription;
    // The details model is deleted only after the table has dropped it; closeBrowserModel comes
    // last and hands the browser model over to close when idle.
    delete details;
    delete m_treeModel;
    closeBrowserModel();
}

void QzibSettingsDialog::closeBrowserModel()
{
    if (!m_browserModel)
        return;
    // The view drops the model before it is handed over, so the view never reads a model that is
    // about to close.
    tv_Browse->setModel(nullptr);
    // A browse may still wait for the server below on the stack: the model
    // goes when it has returned.
    m_browserModel->closeWhenIdle();
    // Clearing the pointer is what a pending connect in sltBrowsePressed checks to learn that the
    // browser was closed meanwhile.
    m_browserModel = nullptr;
}

void QzibSettingsDialog::closePersistentEditors()
{
    auto* details = qobject_cast<QzibSettingsDetailsProxyModel*>(tv_Details->model());
    if (!details)
        return;
    // Only column 1 holds persistent editors, opened by sltSetDetailsModel; a row without an
    // editor is simply passed over.
    for (int row = 0; row < details->rowCount(); ++row)
        tv_Details->closePersistentEditor(details->index(row, 1));
}

void QzibSettingsDialog::sltSetDetailsModel(QAbstractItemModel* pModel)
{
    // Editors opened on the old model close before the model changes, because their indexes point
    // into it.
    closePersistentEditors();
    QAbstractItemModel* previous = tv_Details->model();
    QItemSelectionModel* previousSelection = tv_Details->selectionModel();
    tv_Details->setModel(pModel);
    tv_Details->reset();
    // setModel makes a new selection model and does not delete the old one, so it is deleted here.
    delete previousSelection;
    if (auto* details = qobject_cast<QzibSettingsDetailsProxyModel*>(pModel)) {
        for (int row = 0; row < details->rowCount(); ++row) {
            const QModelIndex value = details->index(row, 1);
            const int type = value.data(Qt::UserRole).toInt();
            if (type == QzibSettingsNode::ValueType_Default)
                continue;
            // A text that is no value of its type ("10 000" for a number, "yes"
            // for a Bool) shows as the cell's text with its note, which an
            // open editor would cover; it is edited as a text when asked.
            if (!QzibSettingsDetailsProxyModel::isValueOfType(type, value.data(Qt::EditRole).toString()))
                continue;
            tv_Details->openPersistentEditor(value);
            // The view selects a new spin box's whole text, as for an editor
            // that is about to be typed into; these editors stand open side
            // by side, and a number shows unselected until its editor gets
            // the focus.
            if (auto* spin = qobject_cast<QAbstractSpinBox*>(tv_Details->indexWidget(value)))
                if (auto* text = spin->findChild<QLineEdit*>())
                    text->deselect();
        }
    }
    tv_Details->resizeColumnToContents(0);
    tv_Details->resizeColumnToContents(1);
    tv_Details->resizeRowsToContents();
    // Each new selection model needs its own connection, since the old one was deleted above.
    if (tv_Details->selectionModel())
        connect(tv_Details->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &QzibSettingsDialog::sltItemSelected);
    lb_Description->setText(QString());
    // Passing the same model again keeps it; any other previous model is deleted here.
    if (previous != pModel)
        delete previous;
}

void QzibSettingsDialog::sltItemSelected(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The default palette undoes the red or green that sltErrorMessage may have left on the label.
    lb_Description->setPalette(QPalette());
    // The description shown is the index's tooltip text; sltSetDescription writes it in the same
    // role.
    lb_Description->setText(index.data(Qt::ToolTipRole).toString());
}

bool QzibSettingsDialog::commitAndSave()
{
    // Pending edits go into the settings tree before the save, so a failed save still leaves them
    // committed in memory; without a project nothing is saved and false comes back.
    m_settings->commit();
    if (!m_project)
        return false;
    if (m_project->saveSettings())
        return true;
    // The plug-in tells only that it failed; the reason is asked of the
    // file system without writing anything.
    const QString file = m_project->projectDir().absoluteFilePath(QStringLiteral("settings.xml"));
    QSaveFile probe(file);
    // Opening the save file tests whether the target can be written: if it can, the reason given
    // is the plug-in's failure; if not, errorString gives the file system's reason, such as a
    // denied permission.
    const QString reason = probe.open(QIODevice::WriteOnly) ? tr("the storage plug-in could not write it")
                                                            : probe.errorString();
    // cancelWriting drops the temporary file, so the existing settings file is never touched.
    probe.cancelWriting();
    if (QzibApplicationInterface* app = g_pMainWindow)
        app->addLog(100, tr("Can't save the settings to file %1: %2").arg(file, reason),
                    QStringLiteral("QzibSettingsDialog"));
    return false;
}

void QzibSettingsDialog::sltOkPressed()
{
    if (m_settings) {
        closePersistentEditors();
        // The dialog closes whatever the save returns; a failure is only logged.
        commitAndSave();
    }
    accept();
}

void QzibSettingsDialog::sltCancelPressed()
{
    if (m_settings) {
        closePersistentEditors();
        m_settings->discard();
        // The reload runs only when the settings model reports a modification and a project can
        // load the settings.
        if (m_settings->modified && m_project) {
            // The reload replaces the tree: no view, proxy or editor may
            // point into the old one.
            QAbstractItemModel* details = tv_Details->model();
            tv_Details->setModel(nullptr);
            tv_Navigate->setModel(nullptr);
            delete details;
            delete m_treeModel;
            // Clearing the pointer makes the destructor's delete of the tree model do nothing.
            m_treeModel = nullptr;
            m_project->loadSettings();
        }
    }
    reject();
}

void QzibSettingsDialog::sltApplyPressed()
{
    if (!m_settings)
        return;
    // A failed save keeps Apply enabled: the edits are not stored yet.
    btn_Apply->setEnabled(!commitAndSave());
}

void QzibSettingsDialog::sltBrowsePressed()
{
    if (splitter_Browse->isHidden()) {
        // The pane opens first: connecting and browsing wait for the server,
        // and a click on "Close Browser" meanwhile closes it for good.
        splitter_Browse->show();
        btn_Browse->setText(QStringLiteral("Close Browser"));
        // Example: an 800 pixel wide dialog grows to 1000 while the pane is open and shrinks back
        // to 800 when it closes.
        resize(width() + kBrowserWidth, height());
        if (!m_browserModel) {
            auto* model = new QzibAddressSpaceModel(this);
            m_browserModel = model;
            connect(model, &QzibAddressSpaceModel::newLog, this, &QzibSettingsDialog::sltErrorMessage);
            tv_Browse->setModel(model);
            // connectServer may process events while it waits, and a second click in that time
            // closes the model; the pointer check then skips browseRoot on a model that is already
            // closing.
            if (model->connectServer() && m_browserModel == model) {
                model->browseRoot();
                tv_Browse->resizeColumnToContents(0);
            }
        }
    } else {
        closeBrowserModel();
        splitter_Browse->hide();
        btn_Browse->setText(QStringLiteral("Open Browser"));
        lb_Description->setText(QString());
        resize(width() - kBrowserWidth, height());
    }
}

void QzibSettingsDialog::sltDataChanged()
{
    btn_Apply->setEnabled(true);
}

void QzibSettingsDialog::showMenu(QAbstractItemView* view, QMenu* menu, const QPoint& pos)
{
    // An empty menu, as for a node without any of the flags below, is not shown at all.
    if (menu->isEmpty())
        return;
    const QPoint global = view->viewport()->mapToGlobal(pos);
    // When execMenu is set, it shows the menu in place of exec, at the same global position.
    if (execMenu)
        execMenu(menu, global);
    else
        menu->exec(global);
}

void QzibSettingsDialog::sltShowMenuNavigate(const QPoint& pos)
{
    const QModelIndex index = tv_Navigate->indexAt(pos);
    QzibSettingsNode* node = nodeOf(index);
    if (!node)
        return;
    // Making the clicked node current first lets the actions, which read the current index, act on
    // it.
    tv_Navigate->setCurrentIndex(index);
    QMenu menu;
    if (node->flags & QzibSettingsNode::MayAddBelow) {
        menu.addAction(m_actAddFolder);
        menu.addAction(m_actAddSetting);
    }
    if (node->flags & QzibSettingsNode::MayDelete) {
        if (!menu.isEmpty())
            menu.addSeparator();
        menu.addAction(m_actDeleteFolder);
    }
    showMenu(tv_Navigate, &menu, pos);
}

void QzibSettingsDialog::sltShowMenuDetails(const QPoint& pos)
{
    const QModelIndex index = tv_Details->indexAt(pos);
    QzibSettingsNode* node = nodeOf(index);
    if (!node)
        return;
    tv_Details->setCurrentIndex(index);
    QMenu menu;
    if (node->flags & QzibSettingsNode::MayDescribe)
        menu.addAction(m_actSetDescription);
    if (node->flags & QzibSettingsNode::MayDelete) {
        if (!menu.isEmpty())
            menu.addSeparator();
        menu.addAction(m_actDeleteSetting);
    }
    showMenu(tv_Details, &menu, pos);
}

void QzibSettingsDialog::sltBrowseTreeChanged()
{
    tv_Browse->resizeColumnToContents(0);
}

void QzibSettingsDialog::sltNavigateTreeChanged()
{
    tv_Navigate->resizeColumnToContents(0);
}

void QzibSettingsDialog::addNode(bool folder)
{
    const QModelIndex current = tv_Navigate->currentIndex();
    QzibSettingsNode* node = nodeOf(current);
    QzibPrompter* prompter = m_project ? m_project->prompter() : nullptr;
    // The current index must be a node of this tree model, and adding needs the project's prompter
    // to ask for the name.
    if (!node || current.model() != m_treeModel || !prompter)
        return;
    QString name;
    if (!prompter->textInput(folder ? tr("Create new folder") : tr("Create new setting"),
                             folder ? tr("Enter folder name:") : tr("Enter setting name:"), name))
        return;
    // Surrounding spaces are cut before the duplicate check, so " a " clashes with an existing
    // "a".
    name = name.trimmed();
    if (node->hasChild(name)) {
        if (folder)
            prompter->warning(tr("Cannot create folder"), tr("A folder named \"%1\" already exists!").arg(name));
        else
            prompter->warning(tr("Cannot create setting"), tr("A setting named \"%1\" already exists!").arg(name));
        return;
    }
    // The tree model only appends, so the new row goes in at rowCount and is found again at
    // rowCount minus one.
    if (!m_treeModel->insertRows(m_treeModel->rowCount(current), 1, current))
        return;
    const QModelIndex added = m_treeModel->index(m_treeModel->rowCount(current) - 1, 0, current);
    m_treeModel->setData(added, name, Qt::DisplayRole);
    m_treeModel->setData(added, folder ? 6 : 3, Qt::UserRole + 1);
    m_treeModel->setData(added, folder ? QzibSettingsNode::Folder : QzibSettingsNode::Setting, Qt::UserRole);
    // After adding a setting, the table is rebuilt on the folder so that it lists the new setting;
    // the old table model is deleted there.
    if (!folder)
        sltSetDetailsModel(new QzibSettingsDetailsProxyModel(node));
}

void QzibSettingsDialog::sltAddSetting()
{
    addNode(false);
}

void QzibSettingsDialog::sltAddFolder()
{
    addNode(true);
}

void QzibSettingsDialog::sltDeleteFolder()
{
    const QModelIndex current = tv_Navigate->currentIndex();
    QzibSettingsNode* node = nodeOf(current);
    QzibPrompter* prompter = m_project ? m_project->prompter() : nullptr;
    if (!node || !m_treeModel || !prompter)
        return;
    if (prompter->question(tr("Delete folder"), tr("Do you really want to delete \"%1\"?").arg(node->name()), false) !=
        QzibPrompter::Yes)
        return;
    // folderRow also gives -1 for a folder it can't find, which likewise only clears the current
    // folder.
    const int row = m_treeModel->folderRow(current);
    const QModelIndex parent = current.parent();
    if (row < 0) {
        // A top-level folder stays (and so does the table of its settings);
        // the tree is left without a current folder.
        tv_Navigate->setCurrentIndex(parent);
        return;
    }
    // The table shows this folder's settings: it lets go of them first.
    sltSetDetailsModel(nullptr);
    m_treeModel->removeRows(row, 1, parent);
    // The parent becomes current, so the tree points at a folder that still exists.
    tv_Navigate->setCurrentIndex(parent);
}

void QzibSettingsDialog::sltDeleteSetting()
{
    const QModelIndex current = tv_Details->currentIndex();
    auto* details = qobject_cast<QzibSettingsDetailsProxyModel*>(tv_Details->model());
    QzibPrompter* prompter = m_project ? m_project->prompter() : nullptr;
    QzibSettingsNode* node = nodeOf(current);
    if (!node || !details || !prompter)
        return;
    if (prompter->question(tr("Delete setting"), tr("Do you really want to delete \"%1\"?").arg(node->name()), false) !=
        QzibPrompter::Yes)
        return;
    // settingRow turns the table index into the setting's row among the folder's settings, which
    // is the row removeRows expects.
    details->removeRows(details->settingRow(current), 1, QModelIndex());
}

void QzibSettingsDialog::sltSetDescription()
{
    const QModelIndex current = tv_Details->currentIndex();
    QzibSettingsNode* node = nodeOf(current);
    if (!node || !tv_Details->model())
        return;
    QzibSetDescriptionDialog dialog(node->name(), node->description(), this);
    // Only an accepted dialog changes the description; any other result from execDialog leaves it
    // as it was.
    if (execDialog(&dialog) != QDialog::Accepted)
        return;
    // The description is written through the model in the tooltip role, and sltItemSelected then
    // reads it back into the label.
    tv_Details->model()->setData(current, dialog.text(), Qt::ToolTipRole);
    sltItemSelected(current);
}

void QzibSettingsDialog::sltErrorMessage(const QString& message, bool bError)
{
    QPalette palette = lb_Description->palette();
    // Errors show in red and other messages in dark green, for every palette group;
    // sltItemSelected restores the default palette.
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(bError ? Qt::red : Qt::darkGreen));
    lb_Description->setPalette(palette);
    lb_Description->setForegroundRole(QPalette::WindowText);
    lb_Description->setText(message);
}
