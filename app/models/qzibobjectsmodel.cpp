/*
 * Builds a one-column tree of member names from a script value, each item tagged "function" or
 * "property" under Qt::UserRole. The constructor and setRoot fill the tree from a script object
 * through copyMembers, which recurses only to kCopyDepth levels. sltSetRoot refills it instead
 * from the child items of one item in another standard item model. Both refills run inside a model
 * reset with signals blocked.
 */
#include "qzibobjectsmodel.h"

#include <QtScript/QScriptValueIterator>

#include <map>

QzibObjectsModel::QzibObjectsModel(const QScriptValue& root, QObject* parent)
    : QStandardItemModel(parent)
{
    setColumnCount(1);
    if (root.isObject())
        copyMembers(root, invisibleRootItem(), 0);
}

void QzibObjectsModel::setRoot(const QScriptValue& root)
{
    beginResetModel();
    // Per-row signals from the removal and the appends are suppressed, so views learn of the
    // change only through the reset; signals are unblocked before endResetModel so that modelReset
    // still goes out.
    blockSignals(true);
    removeRows(0, rowCount());
    if (root.isObject())
        copyMembers(root, invisibleRootItem(), 0);
    blockSignals(false);
    endResetModel();
}

void QzibObjectsModel::copyMembers(const QScriptValue& object, QStandardItem* parent, int depth)
{
    // Sorted by name, so both views read like an index.
    std::map<QString, QScriptValue> members;
    QScriptValueIterator it(object);
    while (it.hasNext()) {
        it.next();
        // If a name comes twice, emplace keeps the first value.
        members.emplace(it.name(), it.value());
    }
    for (const auto& member : members) {
        auto* item = new QStandardItem(member.first);
        item->setEditable(false);
        item->setDragEnabled(true);
        // Views tell functions from other members by this role.
        item->setData(member.second.isFunction() ? QStringLiteral("function") : QStringLiteral("property"), Qt::UserRole);
        parent->appendRow(item);
        // With kCopyDepth 2, the root's members (depth 0, 0+1<2) get children, but those children
        // (depth 1, 1+1<2 false) get none. A function gets the members of its prototype property,
        // not its own.
        if (depth + 1 < kCopyDepth && member.second.isObject() && !member.second.isFunction())
            copyMembers(member.second, item, depth + 1);
        else if (depth + 1 < kCopyDepth && member.second.isFunction())
            copyMembers(member.second.property(QStringLiteral("prototype")), item, depth + 1);
    }
}

void QzibObjectsModel::sltSetRoot(const QModelIndex& index)
{
    beginResetModel();
    blockSignals(true);
    removeRows(0, rowCount());
    const auto* source = qobject_cast<const QStandardItemModel*>(index.model());
    // An invalid index, or one from a model that is not a QStandardItemModel, leaves the model
    // empty.
    if (source && index.isValid()) {
        const QStandardItem* item = source->itemFromIndex(index);
        for (int r = 0; item && r < item->rowCount(); ++r)
            if (const QStandardItem* child = item->child(r))
                appendRow(child->clone());
    }
    blockSignals(false);
    endResetModel();
}
