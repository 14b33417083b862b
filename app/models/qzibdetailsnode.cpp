/*
 * Builds and owns a subtree of details. The wrapper constructor takes the object's class name as
 * its value and lets the builder registered for QObject* add one child per property. Deleting a
 * node deletes all of its children.
 */
#include "qzibdetailsnode.h"

#include <QtCore/QObject>
#include <QtCore/QVariant>

#include "kxdetailsbuilders.h"

QzibDetailsNode::QzibDetailsNode(QObject* wrapper)
{
    if (!wrapper)
        return;
    m_value = QString::fromLatin1(wrapper->metaObject()->className());
    const KxDetailsBuilder builder = kxDetailsBuilders().value(QMetaType::QObjectStar);
    if (builder)
        builder(this, QVariant::fromValue(wrapper));
}

QzibDetailsNode::~QzibDetailsNode()
{
    qDeleteAll(m_children);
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
    return m_parent ? m_parent->m_children.indexOf(const_cast<QzibDetailsNode*>(this)) : 0;
}
