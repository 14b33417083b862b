// Shows the directory searched for storage plug-ins and the plug-ins found,
// each with its name, library file and interface. It loads nothing new: the
// plug-in manager already holds every library it lists.
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class QzibPluginDialog : public QDialog {
    Q_OBJECT
public:
    QzibPluginDialog(const QString& path, const QStringList& fileNames, QWidget* parent = nullptr);

    QLabel* label() const { return infoLabel; }
    QTreeWidget* tree() const { return pluginTree; }

private:
    void listPlugins(const QString& path, const QStringList& fileNames);
    void addPluginItem(QObject* plugin, const QString& text);
    void addInterfaceItem(QTreeWidgetItem* pluginItem, const QString& interfaceName);
    void fitTreeToContents();

    QLabel* infoLabel;
    QTreeWidget* pluginTree;
    QPushButton* okButton;
    QIcon interfaceIcon;
};
