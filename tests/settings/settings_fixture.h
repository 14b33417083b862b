// Helpers of the settings tests: trees built the way the storage plug-in
// builds them (insertRows and setData by column), and the plug-in itself.
#pragma once

#include <QtCore/QPluginLoader>
#include <QtCore/QStringList>

#include "qzibsettingsmodel.h"
#include "qzibsettingsnode.h"
#include "qzibstorageengineinterface.h"

namespace kxsettingstest {

inline QzibStorageEngineInterface* storage()
{
    static QPluginLoader loader(QStringLiteral(KX_XML_STORAGE_PLUGIN));
    return qobject_cast<QzibStorageEngineInterface*>(loader.instance());
}

// Appends a node below `parent` through the loading path and returns its
// index in column 0. A value is set only when valid.
inline QModelIndex addNode(QzibSettingsModel& m, const QModelIndex& parent, const QString& name, int type,
                           const QVariant& value = QVariant(), int valueType = 0, int flags = 0,
                           const QString& description = QString())
{
    const int row = m.rowCount(parent);
    m.insertRows(row, 1, parent);
    const QModelIndex index = m.index(row, 0, parent);
    m.setData(index, name);
    m.setData(m.index(row, QzibSettingsModel::TypeColumn, parent), type);
    m.setData(m.index(row, QzibSettingsModel::FlagsColumn, parent), flags);
    m.setData(m.index(row, QzibSettingsModel::ValueTypeColumn, parent), valueType);
    m.setData(m.index(row, QzibSettingsModel::DescriptionColumn, parent), description);
    if (value.isValid())
        m.setData(m.index(row, QzibSettingsModel::ValueColumn, parent), value);
    return index;
}

// The keys below `parent` with their committed values, depth first, as
// "key=value" texts (folders as "key/").
inline QStringList dump(const QzibSettingsModel& m, const QModelIndex& parent = QModelIndex())
{
    QStringList lines;
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex i = m.index(r, 0, parent);
        QzibSettingsNode* n = m.nodeFromIndex(i);
        if (n->type() == QzibSettingsNode::Folder)
            lines << n->key() + QLatin1Char('/');
        else
            lines << QStringLiteral("%1=%2 [%3,%4,%5]")
                         .arg(n->key(), m.index(r, 1, parent).data().toString())
                         .arg(n->type())
                         .arg(n->flags)
                         .arg(n->valueType());
        lines << dump(m, i);
    }
    return lines;
}

} // namespace kxsettingstest
