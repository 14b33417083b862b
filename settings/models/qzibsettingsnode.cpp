/*
 * Implements the settings tree's nodes: each node owns and deletes its children. Inserting or
 * removing a child reports the parent to the settings model in use through nodeChanged, when there
 * is one. key() walks parent links up to the top.
 */
#include "qzibsettingsnode.h"

#include <QtGui/QPalette>

#include "qzibsettingsmodel.h"

QzibSettingsNode::QzibSettingsNode() {}

QzibSettingsNode::QzibSettingsNode(QzibSettingsModel* model)
{
    // This runs before the tree is filled, so later insertChild calls on this tree report to this
    // model.
    QzibSettingsModel::setCurrent(model);
}

QzibSettingsNode::~QzibSettingsNode()
{
    qDeleteAll(children);
}

QColor QzibSettingsNode::color() const
{
    return QPalette().color(QPalette::Base);
}

QIcon QzibSettingsNode::icon() const
{
    return QIcon();
}

QzibSettingsNode* QzibSettingsNode::child(int i) const
{
    return i >= 0 && i < children.size() ? children.at(i) : nullptr;
}

int QzibSettingsNode::row() const
{
    return parent ? parent->children.indexOf(const_cast<QzibSettingsNode*>(this)) : 0;
}

bool QzibSettingsNode::insertChild(QzibSettingsNode* child, int position)
{
    // -1 is turned into the append position before the range check, so it is never refused.
    if (position == -1)
        position = children.size();
    if (!child || position < 0 || position > children.size())
        return false;
    children.insert(position, child);
    child->parent = this;
    if (QzibSettingsModel* model = QzibSettingsModel::current())
        model->nodeChanged(this);
    return true;
}

bool QzibSettingsNode::removeChildAt(int i)
{
    if (i < 0 || i >= children.size())
        return false;
    // takeAt drops the pointer from the list before the delete, so the list never keeps a freed
    // entry.
    delete children.takeAt(i);
    if (QzibSettingsModel* model = QzibSettingsModel::current())
        model->nodeChanged(this);
    return true;
}

bool QzibSettingsNode::removeChild(QzibSettingsNode* child)
{
    const int i = children.indexOf(child);
    return i >= 0 && removeChildAt(i);
}

bool QzibSettingsNode::hasChild(const QString& name) const
{
    for (const QzibSettingsNode* c : children) {
        if (c->name() == name)
            return true;
    }
    return false;
}

QString QzibSettingsNode::key() const
{
    QString key;
    // Every name except the topmost gets a leading slash. With Net and Port below the root, the
    // key is the root's name followed by "/Net/Port".
    for (const QzibSettingsNode* n = this; n; n = n->parent) {
        key.prepend(n->name());
        if (n->parent)
            key.prepend(QLatin1Char('/'));
    }
    return key;
}
