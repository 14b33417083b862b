// The loopback test server (see test_server.h).
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "stack/crypto/cert_fixture.h"

extern "C" {
#include "zibkx_knowntypes.h"
#include "zibkx_typeregistry.h"
#include "zibkx_utilities.h"
}

namespace kxtest {

namespace {

// Guards g_servers, which Start, Stop and the endpoint's dispatch threads all touch.
std::mutex g_serversMutex;
// Maps each open endpoint to its server. The copied service entries carry only Dispatch, so this
// map is how a request finds its TestServer. Start adds the endpoint before Open, and Stop removes
// it before Delete.
std::map<ZibKx_Endpoint*, TestServer*> g_servers;

// Returns nullptr for an endpoint that is not registered, for example one already erased by Stop.
// Dispatch turns that into BadInvalidArgument.
TestServer* ServerOf(ZibKx_Endpoint* endpoint)
{
    std::lock_guard<std::mutex> lock(g_serversMutex);
    auto it = g_servers.find(endpoint);
    return it != g_servers.end() ? it->second : nullptr;
}

// Binds to loopback with sin_port left at 0, so the kernel picks a free port, which getsockname
// reads back. The socket is closed before the port is used, so another process can take the port
// in between. Start's retry loop exists for that case.
uint16_t PickPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t length = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Certificates and keys are made once per process: RSA key generation is
// the slow part of a start.
const Credentials& ProcessCredentials()
{
    // Shared by every TestServer in the process. Each server copies it in its constructor.
    static Credentials credentials;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for a single generation. Later calls return
    // the same three key pairs.
    std::call_once(once, [] {
        EVP_PKEY* serverKey = NewRsaKey(2048);
        EVP_PKEY* clientKey = NewRsaKey(2048);
        EVP_PKEY* otherKey = NewRsaKey(2048);
        X509* server = MakeCertificate(serverKey, "kxtestserver", nullptr, nullptr, -60, 86400, 1, false);
        X509* client = MakeCertificate(clientKey, "kxtestclient", nullptr, nullptr, -60, 86400, 2, false);
        X509* other = MakeCertificate(otherKey, "kxuntrusted", nullptr, nullptr, -60, 86400, 3, false);
        // Only DER bytes are kept. The OpenSSL objects are freed below, so nothing in Credentials
        // refers to them.
        credentials.serverCertificate = Der(server);
        credentials.serverPrivateKey = PrivateDer(serverKey);
        credentials.clientCertificate = Der(client);
        credentials.clientPrivateKey = PrivateDer(clientKey);
        // The untrusted pair is made like the others, but the constructor writes only the client
        // certificate into the trust list. A client using this pair presents a certificate the
        // server's PKI does not list.
        credentials.untrustedCertificate = Der(other);
        credentials.untrustedPrivateKey = PrivateDer(otherKey);
        X509_free(server);
        X509_free(client);
        X509_free(other);
        EVP_PKEY_free(serverKey);
        EVP_PKEY_free(clientKey);
        EVP_PKEY_free(otherKey);
    });
    return credentials;
}

// Copies the text, so the std::string may go away afterwards. The copy ends at the first NUL
// character.
void SetString(ZibKx_String* target, const std::string& text)
{
    ZibKx_String_CopyFromCString(target, text.c_str());
}

// Allocates with ZibKx_Memory_Alloc so the buffer can be freed with the rest of the response. The
// bytes are copied, not referenced.
void SetBytes(ZibKx_ByteString* target, const std::vector<unsigned char>& bytes)
{
    target->Data = static_cast<ZibKx_Byte*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(bytes.size())));
    memcpy(target->Data, bytes.data(), bytes.size());
    target->Length = static_cast<ZibKx_Int32>(bytes.size());
}

// A count of zero or less still allocates one element, so the returned array pointer is never null
// for an empty list.
template <typename T>
T* NewArray(ZibKx_Int32 count)
{
    return static_cast<T*>(ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(T) * (count > 0 ? count : 1))));
}

} // namespace

// One entry per policy: None offers only the none mode, while the two RSA policies each offer sign
// and sign-and-encrypt. FillEndpoints expands every mode bit into its own endpoint description.
std::vector<SecurityPolicy> TestServer::AllPolicies()
{
    const uint16_t signModes = ZIBKX_SECURITY_MODE_MASK_SIGN | ZIBKX_SECURITY_MODE_MASK_SIGNANDENCRYPT;
    return {{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE},
            {ZibKx_SecurityPolicy_Basic128Rsa15, signModes},
            {ZibKx_SecurityPolicy_Basic256, signModes}};
}

// Registers the server's own Read table as the source for monitored items. That lambda locks
// mutex_, so the subscription engine must call it without mutex_ held.
TestServer::TestServer(std::vector<SecurityPolicy> policies) : policies_(std::move(policies))
{
    // Monitored items watch the Read table.
    subscriptions_.SetNodes([this](const ZibKx_NodeId& node, ZibKx_Variant* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        return NodeValueOf(node, value);
    });
    // A copy of the process credentials. serverCertificate_ and serverKey_ below point into this
    // member's vectors, so they must not be resized afterwards.
    credentials_ = ProcessCredentials();
    // The policy configs attach read-only to p.uri's buffer, so policies_ must stay unchanged for
    // the server's lifetime.
    for (const SecurityPolicy& p : policies_) {
        ZibKx_SecureListener_SecurityPolicyConfiguration c;
        // Flags is cleared before Initialize, as is done again for DiscoveryUrls in
        // FillFindServers.
        c.SecurityPolicyUri.Flags = 0;
        ZibKx_String_Initialize(&c.SecurityPolicyUri);
        ZibKx_String_AttachReadOnly(&c.SecurityPolicyUri, p.uri.c_str());
        c.MessageSecurityModes = p.modes;
        policyConfigs_.push_back(c);
    }
    // The trust list holds the client certificate only.
    char pattern[] = "/tmp/kxtestserverXXXXXX";
    // mkdtemp replaces the XXXXXX in place. trustDir_ keeps the result, and pki_.TrustListLocation
    // points at trustDir_'s buffer.
    trustDir_ = mkdtemp(pattern);
    WriteFile(trustDir_ + "/client.der", credentials_.clientCertificate);
    pki_.PkiType = ZibKx_PKI_Type_OpenSSL;
    pki_.TrustListLocation = trustDir_.c_str();
    pki_.RevocationListLocation = nullptr;
    serverCertificate_.Length = static_cast<ZibKx_Int32>(credentials_.serverCertificate.size());
    serverCertificate_.Data = credentials_.serverCertificate.data();
    serverKey_ = KeyView(ZibKx_Crypto_KeyType_Rsa_Private, credentials_.serverPrivateKey);

    // Every default entry, with the server's dispatcher in front of its stub.
    for (ZibKx_ServiceType** entry = ZibKx_SupportedServiceTypes; *entry != nullptr; ++entry) {
        stubs_[(*entry)->RequestTypeId] = (*entry)->BeginInvoke;
        ZibKx_ServiceType copy = **entry;
        copy.BeginInvoke = &TestServer::Dispatch;
        entries_.push_back(copy);
    }
    // Pointers are taken in a second loop, after entries_ has stopped growing, because push_back
    // in the first loop could reallocate and move the entries.
    for (ZibKx_ServiceType& entry : entries_) {
        entryList_.push_back(&entry);
    }
    // The endpoint takes a null-terminated list, like the one it was copied from.
    entryList_.push_back(nullptr);
}

// Stop runs first so no request is still using the trust directory when it is removed.
TestServer::~TestServer()
{
    Stop();
    std::filesystem::remove_all(trustDir_);
}

ZibKx_StatusCode TestServer::Start()
{
    // The endpoint must exist before registration. It must also be registered before Open, because
    // a request can arrive as soon as the endpoint listens.
    ZibKx_StatusCode status = ZibKx_Endpoint_Create(&endpoint_, ZibKx_EndpointEncoding_Binary, entryList_.data());
    if (status != ZibKx_Good) {
        return status;
    }
    {
        std::lock_guard<std::mutex> lock(g_serversMutex);
        g_servers[endpoint_] = this;
    }
    // Fifty attempts with picked ports, or a single attempt on a fixed port, since retrying the
    // same fixed port would fail the same way.
    for (int attempt = 0; attempt < (fixedPort_ != 0 ? 1 : 50); ++attempt) {
        // url() is built from port_, so port_ is set before the URL is used below.
        port_ = fixedPort_ != 0 ? fixedPort_ : PickPort();
        // The URL's address only: a test server is not for the network.
        status = ZibKx_Endpoint_SetListenOnUrlHost(endpoint_, ZibKx_True);
        if (status == ZibKx_Good) {
            // The room callback and listen setting are set again on each attempt, because a failed
            // attempt replaces the endpoint with a fresh one.
            status = ZibKx_Endpoint_SetRoomCallback(endpoint_, roomCallback_, roomData_);
        }
        // Configuration errors are returned at once. Only a failed Open is retried.
        if (status != ZibKx_Good) {
            return status;
        }
        status = ZibKx_Endpoint_Open(endpoint_, url().c_str(), &TestServer::OnEvent, this, &serverCertificate_,
                                     &serverKey_, &pki_, static_cast<ZibKx_UInt32>(policyConfigs_.size()),
                                     policyConfigs_.data());
        if (status == ZibKx_Good) {
            return status;
        }
        // Taken in between (or another failure): a fresh endpoint, another port.
        {
            std::lock_guard<std::mutex> lock(g_serversMutex);
            g_servers.erase(endpoint_);
        }
        ZibKx_Endpoint_Delete(&endpoint_);
        // A failed Create here leaves endpoint_ without a live endpoint. The status is reported as
        // BadOutOfMemory, whatever Create returned.
        if (ZibKx_Endpoint_Create(&endpoint_, ZibKx_EndpointEncoding_Binary, entryList_.data()) != ZibKx_Good) {
            return ZibKx_BadOutOfMemory;
        }
        std::lock_guard<std::mutex> lock(g_serversMutex);
        g_servers[endpoint_] = this;
    }
    // Reached only after every attempt failed to open. This is the last Open status, and a fresh,
    // registered but unopened endpoint remains for Stop to delete.
    return status;
}

void TestServer::Stop()
{
    // A server whose Start never created an endpoint, or one already stopped, has nothing to
    // close. This keeps the destructor's call harmless.
    if (endpoint_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Wakes any thread in Serve that waits in StopReading mode; otherwise Close could wait on
        // that thread.
        stopping_ = true;
    }
    changed_.notify_all();
    ZibKx_Endpoint_Close(endpoint_);
    // Contexts kept by Silent mode are swapped out under the lock and cancelled outside it. Each
    // cancel reports BadShutdown to the client instead of leaving the request unanswered.
    std::vector<Kept> kept;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept.swap(kept_);
    }
    for (Kept& k : kept) {
        ZibKx_Endpoint_CancelSendResponse(endpoint_, ZibKx_BadShutdown, nullptr, &k.context);
    }
    {
        // The endpoint is removed from the map before Delete, so no late Dispatch can find a
        // server for a freed endpoint.
        std::lock_guard<std::mutex> lock(g_serversMutex);
        g_servers.erase(endpoint_);
    }
    ZibKx_Endpoint_Delete(&endpoint_);
}

// Every setter takes mutex_, because Serve and the fill methods read these fields on the
// endpoint's threads.
void TestServer::SetValue(uint32_t id, NodeValue value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[id] = std::move(value);
}

void TestServer::SetDouble(uint32_t id, double value)
{
    NodeValue v;
    v.kind = NodeValue::Double;
    v.d = value;
    SetValue(id, v);
}

void TestServer::SetHandler(uint32_t requestTypeId, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[requestTypeId] = std::move(handler);
}

void TestServer::SetRevisedSessionTimeout(double ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hasRevisedTimeout_ = true;
    revisedTimeout_ = ms;
}

void TestServer::SetObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

// The fallback for every request type that has no entry from SetServiceMode.
void TestServer::SetMode(ServerMode mode, ZibKx_StatusCode faultStatus, uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    faultStatus_ = faultStatus;
    delayMs_ = delayMs;
}

// Takes precedence over SetMode for this one request type id. There is no call shown that removes
// an entry once set.
void TestServer::SetServiceMode(uint32_t requestTypeId, ServerMode mode, ZibKx_StatusCode faultStatus, uint32_t delayMs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    serviceModes_[requestTypeId] = {mode, faultStatus, delayMs};
}

// Appends "Request" to the service name, so "Read" is matched against "ReadRequest". An unknown
// name gives 0. Passed to WaitForRequests, that 0 matches every request type.
uint32_t TestServer::RequestTypeIdOf(const std::string& service)
{
    const std::string name = service + "Request";
    for (ZibKx_EncodeableType** type = ZibKx_KnownTypes; type != nullptr && *type != nullptr; ++type) {
        if (name == (*type)->TypeName) {
            return (*type)->TypeId;
        }
    }
    return 0;
}

// Returns copies, so a test can inspect them while the server keeps recording.
std::vector<RecordedRequest> TestServer::requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedEvent> TestServer::events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// The number of requests held unanswered by Silent mode. Stop cancels them all.
size_t TestServer::silentCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
}

// Only requests recorded while recording_ is on count. A requestTypeId of 0 counts every type.
// Returns false if the count is not reached within timeoutMs.
bool TestServer::WaitForRequests(size_t count, uint32_t requestTypeId, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const RecordedRequest& r : requests_) {
            n += (requestTypeId == 0 || r.requestTypeId == requestTypeId) ? 1 : 0;
        }
        return n >= count;
    });
}

// Counts recorded events of one kind, so a count of 2 waits for the second occurrence, not just
// two events of any kind.
bool TestServer::WaitForEvent(ZibKx_Endpoint_Event event, size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        for (const RecordedEvent& e : events_) {
            n += e.event == event ? 1 : 0;
        }
        return n >= count;
    });
}

// For handlers set with SetHandler, which must send their own answer.
ZibKx_StatusCode TestServer::Respond(ZibKx_Endpoint_RequestContext** context, void* response,
                                     ZibKx_EncodeableType* type)
{
    return SendAnswer(endpoint_, context, response, type);
}

void TestServer::SetRecording(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = on;
}

// The endpoint calls this with the server as data, as passed to ZibKx_Endpoint_Open in Start.
ZibKx_StatusCode TestServer::OnEvent(ZibKx_Endpoint*, void* data, ZibKx_Endpoint_Event event, ZibKx_StatusCode status,
                                     ZibKx_UInt32 secureChannelId, const ZibKx_ByteString*, const ZibKx_String* uri,
                                     ZibKx_UInt16 modes)
{
    auto* self = static_cast<TestServer*>(data);
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (event == ZibKx_Endpoint_Event_SecureChannelOpened && status == ZibKx_Good && uri != nullptr) {
            // The channel's mode comes as its bit of a mode mask.
            int mode = 0;
            // Mode m corresponds to bit m-1, as in FillEndpoints. A mask of 0x4 gives mode 3. Any
            // mask with no bit or several bits gives 0, which matches no anonymous policy id.
            for (int m = 1; m <= 3; ++m) {
                mode = modes == (1u << (m - 1)) ? m : mode;
            }
            const char* text = ZibKx_String_GetRawString(uri);
            // Keeps the channel's policy URI and mode, so ActivateSession can tell which endpoint
            // this channel belongs to.
            self->channels_[secureChannelId] = {text != nullptr ? text : "", mode};
        } else if (event == ZibKx_Endpoint_Event_SecureChannelClosed) {
            // Channels that closed are forgotten even while recording is off, so a later channel
            // reusing the id does not inherit stale data.
            self->channels_.erase(secureChannelId);
        }
        if (self->recording_) {
            self->events_.push_back({event, status, secureChannelId});
        }
    }
    // Notified outside the lock so woken waiters can take mutex_ at once.
    self->changed_.notify_all();
    return ZibKx_Good;
}

// The single BeginInvoke for every service entry. It receives no user data, so the server is found
// through g_servers.
ZibKx_StatusCode TestServer::Dispatch(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void** request,
                                      ZibKx_EncodeableType* type)
{
    TestServer* self = ServerOf(endpoint);
    if (self == nullptr || request == nullptr || *request == nullptr || type == nullptr) {
        return ZibKx_BadInvalidArgument;
    }
    return self->Serve(context, request, type);
}

// Called on the endpoint's thread for every request. It records the request, picks a mode, then
// either answers or withholds the answer.
ZibKx_StatusCode TestServer::Serve(ZibKx_Endpoint_RequestContext* context, void** request, ZibKx_EncodeableType* type)
{
    RecordedRequest record;
    record.requestTypeId = type->TypeId;
    record.requestHandle = static_cast<ZibKx_RequestHeader*>(*request)->RequestHandle;
    record.secureChannelId = 0;
    // The channel id stays 0 if the endpoint cannot supply it.
    ZibKx_Endpoint_GetMessageSecureChannelId(endpoint_, context, &record.secureChannelId);
    ZibKx_Endpoint_GetMessageSize(endpoint_, context, &record.messageSize);
    // For the type id cast below to an ActivateSessionRequest, user-name tokens are recorded. Only
    // a decoded object whose type id the code checks as the user-name token is read; any other
    // token leaves hasUserNameToken false.
    if (type->TypeId == 465) {
        const ZibKx_ExtensionObject& token = static_cast<ZibKx_ActivateSessionRequest*>(*request)->UserIdentityToken;
        if (token.Encoding == ZibKx_ExtensionObjectEncoding_EncodeableObject && token.Body.Object.Type &&
            token.Body.Object.Type->TypeId == 322 && token.Body.Object.Object) {
            auto* user = static_cast<ZibKx_UserNameIdentityToken*>(token.Body.Object.Object);
            record.hasUserNameToken = true;
            if (user->UserName.Data) {
                record.userName = reinterpret_cast<const char*>(user->UserName.Data);
            }
            // The password is kept as raw bytes, because a token may carry it encrypted.
            if (user->Password.Length > 0) {
                record.password.assign(user->Password.Data, user->Password.Data + user->Password.Length);
            }
        }
    }
    if (type->TypeId == 525) {
        const auto* browse = static_cast<ZibKx_BrowseRequest*>(*request);
        record.requestedMaxReferencesPerNode = browse->RequestedMaxReferencesPerNode;
        for (ZibKx_Int32 i = 0; i < browse->NoOfNodesToBrowse; ++i) {
            // Node ids are recorded in ViewServices' key form, so tests can compare them with that
            // same form.
            record.nodeIds.push_back(ViewServices::KeyOf(browse->NodesToBrowse[i].NodeId));
        }
    } else if (type->TypeId == 531) {
        const auto* next = static_cast<ZibKx_BrowseNextRequest*>(*request);
        record.releaseContinuationPoints = next->ReleaseContinuationPoints != 0;
        for (ZibKx_Int32 i = 0; i < next->NoOfContinuationPoints; ++i) {
            const ZibKx_ByteString& point = next->ContinuationPoints[i];
            // Continuation points are kept as byte strings. A null or empty point becomes an empty
            // string, keeping its position in the list.
            record.continuationPoints.push_back(
                point.Length > 0 ? std::string(reinterpret_cast<const char*>(point.Data), point.Length)
                                 : std::string());
        }
    } else if (type->TypeId == 629) {
        const auto* read = static_cast<ZibKx_ReadRequest*>(*request);
        for (ZibKx_Int32 i = 0; i < read->NoOfNodesToRead; ++i) {
            record.nodeIds.push_back(ViewServices::KeyOf(read->NodesToRead[i].NodeId));
            record.attributeIds.push_back(read->NodesToRead[i].AttributeId);
        }
    }
    if (type->TypeId == ZibKx_CloseSessionRequest_EncodeableType.TypeId) {
        record.deleteSubscriptions = static_cast<ZibKx_CloseSessionRequest*>(*request)->DeleteSubscriptions != 0;
    }
    if (type->TypeId == 459) {
        const auto* create = static_cast<ZibKx_CreateSessionRequest*>(*request);
        record.requestedSessionTimeout = create->RequestedSessionTimeout;
        if (create->SessionName.Data) {
            // A negative length is treated as zero, which records an empty name.
            record.sessionName.assign(reinterpret_cast<const char*>(create->SessionName.Data),
                                      create->SessionName.Length > 0 ? create->SessionName.Length : 0);
        }
    }
    ServerMode mode;
    ZibKx_StatusCode faultStatus;
    uint32_t delayMs = 0;
    Handler handler;
    Observer observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The observer is copied under the lock and called without it, so it may call the server's
        // own locked methods.
        observer = observer_;
    }
    if (observer) {
        observer(type->TypeId, *request);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recording_) {
            requests_.push_back(record);
        }
        // A per-service setting replaces all three values together, including a delay of 0.
        auto m = serviceModes_.find(type->TypeId);
        mode = m != serviceModes_.end() ? m->second.mode : mode_;
        faultStatus = m != serviceModes_.end() ? m->second.status : faultStatus_;
        delayMs = m != serviceModes_.end() ? m->second.delayMs : delayMs_;
        auto h = handlers_.find(type->TypeId);
        if (h != handlers_.end()) {
            handler = h->second;
        }
        if (mode == ServerMode::Silent) {
            // Stored before notify_all, so a test that waits and then calls silentCount already
            // sees this request.
            kept_.push_back({context});
        }
    }
    changed_.notify_all();

    switch (mode) {
    // Nothing is sent. The context stays in kept_ until Stop cancels it.
    case ServerMode::Silent: return ZibKx_Good;
    case ServerMode::Fault: return SendFault(endpoint_, context, *request, faultStatus);
    case ServerMode::Drop:
        // Cancels the response with BadInternalError instead of sending one.
        return ZibKx_Endpoint_CancelSendResponse(endpoint_, ZibKx_BadInternalError, nullptr, &context);
    case ServerMode::WrongType: return AnswerWrongType(context, *request, type->TypeId);
    // Sleeps, then falls through to the normal answer below.
    case ServerMode::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); break;
    default: break;
    }
    // The other modes answer, and change the answer while it is made or sent.
    const ModeScope scope(mode, faultStatus);
    // The ModeScope lives until the function returns, so it covers both the answer here and the
    // StopReading wait below.
    const ZibKx_StatusCode answered = Answer(context, request, type, handler);
    if (mode == ServerMode::StopReading) {
        // A peer that stops reading: this thread reads every client's
        // requests, and the socket buffers fill behind it.
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns only after Stop sets stopping_, so Stop must be called to release this thread.
        changed_.wait(lock, [this] { return stopping_; });
    }
    return answered;
}

namespace {
constexpr ZibKx_StatusCode kBadSessionIdInvalid = 0x80250000u;
constexpr ZibKx_StatusCode kBadIdentityTokenInvalid = 0x80200000u;

// The numeric token of this server's sessions (ns=1, see FillCreateSession); 0 for any other.
uint32_t SessionTokenOf(const void* request)
{
    // FillCreateSession hands out tokens in namespace 1 with numeric identifiers of 1000001 and
    // up, so 0 never collides with a real token.
    const ZibKx_NodeId& token = static_cast<const ZibKx_RequestHeader*>(request)->AuthenticationToken;
    return token.NamespaceIndex == 1 && token.IdentifierType == ZibKx_IdentifierType_Numeric ? token.Identifier.Numeric
                                                                                             : 0;
}
} // namespace

void TestServer::RememberClosedSession(const void* request)
{
    const uint32_t token = SessionTokenOf(request);
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests without a recognisable token are not remembered, so closing them twice or without a
    // session stays harmless.
    if (token != 0) {
        closedSessions_.insert(token);
    }
}

uint32_t TestServer::ClosedSessionToken(const void* request)
{
    const uint32_t token = SessionTokenOf(request);
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns 0 both for a foreign token and for one whose session is still open.
    return token != 0 && closedSessions_.count(token) != 0 ? token : 0;
}

// For entries marked true, Answer runs the fill with mutex_ held. Some entries marked false take
// mutex_ themselves, such as FillCreateSession and the checks in ActivateSession and CloseSession,
// and std::mutex is not recursive.
const TestServer::OwnService TestServer::kOwnServices[] = {
    {&ZibKx_ReadRequest_EncodeableType, &TestServer::FillRead, true},
    {&ZibKx_WriteRequest_EncodeableType, &TestServer::FillWrite, true},
    {&ZibKx_HistoryReadRequest_EncodeableType, &TestServer::FillHistoryRead, true},
    {&ZibKx_HistoryUpdateRequest_EncodeableType, &TestServer::FillHistoryUpdate, true},
    {&ZibKx_GetEndpointsRequest_EncodeableType, &TestServer::FillGetEndpoints, false},
    {&ZibKx_FindServersRequest_EncodeableType, &TestServer::FillFindServers, false},
    {&ZibKx_CreateSessionRequest_EncodeableType, &TestServer::FillCreateSession, false},
    {&ZibKx_ActivateSessionRequest_EncodeableType, &TestServer::FillActivateSession, false},
    {&ZibKx_CloseSessionRequest_EncodeableType, &TestServer::FillCloseSession, false},
    {&ZibKx_CancelRequest_EncodeableType, &TestServer::FillCancel, false},
};

// The order decides who answers: a test handler, then the closed-session check, then
// subscriptions, own services, view services, and finally the original stub.
ZibKx_StatusCode TestServer::Answer(ZibKx_Endpoint_RequestContext* context, void** request, ZibKx_EncodeableType* type,
                                    const Handler& handler)
{
    if (handler) {
        return handler(endpoint_, context, request, type);
    }
    // Sessions are not checked, so that a test may call without one; but a
    // session that was closed is gone, as on any server.
    if (type->TypeId != ZibKx_CloseSessionRequest_EncodeableType.TypeId &&
        type->TypeId != ZibKx_CreateSessionRequest_EncodeableType.TypeId && ClosedSessionToken(*request) != 0) {
        return SendFault(endpoint_, context, *request, kBadSessionIdInvalid);
    }
    if (SubscriptionEngine::Answers(type->TypeId)) {
        return subscriptions_.Answer(type->TypeId, *request, [&](void* response, ZibKx_EncodeableType* responseType) {
            // Answers on the endpoint through SendAnswer, and only the code of its status is
            // returned to the engine.
            return ZibKx_GetCode(SendAnswer(endpoint_, &context, response, responseType));
        });
    }
    for (const OwnService& service : kOwnServices) {
        if (service.requestType->TypeId != type->TypeId) {
            continue;
        }
        // Reply allocates the response and passes it to the fill. A non-good status returned by
        // the fill, such as kBadIdentityTokenInvalid, becomes the request's result.
        return Reply(endpoint_, context, *request, [&](void* response) {
            std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
            if (service.locked) {
                lock.lock();
            }
            return (this->*service.fill)(context, *request, response);
        });
    }
    ZibKx_StatusCode result = ZibKx_Good;
    // views_ returns true when it answered and leaves its status in result; otherwise the request
    // falls through to the stub.
    if (views_.Answer(endpoint_, context, *request, type->TypeId, &result)) {
        return result;
    }
    // Every request type in ZibKx_SupportedServiceTypes has a stub, so the lookup finds the
    // original BeginInvoke.
    return stubs_[type->TypeId](endpoint_, context, request, type);
}

std::string TestServer::AnonymousPolicyId(const std::string& policyUri, int mode)
{
    // Keeps the part after the last '#'. A URI ending in "#Basic256" with mode 3 gives "anonymous
    // Basic256 3". A URI without '#' is kept whole, since rfind's npos plus one is 0.
    return "anonymous " + policyUri.substr(policyUri.rfind('#') + 1) + " " + std::to_string(mode);
}

void TestServer::FillEndpoints(ZibKx_Int32* count, ZibKx_EndpointDescription** endpoints)
{
    // One endpoint per set mode bit of each policy. With AllPolicies this gives one None endpoint
    // and two for each RSA policy, five in all.
    std::vector<std::pair<const SecurityPolicy*, int>> offered;
    for (const SecurityPolicy& p : policies_) {
        for (int mode = 1; mode <= 3; ++mode) {
            if ((p.modes & (1u << (mode - 1))) != 0) {
                offered.emplace_back(&p, mode);
            }
        }
    }
    *count = static_cast<ZibKx_Int32>(offered.size());
    *endpoints = NewArray<ZibKx_EndpointDescription>(*count);
    for (size_t i = 0; i < offered.size(); ++i) {
        ZibKx_EndpointDescription* e = &(*endpoints)[i];
        ZibKx_EndpointDescription_Initialize(e);
        SetString(&e->EndpointUrl, url());
        SetString(&e->Server.ApplicationUri, "urn:kestrix:kxtestserver");
        SetString(&e->Server.ApplicationName.Text, "Kestrix loopback test server");
        e->Server.ApplicationType = ZibKx_ApplicationType_Server;
        SetBytes(&e->ServerCertificate, credentials_.serverCertificate);
        e->SecurityMode = offered[i].second;
        SetString(&e->SecurityPolicyUri, offered[i].first->uri);
        // The security level equals the mode number, so sign-and-encrypt endpoints rank above sign
        // and none.
        e->SecurityLevel = static_cast<ZibKx_Byte>(offered[i].second);
        e->NoOfUserIdentityTokens = 1;
        e->UserIdentityTokens = NewArray<ZibKx_UserTokenPolicy>(1);
        ZibKx_UserTokenPolicy_Initialize(e->UserIdentityTokens);
        e->UserIdentityTokens->TokenType = ZibKx_UserTokenType_Anonymous;
        // Each endpoint gets a policy id naming its own policy and mode, which
        // AnonymousTokenOfAnotherEndpoint later compares with the channel.
        SetString(&e->UserIdentityTokens->PolicyId, AnonymousPolicyId(offered[i].first->uri, offered[i].second));
    }
}

bool TestServer::AnonymousTokenOfAnotherEndpoint(const void* requestObject, uint32_t secureChannelId)
{
    const ZibKx_ExtensionObject& token =
        static_cast<const ZibKx_ActivateSessionRequest*>(requestObject)->UserIdentityToken;
    // Anything but a decoded anonymous token is left to be accepted.
    if (token.Encoding != ZibKx_ExtensionObjectEncoding_EncodeableObject || token.Body.Object.Type == nullptr ||
        token.Body.Object.Object == nullptr ||
        token.Body.Object.Type->TypeId != ZibKx_AnonymousIdentityToken_EncodeableType.TypeId) {
        return false;
    }
    const ZibKx_String& id = static_cast<const ZibKx_AnonymousIdentityToken*>(token.Body.Object.Object)->PolicyId;
    const std::string policyId =
        id.Data != nullptr && id.Length > 0 ? std::string(reinterpret_cast<const char*>(id.Data), id.Length) : "";
    std::pair<std::string, int> channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = channels_.find(secureChannelId);
        // A channel never seen as opened, for example one that opened while the server was not yet
        // registered, is not rejected.
        if (found == channels_.end()) {
            return false;
        }
        channel = found->second;
    }
    bool ofAnEndpoint = false;
    for (const SecurityPolicy& p : policies_) {
        for (int mode = 1; mode <= 3; ++mode) {
            // Modes 1 to 3 are tried for every policy, not just those the policy offers. This
            // matches ids produced by AnonymousPolicyId in any of them.
            ofAnEndpoint = ofAnEndpoint || policyId == AnonymousPolicyId(p.uri, mode);
        }
    }
    // Only the token of another of this server's endpoints: a client that
    // names none of them is served as before.
    return ofAnEndpoint && policyId != AnonymousPolicyId(channel.first, channel.second);
}

ZibKx_StatusCode TestServer::FillGetEndpoints(ZibKx_Endpoint_RequestContext*, const void*, void* responseObject)
{
    auto* response = static_cast<ZibKx_GetEndpointsResponse*>(responseObject);
    // The same list that CreateSession returns, so the two answers agree.
    FillEndpoints(&response->NoOfEndpoints, &response->Endpoints);
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillFindServers(ZibKx_Endpoint_RequestContext*, const void*, void* responseObject)
{
    auto* response = static_cast<ZibKx_FindServersResponse*>(responseObject);
    response->NoOfServers = 1;
    response->Servers = NewArray<ZibKx_ApplicationDescription>(1);
    ZibKx_ApplicationDescription_Initialize(&response->Servers[0]);
    SetString(&response->Servers[0].ApplicationUri, "urn:kestrix:kxtestserver");
    SetString(&response->Servers[0].ApplicationName.Text, "Kestrix loopback test server");
    // A single discovery URL, this server's own URL on the current port.
    response->Servers[0].NoOfDiscoveryUrls = 1;
    response->Servers[0].DiscoveryUrls = NewArray<ZibKx_String>(1);
    response->Servers[0].DiscoveryUrls[0].Flags = 0;
    ZibKx_String_Initialize(&response->Servers[0].DiscoveryUrls[0]);
    SetString(&response->Servers[0].DiscoveryUrls[0], url());
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillActivateSession(ZibKx_Endpoint_RequestContext* context, const void* request,
                                                 void* responseObject)
{
    auto* response = static_cast<ZibKx_ActivateSessionResponse*>(responseObject);
    uint32_t secureChannelId = 0;
    ZibKx_Endpoint_GetMessageSecureChannelId(endpoint_, context, &secureChannelId);
    if (AnonymousTokenOfAnotherEndpoint(request, secureChannelId)) {
        return kBadIdentityTokenInvalid;
    }
    // Shared by all servers in the process. Each activation gets 32 copies of the next byte value,
    // which wraps from 255 to 0, so consecutive nonces differ.
    static std::atomic<unsigned char> nonces{1};
    SetBytes(&response->ServerNonce, std::vector<unsigned char>(32, nonces++));
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillCloseSession(ZibKx_Endpoint_RequestContext*, const void* request, void*)
{
    RememberClosedSession(request);
    return ZibKx_Good;
}

ZibKx_StatusCode TestServer::FillCancel(ZibKx_Endpoint_RequestContext*, const void*, void* response)
{
    static_cast<ZibKx_CancelResponse*>(response)->CancelCount = 0;
    return ZibKx_Good;
}

// The response type deliberately mismatches the request: Cancel gets a CloseSession response and
// every other request gets a Cancel response. No request is ever answered with its own response
// type.
ZibKx_StatusCode TestServer::AnswerWrongType(ZibKx_Endpoint_RequestContext* context, void* request,
                                             uint32_t requestTypeId)
{
    return Reply(endpoint_, context, request, nullptr,
                 requestTypeId == ZibKx_CancelRequest_EncodeableType.TypeId ? &ZibKx_CloseSessionResponse_EncodeableType
                                                                            : &ZibKx_CancelResponse_EncodeableType);
}

ZibKx_StatusCode TestServer::FillCreateSession(ZibKx_Endpoint_RequestContext*, const void* requestObject,
                                               void* responseObject)
{
    auto* request = static_cast<const ZibKx_CreateSessionRequest*>(requestObject);
    auto* response = static_cast<ZibKx_CreateSessionResponse*>(responseObject);
    // Process-wide, so sessions from different servers never share an id. The authentication token
    // is the session number plus 1000000, so session 1 gets token 1000001.
    static std::atomic<uint32_t> sessions{1};
    uint32_t session = sessions++;
    response->SessionId.NamespaceIndex = 1;
    response->SessionId.Identifier.Numeric = session;
    response->AuthenticationToken.NamespaceIndex = 1;
    response->AuthenticationToken.Identifier.Numeric = 1000000 + session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The timeout is chosen in order: the test's override, then the client's request if it is
        // positive, then 60000. A request of 0 with no override gives 60000.
        response->RevisedSessionTimeout = hasRevisedTimeout_                     ? revisedTimeout_
                                          : request->RequestedSessionTimeout > 0 ? request->RequestedSessionTimeout
                                                                                 : 60000;
    }
    // The nonce is fixed, unlike ActivateSession's, so every session sees the same bytes.
    std::vector<unsigned char> nonce(32, 0x5A);
    SetBytes(&response->ServerNonce, nonce);
    SetBytes(&response->ServerCertificate, credentials_.serverCertificate);
    FillEndpoints(&response->NoOfServerEndpoints, &response->ServerEndpoints);
    // Zero is sent as the maximum request size, not a real limit.
    response->MaxRequestMessageSize = 0;
    return ZibKx_Good;
}

} // namespace kxtest
