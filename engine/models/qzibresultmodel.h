// The item model of the result tree: four columns "Test Case", "Timestamp",
// "Message", "StatusCode" over an invisible root whose children are the runs.
// Nodes are added from any thread through add(); the insertion is queued to
// the GUI thread, which owns the tree. Everything else runs on the GUI thread.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <QtCore/QAtomicInteger>
#include <QtCore/QMutex>
#include <QtCore/QQueue>

#include "qzibresultnode.h"

class QzibResultModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit QzibResultModel(QObject* parent = nullptr);
    ~QzibResultModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QMap<int, QVariant> itemData(const QModelIndex& index) const override;
    bool setItemData(const QModelIndex& index, const QMap<int, QVariant>& roles) override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool insertColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;

    // Announces a change of the node's column 0. Any thread: off the GUI
    // thread the announcement (and the row it needs) is made there later,
    // and dropped when the tree was cleared meanwhile.
    virtual void nodeChanged(QzibResultNode* node);
    // Any thread; parent null means top level. Sets the node's parent and
    // model at once and queues its insertion as the parent's last child.
    virtual void add(QzibResultNode* node, QzibResultNode* parent);

    // The top-level rows, counting those whose insertion is still queued, so
    // that two runs in quick succession never get the same number.
    int topLevelCount() const;
    bool isModified() const { return m_modified.loadAcquire() != 0; }
    void setModified(bool modified) { m_modified.storeRelease(modified ? 1 : 0); }

    // A run is adding nodes between beginRun and endRun (GUI thread); a clear
    // requested meanwhile waits for the run's end, so that no node a running
    // test case reports to is freed.
    void beginRun();
    void endRun();

    QzibResultNode* nodeFromIndex(const QModelIndex& index) const;
    QModelIndex indexFromNode(QzibResultNode* node, int column = 0) const;

public slots:
    // Deletes the whole tree (and every insertion still queued), resets the
    // model and sets modified.
    void clear();

signals:
    void newResult(QzibResultNode* pNode, QzibResultNode* pParent);

private slots:
    void addInternal(QzibResultNode* pNode, QzibResultNode* pParent);

private:
    struct Pending {
        QzibResultNode* node;
        QzibResultNode* parent;
    };
    void clearNow();
    void announceChange(QzibResultNode* node);

    QzibResultNode* m_root;
    QAtomicInteger<int> m_modified{0};
    // Insertions queued and not yet performed, in the order of their add()
    // calls; the queued signals are answered from here. After a clear the
    // signals still in the event queue are dropped by count.
    mutable QMutex m_pendingMutex;
    QQueue<Pending> m_pending;
    int m_pendingTopLevel = 0;
    int m_staleSignals = 0;
    // Bumped by every clear: queued change announcements of an older tree are
    // dropped.
    QAtomicInteger<int> m_generation{0};
    int m_runs = 0;
    bool m_clearAfterRun = false;
};

Q_DECLARE_METATYPE(QzibResultNode*)
