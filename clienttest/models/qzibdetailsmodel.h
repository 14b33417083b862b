// The read-only two-column item model (property, value) over one details
// tree. The model owns the root; its children are the top-level rows.
#pragma once

#include <QtCore/QAbstractItemModel>

class QzibDetailsNode;

class QzibDetailsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit QzibDetailsModel(QObject* parent = nullptr);
    ~QzibDetailsModel() override;

    // Deletes the current tree, takes ownership of `root` (null: an empty
    // node) and resets the model.
    void setRootNode(QzibDetailsNode* root);
    // Deletes the current tree and installs an empty root.
    void clear();
    QzibDetailsNode* rootNode() const { return m_root; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QzibDetailsNode* nodeOf(const QModelIndex& index) const;

    QzibDetailsNode* m_root;
};
