// The view nodes of the conformance and profile trees. A view node shows one
// definition node, or is a folder or a category of its own; it holds the
// item's check state, flags and edit actions and tells its model when its
// definition's check flag changed its state.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>

class QzibAbstractProfileNode;
class QzibTreeNode;

// The listener of check changes: both models and every view node.
class QzibCallbackInterface {
public:
    virtual ~QzibCallbackInterface() {}
    virtual void checkChanged(bool checked, QzibTreeNode* node) = 0;
};

class QzibTreeNode : public QzibCallbackInterface {
public:
    // Edit actions that the conformance tree's context menu reads.
    enum EditAction { MoveUpDown = 1, EditProperties = 2, Delete = 4 };

    // Registers the node with its definition, when one is given.
    QzibTreeNode(QzibAbstractProfileNode* definition, QzibCallbackInterface* callback, int flags, int editActions);
    // Unregisters from the definition and deletes the children. The node is
    // not removed from its parent: the deleter does that first.
    ~QzibTreeNode() override;

    // Called by the definition whenever its check flag changed.
    void checkChanged(bool checked, QzibTreeNode* node) override;
    virtual QColor backgroundColor() const;
    virtual QIcon icon() const;
    virtual QString text() const;
    virtual void setText(const QString& text);
    virtual int checkState() const { return m_checkState; }
    // Passes a change to 0 or 2 on to the definition, then stores the state.
    virtual void setCheckState(int state);
    // Stores a state the definitions already agree with, telling no one:
    // for nodes made after their definitions were checked.
    void restoreCheckState(int state) { m_checkState = state; }
    virtual int flags() const { return m_flags; }
    virtual void setFlags(int flags) { m_flags = flags; }
    virtual int editActions() const { return m_editActions; }
    virtual void setEditActions(int actions) { m_editActions = actions; }
    // Folders only; -1 for a node that shows a definition.
    virtual int folderType() const { return -1; }
    virtual void setFolderType(int) {}

    QzibTreeNode* parent() const { return m_parent; }
    QList<QzibTreeNode*> children() const { return m_children; }
    int childCount() const { return m_children.size(); }
    QzibTreeNode* child(int i) const { return m_children.value(i); }
    // Inserts at 0..childCount() and becomes the node's parent; any other
    // position leaves both unchanged.
    void insertChild(QzibTreeNode* node, int position);
    void appendChild(QzibTreeNode* node) { insertChild(node, m_children.size()); }
    bool removeChild(QzibTreeNode* node);
    void clearChildren() { m_children.clear(); }
    int row() const;
    // The texts from the top-level node down to this one, joined by "/".
    QString path() const;
    int checkedChildCount() const;
    int uncheckedChildCount() const;

    QzibAbstractProfileNode* definition() const { return m_definition; }
    bool isFolder() const { return folderType() >= 0; }

private:
    Q_DISABLE_COPY(QzibTreeNode)
    QzibTreeNode* m_parent = nullptr;
    QList<QzibTreeNode*> m_children;
    QzibAbstractProfileNode* m_definition;
    int m_checkState = 0;
    int m_flags;
    int m_editActions;
    QzibCallbackInterface* m_callback;
};

class QzibTreeFolder : public QzibTreeNode {
public:
    // Folder types: a unit's "Test Cases" and "Profiles" folders and a
    // category of the profile tree.
    enum Type { TestCases = 0, Profiles = 1, Category = 2 };

    QzibTreeFolder(const QString& text, int folderType, QzibCallbackInterface* callback, int flags);
    QIcon icon() const override;
    QString text() const override { return m_text; }
    void setText(const QString& text) override { m_text = text; }
    int folderType() const override { return m_folderType; }
    void setFolderType(int type) override { m_folderType = type; }

private:
    QString m_text;
    int m_folderType;
};

class QzibTreeCategory : public QzibTreeFolder {
public:
    explicit QzibTreeCategory(const QString& text) : QzibTreeFolder(text, Category, nullptr, 0) {}
    QColor backgroundColor() const override;
    QIcon icon() const override { return QIcon(); }
};
