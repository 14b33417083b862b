/*
 * Holds one library entry and its ordered children. Each node owns its children and deletes them
 * with itself. insertChild sets the parent link that row(), path() and folderPath() climb.
 */
#include "qziblibnode.h"

QzibLibNode::QzibLibNode(const QString& name, const QString& description, int type, int flags)
    : m_description(description), m_name(name), m_type(type), m_flags(flags)
{
}

QzibLibNode::~QzibLibNode()
{
    qDeleteAll(m_children);
}

int QzibLibNode::row() const
{
    // A node with no parent, such as the library root, reports row 0.
    return m_parent ? m_parent->m_children.indexOf(const_cast<QzibLibNode*>(this)) : 0;
}

QVariant QzibLibNode::data(int column) const
{
    switch (column) {
    case 0: return m_name;
    case 1: return m_description;
    case 2: return m_type;
    case 3: return m_flags;
    default: return QVariant();
    }
}

QIcon QzibLibNode::icon(int column) const
{
    if (column != 0)
        return QIcon();
    if (m_type == Folder)
        return QIcon(QStringLiteral(":/images/folder.png"));
    if (m_type == Script)
        return QIcon(QStringLiteral(":/images/script.png"));
    return QIcon();
}

bool QzibLibNode::insertChild(QzibLibNode* node, int position)
{
    // -1 means append at the end; any other position must lie within 0..childCount.
    if (position == -1)
        position = m_children.size();
    if (position < 0 || position > m_children.size())
        return false;
    m_children.insert(position, node);
    node->m_parent = this;
    return true;
}

bool QzibLibNode::removeChild(int row)
{
    if (row < 0 || row >= m_children.size())
        return false;
    // takeAt removes the pointer from the list before the node and its whole subtree are deleted.
    delete m_children.takeAt(row);
    return true;
}

QString QzibLibNode::path() const
{
    // The root's name is empty, so a script b.js in folder A gives "" + "/A" + "/b.js" =
    // "/A/b.js".
    return m_parent ? m_parent->path() + QLatin1Char('/') + m_name : m_name;
}

QString QzibLibNode::folderPath() const
{
    if (m_type == Folder)
        return path();
    // A script gives its parent's path, and a top-level script gives the root's empty path.
    return m_parent ? m_parent->path() : QString();
}
