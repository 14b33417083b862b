// The item model of the profile tree: one node per category, the profiles of
// each category and below each profile the profiles and units it includes.
// It is never edited, only rebuilt.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QStringList>

#include "qzibchecktreemodel.h"

class QzibProfile;

class QzibProfileModel : public QzibCheckTreeModel {
    Q_OBJECT
public:
    explicit QzibProfileModel(QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Both append inside the open rebuild, or inside a reset of their own.
    void addCategories(const QStringList& names);
    void addProfiles(const QList<QzibProfile*>& profiles);
    void clear();

protected:
    bool downwardSkips(const QzibTreeNode* child) const override { return child->isFolder(); }
    void treeDeleted() override { m_categories.clear(); }

private:
    void fill(QzibTreeNode* node, QzibProfile* profile, QList<const QzibProfile*>& ancestors);

    QMap<QString, QzibTreeNode*> m_categories;
};
