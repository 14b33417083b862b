// The objects of a script engine as a read-only tree: the Objects view shows
// the global object's members, the Objects Properties view the members of
// the entry current there. The tree holds texts only and is built at once,
// so it stays usable after the engine is gone.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtScript/QScriptValue>

#include "qzibobjectsnode.h"

class QzibObjectsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // An invalid root gives an empty model.
    explicit QzibObjectsModel(const QScriptValue& root, QObject* parent = nullptr);
    ~QzibObjectsModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The order is the builder's.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces the tree with one built from `root`, owned by this model.
    void setRoot(const QScriptValue& root);
    QzibObjectsNode* node(const QModelIndex& index) const;

public slots:
    // Shows the children of the entry at `index` of another objects model,
    // which keeps owning it; an invalid index keeps the root.
    void sltSetRoot(const QModelIndex& index);

private:
    QzibObjectsNode* m_root;
    bool m_ownsRoot = true;
};
