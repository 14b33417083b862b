// A node of the client trace's details tree: a name, a value text and child
// nodes. A node built from a wrapper object holds the object's properties,
// each through the details builder registered for its type.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

class QObject;

class QzibDetailsNode {
public:
    QzibDetailsNode() = default;
    explicit QzibDetailsNode(QObject* wrapper);
    ~QzibDetailsNode();
    QzibDetailsNode(const QzibDetailsNode&) = delete;
    QzibDetailsNode& operator=(const QzibDetailsNode&) = delete;

    void setName(const QString& name) { m_name = name; }
    QString name() const { return m_name; }
    void setValue(const QString& value) { m_value = value; }
    QString value() const { return m_value; }
    // Takes ownership and sets the child's parent.
    void appendChild(QzibDetailsNode* child);
    QzibDetailsNode* parent() const { return m_parent; }
    int childCount() const { return m_children.size(); }
    QzibDetailsNode* child(int row) const { return m_children.value(row); }
    int row() const;

private:
    QString m_name;
    QString m_value;
    QzibDetailsNode* m_parent = nullptr;
    QList<QzibDetailsNode*> m_children;
};
