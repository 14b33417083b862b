#include "qzibprofilemodel.h"

#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include "qzibdefinitionnodes.h"

namespace {

// A profile's node. Until the view expands it, it has no children and takes
// its state from the definitions below its profile.
class QzibProfileTreeNode : public QzibTreeNode {
public:
    QzibProfileTreeNode(QzibProfile* profile, QzibCallbackInterface* callback)
        : QzibTreeNode(profile, callback, 0, 0), m_profile(profile)
    {
    }
    QzibProfile* profile() const { return m_profile; }
    bool fetched() const { return m_fetched; }
    void setFetched() { m_fetched = true; }
    int checkState() const override
    {
        if (m_fetched)
            return QzibTreeNode::checkState();
        QHash<const QzibProfile*, int> memo;
        return derivedState(m_profile, memo);
    }

private:
    // Units count by their flag, included profiles by their own derived
    // state; a profile that includes nothing shows its own flag. Each profile
    // is weighed once, so a diamond costs what its profiles cost.
    static int derivedState(const QzibProfile* profile, QHash<const QzibProfile*, int>& memo)
    {
        auto known = memo.constFind(profile);
        if (known != memo.constEnd())
            return *known;
        const int own = profile->isChecked() ? 2 : 0;
        memo.insert(profile, own); // a cycle reads the flag
        int checked = 0, unchecked = 0, count = 0;
        for (const QzibProfile* inc : profile->includedProfiles()) {
            const int s = derivedState(inc, memo);
            ++count;
            checked += s == 2;
            unchecked += s == 0;
        }
        for (const QzibConformanceUnit* unit : profile->conformanceUnits()) {
            ++count;
            checked += unit->isChecked();
            unchecked += !unit->isChecked();
        }
        const int state = count == 0 ? own : unchecked == count ? 0 : checked == count ? 2 : 1;
        memo.insert(profile, state);
        return state;
    }

    QzibProfile* m_profile;
    bool m_fetched = false;
};

QzibProfileTreeNode* unexpanded(QzibTreeNode* node)
{
    auto* p = dynamic_cast<QzibProfileTreeNode*>(node);
    return p && !p->fetched() ? p : nullptr;
}

// Sets a profile, everything it includes and their units, each definition
// once: the definitions tell their view nodes, built or not.
void propagate(QzibProfile* profile, bool checked, QSet<const QzibProfile*>& seen)
{
    if (seen.contains(profile))
        return;
    seen.insert(profile);
    for (QzibProfile* inc : profile->includedProfiles())
        propagate(inc, checked, seen);
    for (QzibConformanceUnit* unit : profile->conformanceUnits())
        unit->setChecked(checked);
    profile->setChecked(checked);
}

} // namespace

QzibProfileModel::QzibProfileModel(QObject* parent) : QzibCheckTreeModel(parent) {}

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
    case Qt::ToolTipRole:
        if (auto* u = dynamic_cast<QzibConformanceUnit*>(node->definition()))
            return u->description();
        if (auto* p = dynamic_cast<QzibProfile*>(node->definition()))
            return p->description();
        return QVariant();
    case Qt::BackgroundRole: return node->backgroundColor();
    case Qt::CheckStateRole: return node->checkState();
    default: return QVariant();
    }
}

bool QzibProfileModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    if (QzibTreeNode* node = nodeFromIndex(index)) {
        const int state = value.toInt();
        if (state == 0 || state == 2) {
            // First the definitions, which reach the units below profiles
            // that were never expanded; then the nodes that exist.
            QSet<const QzibProfile*> seen;
            const QList<QzibTreeNode*> profileNodes = node->isFolder() ? node->children() : QList<QzibTreeNode*>{node};
            for (QzibTreeNode* n : profileNodes) {
                if (auto* profile = dynamic_cast<QzibProfile*>(n->definition()))
                    propagate(profile, state == 2, seen);
            }
        }
        downwardPass(node, state);
        upwardPass(node);
    }
    return true;
}

void QzibProfileModel::addCategories(const QStringList& names)
{
    inReset([&] {
        const QString suffix = tr(" Category");
        for (const QString& name : names) {
            auto* node = new QzibTreeCategory(name + suffix);
            m_categories.insert(name, node);
            m_topLevel.append(node);
        }
    });
}


void QzibProfileModel::addProfiles(const QList<QzibProfile*>& profiles)
{
    inReset([&] {
        for (QzibProfile* profile : profiles) {
            QzibTreeNode* category = m_categories.value(profile->category());
            if (!category)
                continue;
            category->appendChild(new QzibProfileTreeNode(profile, this));
        }
    });
}

QList<QzibProfile*> QzibProfileModel::childProfiles(const QzibTreeNode* node) const
{
    QSet<const QzibAbstractProfileNode*> shownAbove;
    for (const QzibTreeNode* n = node; n; n = n->parent())
        shownAbove.insert(n->definition());
    QList<QzibProfile*> result;
    const auto* profile = static_cast<const QzibProfile*>(node->definition());
    for (QzibProfile* inc : profile->includedProfiles()) {
        // A profile is never shown inside itself: the readers refuse cycles,
        // this guards the tree against any that come from elsewhere.
        if (shownAbove.contains(inc)) {
            qDebug() << "profile" << inc->name() << "includes itself; not expanded below" << profile->name();
            continue;
        }
        result.append(inc);
    }
    return result;
}

bool QzibProfileModel::hasChildren(const QModelIndex& parent) const
{
    if (QzibProfileTreeNode* node = unexpanded(nodeFromIndex(parent)))
        return !node->profile()->conformanceUnits().isEmpty() || !childProfiles(node).isEmpty();
    return QzibCheckTreeModel::hasChildren(parent);
}

bool QzibProfileModel::canFetchMore(const QModelIndex& parent) const
{
    return unexpanded(nodeFromIndex(parent)) != nullptr;
}

void QzibProfileModel::fetchMore(const QModelIndex& parent)
{
    QzibProfileTreeNode* node = unexpanded(nodeFromIndex(parent));
    if (!node)
        return;
    // From here on the node keeps its own state, starting from what the
    // definitions gave it.
    const int state = node->checkState();
    node->setFetched();
    node->restoreCheckState(state);
    const QList<QzibProfile*> profiles = childProfiles(node);
    const QList<QzibConformanceUnit*> units = node->profile()->conformanceUnits();
    const int count = profiles.size() + units.size();
    if (count == 0)
        return;
    beginInsertRows(parent, 0, count - 1);
    for (QzibProfile* inc : profiles)
        node->appendChild(new QzibProfileTreeNode(inc, this));
    for (QzibConformanceUnit* unit : units) {
        auto* child = new QzibTreeNode(unit, this, 0, 0);
        child->restoreCheckState(unit->isChecked() ? 2 : 0);
        node->appendChild(child);
    }
    endInsertRows();
}

void QzibProfileModel::clear()
{
    beginRebuild();
    endRebuild();
}
