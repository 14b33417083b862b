/*
 * Fills a one-column tree with the plug-ins and shows it under a label that names the plug-in
 * directory. Static plug-ins compiled into the program come first, then each listed library file
 * under that directory. Each plug-in gets a bold top-level row, and a plug-in that implements the
 * storage engine interface also gets a child row naming that interface. The constructor builds the
 * widgets, fills the tree and only then fits the width, because fitting measures the rows already
 * present.
 */
#include "qzibplugindialog.h"

#include <QtCore/QDir>
#include <QtCore/QPluginLoader>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTreeWidget>

#include "qzibstorageengineinterface.h"

QzibPluginDialog::QzibPluginDialog(const QString& path, const QStringList& fileNames, QWidget* parent) : QDialog(parent)
{
    infoLabel = new QLabel;
    infoLabel->setWordWrap(false);
    pluginTree = new QTreeWidget;
    pluginTree->setColumnCount(1);
    pluginTree->header()->hide();
    pluginTree->setAlternatingRowColors(false);
    pluginTree->setSelectionMode(QAbstractItemView::NoSelection);
    okButton = new QPushButton(tr("OK"));
    okButton->setDefault(true);
    // OK only closes the window; the dialog reports no result to its caller.
    connect(okButton, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QGridLayout;
    // With columns 0 and 2 taking all the spare width, the button in column 1 stays centred at its
    // own size.
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);
    layout->addWidget(infoLabel, 0, 0, 1, 3);
    layout->addWidget(pluginTree, 1, 0, 1, 3);
    layout->addWidget(okButton, 2, 1);
    setLayout(layout);

    interfaceIcon.addPixmap(style()->standardPixmap(QStyle::SP_DirOpenIcon), QIcon::Normal, QIcon::On);
    interfaceIcon.addPixmap(style()->standardPixmap(QStyle::SP_DirClosedIcon), QIcon::Normal, QIcon::Off);
    setWindowTitle(tr("Plugin Information"));
    listPlugins(path, fileNames);
    fitTreeToContents();
}

void QzibPluginDialog::fitTreeToContents()
{
    // The dialog is as wide as its longest line: a plug-in's name and file
    // are shown whole.
    pluginTree->header()->setStretchLastSection(false);
    // Stretching is off while measuring, so the width read back is the contents' width and not the
    // viewport's.
    pluginTree->resizeColumnToContents(0);
    const int contents = pluginTree->columnWidth(0);
    pluginTree->header()->setStretchLastSection(true);
    // Both frame edges and the vertical scroll bar are added, so the longest line stays whole when
    // the bar appears.
    pluginTree->setMinimumWidth(contents + 2 * pluginTree->frameWidth() +
                                pluginTree->verticalScrollBar()->sizeHint().width());
}

void QzibPluginDialog::listPlugins(const QString& path, const QStringList& fileNames)
{
    infoLabel->setText(
        tr("KX Probolex found the following plugins\n(Plugin Dir: %1)").arg(QDir::toNativeSeparators(path)));
    for (QObject* instance : QPluginLoader::staticInstances())
        addPluginItem(instance, tr("%1 (Static Plugin)").arg(QLatin1String(instance->metaObject()->className())));
    const QDir dir(path);
    for (const QString& fileName : fileNames) {
        // The manager's loader holds the library; this one shares it and is
        // dropped without unloading.
        QPluginLoader loader(dir.absoluteFilePath(fileName));
        // A file whose loader yields no instance, for example one that is not a plug-in, is left
        // out without a row.
        if (QObject* plugin = loader.instance())
            addPluginItem(plugin, fileName);
    }
}

void QzibPluginDialog::addPluginItem(QObject* plugin, const QString& text)
{
    auto* item = new QTreeWidgetItem(pluginTree);
    item->setText(0, text);
    item->setExpanded(true);
    QFont font = item->font(0);
    font.setWeight(75);
    item->setFont(0, font);
    // For an engine named Foo in foo.so, the row reads "Foo (foo.so)"; other plug-ins keep only
    // the file name and get no child row.
    if (auto* storage = qobject_cast<QzibStorageEngineInterface*>(plugin)) {
        item->setText(0, QStringLiteral("%1 (%2)").arg(storage->name(), text));
        addInterfaceItem(item, QStringLiteral("QzibStorageEngineInterface"));
    }
}

void QzibPluginDialog::addInterfaceItem(QTreeWidgetItem* pluginItem, const QString& interfaceName)
{
    auto* item = new QTreeWidgetItem(pluginItem);
    item->setText(0, interfaceName);
    item->setIcon(0, interfaceIcon);
}
