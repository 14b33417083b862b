// The builders of the details tree: for each pointer type that a property of
// a wrapper can hold (a wrapper class, a wrapper's private part, a text),
// the function that turns such a value into a node. The 278 rows are
// generated from the structure, array and Variant tables.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <vector>

class QzibDetailsNode;

// Builds a new node, owned by the caller, for a property value; the caller
// names it after the property. A value of another type or a null pointer
// gives an empty node.
using QzibDetailsBuilder = QzibDetailsNode* (*)(const QVariant& value, const QString& name);

// The builders by the meta-type id of their pointer type: empty until
// registerDetailsBuilders fills it, then only read (GUI thread).
extern QMap<int, QzibDetailsBuilder> g_detailsBuilders;

// Fills g_detailsBuilders once, registering unknown pointer type names
// with the meta-type system first; later calls change nothing.
void registerDetailsBuilders();

// How a row's builder shows its values.
enum class QzibDetailsKind {
    Value,         // wrapper: its properties, its text as the value
    PrivateValue,  // private part: the same through a temporary wrapper
    Object,        // wrapper: its properties only
    PrivateObject, // private part: the same through a temporary wrapper
    StatusCode,    // a status code's text, no children
    Text,          // the text a QString* points to
    Array          // "Size: n" and one child "[i]" per element
};

struct QzibDetailsRow {
    const char* typeName; // the pointer type's meta-type name
    QzibDetailsKind kind;
    int (*registerType)(const char* typeName);
    QzibDetailsBuilder build;
};

// The generated rows, in registration order.
const std::vector<QzibDetailsRow>& qzibDetailsRows();

// Bounds the details tree: a private part (or object) already on the path
// from the root is not expanded again, and no path grows beyond
// kMaxDepth levels. Scripts can make a value share the data of a value that
// holds it, which would otherwise be expanded without end.
class QzibDetailsPath {
public:
    // `part` null: a level without data of its own to repeat. `level`: the
    // guard adds a level of the tree (an object's or an array's node).
    explicit QzibDetailsPath(const void* part, bool level = true);
    ~QzibDetailsPath();
    QzibDetailsPath(const QzibDetailsPath&) = delete;
    QzibDetailsPath& operator=(const QzibDetailsPath&) = delete;
    bool ok() const { return m_ok; }

    static constexpr int kMaxDepth = 256;

private:
    const void* m_part;
    bool m_level;
    bool m_ok;
};
