// The item model of the conformance tree: groups, their units, each unit's
// "Test Cases" folder (initialise test case, test cases, clean-up test case)
// and "Profiles" folder. It carries out the edits of a unit's test-case
// folder and holds the modified flag of the conformance definitions.
#pragma once

#include "qzibchecktreemodel.h"

class QzibConformanceGroup;
class QzibConformanceUnit;
class QzibTestCaseNode;

class QzibConformanceModel : public QzibCheckTreeModel {
    Q_OBJECT
public:
    explicit QzibConformanceModel(QObject* parent = nullptr);
    ~QzibConformanceModel() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Appends the groups' trees, inside the open rebuild or a reset of its own.
    void addConformanceGroups(const QList<QzibConformanceGroup*>& groups);
    void clear();

    // Creates a script test case in the unit of the "Test Cases" folder
    // `folder` and its node at `row` (0 up to the folder's entries).
    bool addTestCase(const QModelIndex& folder, const QString& name, const QString& fileName,
                     const QString& description, int row);
    // Removes the test case of the node from its unit and the tree; the test
    // case itself is kept by the model until the next clear.
    bool removeTestCase(const QModelIndex& index);
    // Swap a test case with its neighbouring test case, in the tree and in
    // the unit's list; false where the neighbour is no ordinary test case.
    bool moveUp(const QModelIndex& index);
    bool moveDown(const QModelIndex& index);
    // Orders the test cases of a "Test Cases" folder by name (stable).
    bool sortTestCaseFolder(const QModelIndex& folder);
    QzibTreeNode* findNodeByPath(const QString& path) const;
    // Tells the views that the node's text or description changed.
    void nodeChanged(QzibTreeNode* node) { emitNodeChanged(node); }
    // True for a "Test Cases" folder node of a unit.
    bool isTestCaseFolder(QzibTreeNode* node) const
    {
        return node && node->folderType() == QzibTreeFolder::TestCases && unitOfFolder(node);
    }
    // The row before the unit's clean-up node, or the end of the folder.
    int insertionRow(const QModelIndex& folder) const;

    bool isModified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }

protected:
    bool downwardSkips(const QzibTreeNode* child) const override;
    void followChild(QzibTreeNode* node, QzibTreeNode* parent) override;
    void treeDeleted() override;

private:
    void buildGroups(const QList<QzibConformanceGroup*>& groups);
    QzibConformanceUnit* unitOfFolder(QzibTreeNode* folder) const;
    bool isOrdinaryTestCaseNode(QzibTreeNode* node) const;
    bool move(const QModelIndex& index, int delta);

    bool m_modified = false;
    QList<QzibTestCaseNode*> m_removedTestCases;
};
