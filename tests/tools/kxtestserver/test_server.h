// The loopback test server: the stack's own endpoint on 127.0.0.1 with an
// ephemeral port, for C++ tests (this library) and script tests (the
// kxtestserver program). It offers None, Basic128Rsa15 and Basic256 in the
// modes a test picks, with certificates, keys and a trust list made at
// start; answers Read, Write, HistoryRead and HistoryUpdate over a node table
// (attribute_services.cpp), GetEndpoints, FindServers, the session services
// and the view, node-management and method services (view_services.h) with
// canned values, the subscription and monitored-item services through its
// subscription engine (subscription_services.h), everything else through
// the stack's default stubs; and records every decoded request and secure
// channel event.
//
// The stack must be started (platform layer and proxy stub) before a
// server starts and stay up until it is stopped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "answers.h"
#include "subscription_services.h"
#include "view_services.h"

extern "C" {
#include "zibkx_endpoint.h"
#include "zibkx_serverstubs_generated.h"
}

namespace kxtest {

struct SecurityPolicy {
    std::string uri; // a ZibKx_SecurityPolicy_* URI
    uint16_t modes;  // ZIBKX_SECURITY_MODE_MASK_* bits
};

// A request as the server decoded it.
struct RecordedRequest {
    uint32_t requestTypeId;
    uint32_t requestHandle;
    uint32_t secureChannelId;
    // The bytes of the encoded request (ZibKx_Endpoint_GetMessageSize).
    uint32_t messageSize = 0;
    // ActivateSession with a UserName token: the token as it arrived.
    bool hasUserNameToken = false;
    std::string userName;
    std::vector<unsigned char> password;
    // CloseSession: whether the session's subscriptions go too.
    bool deleteSubscriptions = false;
    // CreateSession: what the client asked for.
    double requestedSessionTimeout = 0;
    std::string sessionName;
    // Browse and Read: the node ids (ViewServices::KeyOf), Read's attribute
    // ids, Browse's RequestedMaxReferencesPerNode.
    std::vector<std::string> nodeIds;
    std::vector<uint32_t> attributeIds;
    uint32_t requestedMaxReferencesPerNode = 0;
    // BrowseNext: the continuation points' bytes and the release flag.
    std::vector<std::string> continuationPoints;
    bool releaseContinuationPoints = false;
};

// A secure channel or request event of the endpoint.
struct RecordedEvent {
    ZibKx_Endpoint_Event event;
    ZibKx_StatusCode status;
    uint32_t secureChannelId;
};

// DER bytes of the certificates and PKCS#1 keys made at start.
struct Credentials {
    std::vector<unsigned char> serverCertificate;
    std::vector<unsigned char> serverPrivateKey;
    std::vector<unsigned char> clientCertificate; // trusted by the server
    std::vector<unsigned char> clientPrivateKey;
    std::vector<unsigned char> untrustedCertificate; // a client certificate the server does not trust
    std::vector<unsigned char> untrustedPrivateKey;
};

// A value of the Read node table.
struct NodeValue {
    enum Kind { Double, Int32, String } kind = Double;
    double d = 0;
    int32_t i = 0;
    std::string s;
};

class TestServer {
public:
    // A handler replaces a service: called on the listener's thread with the
    // service function's arguments; it must end the request (now, or later
    // from any thread with Respond/EndSendResponse) and return Good.
    using Handler = std::function<ZibKx_StatusCode(ZibKx_Endpoint*, ZibKx_Endpoint_RequestContext*, void** request,
                                                   ZibKx_EncodeableType* type)>;

    // Policies offered; by default None, and Basic128Rsa15 and Basic256 in
    // Sign and SignAndEncrypt.
    static std::vector<SecurityPolicy> AllPolicies();

    explicit TestServer(std::vector<SecurityPolicy> policies = AllPolicies());
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Opens on zib.tcp://<host>:<free port> (127.0.0.1 unless SetHost said
    // otherwise), listening on that address only, retrying with another
    // port when one is taken in between. Good or the endpoint's failure.
    ZibKx_StatusCode Start();
    // Before Start: the address to listen on (a name or a dotted IPv4
    // address; 0.0.0.0 is every interface).
    void SetHost(std::string host) { host_ = std::move(host); }
    // Before Start: open on this port only (no retries); 0, the default,
    // picks a free one.
    void SetPort(uint16_t port) { fixedPort_ = port; }
    // Releases requests kept by the silent mode and the thread held by the
    // stopreading mode, closes and deletes the endpoint. Also done by the
    // destructor.
    void Stop();

    uint16_t port() const { return port_; }
    std::string url() const { return "zib.tcp://" + host_ + ":" + std::to_string(port_); }
    const Credentials& credentials() const { return credentials_; }
    ZibKx_Endpoint* endpoint() const { return endpoint_; }

    // Before Start: the endpoint's room reports (ZibKx_Endpoint_SetRoomCallback).
    void SetRoomCallback(ZibKx_Endpoint_PfnRoom callback, void* data)
    {
        roomCallback_ = callback;
        roomData_ = data;
    }

    // Before Start: a PKI that cannot validate (type None), so that every
    // client certificate is refused.
    void UseNoPki() { pki_.PkiType = ZibKx_PKI_Type_None; }

    // Values of the node table with the NodeId ns=1;i=<id>. The table also
    // holds i=2259 (Int32 0, not writable) and ns=1;s=Number (Int32 42, with the history
    // Int32 1, 2, 3), and takes what Write stores under any node id.
    void SetValue(uint32_t id, NodeValue value);
    void SetDouble(uint32_t id, double value);

    // The RevisedSessionTimeout of every later CreateSession answer; without
    // it the requested timeout is echoed (60000 for 0 or less).
    void SetRevisedSessionTimeout(double ms);

    // The address space of Browse, BrowseNext and TranslateBrowsePaths; a
    // test adds nodes and references to it (from any thread).
    ViewServices& AddressSpace() { return views_; }

    void SetHandler(uint32_t requestTypeId, Handler handler);
    // Sees every decoded request before it is answered, on the listener's
    // thread (what arrived, beyond what RecordedRequest keeps).
    using Observer = std::function<void(uint32_t requestTypeId, const void* request)>;
    void SetObserver(Observer observer);
    // How the whole server answers, for every service without a mode of its
    // own: `faultStatus` for Fault and Result, `delayMs` for Delay.
    void SetMode(ServerMode mode, ZibKx_StatusCode faultStatus = ZibKx_BadNotImplemented, uint32_t delayMs = 0);
    void SetServiceMode(uint32_t requestTypeId, ServerMode mode, ZibKx_StatusCode faultStatus = ZibKx_BadNotImplemented,
                        uint32_t delayMs = 0);
    // The request type id of a service ("CreateSession"); 0 when unknown.
    static uint32_t RequestTypeIdOf(const std::string& service);

    std::vector<RecordedRequest> requests();
    std::vector<RecordedEvent> events();
    // Off: requests and events are served but not recorded, so that a long
    // run's memory shows the stack's own use.
    void SetRecording(bool on);
    // Waits until `count` requests (of that type; 0 = any) were recorded.
    bool WaitForRequests(size_t count, uint32_t requestTypeId = 0, int timeoutMs = 10000);
    bool WaitForEvent(ZibKx_Endpoint_Event event, size_t count = 1, int timeoutMs = 10000);
    // Requests kept by the silent mode and not yet released.
    size_t silentCount();

    // Takes a notification message over for the first subscription of the
    // subscription engine (see subscription_services.h).
    void QueueNotification(ZibKx_NotificationMessage* message) { subscriptions_.Queue(message); }

    // Ends a request with a response (still the caller's), from any thread.
    ZibKx_StatusCode Respond(ZibKx_Endpoint_RequestContext** context, void* response, ZibKx_EncodeableType* type);

private:
    struct Kept {
        ZibKx_Endpoint_RequestContext* context;
    };
    static ZibKx_StatusCode Dispatch(ZibKx_Endpoint* endpoint, ZibKx_Endpoint_RequestContext* context, void** request,
                                     ZibKx_EncodeableType* type);
    static ZibKx_StatusCode OnEvent(ZibKx_Endpoint* endpoint, void* data, ZibKx_Endpoint_Event event,
                                    ZibKx_StatusCode status, ZibKx_UInt32 secureChannelId,
                                    const ZibKx_ByteString* certificate, const ZibKx_String* uri, ZibKx_UInt16 modes);
    ZibKx_StatusCode Serve(ZibKx_Endpoint_RequestContext* context, void** request, ZibKx_EncodeableType* type);
    ZibKx_StatusCode Answer(ZibKx_Endpoint_RequestContext* context, void** request, ZibKx_EncodeableType* type,
                            const Handler& handler);
    // What fills the answer of a service that the server answers itself,
    // after its header: Good, or the status of a ServiceFault to answer
    // with instead.
    using ServiceFill = ZibKx_StatusCode (TestServer::*)(ZibKx_Endpoint_RequestContext* context, const void* request,
                                                         void* response);
    struct OwnService {
        const ZibKx_EncodeableType* requestType;
        ServiceFill fill;
        bool locked; // works on the node table, under mutex_
    };
    // The services that the server answers itself, a row each.
    static const OwnService kOwnServices[];
    // The attribute services (attribute_services.cpp).
    struct AttributeNodes;
    AttributeNodes& Attributes();
    bool NodeValueOf(const ZibKx_NodeId& id, ZibKx_Variant* value);
    ZibKx_StatusCode FillRead(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillWrite(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillHistoryRead(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillHistoryUpdate(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    // The discovery and session services.
    ZibKx_StatusCode FillGetEndpoints(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillFindServers(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillCreateSession(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillActivateSession(ZibKx_Endpoint_RequestContext* context, const void* request, void* response);
    ZibKx_StatusCode FillCloseSession(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    ZibKx_StatusCode FillCancel(ZibKx_Endpoint_RequestContext*, const void* request, void* response);
    // The endpoints offered, each with an anonymous user token of its own
    // (AnonymousPolicyId), as GetEndpoints and CreateSession list them.
    void FillEndpoints(ZibKx_Int32* count, ZibKx_EndpointDescription** endpoints);
    static std::string AnonymousPolicyId(const std::string& policyUri, int mode);
    // ActivateSession refuses an anonymous token of an endpoint other than
    // the one of the request's secure channel (BadIdentityTokenInvalid).
    bool AnonymousTokenOfAnotherEndpoint(const void* request, uint32_t secureChannelId);
    // A Cancel response (a CloseSession response to a Cancel request) in
    // place of the answer the request expects.
    ZibKx_StatusCode AnswerWrongType(ZibKx_Endpoint_RequestContext* context, void* request, uint32_t requestTypeId);
    void MakeCredentials();
    // CloseSession ends the session of its request's token; a later request
    // with that token (other than CreateSession or CloseSession) gets a
    // ServiceFault BadSessionIdInvalid. Requests without one of this
    // server's tokens are served as before.
    void RememberClosedSession(const void* request);
    uint32_t ClosedSessionToken(const void* request);

    std::vector<SecurityPolicy> policies_;
    std::vector<ZibKx_SecureListener_SecurityPolicyConfiguration> policyConfigs_;
    Credentials credentials_;
    std::string trustDir_;
    ZibKx_PKIConfig pki_{};
    ZibKx_ByteString serverCertificate_{};
    ZibKx_Key serverKey_{};
    ZibKx_Endpoint* endpoint_ = nullptr;
    ZibKx_Endpoint_PfnRoom roomCallback_ = nullptr;
    void* roomData_ = nullptr;
    uint16_t port_ = 0;
    uint16_t fixedPort_ = 0;
    std::string host_ = "127.0.0.1";
    std::vector<ZibKx_ServiceType> entries_;
    std::vector<ZibKx_ServiceType*> entryList_;
    std::map<uint32_t, ZibKx_PfnBeginInvokeService> stubs_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, NodeValue> nodes_;
    std::shared_ptr<AttributeNodes> attributes_;
    std::map<uint32_t, Handler> handlers_;
    Observer observer_;
    ViewServices views_;
    ServerMode mode_ = ServerMode::Normal;
    bool hasRevisedTimeout_ = false;
    double revisedTimeout_ = 0;
    ZibKx_StatusCode faultStatus_ = ZibKx_BadNotImplemented;
    uint32_t delayMs_ = 0;
    struct Behaviour {
        ServerMode mode;
        ZibKx_StatusCode status;
        uint32_t delayMs;
    };
    std::map<uint32_t, Behaviour> serviceModes_;
    std::vector<RecordedRequest> requests_;
    std::vector<RecordedEvent> events_;
    bool recording_ = true;
    std::vector<Kept> kept_;
    // The stopreading mode holds the listener's thread, which reads every
    // client's requests, until Stop sets this.
    bool stopping_ = false;
    std::set<uint32_t> closedSessions_;
    // The policy URI and security mode of each opened secure channel.
    std::map<uint32_t, std::pair<std::string, int>> channels_;
    SubscriptionEngine subscriptions_;
};

} // namespace kxtest
