// The folders of the settings tree in one column: the settings dialog's
// folder tree, and the model through which it adds, names, types and deletes
// folders and settings. It works on the nodes directly and reaches the
// settings model's nodeChanged through the settings model in use.
//
// Threads: GUI thread only.
#pragma once

#include <QtCore/QAbstractItemModel>

class QzibSettingsModel;
class QzibSettingsNode;

class QzibSettingsTreeProxyModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Takes the settings model's root as it is now; a later clear of the
    // settings model is not followed.
    explicit QzibSettingsTreeProxyModel(QzibSettingsModel* settings, QObject* parent = nullptr);

    // The index's row among the folders of its parent folder; -1 without a
    // node, for a top-level folder and for a folder not found.
    int folderRow(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Display/edit role: the name; role 32: the type; role 33: the flags.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Appends only, below a folder other than the root (row == rowCount).
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QzibSettingsNode* nodeOf(const QModelIndex& index) const;
    bool setType(const QModelIndex& index, QzibSettingsNode* node, int type);

    QzibSettingsNode* m_root;
};
