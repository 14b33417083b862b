// One row of the details tree of a client-trace entry: a name, a value and
// the owned child rows. Built from a script wrapper, a node holds one child
// per property of the wrapper; values of wrapper, private-part and text
// pointer types are expanded by the builders registered for their types.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

class QObject;

class QzibDetailsNode {
public:
    QzibDetailsNode();
    explicit QzibDetailsNode(const QString& name);
    // The node of an object: named after its class, one child per property
    // (its own class's static properties in declaration order, then the
    // dynamic ones). A null object gives an empty node.
    explicit QzibDetailsNode(QObject* object);
    virtual ~QzibDetailsNode();
    QzibDetailsNode(const QzibDetailsNode&) = delete;
    QzibDetailsNode& operator=(const QzibDetailsNode&) = delete;

    virtual QString name() const;
    virtual void setName(QString name);
    QVariant value() const { return m_value; }
    void setValue(const QVariant& value) { m_value = value; }

    // Appends the child last and takes ownership of it.
    void appendChild(QzibDetailsNode* child);
    // Position in the parent's list: 0 without parent, -1 when the parent
    // does not hold the node.
    int row() const;
    QzibDetailsNode* parent() const { return m_parent; }
    int childCount() const { return m_children.size(); }
    QzibDetailsNode* child(int row) const { return m_children.value(row); }

private:
    void addProperties(QObject* object);

    QzibDetailsNode* m_parent = nullptr;
    QList<QzibDetailsNode*> m_children;
    QString m_name;
    QVariant m_value;
};
