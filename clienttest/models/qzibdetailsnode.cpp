/*
 * Builds a details tree from a QObject by walking the properties its own class declares, then its
 * dynamic properties, with one named child each. A chain of cases picks each value. Secret fields
 * show only their length, and enums show key and number. User types go to the builder registered
 * in g_detailsBuilders. Built-in types are stored as read, with uchar as int and double as
 * six-decimal text. For secret and user-typed static properties, a value that is a QObject pointer
 * is deleted once its child is built. Dynamic values are left alone.
 */
#include "qzibdetailsnode.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QMetaProperty>
#include <QtCore/QObject>

#include "kxbytestring.h"
#include "kxstructures_generated.h"
#include "qzibdetailsbuilders.h"

namespace {

QzibDetailsNode* nodeOfUserValue(const QVariant& value, const QString& name)
{
    const QzibDetailsBuilder builder = g_detailsBuilders.value(value.userType());
    // With no usable builder for the type, the property still gets a row with its name and no
    // value.
    return builder ? builder(value, name) : new QzibDetailsNode;
}

// A secret byte string (a user name token's password) shows its length only;
// the bytes stay in the record for forwarding, hooks and "trace.dat".
QzibDetailsNode* secretNode(const QVariant& value)
{
    auto* node = new QzibDetailsNode;
    const auto* bytes = qobject_cast<KxByteStringClass*>(value.value<QObject*>());
    if (bytes)
        node->setValue(bytes->length() > 0 ? QStringLiteral("size=%1, data=<hidden>").arg(bytes->length())
                                           : bytes->toString());
    return node;
}

int enumNumber(const QVariant& value)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok)
        return number;
    // When toInt fails, an enum value whose type is int-sized is read as a raw int; any other size
    // gives 0.
    return QMetaType::sizeOf(value.userType()) == int(sizeof(int)) ? *static_cast<const int*>(value.constData()) : 0;
}

// "Numeric (0)"; a number without a name of its own (a mask's 0, such as
// a request's ReturnDiagnostics, or a combination not listed) shows as the
// number alone, not as a blank name before it.
QString enumText(const QMetaEnum& enumerator, int number)
{
    const char* key = enumerator.valueToKey(number);
    // valueToKey gives null for a number with no key of its own, such as an unlisted flag
    // combination.
    if (!key)
        return QString::number(number);
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(key)).arg(number);
}

void deleteReadObject(const QVariant& value)
{
    // Only values whose metatype is a pointer to QObject are deleted; other user types are left
    // untouched.
    if (QMetaType::typeFlags(value.userType()) & QMetaType::PointerToQObject)
        delete *static_cast<QObject* const*>(value.constData());
}

} // namespace

QzibDetailsNode::QzibDetailsNode() = default;

QzibDetailsNode::QzibDetailsNode(const QString& name) : m_name(name) {}

QzibDetailsNode::QzibDetailsNode(QObject* object)
{
    if (!object)
        return;
    QzibDetailsPath path(object);
    // When the path check fails, the node stays empty and unnamed and gets no children.
    if (!path.ok())
        return;
    setName(QString::fromLatin1(object->metaObject()->className()));
    addProperties(object);
}

QzibDetailsNode::~QzibDetailsNode()
{
    qDeleteAll(m_children);
}

QString QzibDetailsNode::name() const
{
    return m_name;
}

void QzibDetailsNode::setName(QString name)
{
    m_name = std::move(name);
}

void QzibDetailsNode::appendChild(QzibDetailsNode* child)
{
    if (!child)
        return;
    child->m_parent = this;
    m_children.append(child);
}

int QzibDetailsNode::row() const
{
    if (!m_parent)
        return 0;
    // indexOf gives -1 when the parent's list does not hold this node.
    return m_parent->m_children.indexOf(const_cast<QzibDetailsNode*>(this));
}

void QzibDetailsNode::addProperties(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    // Starting at propertyOffset skips properties inherited from base classes, so only the
    // object's own class contributes rows.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (qstrcmp(property.name(), "objectName") == 0)
            continue;
        const QString name = QString::fromLatin1(property.name());
        const QVariant value = property.read(object);
        QzibDetailsNode* child = nullptr;
        if (KxStructures_isSecretField(meta->className(), property.name())) {
            child = secretNode(value);
            // Deletion comes after secretNode has read the length; freeing first would leave
            // secretNode reading a deleted object.
            deleteReadObject(value);
        } else if (property.isEnumType()) {
            child = new QzibDetailsNode;
            child->setValue(enumText(property.enumerator(), enumNumber(value)));
        } else if (value.userType() >= QMetaType::User) {
            child = nodeOfUserValue(value, name);
            // The builder has already read the value; this frees the object the property read
            // handed out.
            deleteReadObject(value);
        } else {
            child = new QzibDetailsNode;
            // A uchar is stored as int so it shows as a number, not a character; a double such as
            // 1.5 shows as "1.500000".
            if (value.userType() == QMetaType::UChar)
                child->setValue(int(value.value<uchar>()));
            else if (value.userType() == QMetaType::Double)
                child->setValue(QStringLiteral("%1").arg(value.toDouble(), 0, 'f', 6));
            else
                child->setValue(value);
        }
        // The property name replaces any name the builder or the object constructor gave, such as
        // a class name.
        child->setName(name);
        appendChild(child);
    }
    // Dynamic properties point into the object's own data: nothing is deleted.
    const QList<QByteArray> names = object->dynamicPropertyNames();
    for (const QByteArray& dynamicName : names) {
        const QString name = QString::fromLatin1(dynamicName);
        const QVariant value = object->property(dynamicName.constData());
        QzibDetailsNode* child = nullptr;
        if (value.userType() >= QMetaType::User)
            child = nodeOfUserValue(value, name);
        else if (value.userType() == QMetaType::QObjectStar)
            child = new QzibDetailsNode(value.value<QObject*>());
        else {
            child = new QzibDetailsNode;
            child->setValue(value);
        }
        child->setName(name);
        appendChild(child);
    }
}
