// The address-space browser of the settings dialog: a session of its own to
// the server of "/Server Test/Server URL", the server's address space as a
// lazily fetched tree (a node is browsed the first time a view expands it),
// and dragged nodes as node-information drag data. A keep-alive thread reads
// the server state on the same session.
//
// Settings are read committed only. Connection failures are reported through
// newLog; browse and keep-alive failures are silent.
//
// Threads: everything on the GUI thread except the keep-alive thread's
// reads. A browse waits in a nested event loop: while it waits the model
// neither starts a second browse nor lets itself be deleted (closeWhenIdle).
#pragma once

#include <QtCore/QAbstractItemModel>

#include <memory>

class KxChannelClass;
class KxSessionClass;
class KxResponseHeaderPrivate;
class QzibAddressSpaceNode;
class QzibLifePingThread;

// The ServiceResult of a response header; Good for none.
quint32 kxServiceResult(const KxResponseHeaderPrivate* header);

class QzibAddressSpaceModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // The MIME type of the drag data: a 32-bit count, then the node ids' texts.
    static const char* const kNodeInformationMimeType;
    // A browse asks BrowseNext at most this often for one node.
    static const int kMaxBrowseRounds = 1000;

    explicit QzibAddressSpaceModel(QObject* parent = nullptr);
    ~QzibAddressSpaceModel() override;

    // Channel, session and keep-alive thread; true when the session was
    // created and activated.
    bool connectServer();
    void browseRoot();
    void browseNode(QzibAddressSpaceNode* node);
    // Stops the keep-alive thread, closes the session and the channel.
    bool disconnectServer();

    QzibAddressSpaceNode* rootNode() const { return m_root; }
    QzibAddressSpaceNode* nodeFromIndex(const QModelIndex& index) const;
    KxSessionClass* session() const { return m_session; }
    QzibLifePingThread* lifePingThread() const { return m_lifePing; }
    // True while a browse waits for the server.
    bool isBusy() const { return m_busy; }
    // Deletes the model now, or as soon as the waiting browse has returned.
    void closeWhenIdle();

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    void fetchMore(const QModelIndex& parent) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void newLog(const QString& message, bool bError);

private:
    class BusyScope;
    QModelIndex indexOfNode(QzibAddressSpaceNode* node) const;
    // Appends the references of one browse result below node; the number of
    // references the result held.
    int addReferences(QzibAddressSpaceNode* node, const void* browseResult);

    QzibAddressSpaceNode* m_root;
    KxSessionClass* m_session = nullptr;
    KxChannelClass* m_channel = nullptr;
    QzibLifePingThread* m_lifePing = nullptr;
    bool m_busy = false;
    bool m_closeWhenIdle = false;
};
