#include "kxdetailsbuilders.h"

#include <QtCore/QMetaProperty>
#include <QtCore/QObject>

#include "qzibdetailsnode.h"

QHash<int, KxDetailsBuilder>& kxDetailsBuilders()
{
    static QHash<int, KxDetailsBuilder> builders;
    return builders;
}

namespace {
// A property holding a QObject: its own properties become the children.
void objectBuilder(QzibDetailsNode* node, const QVariant& value)
{
    QObject* object = value.value<QObject*>();
    if (!object)
        return;
    const QMetaObject* meta = object->metaObject();
    for (int i = 1; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        auto* child = new QzibDetailsNode;
        child->setName(QString::fromLatin1(property.name()));
        const QVariant v = property.read(object);
        const KxDetailsBuilder builder = kxDetailsBuilders().value(v.userType());
        if (builder)
            builder(child, v);
        else
            child->setValue(v.toString());
        node->appendChild(child);
    }
}
} // namespace

void registerDetailsBuilders()
{
    QHash<int, KxDetailsBuilder>& builders = kxDetailsBuilders();
    if (!builders.isEmpty())
        return;
    // The wrappers of the structure and service types add their own types
    // here as they arrive; every QObject-valued property uses the generic one.
    builders.insert(QMetaType::QObjectStar, objectBuilder);
}
