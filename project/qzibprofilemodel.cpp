/*
 * Backs the profile tree with a flat table of profile entries and thin row nodes that read their
 * check state from that table or from a unit's flag. addCategories and addProfiles build the top
 * rows, indexProfiles numbers every reachable profile so that includes come first and links
 * includes with includers, and fetchMore builds nested rows only on demand. A flag change reaches
 * definitionCheckChanged, which adjusts the counts of the entries above and queues them. flush
 * then recomputes those entries lowest number first, sets their flags and hands the changed rows
 * to announce, which emits one dataChanged per parent. setData starts a walk through setIncludes,
 * which holds back flushing until the walk ends.
 */
#include "qzibprofilemodel.h"

#include <QtCore/QDebug>

// A category row: its state follows its profiles; one without profiles
// keeps the state it was given.
class QzibProfileModel::CategoryNode : public QzibTreeCategory {
public:
    // Counts start at zero; addProfiles adds each profile's state through recount with -1 as the
    // old state, so nothing is subtracted.
    CategoryNode(const QString& text, int row) : QzibTreeCategory(text), row(row) {}
    int checkState() const override
    {
        const int n = childCount();
        if (n == 0)
            return own;
        // With n profiles, all n unchecked gives 0 and all n checked gives 2; anything else, such
        // as one partial profile among three (checked 2 of 3), gives 1.
        return unchecked == n ? 0 : checked == n ? 2 : 1;
    }
    // Moves one profile's contribution from state `from` to `to`; a partial state (1) touches
    // neither counter. Example: 0 to 2 adds one to checked and takes one from unchecked, while -1
    // to 2 only adds to checked.
    void recount(int from, int to)
    {
        checked += (to == 2) - (from == 2);
        unchecked += (to == 0) - (from == 0);
    }

    const int row;
    int checked = 0;   // profiles that show checked
    int unchecked = 0; // and unchecked
    // State of a category without profiles, set by setData to 0 or 2 and returned by checkState
    // only while childCount is zero.
    int own = 0;
    int announced = 0; // the state the views were last told of
};

// A profile row. Until the view expands it, it has no children.
class QzibProfileModel::ProfileNode : public QzibTreeNode {
public:
    // Text and definition come from the entry's profile; the node keeps only the entry index, so
    // every row of one profile, top-level or nested, shares one state.
    ProfileNode(const QzibProfileModel* model, int entry, int row)
        : QzibTreeNode(model->m_entries[size_t(entry)].profile, nullptr, 0, 0), model(model), entry(entry), row(row)
    {
    }
    // Read live from the table, so the node never needs updating when counts change; flush only
    // has to announce it.
    int checkState() const override { return model->m_entries[size_t(entry)].state; }

    const QzibProfileModel* model;
    const int entry;
    const int row;
    // Set once by fetchMore, which also builds the children; until then hasChildren and
    // canFetchMore answer from the table.
    bool fetched = false;
};

// A unit row below a profile: it shows the unit's flag.
class QzibProfileModel::UnitNode : public QzibTreeNode {
public:
    UnitNode(const QzibProfileModel* model, QzibConformanceUnit* unit, int row)
        : QzibTreeNode(unit, nullptr, 0, 0), model(model), unit(unit), row(row)
    {
    }
    // A unit is never partial: 2 when its flag is set, 0 otherwise.
    int checkState() const override { return unit->isChecked() ? 2 : 0; }

    const QzibProfileModel* model;
    QzibConformanceUnit* const unit;
    const int row;
};

QzibProfileModel::QzibProfileModel(QObject* parent) : QzibCheckTreeModel(parent) {}

QzibProfileModel::~QzibProfileModel()
{
    // The definitions outlive the model; they must not call it afterwards.
    stopListening();
}

int QzibProfileModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant QzibProfileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Name");
    return QVariant();
}

Qt::ItemFlags QzibProfileModel::flags(const QModelIndex& index) const
{
    // Qt's tristate flag of value 64: the view toggles between checked and
    // unchecked, the partial state only comes from the children.
    return index.isValid() ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate : Qt::NoItemFlags;
}

QVariant QzibProfileModel::data(const QModelIndex& index, int role) const
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return node->text();
    case Qt::DecorationRole: return node->icon();
    // Units and profiles give their description; category rows and any other definition have no
    // tooltip.
    case Qt::ToolTipRole:
        if (auto* u = dynamic_cast<QzibConformanceUnit*>(node->definition()))
            return u->description();
        if (auto* p = dynamic_cast<QzibProfile*>(node->definition()))
            return p->description();
        return QVariant();
    case Qt::BackgroundRole: return node->backgroundColor();
    // 0, 1 and 2 are the values of Qt::Unchecked, Qt::PartiallyChecked and Qt::Checked, so the int
    // state goes to the view unchanged.
    case Qt::CheckStateRole: return node->checkState();
    default: return QVariant();
    }
}

// The casts rely on the node kinds this model creates: every top-level node is a CategoryNode, and
// every child that is not a ProfileNode is a UnitNode.
int QzibProfileModel::rowOf(const QzibTreeNode* node) const
{
    // Categories are the top-level nodes; every other node is a profile or a unit.
    if (!node->parent())
        return static_cast<const CategoryNode*>(node)->row;
    if (auto* p = dynamic_cast<const ProfileNode*>(node))
        return p->row;
    return static_cast<const UnitNode*>(node)->row;
}

QModelIndex QzibProfileModel::parent(const QModelIndex& index) const
{
    QzibTreeNode* node = nodeFromIndex(index);
    if (!node || !node->parent())
        return QModelIndex();
    // The parent's row is the one it stored at creation, so no sibling search is needed.
    return createIndex(rowOf(node->parent()), 0, node->parent());
}

bool QzibProfileModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only a role other than the check state, or an invalid index, is refused with false; a null
    // node or a partial state (1) is accepted but changes nothing.
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    QzibTreeNode* node = nodeFromIndex(index);
    const int state = value.toInt();
    if (!node || (state != 0 && state != 2))
        return true;
    const bool checked = state == 2;
    // A category with profiles sets all of them in one walk, so profiles they share are visited
    // once.
    if (auto* category = dynamic_cast<CategoryNode*>(node)) {
        // A category without profiles has no flag that could notify the model, so its own state is
        // stored and announced right here.
        if (category->childCount() == 0) {
            category->own = state;
            m_touchedCategories.append(category);
            announce();
            return true;
        }
        QVector<int> entries;
        for (QzibTreeNode* child : category->children())
            entries.append(static_cast<ProfileNode*>(child)->entry);
        setIncludes(entries, checked);
    } else if (auto* profile = dynamic_cast<ProfileNode*>(node)) {
        setIncludes({profile->entry}, checked);
    } else {
        // Only the flag is set here; counts and rows move only in definitionCheckChanged, for
        // units as for profiles.
        static_cast<UnitNode*>(node)->unit->setChecked(checked);
    }
    return true;
}

void QzibProfileModel::addCategories(const QStringList& names)
{
    inReset([&] {
        const QString suffix = tr(" Category");
        for (const QString& name : names) {
            // Each category's row is its position in m_topLevel; m_categories is keyed by the bare
            // name, while the shown text carries the translated suffix.
            auto* node = new CategoryNode(name + suffix, m_topLevel.size());
            m_categories.insert(name, node);
            m_topLevel.append(node);
        }
    });
}

void QzibProfileModel::addProfiles(const QList<QzibProfile*>& profiles)
{
    inReset([&] {
        QList<QzibProfile*> shown;
        for (QzibProfile* profile : profiles) {
            // A profile whose category was not added gets no row, though it is still indexed if a
            // shown profile reaches it through includes.
            if (m_categories.contains(profile->category()))
                shown.append(profile);
        }
        indexProfiles(shown);
        for (QzibProfile* profile : shown) {
            auto* category = static_cast<CategoryNode*>(m_categories.value(profile->category()));
            // indexProfiles has just given every shown profile an entry, so the lookup finds a
            // real index.
            const int entry = m_entryOf.value(profile);
            // The row is the child count before appending, so rows run 0, 1, 2 within the
            // category.
            category->appendChild(new ProfileNode(this, entry, category->childCount()));
            category->recount(-1, m_entries[size_t(entry)].state); // a new row: it counts for the first time
            // Taken as the baseline after each profile, so announce only reports a category whose
            // state changes after loading.
            category->announced = category->checkState();
        }
    });
}

void QzibProfileModel::indexProfiles(const QList<QzibProfile*>& roots)
{
    // A depth-first walk with an explicit stack; a profile gets its entry
    // when all it includes have theirs. An include of a profile still on
    // the path closes a cycle and is left out.
    struct Frame {
        QzibProfile* profile;
        QList<QzibProfile*> includes;
        int next;
    };
    // Entries are numbered in post-order. Example: A includes B, and B includes C, so C gets 0, B
    // gets 1 and A gets 2. If C also included A, A would still be -1 when C finishes, so that
    // include is dropped with a debug message.
    std::vector<Frame> path;
    m_entries.reserve(m_entries.size() + size_t(roots.size()));
    m_entryOf.reserve(m_entryOf.size() + roots.size());
    for (QzibProfile* root : roots) {
        // Profiles indexed by an earlier call, or reached from an earlier root, keep their entry.
        if (m_entryOf.contains(root))
            continue;
        // -1 marks the profile as on the path, so a cycle back to it is detected instead of
        // walked.
        m_entryOf.insert(root, -1);
        path.push_back({root, root->includedProfiles(), 0});
        while (!path.empty()) {
            Frame& top = path.back();
            if (top.next < top.includes.size()) {
                QzibProfile* inc = top.includes.at(top.next++);
                auto it = m_entryOf.find(inc);
                // An include already in the table, whether finished or still on the path, is not
                // pushed again; it is resolved when its includer finishes.
                if (it == m_entryOf.end()) {
                    m_entryOf.insert(inc, -1);
                    path.push_back({inc, inc->includedProfiles(), 0}); // `top` is not used after this
                }
                continue;
            }
            // Every include that is not on the path finished before this profile, so it has a
            // lower index; the lowest-first order in flush relies on this.
            const int index = int(m_entries.size());
            Entry e;
            e.profile = top.profile;
            e.firstInclude = int(m_includes.size());
            for (QzibProfile* inc : top.includes) {
                const int included = m_entryOf.value(inc);
                if (included < 0) {
                    qDebug() << "profile" << inc->name() << "includes" << top.profile->name()
                             << "already; not expanded below it";
                    continue;
                }
                m_includes.push_back(included);
                // The include's current state is counted; a partial include (1) adds to count
                // only, so count minus checked minus unchecked is the number of partial parts.
                const int s = m_entries[size_t(included)].state;
                ++e.count;
                e.checked += s == 2;
                e.unchecked += s == 0;
            }
            e.includeCount = int(m_includes.size()) - e.firstInclude;
            for (QzibConformanceUnit* unit : top.profile->conformanceUnits()) {
                // The first time a unit is met, the model starts listening to it; later profiles
                // only add their entry to its list.
                auto it = m_unitIncluders.find(unit);
                if (it == m_unitIncluders.end()) {
                    it = m_unitIncluders.insert(unit, {});
                    unit->addCheckListener(this);
                }
                // Appended once per listing, so a unit that a profile lists twice counts twice,
                // both here and in the entry's count.
                it->append(index);
                ++e.count;
                e.checked += unit->isChecked();
                e.unchecked += !unit->isChecked();
            }
            // state and counted start equal, so no change is pending for a new entry and nothing
            // is queued.
            e.state = e.counted = stateFromCounts(e);
            // Listening starts only once the entry exists, so each notification from this profile
            // afterwards finds a valid index.
            top.profile->addCheckListener(this);
            m_entryOf.insert(top.profile, index);
            m_entries.push_back(e);
            path.pop_back();
        }
    }
    // Who includes whom, the other way round: counted, then filled.
    for (Entry& e : m_entries)
        e.includerCount = 0;
    for (int included : m_includes)
        ++m_entries[size_t(included)].includerCount;
    int first = 0;
    for (Entry& e : m_entries) {
        e.firstIncluder = first;
        first += e.includerCount;
        e.includerCount = 0;
    }
    m_includers.assign(size_t(first), 0);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        // Each include adds its includer once, so an included profile listed twice names its
        // includer twice, matching the two counts it added in indexProfiles.
        for (int k = 0; k < e.includeCount; ++k) {
            Entry& included = m_entries[size_t(m_includes[size_t(e.firstInclude + k)])];
            m_includers[size_t(included.firstIncluder + included.includerCount++)] = int(i);
        }
    }
}

template <class F>
void QzibProfileModel::forEachRow(QzibAbstractProfileNode* definition, F f) const
{
    // The definition knows its rows in both trees.
    for (QzibTreeNode* node : definition->treeNodes()) {
        if (auto* p = dynamic_cast<ProfileNode*>(node)) {
            if (p->model == this)
                f(node);
        } else if (auto* u = dynamic_cast<UnitNode*>(node)) {
            if (u->model == this)
                f(node);
        }
    }
}

int QzibProfileModel::stateFromCounts(const Entry& e) const
{
    // A profile that includes nothing shows its own flag.
    if (e.count == 0)
        return e.profile->isChecked() ? 2 : 0;
    // Example: count 3 with 2 checked and 0 unchecked leaves one partial part, giving 1.
    return e.unchecked == e.count ? 0 : e.checked == e.count ? 2 : 1;
}

void QzibProfileModel::queue(int entry)
{
    Entry& e = m_entries[size_t(entry)];
    // Keeps an entry in the heap at most once, however many of its parts change before the flush.
    if (!e.queued) {
        e.queued = true;
        m_queue.push(entry);
    }
}

void QzibProfileModel::recount(int entry, int from, int to)
{
    Entry& e = m_entries[size_t(entry)];
    e.checked += (to == 2) - (from == 2);
    e.unchecked += (to == 0) - (from == 0);
}

void QzibProfileModel::definitionCheckChanged(QzibAbstractProfileNode* definition, bool checked)
{
    if (auto* unit = dynamic_cast<QzibConformanceUnit*>(definition)) {
        // The notification is read as a move from the opposite flag; each including entry is
        // adjusted once per listing of the unit, as in indexProfiles.
        const int from = checked ? 0 : 2, to = checked ? 2 : 0;
        for (int entry : m_unitIncluders.value(unit)) {
            recount(entry, from, to);
            queue(entry);
        }
        // Unit rows read the flag directly, so they only need announcing.
        forEachRow(unit, [this](QzibTreeNode* node) { m_changed.append(node); });
        // Does nothing during a walk; the call that started the walk flushes once at its end.
        flush();
        return;
    }
    // A profile without an entry, or one still being indexed (-1), is not in the table and is
    // ignored.
    const int entry = m_entryOf.value(dynamic_cast<QzibProfile*>(definition), -1);
    if (entry < 0)
        return;
    const Entry& e = m_entries[size_t(entry)];
    if (e.count == 0) {
        queue(entry); // its flag is its state
        flush();
        return;
    }
    // Set from elsewhere (its row in a unit's "Profiles" folder, say), a
    // profile takes what it includes along, as a tick on its row does. The
    // flags this model sets itself agree with the state already, and a walk
    // sets everything it reaches anyway.
    if (m_walking || e.state == (checked ? 2 : 0))
        return;
    setIncludes({entry}, checked);
}

void QzibProfileModel::setIncludes(const QVector<int>& entries, bool checked)
{
    // A call made during a walk leaves the flush to the call that started it.
    const bool outer = !m_walking;
    m_walking = true;
    // A fresh walk number marks visited entries without clearing earlier marks, so in a diamond
    // the shared include is set only once.
    const unsigned walk = ++m_walk;
    std::vector<int> pending;
    for (int entry : entries) {
        if (m_entries[size_t(entry)].walk != walk) {
            m_entries[size_t(entry)].walk = walk;
            pending.push_back(entry);
        }
    }
    while (!pending.empty()) {
        // Depth-first from a stack; order does not matter, since every reached profile gets the
        // same flag and flush settles the counts afterwards.
        const int entry = pending.back();
        pending.pop_back();
        const Entry& e = m_entries[size_t(entry)];
        for (int k = 0; k < e.includeCount; ++k) {
            const int inc = m_includes[size_t(e.firstInclude + k)];
            if (m_entries[size_t(inc)].walk != walk) {
                m_entries[size_t(inc)].walk = walk;
                pending.push_back(inc);
            }
        }
        QzibProfile* profile = m_entries[size_t(entry)].profile;
        // Units first, then the profile's own flag; while m_walking is set, any notification from
        // these only adjusts counts and queues entries.
        for (QzibConformanceUnit* unit : profile->conformanceUnits())
            unit->setChecked(checked);
        profile->setChecked(checked);
    }
    if (outer) {
        m_walking = false;
        flush();
    }
}

void QzibProfileModel::flush()
{
    // m_flushing stops re-entry when the flags set below notify the model; entries queued that way
    // are picked up by the outer loop instead.
    if (m_walking || m_flushing)
        return;
    m_flushing = true;
    std::vector<int> settled;
    while (!m_queue.empty()) {
        // Lowest entry first: every profile after all it includes, so each
        // is recomputed once.
        while (!m_queue.empty()) {
            // The heap yields the lowest entry, and includes have lower numbers, so an entry is
            // popped after everything below it. Example: entry 0 changes and queues 1 and 2; then
            // 1 changes and queues 2 again, which is already queued, so 2 is recomputed once with
            // both changes.
            const int entry = m_queue.top();
            m_queue.pop();
            Entry& e = m_entries[size_t(entry)];
            e.queued = false;
            e.state = stateFromCounts(e);
            // Its includers and categories already counted this state, so there is nothing to pass
            // on.
            if (e.state == e.counted)
                continue;
            for (int k = 0; k < e.includerCount; ++k) {
                const int includer = m_includers[size_t(e.firstIncluder + k)];
                // Called once per include, as m_includers lists the includer that many times.
                recount(includer, e.counted, e.state);
                queue(includer);
            }
            forEachRow(e.profile, [&](QzibTreeNode* node) {
                QzibTreeNode* parent = node->parent();
                // Only a top-level profile row, whose parent is a category, moves that category's
                // counts; nested rows are only announced.
                if (parent && !parent->parent()) {
                    auto* category = static_cast<CategoryNode*>(parent);
                    category->recount(e.counted, e.state);
                    m_touchedCategories.append(category);
                }
                m_changed.append(node);
            });
            // Updated after the change is passed on, so every recount above used the state the
            // includers had counted.
            e.counted = e.state;
            settled.push_back(entry);
        }
        // The flags follow the full states; a partial state is never stored.
        for (int entry : settled) {
            const Entry& e = m_entries[size_t(entry)];
            if (e.state != 1)
                e.profile->setChecked(e.state == 2);
        }
        settled.clear();
    }
    m_flushing = false;
    announce();
}

void QzibProfileModel::announce()
{
    // Only categories whose state differs from the last one announced get a row; a change that
    // cancels out emits nothing.
    for (CategoryNode* category : m_touchedCategories) {
        const int state = category->checkState();
        if (state != category->announced) {
            category->announced = state;
            m_changed.append(category);
        }
    }
    m_touchedCategories.clear();
    if (m_changed.isEmpty())
        return;
    // One notification per parent, over the rows from the first to the last
    // that changed.
    QHash<QzibTreeNode*, QPair<int, int>> spans;
    // Example: if rows 2 and 5 below one profile changed, one signal covers rows 2 to 5, and the
    // unchanged rows 3 and 4 are announced again.
    for (QzibTreeNode* node : m_changed) {
        const int row = rowOf(node);
        auto it = spans.find(node->parent());
        if (it == spans.end())
            spans.insert(node->parent(), {row, row});
        else
            *it = {qMin(it->first, row), qMax(it->second, row)};
    }
    m_changed.clear();
    for (auto it = spans.cbegin(); it != spans.cend(); ++it) {
        QzibTreeNode* parent = it.key();
        // A null parent stands for the top-level rows, which sit under the invalid root index.
        const QModelIndex parentIndex = parent ? createIndex(rowOf(parent), 0, parent) : QModelIndex();
        emit dataChanged(index(it->first, 0, parentIndex), index(it->second, 0, parentIndex), {Qt::CheckStateRole});
    }
}

bool QzibProfileModel::hasChildren(const QModelIndex& parent) const
{
    auto* node = dynamic_cast<ProfileNode*>(nodeFromIndex(parent));
    // An unfetched profile answers from its entry: count holds its kept includes plus its units,
    // which are the rows fetchMore would build.
    if (node && !node->fetched)
        return m_entries[size_t(node->entry)].count > 0;
    return QzibCheckTreeModel::hasChildren(parent);
}

bool QzibProfileModel::canFetchMore(const QModelIndex& parent) const
{
    auto* node = dynamic_cast<ProfileNode*>(nodeFromIndex(parent));
    return node && !node->fetched;
}

void QzibProfileModel::fetchMore(const QModelIndex& parent)
{
    auto* node = dynamic_cast<ProfileNode*>(nodeFromIndex(parent));
    if (!node || node->fetched)
        return;
    // Marked before the count check, so a profile with nothing to show is not asked to fetch
    // again.
    node->fetched = true;
    const Entry& e = m_entries[size_t(node->entry)];
    const QList<QzibConformanceUnit*> units = e.profile->conformanceUnits();
    const int count = e.includeCount + units.size();
    if (count == 0)
        return;
    beginInsertRows(parent, 0, count - 1);
    // Included profiles come first, then units, matching the announced range 0 to count-1; a
    // nested profile row refers to the included entry, so it shares its state with every other row
    // of that profile.
    for (int k = 0; k < e.includeCount; ++k)
        node->appendChild(new ProfileNode(this, m_includes[size_t(e.firstInclude + k)], node->childCount()));
    for (QzibConformanceUnit* unit : units)
        node->appendChild(new UnitNode(this, unit, node->childCount()));
    endInsertRows();
}

void QzibProfileModel::stopListening()
{
    // Every profile with an entry and every unit met is unhooked before the tables are emptied;
    // the priority queue has no clear, so it is replaced.
    for (const Entry& e : m_entries)
        e.profile->removeCheckListener(this);
    for (auto it = m_unitIncluders.cbegin(); it != m_unitIncluders.cend(); ++it)
        it.key()->removeCheckListener(this);
    m_entries.clear();
    m_includes.clear();
    m_includers.clear();
    m_entryOf.clear();
    m_unitIncluders.clear();
    m_queue = {};
    m_changed.clear();
    m_touchedCategories.clear();
}

void QzibProfileModel::treeDeleted()
{
    m_categories.clear();
    stopListening();
}

void QzibProfileModel::clear()
{
    beginRebuild();
    endRebuild();
}
