// The details of the selected client trace entry: a two-column tree (name,
// value) over QzibDetailsNode, owning its root.
#pragma once

#include <QtCore/QAbstractItemModel>

class QzibDetailsNode;

class QzibDetailsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit QzibDetailsModel(QObject* parent = nullptr);
    ~QzibDetailsModel() override;

    // Deletes the root and makes an empty one.
    void clear();
    // Deletes the previous root and takes ownership of `root` (null clears).
    void setRootNode(QzibDetailsNode* root);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QzibDetailsNode* nodeOf(const QModelIndex& index) const;
    QzibDetailsNode* m_root;
};
