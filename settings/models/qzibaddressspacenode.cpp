/*
 * Holds one browser tree node, which owns its node id, its type definition and its children and
 * deletes them along with itself. appendChild files each child in two places: in the display list
 * and in a map keyed by node id, so that containsChild can find a duplicate reference before it is
 * added. sortChildren reorders only the list, so lookups by node id keep working. icon picks a
 * resource by node class, and for objects and variables also by whether the type definition is one
 * of two namespace-0 numeric ids.
 */
#include "qzibaddressspacenode.h"

#include <algorithm>

namespace {
// The standard's NodeClass values and the type definitions that choose icons.
const quint32 kFolderType = 61;
const quint32 kPropertyType = 68;

// True only for a non-null id in namespace 0 whose identifier is numeric and equal to value, so a
// node without a type definition gets the plain object or variable icon.
bool isNamespaceZeroNumeric(const KxNodeIdClass* id, quint32 value)
{
    return id && id->privatePart()->namespaceIndex() == 0 &&
           id->privatePart()->identifierType() == ZibKx_IdentifierType_Numeric && id->privatePart()->numeric() == value;
}
} // namespace

QzibAddressSpaceNode::QzibAddressSpaceNode(const QString& name, KxNodeIdClass* nodeId) : m_name(name), m_nodeId(nodeId)
{
}

QzibAddressSpaceNode::~QzibAddressSpaceNode()
{
    qDeleteAll(m_children);
    delete m_nodeId;
    delete m_typeDefinition;
}

void QzibAddressSpaceNode::setTypeDefinition(KxNodeIdClass* typeDefinition)
{
    delete m_typeDefinition;
    m_typeDefinition = typeDefinition;
}

int QzibAddressSpaceNode::row() const
{
    // A node without a parent reports row 0. A child searches its parent's list, which costs time
    // in proportion to the number of siblings but stays correct after sortChildren.
    return m_parent ? m_parent->m_children.indexOf(const_cast<QzibAddressSpaceNode*>(this)) : 0;
}

void QzibAddressSpaceNode::appendChild(QzibAddressSpaceNode* child)
{
    // emplace keeps an existing entry, so a second child with the same node id is still listed but
    // the map goes on pointing at the first one.
    m_byNodeId.emplace(*child->nodeId()->privatePart(), child);
    m_children.append(child);
    child->m_parent = this;
    m_flags |= HasChildren;
}

bool QzibAddressSpaceNode::containsChild(const KxNodeIdPrivate& nodeId) const
{
    return m_byNodeId.count(nodeId) > 0;
}

QIcon QzibAddressSpaceNode::icon() const
{
    switch (m_nodeClass) {
    // Class 0 is also the value a node holds before setNodeClass is called, so an unclassified
    // node shows a folder.
    case 0: return QIcon(QStringLiteral(":/icons/treefolder.png"));
    case 1:
        return QIcon(isNamespaceZeroNumeric(m_typeDefinition, kFolderType) ? QStringLiteral(":/icons/treefolder.png")
                                                                           : QStringLiteral(":/icons/object.png"));
    case 2:
        return QIcon(isNamespaceZeroNumeric(m_typeDefinition, kPropertyType) ? QStringLiteral(":/icons/property.png")
                                                                             : QStringLiteral(":/icons/variable.png"));
    case 4: return QIcon(QStringLiteral(":/icons/method.png"));
    case 8: return QIcon(QStringLiteral(":/icons/objecttype.png"));
    case 16: return QIcon(QStringLiteral(":/icons/variabletype.png"));
    case 32: return QIcon(QStringLiteral(":/icons/reftype.png"));
    case 64: return QIcon(QStringLiteral(":/icons/datatype.png"));
    case 128: return QIcon(QStringLiteral(":/icons/view.png"));
    default: return QIcon();
    }
}

void QzibAddressSpaceNode::sortChildren()
{
    // A stable sort keeps children with equal names in the order they were appended.
    std::stable_sort(m_children.begin(), m_children.end(),
                     [](const QzibAddressSpaceNode* a, const QzibAddressSpaceNode* b) {
                         return a->m_name < b->m_name;
                     });
}
