// One node of the address-space browser's tree: the display name and node id
// of the reference that found it, its node class and type definition, and its
// children, found again by node id so that duplicate references are skipped.
//
// Threads: GUI thread only.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtGui/QIcon>

#include <map>

#include "kxnodeid.h"

class QzibAddressSpaceNode {
public:
    // Takes the node id over.
    QzibAddressSpaceNode(const QString& name, KxNodeIdClass* nodeId);
    virtual ~QzibAddressSpaceNode();
    QzibAddressSpaceNode(const QzibAddressSpaceNode&) = delete;
    QzibAddressSpaceNode& operator=(const QzibAddressSpaceNode&) = delete;

    // By node class (and type definition for objects and variables).
    virtual QIcon icon() const;
    // By name, comparing UTF-16 code units.
    virtual void sortChildren();

    QString name() const { return m_name; }
    KxNodeIdClass* nodeId() const { return m_nodeId; }
    KxNodeIdClass* typeDefinition() const { return m_typeDefinition; }
    // Takes the node id over.
    void setTypeDefinition(KxNodeIdClass* typeDefinition);
    int nodeClass() const { return m_nodeClass; }
    void setNodeClass(int nodeClass) { m_nodeClass = nodeClass; }

    QzibAddressSpaceNode* parent() const { return m_parent; }
    int childCount() const { return m_children.size(); }
    // No range check: the model checks the row first.
    QzibAddressSpaceNode* child(int i) const { return m_children.at(i); }
    int row() const;
    // Takes the child over and marks this node as having children.
    void appendChild(QzibAddressSpaceNode* child);
    bool containsChild(const KxNodeIdPrivate& nodeId) const;
    bool isFetched() const { return m_flags & Fetched; }
    void setFetched() { m_flags |= Fetched; }
    bool hasChildFlag() const { return m_flags & HasChildren; }

private:
    enum { Fetched = 1, HasChildren = 2 };
    // Node ids ordered by namespace, identifier type and identifier.
    struct NodeIdLess {
        bool operator()(const KxNodeIdPrivate& a, const KxNodeIdPrivate& b) const { return a < b; }
    };

    QString m_name;
    KxNodeIdClass* m_nodeId;
    KxNodeIdClass* m_typeDefinition = nullptr;
    int m_nodeClass = 0;
    QzibAddressSpaceNode* m_parent = nullptr;
    int m_flags = 0;
    QList<QzibAddressSpaceNode*> m_children;
    std::map<KxNodeIdPrivate, QzibAddressSpaceNode*, NodeIdLess> m_byNodeId;
};
