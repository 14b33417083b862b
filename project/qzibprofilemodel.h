// The item model of the profile tree: one node per category, the profiles of
// each category and below each profile the profiles and units it includes.
// It is never edited, only rebuilt.
//
// What a profile includes is built when the view asks for it (fetchMore):
// profiles that include each other in a diamond reach the same profile along
// exponentially many paths, so a tree built in advance grows without bound
// while what the user expands stays small. Checking therefore runs through
// the definitions, and a profile node not yet expanded shows the state that
// its definitions give.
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
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Both append inside the open rebuild, or inside a reset of their own.
    void addCategories(const QStringList& names);
    void addProfiles(const QList<QzibProfile*>& profiles);
    void clear();

protected:
    bool downwardSkips(const QzibTreeNode* child) const override { return child->isFolder(); }
    void treeDeleted() override { m_categories.clear(); }

private:
    // The profiles that an unexpanded node gets as children: all included
    // ones except those it is shown inside already.
    QList<QzibProfile*> childProfiles(const QzibTreeNode* node) const;

    QMap<QString, QzibTreeNode*> m_categories;
};
