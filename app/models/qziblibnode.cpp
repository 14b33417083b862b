/*
 * Holds one library node and owns its children, deleting the whole subtree with it. Both paths are
 * built by walking parent links up to the root, which has no parent.
 */
#include "qziblibnode.h"

QzibLibNode::QzibLibNode(const QString& name, int type, int flags, QzibLibNode* parent)
    : m_name(name), m_type(type), m_flags(flags), m_parent(parent)
{
}

QzibLibNode::~QzibLibNode()
{
    qDeleteAll(m_children);
}

QString QzibLibNode::folderPath() const
{
    const QzibLibNode* folder = m_type == Folder ? this : m_parent;
    QString result;
    // The root's name is left out. A script named "b" in folder "a" at the top gives "/a", the
    // same as the folder "a" itself.
    for (const QzibLibNode* n = folder; n && n->m_parent; n = n->m_parent)
        result.prepend(QLatin1Char('/') + n->m_name);
    return result;
}

QString QzibLibNode::path() const
{
    QString result = m_name;
    for (const QzibLibNode* n = m_parent; n; n = n->m_parent)
        result.prepend(n->m_name + QLatin1Char('/'));
    return result;
}

int QzibLibNode::row() const
{
    return m_parent ? m_parent->m_children.indexOf(const_cast<QzibLibNode*>(this)) : 0;
}
