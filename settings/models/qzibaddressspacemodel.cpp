/*
 * Presents a server's address space as a single-column tree model that is filled lazily.
 * connectServer reads the committed project settings, loads the certificates, connects a channel,
 * creates and activates a session and starts a keep-alive thread. Views expand a node through
 * canFetchMore and fetchMore, which run browseNode; it asks the server for the node's references,
 * follows continuation points, adds new children and sorts them. Calls that wait for the server
 * mark the model busy through BusyScope, so closeWhenIdle defers deletion until they return.
 * Dragged nodes leave as MIME data holding their node ids as text.
 */
#include "qzibaddressspacemodel.h"

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>

#include <memory>

#include "kxchannel.h"
#include "kxcryptoprovider.h"
#include "kxprogramconstants.h"
#include "kxpkiutility.h"
#include "kxserializekxobject.h"
#include "kxsession.h"
#include "kxwrapper.h"
#include "qzibaddressspacenode.h"
#include "qzibapplicationinterface.h"
#include "qziblifepingthread.h"
#include "qzibsettingsdetailsproxymodel.h"
#include "qzibsettingsnode.h"
#include "qzibplproject.h"
#include "qzibstatuscodeformatter.h"

extern "C" {
#include "zibkx_types_generated.h"
}

// The only MIME type mimeTypes offers and the one mimeData fills.
const char* const QzibAddressSpaceModel::kNodeInformationMimeType = "application/KxPlxNodeInformation";

namespace {

// A child whose type definition is this numeric id in namespace 0 is marked fetched in
// addReferences, so it is never browsed.
const quint32 kPropertyType = 68;

bool isGood(quint32 code)
{
    // A code with either of the two top bits set, such as 0x40000000 or 0x80000000, is not good.
    return (code & 0xC0000000u) == 0;
}

// Takes a status wrapper a slot returned; Bad for none.
quint32 codeOf(KxStatusCodeClass* status)
{
    // The wrapper is deleted on return, so callers keep only the number.
    std::unique_ptr<KxStatusCodeClass> owned(status);
    return owned ? owned->code() : quint32(ZibKx_Bad);
}

QVariant committedSetting(const char* key)
{
    // Any missing link from main window to project to settings model gives an invalid QVariant,
    // whose text is empty; callers take that as a missing setting.
    QzibApplicationInterface* app = g_pMainWindow;
    QzibPLProject* project = app ? app->project() : nullptr;
    QzibSettingsInterface* settings = project ? project->settingsModel() : nullptr;
    return settings ? settings->settingValue(QLatin1String(key), false) : QVariant();
}

// The wait cursor over the application while an object of this lives.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each object sets and restores exactly one entry,
    // even when scopes nest.
    WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

KxNodeIdClass* nodeIdOf(const ZibKx_NodeId& id)
{
    // The caller takes the new wrapper; here it is handed straight to a node.
    return new KxNodeIdClass(new KxNodeIdPrivate(&id));
}

} // namespace

quint32 kxServiceResult(const KxResponseHeaderPrivate* header)
{
    // A null header or one without a service result counts as Good.
    return header && header->ServiceResult ? header->ServiceResult->code() : quint32(ZibKx_Good);
}

// The root is the node browseRoot browses; indexOfNode never gives it a valid index, so views see
// its children as top-level rows.
QzibAddressSpaceModel::QzibAddressSpaceModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(new QzibAddressSpaceNode(tr("Root"), new KxNodeIdClass(84, 0)))
{
}

QzibAddressSpaceModel::~QzibAddressSpaceModel()
{
    // Disconnecting stops and joins the keep-alive thread before the session it pings is deleted;
    // the thread object is deleted only after that.
    disconnectServer();
    delete m_lifePing;
    delete m_root;
}

void QzibAddressSpaceModel::closeWhenIdle()
{
    if (!m_busy) {
        // No call is waiting on the server, so nothing on the stack still uses the model.
        delete this;
        return;
    }
    // The browse below on the stack still uses the model: it goes when that
    // call has returned, away from its parent so nobody else deletes it first.
    setParent(nullptr);
    m_closeWhenIdle = true;
}

// Marks the model busy while a call may wait for the server in a nested
// event loop; a close asked for meanwhile takes effect when the call is over.
class QzibAddressSpaceModel::BusyScope {
public:
    // The outer flag is saved so that nested scopes restore it in order; only the outermost scope
    // can trigger the deferred close.
    explicit BusyScope(QzibAddressSpaceModel* model) : m_model(model), m_outer(model->m_busy) { model->m_busy = true; }
    ~BusyScope()
    {
        m_model->m_busy = m_outer;
        if (!m_outer && m_model->m_closeWhenIdle)
            m_model->deleteLater();
    }

private:
    QzibAddressSpaceModel* m_model;
    bool m_outer;
};

bool QzibAddressSpaceModel::connectServer()
{
    BusyScope busy(this);
    // Every failure is logged as an error and returns false, so each check below ends the connect
    // in a single statement.
    auto fail = [this](const QString& message) {
        emit newLog(message, true);
        return false;
    };
    // The message names the key's last path section; for "/Kx
    // Settings/Certificates/ClientPrivateKey" it reads "Can't get ClientPrivateKey from settings
    // /Kx Settings/Certificates/ClientPrivateKey".
    auto missing = [&](const char* key) {
        return fail(tr("Can't get %1 from settings %2")
                        .arg(QString::fromLatin1(key).section(QLatin1Char('/'), -1), QLatin1String(key)));
    };
    const QString url = committedSetting("/Server Test/Server URL").toString();
    if (url.isEmpty())
        return fail(tr("Can't get Server Url from settings %1").arg(QStringLiteral("/Server Test/Server URL")));

    KxPkiUtilityClass pki;
    const char kTrustList[] = "/Kx Settings/Certificates/CertificateTrustListLocation";
    const QString trustList = committedSetting(kTrustList).toString();
    if (trustList.isEmpty())
        return missing(kTrustList);
    // The lists are set before any file is loaded, so a failed load can report a list problem
    // through lastStoreFailure.
    pki.setCertificateTrustListLocation(trustList);
    const char kRevocationList[] = "/Kx Settings/Certificates/CertificateRevocationListLocation";
    const QString revocationList = committedSetting(kRevocationList).toString();
    if (revocationList.isEmpty())
        return missing(kRevocationList);
    pki.setCertificateRevocationListLocation(revocationList);
    // The same PKI type value is set again on the channel below.
    pki.setPkiType(KxPkiType::PkiType(3));

    KxByteStringClass clientCertificate, clientKey, serverCertificate;
    const struct {
        const char* key;
        const char* name;
        KxByteStringClass* target;
        bool privateKey;
    } files[] = {
        {"/Kx Settings/Certificates/ClientCertificate", "ClientCertificate", &clientCertificate, false},
        {"/Kx Settings/Certificates/ClientPrivateKey", "ClientPrivateKey", &clientKey, true},
        {"/Kx Settings/Certificates/ServerCertificate", "ServerCertificate", &serverCertificate, false},
    };
    // The table drives the three loads in order; privateKey picks the private-key loader over the
    // certificate loader, and the first missing or failing file ends the connect.
    for (const auto& f : files) {
        const QString file = committedSetting(f.key).toString();
        if (file.isEmpty())
            return missing(f.key);
        const quint32 status = codeOf(f.privateKey ? pki.loadPrivateKeyFromFile(file, f.target)
                                                   : pki.loadCertificateFromFile(file, f.target));
        if (!isGood(status)) {
            // The key or certificate may be sound while the store's lists
            // are not: the second line says which list failed.
            const QString storeFailure = pki.lastStoreFailure();
            return fail(tr("Error loading %1: %2").arg(QLatin1String(f.name), kxStatusCodeText(status)) +
                        (storeFailure.isEmpty() ? QString() : QLatin1Char('\n') + storeFailure));
        }
    }

    // An existing channel is reused; a failed connect deletes it and clears the pointer, so the
    // next call builds a new one.
    if (!m_channel)
        m_channel = new KxChannelClass;
    m_channel->setPkiType(KxPkiType::PkiType(3));
    m_channel->setCertificateTrustListLocation(trustList);
    m_channel->setCertificateRevocationListLocation(revocationList);
    m_channel->setClientCertificate(&clientCertificate);
    m_channel->setClientPrivateKey(&clientKey);
    m_channel->setServerCertificate(&serverCertificate);
    const quint32 connected = codeOf(m_channel->connect(url));
    if (!isGood(connected)) {
        delete m_channel;
        m_channel = nullptr;
        return fail(tr("Error connecting channel: %1").arg(kxStatusCodeText(connected)));
    }

    if (!m_session)
        m_session = new KxSessionClass(m_channel->data());
    // A hint that is missing or no number is not taken as 0 (no limit): the
    // browser waits as long as the project's tests would.
    const QString hintText = committedSetting(kxSettingDefaultTimeoutHint).toString();
    const bool hintOk = QzibSettingsDetailsProxyModel::isValueOfType(QzibSettingsNode::ValueType_UInt, hintText);
    // For example, a hint of "5000" gives 5000, while "" or "abc" gives kxFallbackTimeoutHint
    // together with the log line below.
    m_session->setDefaultTimeoutHint(hintOk ? hintText.toUInt() : kxFallbackTimeoutHint);
    if (!hintOk)
        emit newLog(tr("Can't get DefaultTimeoutHint from settings: %1 is \"%2\", not a number of milliseconds; "
                       "requests carry the timeout hint %3 instead")
                        .arg(QLatin1String(kxSettingDefaultTimeoutHint), hintText)
                        .arg(kxFallbackTimeoutHint),
                    true);

    KxCreateSessionRequestClass create;
    {
        KxRequestHeaderClass header;
        m_session->buildRequestHeader(&header);
        create.setRequestHeader(&header);
        KxApplicationDescriptionClass client;
        client.setApplicationUri(QStringLiteral("Kx PLX Browser Dialog Application Uri"));
        client.setProductUri(QStringLiteral("Kx PLX Browser Dialog Product Uri"));
        KxLocalizedTextClass name;
        name.setLocale(QStringLiteral("en"));
        name.setText(QStringLiteral("Kx PLX Browser Dialog"));
        client.setApplicationName(&name);
        client.setApplicationType(KxApplicationType::ApplicationType(1));
        create.setClientDescription(&client);
        create.setServerUri(QString());
        create.setEndpointUrl(url);
        create.setSessionName(QStringLiteral("Kx PLX Browser Dialog Session"));
        // Without the 32 random bytes (a null result) the request goes out with no client nonce.
        std::unique_ptr<KxByteStringClass> nonce(KxCryptoProviderClass::createRandomData(32));
        if (nonce)
            create.setClientNonce(nonce.get());
        create.setClientCertificate(&clientCertificate);
        // A missing timeout or size setting converts to 0.
        create.setRequestedSessionTimeout(committedSetting("/Kx Settings/Session/RequestedSessionTimeout").toDouble());
        create.setMaxResponseMessageSize(committedSetting("/Kx Settings/Session/MaxResponseMessageSize").toUInt());
    }
    KxCreateSessionResponseClass created;
    const quint32 createStatus = codeOf(m_session->createSession(&create, &created));
    if (!isGood(createStatus)) {
        // Only the session is dropped here; the connected channel stays for the next attempt.
        delete m_session;
        m_session = nullptr;
        return fail(tr("Error creating session: %1").arg(kxStatusCodeText(createStatus)));
    }
    KxActivateSessionRequestClass activate;
    {
        KxRequestHeaderClass header;
        m_session->buildRequestHeader(&header);
        activate.setRequestHeader(&header);
    }
    KxActivateSessionResponseClass activated;
    const quint32 activateStatus = codeOf(m_session->activateSession(&activate, &activated));
    // A failed activation keeps both session and channel and starts no keep-alive thread.
    if (!isGood(activateStatus))
        return fail(tr("Error activating session: %1").arg(kxStatusCodeText(activateStatus)));

    emit newLog(tr("Browser Connected\nYou can drag nodes from the browser and drop them into a settings field"),
                false);
    // One keep-alive thread per model, also when it connects again.
    if (!m_lifePing) {
        m_lifePing = new QzibLifePingThread(m_session, this);
        // The interval follows the session timeout the session holds once it has been created.
        m_lifePing->setInterval(QzibLifePingThread::intervalFor(m_session->getSessionTimeout()));
        m_lifePing->start();
    }
    return true;
}

void QzibAddressSpaceModel::browseRoot()
{
    browseNode(m_root);
}

void QzibAddressSpaceModel::browseNode(QzibAddressSpaceNode* node)
{
    // One browse at a time: a second one would change the tree under the
    // first; its node stays unfetched and is browsed when asked again.
    if (!node || !m_session || m_busy)
        return;
    BusyScope busy(this);

    std::unique_ptr<KxBrowseRequestClass> request;
    {
        ZibKx_BrowseDescription description;
        ZibKx_BrowseDescription_Initialize(&description);
        node->nodeId()->copyTo(&description.NodeId);
        description.BrowseDirection = ZibKx_BrowseDirection(0);
        KxNodeIdPrivate(33, 0).copyTo(&description.ReferenceTypeId);
        description.IncludeSubtypes = 1;
        description.NodeClassMask = 0;
        description.ResultMask = 63;
        ZibKx_BrowseRequest c;
        ZibKx_BrowseRequest_Initialize(&c);
        // At most 100 references come back per round; the rest arrive through continuation points.
        c.RequestedMaxReferencesPerNode = 100;
        c.NoOfNodesToBrowse = 1;
        c.NodesToBrowse = &description;
        request.reset(new KxBrowseRequestClass(&c));
        // The request's array points at the local description, so it is detached before the clear;
        // the description is then released by its own clear.
        c.NoOfNodesToBrowse = 0;
        c.NodesToBrowse = nullptr;
        ZibKx_BrowseRequest_Clear(&c);
        ZibKx_BrowseDescription_Clear(&description);
        KxRequestHeaderClass header;
        m_session->buildRequestHeader(&header);
        request->setRequestHeader(&header);
    }
    KxBrowseResponseClass response;
    quint32 status;
    {
        // The wait cursor covers only the server call, not building the request.
        WaitCursor wait;
        status = codeOf(m_session->browse(request.get(), &response));
    }
    QByteArray continuation;
    bool hasContinuation = false;
    if (isGood(status)) {
        // A good status marks the node fetched even with no results, so it is not browsed again;
        // after a bad status it stays unfetched and can be retried.
        node->setFetched();
        ZibKx_BrowseResponse c;
        ZibKx_BrowseResponse_Initialize(&c);
        if (response.privatePart()->copyTo(&c) && isGood(c.ResponseHeader.ServiceResult) && c.NoOfResults > 0) {
            addReferences(node, &c.Results[0]);
            const ZibKx_ByteString& point = c.Results[0].ContinuationPoint;
            if (point.Length > 0) {
                // Copied out because the stack response, and with it the point's bytes, is cleared
                // below.
                continuation = QByteArray(reinterpret_cast<const char*>(point.Data), point.Length);
                hasContinuation = true;
            }
        }
        ZibKx_BrowseResponse_Clear(&c);
    }
    // The server decides how many rounds it needs; a round without
    // references or the thousandth ends the browse all the same.
    for (int round = 0; hasContinuation && round < kMaxBrowseRounds; ++round) {
        // Reset first, so that a round which brings no new point ends the loop.
        hasContinuation = false;
        std::unique_ptr<KxBrowseNextRequestClass> next;
        {
            ZibKx_ByteString point;
            ZibKx_ByteString_Initialize(&point);
            point.Length = continuation.size();
            // The point only borrows continuation's bytes, so neither the point nor c is cleared
            // here.
            point.Data = reinterpret_cast<ZibKx_Byte*>(continuation.data());
            ZibKx_BrowseNextRequest c;
            ZibKx_BrowseNextRequest_Initialize(&c);
            c.ReleaseContinuationPoints = 0;
            c.NoOfContinuationPoints = 1;
            c.ContinuationPoints = &point;
            next.reset(new KxBrowseNextRequestClass(&c));
            KxRequestHeaderClass header;
            m_session->buildRequestHeader(&header);
            next->setRequestHeader(&header);
        }
        KxBrowseNextResponseClass nextResponse;
        quint32 nextStatus;
        {
            WaitCursor wait;
            nextStatus = codeOf(m_session->browseNext(next.get(), &nextResponse));
        }
        // A failed round ends the browse; the children added so far stay.
        if (!isGood(nextStatus))
            break;
        ZibKx_BrowseNextResponse c;
        ZibKx_BrowseNextResponse_Initialize(&c);
        if (nextResponse.privatePart()->copyTo(&c) && isGood(c.ResponseHeader.ServiceResult) && c.NoOfResults > 0 &&
            addReferences(node, &c.Results[0]) > 0) {
            const ZibKx_ByteString& point = c.Results[0].ContinuationPoint;
            if (point.Length > 0) {
                continuation = QByteArray(reinterpret_cast<const char*>(point.Data), point.Length);
                hasContinuation = true;
            }
        }
        ZibKx_BrowseNextResponse_Clear(&c);
    }
    // Sorting reorders existing rows, so the views are told about a layout change rather than
    // single inserts.
    emit layoutAboutToBeChanged();
    {
        WaitCursor wait;
        node->sortChildren();
    }
    // Indexes handed out before the sort follow their nodes.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& i : before)
        after << indexOfNode(static_cast<QzibAddressSpaceNode*>(i.internalPointer()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

int QzibAddressSpaceModel::addReferences(QzibAddressSpaceNode* node, const void* browseResult)
{
    const auto* result = static_cast<const ZibKx_BrowseResult*>(browseResult);
    std::vector<QzibAddressSpaceNode*> added;
    for (int i = 0; i < result->NoOfReferences; ++i) {
        const ZibKx_ReferenceDescription& r = result->References[i];
        const KxNodeIdPrivate id(&r.NodeId.NodeId);
        // A reference is skipped when it matches an existing child or one added earlier in this
        // batch; for ids A, B, A with A already a child, only B is added.
        bool duplicate = node->containsChild(id);
        for (QzibAddressSpaceNode* n : added)
            duplicate = duplicate || *n->nodeId()->privatePart() == id;
        if (duplicate)
            continue;
        auto* child =
            new QzibAddressSpaceNode(KxWrapper_stringFromStack(&r.DisplayName.Text), nodeIdOf(r.NodeId.NodeId));
        child->setNodeClass(int(r.NodeClass));
        child->setTypeDefinition(nodeIdOf(r.TypeDefinition.NodeId));
        const KxNodeIdPrivate* type = child->typeDefinition()->privatePart();
        if (type->namespaceIndex() == 0 && type->identifierType() == ZibKx_IdentifierType_Numeric &&
            type->numeric() == kPropertyType)
            child->setFetched();
        added.push_back(child);
    }
    if (!added.empty()) {
        const int first = node->childCount();
        // New children go in as one block at the end; with 3 children and 2 new ones, rows 3 to 4
        // are inserted.
        beginInsertRows(indexOfNode(node), first, first + int(added.size()) - 1);
        for (QzibAddressSpaceNode* child : added)
            node->appendChild(child);
        endInsertRows();
    }
    // The raw reference count, not the number added, which browseNode uses to end the rounds.
    return result->NoOfReferences;
}

bool QzibAddressSpaceModel::disconnectServer()
{
    // The thread is stopped and joined first so it does not use the session while it is being
    // closed and deleted.
    if (m_lifePing) {
        m_lifePing->stop();
        m_lifePing->wait();
    }
    if (m_session) {
        KxCloseSessionRequestClass request;
        KxRequestHeaderClass header;
        m_session->buildRequestHeader(&header);
        request.setRequestHeader(&header);
        KxCloseSessionResponseClass response;
        // The close and disconnect results are ignored; the session goes before the channel it was
        // made from, and the method always reports true.
        codeOf(m_session->closeSession(&request, &response));
        delete m_session;
        m_session = nullptr;
    }
    if (m_channel) {
        codeOf(m_channel->disconnect());
        delete m_channel;
        m_channel = nullptr;
    }
    return true;
}

QzibAddressSpaceNode* QzibAddressSpaceModel::nodeFromIndex(const QModelIndex& index) const
{
    // An invalid index stands for the root.
    return index.isValid() ? static_cast<QzibAddressSpaceNode*>(index.internalPointer()) : m_root;
}

QModelIndex QzibAddressSpaceModel::indexOfNode(QzibAddressSpaceNode* node) const
{
    if (!node || node == m_root || !node->parent())
        return QModelIndex();
    // The row comes from the node itself, so the index stays right after sorting.
    return createIndex(node->row(), 0, node);
}

QModelIndex QzibAddressSpaceModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // hasIndex checks the row against rowCount before the child is looked up.
    return createIndex(row, column, nodeFromIndex(parent)->child(row));
}

QModelIndex QzibAddressSpaceModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    return indexOfNode(nodeFromIndex(index)->parent());
}

int QzibAddressSpaceModel::rowCount(const QModelIndex& parent) const
{
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    QzibAddressSpaceNode* node = nodeFromIndex(parent);
    return node ? node->childCount() : 0;
}

int QzibAddressSpaceModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool QzibAddressSpaceModel::hasChildren(const QModelIndex& parent) const
{
    // The root always reports children; any other node does so until it is fetched, so views show
    // an expander and call fetchMore.
    if (!parent.isValid())
        return true;
    QzibAddressSpaceNode* node = nodeFromIndex(parent);
    return !node->isFetched() || node->hasChildFlag();
}

QVariant QzibAddressSpaceModel::data(const QModelIndex& index, int role) const
{
    QzibAddressSpaceNode* node = index.isValid() ? nodeFromIndex(index) : nullptr;
    if (!node)
        return QVariant();
    // Display and edit both show the node's name.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return node->name();
    if (role == Qt::DecorationRole)
        return node->icon();
    return QVariant();
}

QVariant QzibAddressSpaceModel::headerData(int, Qt::Orientation, int) const
{
    // No header text in either orientation.
    return QVariant();
}

QStringList QzibAddressSpaceModel::mimeTypes() const
{
    return {QLatin1String(kNodeInformationMimeType)};
}

QMimeData* QzibAddressSpaceModel::mimeData(const QModelIndexList& indexes) const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The stream is set up by kxPrepareDataStream, and a count comes first; each valid index then
    // adds its node id as text.
    kxPrepareDataStream(stream);
    stream << qint32(indexes.size());
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            stream << nodeFromIndex(index)->nodeId()->privatePart()->toString();
    }
    auto* data = new QMimeData;
    data->setData(QLatin1String(kNodeInformationMimeType), bytes);
    return data;
}

void QzibAddressSpaceModel::fetchMore(const QModelIndex& parent)
{
    // If a browse is already running, browseNode returns and the node stays unfetched, so
    // canFetchMore still offers it later.
    if (parent.isValid() && !nodeFromIndex(parent)->isFetched())
        browseNode(nodeFromIndex(parent));
}

bool QzibAddressSpaceModel::canFetchMore(const QModelIndex& parent) const
{
    return parent.isValid() && !nodeFromIndex(parent)->isFetched();
}

Qt::ItemFlags QzibAddressSpaceModel::flags(const QModelIndex& index) const
{
    // Only real items can be dragged.
    if (!index.isValid())
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}
