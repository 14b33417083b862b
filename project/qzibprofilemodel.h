// The item model of the profile tree: one node per category, the profiles of
// each category and below each profile the profiles and units it includes.
// It is never edited, only rebuilt.
//
// What a profile includes is built when the view asks for it (fetchMore):
// profiles that include each other in a diamond reach the same profile along
// exponentially many paths, so a tree built in advance grows without bound
// while what the user expands stays small.
//
// Check states therefore come from the definitions, not from the view nodes:
// a unit shows its flag; a profile that includes nothing shows its own flag,
// any other profile what its included profiles and units show (all checked,
// all unchecked, or partial); a category what its profiles show. The model
// keeps these states in a table over every profile that the tree can show,
// listens to the check flags of those profiles and their units, and on each
// change recomputes the profiles above it once each, in an order where every
// profile comes after those it includes. It keeps each such profile's own
// flag in step (checked when it shows checked, unchecked when it shows
// unchecked), so that its entries in the conformance tree agree, and
// announces every row whose state changed. Nothing here recurses along the
// includes: a chain of any length costs no stack.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <queue>
#include <vector>

#include "qzibchecktreemodel.h"
#include "qzibdefinitionnodes.h"

class QzibProfileModel : public QzibCheckTreeModel, private QzibCheckListener {
    Q_OBJECT
public:
    explicit QzibProfileModel(QObject* parent = nullptr);
    ~QzibProfileModel() override;

    QModelIndex parent(const QModelIndex& index) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Checking or unchecking a row sets the flags of everything it stands
    // for: a unit, a profile with all it includes, a category's profiles.
    // A partial state from the view changes nothing.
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
    void treeDeleted() override;

private:
    class CategoryNode;
    class ProfileNode;
    class UnitNode;

    // One profile that the tree can show. Entries are numbered so that a
    // profile comes after every profile it includes; what it includes and
    // what includes it stand in two flat lists.
    struct Entry {
        QzibProfile* profile;
        int firstInclude = 0; // in m_includes: included profiles in order, an include closing a cycle left out
        int includeCount = 0;
        int firstIncluder = 0; // in m_includers: entries including this one, once per include
        int includerCount = 0;
        int count = 0;     // included profiles and units
        int checked = 0;   // of those, how many show checked
        int unchecked = 0; // and how many unchecked
        int state = 0;     // what the profile shows
        int counted = 0;   // the state as its includers and its categories counted it
        unsigned walk = 0; // the last walk that set this profile
        bool queued = false;
    };

    void definitionCheckChanged(QzibAbstractProfileNode* definition, bool checked) override;
    // Gives an entry to each of `roots` and every profile they reach that
    // has none yet, and listens to their flags and their units' flags.
    void indexProfiles(const QList<QzibProfile*>& roots);
    // Calls `f` with each of this model's rows of a definition.
    template <class F>
    void forEachRow(QzibAbstractProfileNode* definition, F f) const;
    int stateFromCounts(const Entry& e) const;
    void queue(int entry);
    // Moves a child's contribution to the counts of `entry` from `from` to `to`.
    void recount(int entry, int from, int to);
    // Recomputes the queued profiles, keeps their flags in step and
    // announces the rows that changed; nothing while a walk or a flush runs.
    void flush();
    // Sets the flags of the entries, everything they include and their units.
    void setIncludes(const QVector<int>& entries, bool checked);
    void announce();
    void stopListening();
    // A node's row among its siblings, kept by the node: the tree is never
    // edited, and a category holds its profiles in one flat list.
    int rowOf(const QzibTreeNode* node) const;

    QMap<QString, QzibTreeNode*> m_categories;
    std::vector<Entry> m_entries;
    std::vector<int> m_includes;
    std::vector<int> m_includers;
    // A profile's entry; -1 while indexProfiles walks below it.
    QHash<const QzibProfile*, int> m_entryOf;
    // Per unit, the entries that include it, once per include.
    QHash<QzibConformanceUnit*, QVector<int>> m_unitIncluders;
    std::priority_queue<int, std::vector<int>, std::greater<int>> m_queue;
    unsigned m_walk = 0;
    bool m_walking = false;
    bool m_flushing = false;
    // Rows whose state may have changed since the last announcement, and
    // the categories whose profiles changed (repetitions do no harm).
    QVector<QzibTreeNode*> m_changed;
    QVector<CategoryNode*> m_touchedCategories;
};
