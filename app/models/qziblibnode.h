// A node of the script library (a stand-in until the library browser
// arrives): a folder (type 0) or a script
// (type 1) with its name, description, flags and ordered children.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include "qzibprojectenvironment.h"

class QzibLibNode : public QzibLibNodeInterface {
public:
    enum Type { Folder = 0, Script = 1 };
    // Flag bits: properties may be edited, the node may be deleted, it may
    // hold children.
    enum Flag { Editable = 1, Deletable = 2, HoldsChildren = 4 };

    QzibLibNode(const QString& name, int type, int flags, QzibLibNode* parent);
    ~QzibLibNode() override;

    QString name() const override { return m_name; }
    void setName(const QString& name) override { m_name = name; }
    QString description() const override { return m_description; }
    void setDescription(const QString& description) override { m_description = description; }
    int type() const override { return m_type; }
    int flags() const { return m_flags; }
    QzibLibNodeInterface* parentNode() const override { return m_parent; }
    QzibLibNode* parent() const { return m_parent; }
    int childCount() const override { return m_children.size(); }
    QzibLibNodeInterface* child(int i) const override { return m_children.value(i); }
    QzibLibNode* childNode(int i) const { return m_children.value(i); }
    QString folderPath() const override;
    // The names from the root down to this node joined with "/".
    QString path() const;
    int row() const;

    void appendChild(QzibLibNode* node) { m_children.append(node); }
    // Takes the child out; the caller owns it afterwards.
    void takeChild(QzibLibNode* node) { m_children.removeOne(node); }

private:
    Q_DISABLE_COPY(QzibLibNode)
    QString m_name;
    QString m_description;
    int m_type;
    int m_flags;
    QzibLibNode* m_parent;
    QList<QzibLibNode*> m_children;
};
