// The part that the conformance and the profile model share: a tree of view
// nodes under a list of owned top-level nodes, the item-model navigation over
// it and the two check-state passes. Each model adds its rules for which
// children the downward pass enters and how a parent follows its children.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtCore/QList>

#include "qzibtreenode.h"

class QzibCheckTreeModel : public QAbstractItemModel, public QzibCallbackInterface {
    Q_OBJECT
public:
    explicit QzibCheckTreeModel(QObject* parent = nullptr);
    ~QzibCheckTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;

    // A definition's flag changed the state of `node`: propagate it.
    void checkChanged(bool checked, QzibTreeNode* node) override;

    QzibTreeNode* nodeFromIndex(const QModelIndex& index) const;
    QModelIndex indexOfNode(QzibTreeNode* node, int column = 0) const;

    // A rebuild empties the tree and fills it again inside one model reset:
    // the project opens it before it deletes the definitions that the nodes
    // show and closes it after the readers have added the new trees.
    void beginRebuild();
    void endRebuild();

protected:
    // Deletes the tree (no notification: callers reset the model).
    void deleteTree();
    // Runs `build` inside a model reset, unless a rebuild is open already.
    template <class F>
    void inReset(F build)
    {
        if (m_rebuilding) {
            build();
            return;
        }
        beginResetModel();
        build();
        endResetModel();
    }
    // Called after the tree was deleted by a rebuild.
    virtual void treeDeleted() {}
    // Sets `state` on the subtree of `node` and then on `node` itself.
    void downwardPass(QzibTreeNode* node, int state);
    // Lets each ancestor of `node` follow its children.
    void upwardPass(QzibTreeNode* node);
    // The parent's state from its children: 0 or 2 when all agree, else 1.
    void applyDefaultRule(QzibTreeNode* parent);
    void emitNodeChanged(QzibTreeNode* node);

    virtual bool downwardSkips(const QzibTreeNode* child) const = 0;
    // Sets `parent`'s state after `node` changed; the default rule.
    virtual void followChild(QzibTreeNode* node, QzibTreeNode* parent)
    {
        (void)node;
        applyDefaultRule(parent);
    }

    QList<QzibTreeNode*> m_topLevel;

private:
    bool m_rebuilding = false;
};
