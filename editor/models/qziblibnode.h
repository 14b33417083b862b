// A node of the script library: a folder (type 0) or a script (type 1) with
// its name, description, flags and ordered, owned children.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QIcon>

#include "qzibprojectenvironment.h"

class QzibLibNode : public QzibLibNodeInterface {
public:
    enum Type { Folder = 0, Script = 1 };
    // Flag bits: the description may be edited, the node may be deleted, it
    // may hold children. Only the first has a reader; the others are kept.
    enum Flag { Editable = 1, Deletable = 2, HoldsChildren = 4 };

    QzibLibNode(const QString& name, const QString& description, int type, int flags);
    ~QzibLibNode() override;

    QString name() const override { return m_name; }
    void setName(const QString& name) override { m_name = name; }
    QString description() const override { return m_description; }
    void setDescription(const QString& description) override { m_description = description; }
    int type() const override { return m_type; }
    void setType(int type) { m_type = type; }
    int flags() const { return m_flags; }
    void setFlags(int flags) { m_flags = flags; }

    QzibLibNode* parent() const { return m_parent; }
    QzibLibNodeInterface* parentNode() const override { return m_parent; }
    int childCount() const override { return m_children.size(); }
    // Null for a row outside the children.
    QzibLibNode* child(int row) const override { return m_children.value(row); }
    int row() const;
    bool hasChildren() const { return !m_children.isEmpty(); }
    int columnCount() const { return 2; }
    // 0 name, 1 description, 2 type, 3 flags.
    QVariant data(int column) const;
    QIcon icon(int column) const;

    // Position -1 appends; a position outside 0..childCount fails.
    bool insertChild(QzibLibNode* node, int position = -1);
    // Destroys the child at `row` with its subtree.
    bool removeChild(int row);

    // The names from the root down, each preceded by "/": "/A/b.js".
    QString path() const;
    QString folderPath() const override;

private:
    Q_DISABLE_COPY(QzibLibNode)
    QzibLibNode* m_parent = nullptr;
    QList<QzibLibNode*> m_children;
    QString m_description;
    QString m_name;
    int m_type;
    int m_flags;
};
