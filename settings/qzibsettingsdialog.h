// The project settings dialog: the folder tree, the selected folder's
// settings with their editors and descriptions, context menus to add,
// delete and describe, Ok / Cancel / Apply, and in server-test projects the
// address-space browser from which node ids are dragged onto settings.
//
// Edits of values stay pending in the settings model until Ok or Apply;
// tree edits change the tree at once and are undone by Cancel reloading the
// stored settings. Message boxes and name prompts go through the project's
// prompter.
//
// Threads: GUI thread only.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>

#include "ui_qzibsettingsdialog.h"

class QAction;
class QMenu;
class QzibAddressSpaceModel;
class QzibPLProject;
class QzibSettingsDelegate;
class QzibSettingsModel;
class QzibSettingsTreeProxyModel;

class QzibSettingsDialog : public QDialog, public Ui::SettingsDialog {
    Q_OBJECT
public:
    QzibSettingsDialog(QzibSettingsModel* settings, QzibPLProject* project, QWidget* parent = nullptr);
    ~QzibSettingsDialog() override;

    QzibSettingsTreeProxyModel* treeModel() const { return m_treeModel; }
    QzibAddressSpaceModel* browserModel() const { return m_browserModel; }
    QAction* addFolderAction() const { return m_actAddFolder; }
    QAction* addSettingAction() const { return m_actAddSetting; }
    QAction* deleteFolderAction() const { return m_actDeleteFolder; }
    QAction* deleteSettingAction() const { return m_actDeleteSetting; }
    QAction* setDescriptionAction() const { return m_actSetDescription; }
    // Runs the description dialog modally (exec by default; tests answer).
    std::function<int(QDialog*)> execDialog = [](QDialog* d) { return d->exec(); };
    // Shows a context menu (exec by default; tests look at it instead).
    std::function<void(QMenu*, const QPoint&)> execMenu;

private slots:
    void sltSetDetailsModel(QAbstractItemModel* pModel);
    void sltItemSelected(const QModelIndex& index);
    void sltOkPressed();
    void sltCancelPressed();
    void sltApplyPressed();
    void sltBrowsePressed();
    void sltDataChanged();
    void sltShowMenuNavigate(const QPoint& pos);
    void sltShowMenuDetails(const QPoint& pos);
    void sltBrowseTreeChanged();
    void sltNavigateTreeChanged();
    void sltAddSetting();
    void sltAddFolder();
    void sltDeleteFolder();
    void sltDeleteSetting();
    void sltSetDescription();
    void sltErrorMessage(const QString& message, bool bError);

private:
    void closePersistentEditors();
    void closeBrowserModel();
    void addNode(bool folder);
    // Commits and saves; a failed save is logged and leaves Apply enabled.
    bool commitAndSave();
    void showMenu(QAbstractItemView* view, QMenu* menu, const QPoint& pos);

    QzibAddressSpaceModel* m_browserModel = nullptr;
    QzibSettingsModel* m_settings;
    QzibSettingsDelegate* m_delegate;
    QzibPLProject* m_project;
    QzibSettingsTreeProxyModel* m_treeModel = nullptr;
    QAction* m_actAddSetting = nullptr;
    QAction* m_actAddFolder = nullptr;
    QAction* m_actDeleteFolder = nullptr;
    QAction* m_actDeleteSetting = nullptr;
    QAction* m_actSetDescription = nullptr;
};
