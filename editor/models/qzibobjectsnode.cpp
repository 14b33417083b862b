/*
 * Turns a script value into a tree of name-and-type entries that no longer refers to the engine.
 * The public value constructor starts an empty path of object ids. build then walks the value's
 * members and makes a child for each member that passes its filters, and each child recurses into
 * build with the same path. A meta-object member also gets its properties, methods and
 * constructors as leaf nodes from addMetaObjectMembers. Children are gathered in a std::map keyed
 * by name, so a repeated name keeps only the last node made for it.
 */
#include "qzibobjectsnode.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QMetaObject>
#include <QtCore/QMetaProperty>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtScript/QScriptValue>
#include <QtScript/QScriptValueIterator>

#include <map>

namespace {
// Properties that are listed but never followed, so class hierarchies and
// the built-in prototypes do not loop.
const QSet<QString>& skippedNames()
{
    static const QSet<QString> names{QStringLiteral("prototype"),
                                     QStringLiteral("constructor"),
                                     QStringLiteral("toString"),
                                     QStringLiteral("instanceCount"),
                                     QStringLiteral("toLocaleString"),
                                     QStringLiteral("apply"),
                                     QStringLiteral("call"),
                                     QStringLiteral("connect"),
                                     QStringLiteral("disconnect"),
                                     QStringLiteral("valueOf"),
                                     QStringLiteral("hasOwnProperty"),
                                     QStringLiteral("isPrototypeOf"),
                                     QStringLiteral("propertyIsEnumerable"),
                                     QStringLiteral("__defineGetter__"),
                                     QStringLiteral("__defineSetter__")};
    return names;
}

const QSet<QString>& hiddenMethods()
{
    // Compared against whole signatures as QMetaMethod::methodSignature gives them; matching
    // methods are left out of a class's members.
    static const QSet<QString> names{QStringLiteral("destroyed(QObject*)"), QStringLiteral("destroyed()"),
                                     QStringLiteral("deleteLater()"), QStringLiteral("_q_reregisterTimers(void*)"),
                                     QStringLiteral("objectNameChanged(QString)")};
    return names;
}

QString cleanName(QString text)
{
    // Most names hold no wrapper class; they do not pay for the expression
    // (the root's empty name is made before the window's first paint).
    if (text.contains(QLatin1String("Class"))) {
        // The lazy group keeps the shortest match, so "KxNodeClass*" becomes "KxNode*" here and
        // then "KxNode" once the star is removed.
        static const QRegularExpression wrapper(QStringLiteral("Kx(.+?)Class"));
        text.replace(wrapper, QStringLiteral("Kx\\1"));
    }
    text.remove(QLatin1Char('*'));
    return text;
}

QString cleanMember(QString text)
{
    static const QRegularExpression wrapper(QStringLiteral("Kx(.+?)Class"));
    // \w excludes ':', so each match ends at the first "::". Traced through all three steps,
    // "KxFooClass::Mode*" becomes "KxFoo::Mode*", then "Mode*", then "Mode".
    static const QRegularExpression scope(QStringLiteral("Kx\\w+?::"));
    text.replace(wrapper, QStringLiteral("Kx\\1"));
    text.remove(scope);
    text.remove(QLatin1Char('*'));
    return text;
}
} // namespace

QzibObjectsNode::QzibObjectsNode(const QScriptValue& value, const QString& name, int kind)
    : m_name(cleanName(name)), m_kind(kind)
{
    // Each top-level tree starts its own empty path, so separate trees never share cycle state.
    QList<qint64> path;
    build(value, &path);
}

QzibObjectsNode::QzibObjectsNode(const QScriptValue& value, const QString& name, int kind, QList<qint64>* path)
    : m_name(cleanName(name)), m_kind(kind)
{
    build(value, path);
}

QzibObjectsNode::QzibObjectsNode(const QString& name, const QString& description, int kind)
    : m_name(cleanMember(name)), m_description(cleanMember(description)), m_kind(kind)
{
}

QzibObjectsNode::~QzibObjectsNode()
{
    qDeleteAll(m_children);
}

int QzibObjectsNode::row() const
{
    // A linear search in the parent's list. The root has no parent and answers 0.
    return m_parent ? m_parent->m_children.indexOf(const_cast<QzibObjectsNode*>(this)) : 0;
}

QString QzibObjectsNode::displayText() const
{
    if (m_description.isEmpty())
        return m_name;
    return m_name + QStringLiteral(" [") + m_description + QLatin1Char(']');
}

void QzibObjectsNode::appendChild(QzibObjectsNode* node)
{
    node->m_parent = this;
    m_children.append(node);
}

void QzibObjectsNode::build(const QScriptValue& value, QList<qint64>* path)
{
    // A value graph may reach itself ("this.self = this") or run very deep:
    // an object already on the path from the root is listed, not expanded,
    // and nothing is expanded below kMaxDepth.
    if (!value.isObject() || path->size() >= kMaxDepth || path->contains(value.objectId()))
        return;
    // The id stays on the path only while this object's members are built. removeLast at the end
    // lets the same object be expanded again under another branch.
    path->append(value.objectId());

    std::map<QString, QzibObjectsNode*> children;
    // A later node with the same key replaces the earlier one, and the replaced node is deleted.
    auto put = [&children](const QString& key, QzibObjectsNode* node) {
        auto it = children.find(key);
        if (it != children.end()) {
            delete it->second;
            it->second = node;
        } else {
            children.emplace(key, node);
        }
    };
    QScriptValueIterator it(value);
    while (it.hasNext()) {
        it.next();
        const QString name = it.name();
        const QScriptValue member = it.value();
        if (member.isObject() && !skippedNames().contains(name)) {
            // The private constructor passes this path on, so the child's own build sees all its
            // ancestors. m_parent is set here by hand because the child goes into the map rather
            // than through appendChild.
            auto* child = new QzibObjectsNode(member, name, Object, path);
            child->m_parent = this;
            if (member.isQMetaObject()) {
                child->addMetaObjectMembers(member);
            } else if (member.isFunction()) {
                // A function whose cleaned name starts with "Kx" and ends in "s" keeps the Object
                // kind and icon. Any other function is shown as a Function.
                const bool arrayConstructor = child->m_name.startsWith(QLatin1String("Kx")) &&
                                              child->m_name.endsWith(QLatin1Char('s'));
                if (!arrayConstructor)
                    child->m_kind = Function;
            }
            put(name, child);
        } else if (member.isQObject()) {
            auto* child = new QzibObjectsNode(member, name, Object, path);
            child->m_parent = this;
            put(name, child);
        } else if (member.isNumber() || member.isString()) {
            // Numbers and strings become leaves: the invalid QScriptValue makes build return at
            // once.
            auto* child = new QzibObjectsNode(QScriptValue(), name, Property, path);
            child->m_parent = this;
            put(name, child);
        }
    }
    // std::map iterates in key order, so children appear ordered by QString comparison of the raw,
    // uncleaned names.
    for (const auto& entry : children)
        m_children.append(entry.second);
    path->removeLast();
}

void QzibObjectsNode::addMetaObjectMembers(const QScriptValue& value)
{
    const QMetaObject* meta = value.toQMetaObject();
    if (!meta)
        return;
    std::map<QString, QzibObjectsNode*> members;
    auto put = [&members](const QString& key, QzibObjectsNode* node) {
        auto it = members.find(key);
        if (it != members.end()) {
            delete it->second;
            it->second = node;
        } else {
            members.emplace(key, node);
        }
    };
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (name == QLatin1String("objectName"))
            continue;
        // The description is the property's type name, which displayText shows in brackets after
        // cleanMember has tidied it.
        put(name, new QzibObjectsNode(name, QString::fromLatin1(property.typeName()), Property));
    }
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QString signature = QString::fromLatin1(meta->method(i).methodSignature());
        if (hiddenMethods().contains(signature))
            continue;
        put(signature, new QzibObjectsNode(signature, QString(), Function));
    }
    for (int i = 0; i < meta->constructorCount(); ++i) {
        const QString signature = QString::fromLatin1(meta->constructor(i).methodSignature());
        // Constructors keep the Object kind and so show the object icon. Overloads stay apart
        // because the key is the full signature.
        put(signature, new QzibObjectsNode(signature, QString(), Object));
    }
    for (const auto& entry : members)
        appendChild(entry.second);
}
