// One node of the project settings tree: a folder (type 0) or a setting
// (type 1). A node owns its children; deleting a node deletes its subtree.
// Values do not live here: they belong to keys in the settings model, so a
// renamed or deleted node leaves its values behind.
//
// Threads: nodes are created, changed and deleted on the GUI thread only.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>

class QzibSettingsModel;

class QzibSettingsNode : public QObject {
    Q_OBJECT
public:
    // How a setting's value is edited and stored; any other number is edited
    // and stored like ValueType_Default.
    enum NodeValueType {
        ValueType_Default = 0,
        ValueType_Int,
        ValueType_UInt,
        ValueType_UInt_ZeroInfinite,
        ValueType_Bool,
        ValueType_NodeId,
        ValueType_Font,
        ValueType_TraceLevel,
        ValueType_RelativeAppPath,
        ValueType_RelativeProjectPath,
        ValueType_RelativeAppFileDER,
        ValueType_RelativeAppFileCRL,
        ValueType_RelativeAppFilePEM,
        ValueType_RelativeProjectFileDER,
        ValueType_RelativeProjectFileCRL,
        ValueType_RelativeProjectFilePEM,
        ValueType_MessageSecurityMode,
        ValueType_PkiType,
        ValueType_SecurityPolicy,
    };
    Q_ENUM(NodeValueType)

    // Node types and flag bits (the dialog's context menus read the flags;
    // no model enforces them).
    enum { Folder = 0, Setting = 1 };
    enum { MayDescribe = 1, MayDelete = 2, MayAddBelow = 4 };

    QzibSettingsNode();
    // The root of `model`'s tree: records `model` as the settings model in use.
    explicit QzibSettingsNode(QzibSettingsModel* model);
    ~QzibSettingsNode() override;

    virtual QColor color() const;
    virtual QIcon icon() const;
    virtual QString name() const { return m_name; }
    virtual void setName(const QString& name) { m_name = name; }
    virtual QString description() const { return m_description; }
    virtual void setDescription(const QString& description) { m_description = description; }
    virtual int type() const { return m_type; }
    virtual void setType(int type) { m_type = type; }
    virtual int valueType() const { return m_valueType; }
    virtual void setValueType(int valueType) { m_valueType = valueType; }

    int childCount() const { return children.size(); }
    // Null when i is out of range.
    QzibSettingsNode* child(int i) const;
    // Position in the parent's children; 0 without parent; -1 when the parent
    // does not list it.
    int row() const;
    int columnCount() const { return 6; }
    // position -1 appends; other negative positions and positions beyond the
    // child count are refused. On success the node owns `child` and the
    // settings model in use hears nodeChanged(this).
    bool insertChild(QzibSettingsNode* child, int position);
    // Removes and deletes the child (with its subtree); false when out of range.
    bool removeChildAt(int i);
    bool removeChild(QzibSettingsNode* child);
    // Any child, folder or setting, with exactly this name.
    bool hasChild(const QString& name) const;
    // The names from the top down, each preceded by "/"; "" for the root.
    QString key() const;

    QzibSettingsNode* parent = nullptr;
    QList<QzibSettingsNode*> children;
    int flags = 0;

private:
    QString m_name;
    QString m_description;
    int m_type = Folder;
    int m_valueType = ValueType_Default;
};
