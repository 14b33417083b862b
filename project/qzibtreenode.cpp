/*
 * Wraps each definition node in a view node that owns its children and registers itself with that
 * definition, so check changes can travel both ways. A check state is an int, with 0 for unchecked
 * and 2 for checked. Only changes to those two values reach the definition, through setCheckState.
 * The definition reports back through checkChanged, which forwards to the node's callback only
 * when the stored state really changed. Folders and categories carry their own text and no
 * definition, so every call that would reach a definition does nothing for them.
 */
#include "qzibtreenode.h"

#include <QtGui/QPalette>

#include "qzibdefinitionnodes.h"

QzibTreeNode::QzibTreeNode(QzibAbstractProfileNode* definition, QzibCallbackInterface* callback, int flags,
                           int editActions)
    : m_definition(definition), m_flags(flags), m_editActions(editActions), m_callback(callback)
{
    // Registration lets the definition call this node's checkChanged when its check flag moves.
    if (m_definition)
        m_definition->addTreeNode(this);
}

QzibTreeNode::~QzibTreeNode()
{
    // Unregistering comes first so the definition can no longer call back into a node being
    // destroyed; the children are then deleted recursively.
    if (m_definition)
        m_definition->removeTreeNode(this);
    qDeleteAll(m_children);
}

void QzibTreeNode::checkChanged(bool checked, QzibTreeNode*)
{
    // The second argument is ignored. The callback hears only a real change, so a repeated report
    // stops here.
    const int old = m_checkState;
    m_checkState = checked ? 2 : 0;
    if (m_callback && m_checkState != old)
        m_callback->checkChanged(checked, this);
}

QColor QzibTreeNode::backgroundColor() const
{
    return QPalette().color(QPalette::Base);
}

QIcon QzibTreeNode::icon() const
{
    return m_definition ? m_definition->icon() : QIcon();
}

QString QzibTreeNode::text() const
{
    return m_definition ? m_definition->name() : QString();
}

void QzibTreeNode::setText(const QString& text)
{
    if (m_definition)
        m_definition->setName(text);
}

void QzibTreeNode::setCheckState(int state)
{
    // Only 0 and 2 are passed on. Any other value, or a node without a definition, is only stored.
    if (state != m_checkState && m_definition) {
        if (state == 2)
            m_definition->setChecked(true);
        else if (state == 0)
            m_definition->setChecked(false);
    }
    m_checkState = state;
}

void QzibTreeNode::insertChild(QzibTreeNode* node, int position)
{
    // The node is not taken out of a previous parent; the caller does that.
    if (position < 0 || position > m_children.size())
        return;
    m_children.insert(position, node);
    node->m_parent = this;
}

bool QzibTreeNode::removeChild(QzibTreeNode* node)
{
    return m_children.removeOne(node);
}

int QzibTreeNode::row() const
{
    // A top-level node counts as row 0.
    return m_parent ? m_parent->m_children.indexOf(const_cast<QzibTreeNode*>(this)) : 0;
}

QString QzibTreeNode::path() const
{
    // Includes the top-level text: a top node "Unit" with child "Test Cases" gives "Unit/Test
    // Cases".
    return m_parent ? m_parent->path() + QLatin1Char('/') + text() : text();
}

int QzibTreeNode::checkedChildCount() const
{
    int n = 0;
    for (const QzibTreeNode* c : m_children)
        n += c->checkState() == 2;
    return n;
}

int QzibTreeNode::uncheckedChildCount() const
{
    int n = 0;
    for (const QzibTreeNode* c : m_children)
        n += c->checkState() == 0;
    return n;
}

QzibTreeFolder::QzibTreeFolder(const QString& text, int folderType, QzibCallbackInterface* callback, int flags)
    : QzibTreeNode(nullptr, callback, flags, 0), m_text(text), m_folderType(folderType)
{
}

QIcon QzibTreeFolder::icon() const
{
    return QIcon(QStringLiteral(":/images/folder.png"));
}

QColor QzibTreeCategory::backgroundColor() const
{
    return QPalette().color(QPalette::Window);
}
