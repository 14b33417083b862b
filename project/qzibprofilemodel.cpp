#include "qzibprofilemodel.h"

#include <QtCore/QDebug>

#include "qzibdefinitionnodes.h"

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
    case Qt::DisplayRole:
        return node->text();
    case Qt::DecorationRole:
        return node->icon();
    case Qt::ToolTipRole:
        if (auto* u = dynamic_cast<QzibConformanceUnit*>(node->definition()))
            return u->description();
        if (auto* p = dynamic_cast<QzibProfile*>(node->definition()))
            return p->description();
        return QVariant();
    case Qt::BackgroundRole:
        return node->backgroundColor();
    case Qt::CheckStateRole:
        return node->checkState();
    default:
        return QVariant();
    }
}

bool QzibProfileModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid())
        return false;
    if (QzibTreeNode* node = nodeFromIndex(index)) {
        downwardPass(node, value.toInt());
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
            auto* node = new QzibTreeNode(profile, this, 0, 0);
            category->appendChild(node);
            QList<const QzibProfile*> ancestors;
            fill(node, profile, ancestors);
        }
    });
}

void QzibProfileModel::fill(QzibTreeNode* node, QzibProfile* profile, QList<const QzibProfile*>& ancestors)
{
    ancestors.append(profile);
    for (QzibProfile* inc : profile->includedProfiles()) {
        // A profile is never shown inside itself: the readers refuse cycles,
        // this guards the tree against any that come from elsewhere.
        if (ancestors.contains(inc)) {
            qDebug() << "profile" << inc->name() << "includes itself; not expanded below" << profile->name();
            continue;
        }
        auto* child = new QzibTreeNode(inc, this, 0, 0);
        node->appendChild(child);
        fill(child, inc, ancestors);
    }
    for (QzibConformanceUnit* unit : profile->conformanceUnits())
        node->appendChild(new QzibTreeNode(unit, this, 0, 0));
    ancestors.removeLast();
}

void QzibProfileModel::clear()
{
    beginRebuild();
    endRebuild();
}
