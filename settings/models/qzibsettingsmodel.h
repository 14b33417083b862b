// The project settings: a tree of folders and settings (QzibSettingsNode)
// and, apart from it, two maps from key to value: the committed values, which
// the project stores and every reader sees, and the pending values that the
// settings dialog's edits make until they are committed or discarded.
//
// The model offers the tree as six columns (name, committed value,
// description, type, flags, value type). The storage plug-in saves it from
// rows and columns and loads it through insertRows and setData; loading never
// touches the pending values.
//
// Threads: the tree, `modified` and every change run on the GUI thread. value
// and findKeys may also be called from the test-case thread and the stack's
// listener thread; a read-write lock guards both maps for them.
//
// The settings model in use: constructing a root node records its model as
// the process-wide settings model (on construction and on clear); the proxy
// models and the node operations reach the maps and nodeChanged through it.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtCore/QMap>
#include <QtCore/QReadWriteLock>
#include <QtCore/QVariant>

#include "qzibprojectenvironment.h"
#include "qzibxmlstorablemodel.h"

class QzibSettingsNode;

class QzibSettingsModel : public QAbstractItemModel, public QzibSettingsModelInterface, public QzibXmlStorableModel {
    Q_OBJECT
    Q_INTERFACES(QzibXmlStorableModel)
public:
    enum Column { NameColumn, ValueColumn, DescriptionColumn, TypeColumn, FlagsColumn, ValueTypeColumn, ColumnCount };

    explicit QzibSettingsModel(QObject* parent = nullptr);
    ~QzibSettingsModel() override;

    // The settings model in use, or null (also after it was destroyed).
    static QzibSettingsModel* current();
    static void setCurrent(QzibSettingsModel* model);

    QzibSettingsNode* rootNode() const { return m_root; }
    // The node an index of this model carries; the root for an invalid index.
    QzibSettingsNode* nodeFromIndex(const QModelIndex& index) const;
    // The index of a node of this tree in `column`; invalid for the root and
    // for a node its parent does not list.
    QModelIndex indexOfNode(QzibSettingsNode* node, int column = 0) const;

    // The pending value when usePending and there is one, else the committed
    // value, else an invalid variant.
    QVariant value(const QString& key, bool usePending) const;
    // The keys of one map (pending or committed), in key order, whose value
    // equals `value` converted to the stored value's type.
    QStringList findKeys(const QVariant& value, bool usePending) const;
    // Stores a pending value under key and emits newUnsavedData().
    void setPendingValue(const QString& key, const QVariant& value);
    // Pending values become committed; sets `modified` when there were any
    // and then announces their keys with valuesCommitted.
    void commit();
    // Drops the pending values; nothing else changes.
    void discard();
    // A new empty tree and no values; `modified` keeps its state.
    void clear() override;

    // Set by changes made through the dialog; the project clears it after
    // loading and saving.
    bool modified = false;

    // Sets `modified`, announces the node's row changed and emits
    // newUnsavedData(); nothing for the root.
    virtual void nodeChanged(QzibSettingsNode* node);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    bool setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool insertColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The project's view of the model.
    QAbstractItemModel* itemModel() override { return this; }
    bool isModified() const override { return modified; }
    void setModified(bool value) override { modified = value; }
    QVariant settingValue(const QString& key, bool usePending) const override { return value(key, usePending); }
    QStringList findSettingKeys(const QVariant& value, bool usePending) const override
    {
        return findKeys(value, usePending);
    }

    // "settings.xml": nested <Node> elements, one per row, with the columns
    // as attributes; flat <Setting key type value> files load too.
    QString storageKind() const override { return QStringLiteral("settings"); }
    void writeStorage(QXmlStreamWriter& writer) const override;
    bool readStorage(QXmlStreamReader& reader) override;

signals:
    void showDetailSettings(QAbstractItemModel* pModel);
    void newUnsavedData();
    // The keys whose pending values a commit has just made committed, in
    // key order; a reader that took a value earlier can tell it changed.
    void valuesCommitted(const QStringList& keys);

public slots:
    // For an index that carries a folder node: a new details model of that
    // folder, handed to the receiver of showDetailSettings, which owns it.
    void sltItemSelected(const QModelIndex& index);

private:
    void writeRows(QXmlStreamWriter& writer, const QModelIndex& parent) const;

    QzibSettingsNode* m_root = nullptr;
    mutable QReadWriteLock m_valuesLock;
    QMap<QString, QVariant> m_committed;
    QMap<QString, QVariant> m_pending;
};
