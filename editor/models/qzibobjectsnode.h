// An entry of the objects browser: a name, a type description for class
// properties, a kind (0 object, 1 property, 2 function) and owned children.
// It holds texts only, so it outlives the script engine it was taken from.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

class QScriptValue;

class QzibObjectsNode {
public:
    enum Kind { Object = 0, Property = 1, Function = 2 };
    // Expansion stops below this depth.
    static const int kMaxDepth = 64;

    // Builds the node and, at once, its whole subtree from `value`.
    QzibObjectsNode(const QScriptValue& value, const QString& name, int kind);
    // A member of a class's meta-object.
    QzibObjectsNode(const QString& name, const QString& description, int kind);
    ~QzibObjectsNode();

    QzibObjectsNode* parent() const { return m_parent; }
    const QList<QzibObjectsNode*>& children() const { return m_children; }
    QzibObjectsNode* child(int row) const { return m_children.value(row); }
    int childCount() const { return m_children.size(); }
    int row() const;
    QString name() const { return m_name; }
    QString description() const { return m_description; }
    int kind() const { return m_kind; }
    // The name, followed by the description in brackets when there is one.
    QString displayText() const;

private:
    Q_DISABLE_COPY(QzibObjectsNode)
    QzibObjectsNode(const QScriptValue& value, const QString& name, int kind, QList<qint64>* path);
    void build(const QScriptValue& value, QList<qint64>* path);
    void addMetaObjectMembers(const QScriptValue& value);
    void appendChild(QzibObjectsNode* node);

    QzibObjectsNode* m_parent = nullptr;
    QList<QzibObjectsNode*> m_children;
    QString m_name;
    QString m_description;
    int m_kind;
};
