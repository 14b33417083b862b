// The builder templates behind the generated rows: six kinds of single
// values and one array template; a row names its types, never code of its own.
#pragma once

#include <QtCore/QMetaType>

#include <memory>
#include <type_traits>

#include "qzibdetailsbuilders.h"
#include "qzibdetailsnode.h"

// The meta-type id under which pointers to T are registered for the details.
template <class T>
struct QzibDetailsType {
    static inline int id = QMetaType::UnknownType;
};

// Registers the name as the meta type of T* unless it is known already.
template <class T>
int qzibRegisterDetailsType(const char* typeName)
{
    int id = QMetaType::type(typeName);
    if (id == QMetaType::UnknownType)
        id = qRegisterMetaType<T*>(typeName);
    QzibDetailsType<T>::id = id;
    return id;
}

// The pointer a value holds when its type is exactly T*; else null.
template <class T>
T* qzibDetailsPointer(const QVariant& value)
{
    const int id = QzibDetailsType<T>::id;
    if (id == QMetaType::UnknownType || value.userType() != id)
        return nullptr;
    return *static_cast<T* const*>(value.constData());
}

// The node of a wrapper, with its text as the value when WithText.
template <class W, bool WithText>
QzibDetailsNode* qzibWrapperNode(W* wrapper)
{
    QzibDetailsPath path(wrapper->privatePart(), false);
    if (!path.ok())
        return new QzibDetailsNode;
    auto* node = new QzibDetailsNode(wrapper);
    if constexpr (WithText)
        node->setValue(wrapper->toString());
    return node;
}

// Kinds value (WithText) and object: a wrapper pointer.
template <class W, bool WithText>
QzibDetailsNode* qzibWrapperBuilder(const QVariant& value, const QString&)
{
    W* wrapper = qzibDetailsPointer<W>(value);
    return wrapper ? qzibWrapperNode<W, WithText>(wrapper) : new QzibDetailsNode;
}

// Kinds private value and private object: a temporary wrapper shares the
// private part (one reference more while it lives).
template <class W, class P, bool WithText>
QzibDetailsNode* qzibPrivateBuilder(const QVariant& value, const QString&)
{
    P* part = qzibDetailsPointer<P>(value);
    if (!part)
        return new QzibDetailsNode;
    W temporary(part);
    return qzibWrapperNode<W, WithText>(&temporary);
}

// The status-code kind: its text only.
template <class W>
QzibDetailsNode* qzibStatusNode(const W& status)
{
    auto* node = new QzibDetailsNode(QStringLiteral("StatusCode"));
    node->setValue(status.toString());
    return node;
}

template <class W>
QzibDetailsNode* qzibStatusBuilder(const QVariant& value, const QString&)
{
    W* status = qzibDetailsPointer<W>(value);
    return status ? qzibStatusNode(*status) : new QzibDetailsNode;
}

template <class W, class P>
QzibDetailsNode* qzibPrivateStatusBuilder(const QVariant& value, const QString&)
{
    P* part = qzibDetailsPointer<P>(value);
    if (!part)
        return new QzibDetailsNode;
    const W temporary(part);
    return qzibStatusNode(temporary);
}

// The text kind.
inline QzibDetailsNode* qzibTextBuilder(const QVariant& value, const QString&)
{
    auto* node = new QzibDetailsNode;
    if (const QString* text = qzibDetailsPointer<QString>(value))
        node->setValue(*text);
    return node;
}

// A plain element as the child holds it: types narrower than 32 bits as a
// 32-bit signed integer, the others as they are.
template <class T>
QVariant qzibWidened(T element)
{
    if constexpr (std::is_floating_point_v<T>)
        return QVariant::fromValue(element);
    else if constexpr (sizeof(T) < 4)
        return QVariant(int(element));
    else if constexpr (sizeof(T) == 4)
        return std::is_signed_v<T> ? QVariant(qint32(element)) : QVariant(quint32(element));
    else
        return std::is_signed_v<T> ? QVariant(qint64(element)) : QVariant(quint64(element));
}

// The array node: "Size: n" and one child "[i]" per element, rendered by
// what the array's element getter returns (a number, a text or a new
// element wrapper, shown with its text when WithText).
template <class A, bool WithText>
QzibDetailsNode* qzibArrayNode(const A& array, const QString& name)
{
    QzibDetailsPath path(array.privatePart());
    if (!path.ok())
        return new QzibDetailsNode;
    auto* node = new QzibDetailsNode(name);
    node->setValue(QStringLiteral("Size: %1").arg(array.size()));
    for (int i = 0; i < array.size(); ++i) {
        using Element = decltype(array.at(i));
        QzibDetailsNode* child = nullptr;
        if constexpr (std::is_pointer_v<Element>) {
            const std::unique_ptr<std::remove_pointer_t<Element>> element(array.at(i));
            child = new QzibDetailsNode(element.get());
            child->setName(QStringLiteral("[%1]").arg(i));
            if constexpr (WithText) {
                if (element)
                    child->setValue(element->toString());
            }
        } else {
            child = new QzibDetailsNode;
            child->setName(QStringLiteral("[%1]").arg(i));
            if constexpr (std::is_same_v<std::decay_t<Element>, QString>)
                child->setValue(array.at(i));
            else
                child->setValue(qzibWidened(array.at(i)));
        }
        node->appendChild(child);
    }
    return node;
}

template <class A, bool WithText>
QzibDetailsNode* qzibArrayBuilder(const QVariant& value, const QString& name)
{
    A* array = qzibDetailsPointer<A>(value);
    return array ? qzibArrayNode<A, WithText>(*array, name) : new QzibDetailsNode;
}

template <class A, bool WithText>
QzibDetailsNode* qzibPrivateArrayBuilder(const QVariant& value, const QString& name)
{
    typename A::Private* part = qzibDetailsPointer<typename A::Private>(value);
    if (!part)
        return new QzibDetailsNode;
    const A temporary(part);
    return qzibArrayNode<A, WithText>(temporary, name);
}
