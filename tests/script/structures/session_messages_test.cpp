// The session, identity, discovery, description and secure-channel messages:
// their particular defaults and texts, the C conversions their callers use
// (header-only, take-over of arrays, none for the secure-channel types) and
// the secret Password.
#include "script/support/script_fixture.h"

#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"

#include <memory>

namespace {

// Evaluated once when the test binary loads, before any test in this file runs.
static const bool kUsesQt = kxtest::UseQt();

// The text of a default header, filled into the %1 markers of the expected strings below.
QString defaultRequestHeader()
{
    return KxRequestHeaderClass().toString();
}
QString defaultResponseHeader()
{
    return KxResponseHeaderClass().toString();
}

// Wraps a pointer handed out by a getter, so each wrapper the tests obtain is deleted at scope
// end.
template <class T>
std::unique_ptr<T> own(T* p)
{
    return std::unique_ptr<T>(p);
}

// Each text lists its fields as "Name: value" joined by ", ", in the order the fields are
// declared.
TEST(SessionMessages, TextsFollowTheFieldOrder)
{
    struct Case {
        QString actual;
        QString expected;
    };
    // A default registered server prints ServerType 2 and empty arrays as "Size: 0 ".
    KxRegisteredServerClass registered;
    KxEndpointDescriptionClass endpoint;
    endpoint.setSecurityLevel(200);
    // A null ByteString prints as "size=-1, data=NULL", as in ClientNonce and Password.
    const Case cases[] = {
        {KxCloseSessionRequestClass().toString(),
         QStringLiteral("RequestHeader: %1, DeleteSubscriptions: 0").arg(defaultRequestHeader())},
        {KxCancelResponseClass().toString(),
         QStringLiteral("ResponseHeader: %1, CancelCount: 0").arg(defaultResponseHeader())},
        {KxRegisterServerResponseClass().toString(), QStringLiteral("ResponseHeader: ") + defaultResponseHeader()},
        {KxAnonymousIdentityTokenClass().toString(), QStringLiteral("PolicyId: ")},
        {registered.toString(), QStringLiteral("ServerUri: , ProductUri: , ServerNames: Size: 0 , ServerType: 2, "
                                               "GatewayServerUri: , DiscoveryUrls: Size: 0 , SemaphoreFilePath: , "
                                               "IsOnline: 0")},
        {KxOpenSecureChannelRequestClass().toString(),
         QStringLiteral("RequestHeader: %1, ClientProtocolVersion: 0, RequestType: 0, SecurityMode: 0, "
                        "ClientNonce: size=-1, data=NULL, RequestedLifetime: 0")
             .arg(defaultRequestHeader())},
        {KxUserNameIdentityTokenClass().toString(),
         QStringLiteral("PolicyId: , UserName: , Password: size=-1, data=NULL, EncryptionAlgorithm: ")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    // The tenth field fills the tenth marker.
    EXPECT_TRUE(KxCreateSessionResponseClass().toString().endsWith(
        QStringLiteral("ServerSignature: Algorithm: , Signature: size=-1, data=NULL, MaxRequestMessageSize: 0")));
    EXPECT_TRUE(endpoint.toString().endsWith(QStringLiteral(", SecurityLevel: 200")));

    KxUserTokenPolicysClass policies;
    policies.resize(2);
    const QString policy = KxUserTokenPolicyClass().toString();
    // An array prints its size, then each element as "[i] = text", with the elements joined by
    // "|".
    EXPECT_EQ(policies.toString(), QStringLiteral("Size: 2 [0] = %1|[1] = %1").arg(policy));
}

TEST(SessionMessages, PasswordTextShowsOnlyItsLength)
{
    KxUserNameIdentityTokenClass token;
    auto password = own(token.getPassword());
    // Empty but non-null bytes print as size=0 with data=empty.
    password->privatePart()->setBytes(QByteArray(""));
    EXPECT_TRUE(token.toString().contains(QStringLiteral("Password: size=0, data=empty,")));
    password->setUtf8FromString(QStringLiteral("geheim"));
    // Non-empty password bytes show only their length, never their content.
    EXPECT_TRUE(token.toString().contains(QStringLiteral("Password: size=6, data=<hidden>,")));
    EXPECT_FALSE(token.toString().contains(QStringLiteral("676568")));
    // The secret-field lookup takes a class name and a field name. Of the three asked here, only
    // the Password field is marked secret.
    EXPECT_TRUE(KxStructures_isSecretField("KxUserNameIdentityTokenClass", "Password"));
    EXPECT_FALSE(KxStructures_isSecretField("KxUserNameIdentityTokenClass", "UserName"));
    EXPECT_FALSE(KxStructures_isSecretField("KxSignatureDataClass", "Signature"));

    // A clone keeps the bytes; so does the C form.
    auto clone = own(token.clone());
    EXPECT_TRUE(clone->equals(&token));
    ZibKx_UserNameIdentityToken c;
    ZibKx_UserNameIdentityToken_Initialize(&c);
    token.privatePart()->copyTo(&c);
    // The C form carries the raw password bytes, with their length.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(c.Password.Data), c.Password.Length), QByteArray("geheim"));
    ZibKx_UserNameIdentityToken_Clear(&c);
}

TEST(SessionMessages, DefaultRequestsConvertToNullTextsAndEmptyArrays)
{
    ZibKx_CreateSessionRequest create;
    ZibKx_CreateSessionRequest_Initialize(&create);
    // A default request converts its strings to null Data and its ByteStrings to Length -1.
    ASSERT_TRUE(KxCreateSessionRequestClass().privatePart()->copyTo(&create));
    EXPECT_EQ(create.ServerUri.Data, nullptr);
    EXPECT_EQ(create.SessionName.Data, nullptr);
    EXPECT_EQ(create.ClientNonce.Length, -1);
    EXPECT_EQ(create.ClientCertificate.Length, -1);
    EXPECT_EQ(create.ClientDescription.ApplicationUri.Data, nullptr);
    ZibKx_CreateSessionRequest_Clear(&create);

    KxActivateSessionRequestClass activate;
    ZibKx_ActivateSessionRequest c;
    ZibKx_ActivateSessionRequest_Initialize(&c);
    ASSERT_TRUE(activate.privatePart()->copyTo(&c));
    EXPECT_EQ(c.NoOfClientSoftwareCertificates, 0);
    EXPECT_EQ(c.ClientSoftwareCertificates, nullptr);
    EXPECT_EQ(c.NoOfLocaleIds, 0);
    // An unset identity token converts to an extension object with no encoding.
    EXPECT_EQ(c.UserIdentityToken.Encoding, ZibKx_ExtensionObjectEncoding_None);
    // Three certificates reach the stack as a count and a new array.
    activate.privatePart()->ClientSoftwareCertificates->resize(3);
    ASSERT_TRUE(activate.privatePart()->copyTo(&c));
    EXPECT_EQ(c.NoOfClientSoftwareCertificates, 3);
    EXPECT_NE(c.ClientSoftwareCertificates, nullptr);
    ZibKx_ActivateSessionRequest_Clear(&c);

    // A new RegisterServer request says ClientAndServer.
    ZibKx_RegisterServerRequest r;
    ZibKx_RegisterServerRequest_Initialize(&r);
    ASSERT_TRUE(KxRegisterServerRequestClass().privatePart()->copyTo(&r));
    EXPECT_EQ(r.Server.ServerType, 2);
    EXPECT_EQ(r.Server.IsOnline, 0);
    ZibKx_RegisterServerRequest_Clear(&r);
}

// A C endpoint with `policies` user token policies.
void fillEndpoint(ZibKx_EndpointDescription* e, const char* url, int policies)
{
    ZibKx_EndpointDescription_Initialize(e);
    ZibKx_String_CopyFromCString(&e->EndpointUrl, url);
    e->SecurityLevel = 200;
    e->NoOfUserIdentityTokens = policies;
    e->UserIdentityTokens = static_cast<ZibKx_UserTokenPolicy*>(
        ZibKx_Memory_Alloc(static_cast<ZibKx_UInt32>(sizeof(ZibKx_UserTokenPolicy) * (policies > 0 ? policies : 1))));
    for (int i = 0; i < policies; ++i)
        ZibKx_UserTokenPolicy_Initialize(&e->UserIdentityTokens[i]);
}

TEST(SessionMessages, ResponsesTakeTheirArraysOverInPlace)
{
    ZibKx_GetEndpointsResponse c;
    ZibKx_GetEndpointsResponse_Initialize(&c);
    c.ResponseHeader.ServiceResult = 0x80340000u;
    c.NoOfEndpoints = 3;
    c.Endpoints = static_cast<ZibKx_EndpointDescription*>(ZibKx_Memory_Alloc(sizeof(ZibKx_EndpointDescription) * 3));
    fillEndpoint(&c.Endpoints[0], "first", 3);
    fillEndpoint(&c.Endpoints[1], "second", 0);
    fillEndpoint(&c.Endpoints[2], "third", 0);

    // These wrappers are taken before takeFrom and still see the new contents, so takeFrom fills
    // the existing parts in place.
    KxGetEndpointsResponseClass response;
    auto endpoints = own(response.getEndpoints());
    auto header = own(response.getResponseHeader());
    auto serviceResult = own(header->getServiceResult());
    response.privatePart()->takeFrom(&c);
    // takeFrom moves the arrays out of the C struct, leaving a zero count and a null pointer
    // there.
    EXPECT_EQ(c.NoOfEndpoints, 0);
    EXPECT_EQ(c.Endpoints, nullptr);
    EXPECT_EQ(endpoints->size(), 3);
    EXPECT_EQ(serviceResult->code(), 0x80340000u);
    auto first = own(endpoints->at(0));
    auto policies = own(first->getUserIdentityTokens());
    // The first endpoint's three policies are moved along with it.
    EXPECT_EQ(policies->size(), 3);
    EXPECT_EQ(first->getSecurityLevel(), 200);
    EXPECT_EQ(first->getEndpointUrl(), QStringLiteral("first"));

    // A clone shares the elements, not the array.
    KxCreateSessionResponseClass created;
    // The clone gets its own array, so resizing the copy to 4 leaves the original at 1. Both
    // arrays hold the same element, so the new URL shows in the original.
    created.privatePart()->ServerEndpoints->resize(1);
    auto copy = own(created.clone());
    auto copied = own(copy->getServerEndpoints());
    auto element = own(copied->at(0));
    element->setEndpointUrl(QStringLiteral("changed"));
    copied->resize(4);
    auto original = own(created.getServerEndpoints());
    EXPECT_EQ(original->size(), 1);
    EXPECT_EQ(own(original->at(0))->getEndpointUrl(), QStringLiteral("changed"));
}

TEST(SessionMessages, HeaderOnlyResponsesConvertTheirHeaderAlone)
{
    KxCloseSessionResponseClass close;
    auto header = own(close.getResponseHeader());
    header->setRequestHandle(9);
    ZibKx_CloseSessionResponse c;
    ZibKx_CloseSessionResponse_Initialize(&c);
    ASSERT_TRUE(close.privatePart()->copyTo(&c));
    EXPECT_EQ(c.ResponseHeader.RequestHandle, 9u);
    c.ResponseHeader.ServiceResult = 0x80260000u;
    KxCloseSessionResponseClass back;
    // takeFrom also resets the C header's ServiceResult to 0 after taking it.
    back.privatePart()->takeFrom(&c);
    auto backHeader = own(back.getResponseHeader());
    EXPECT_EQ(own(backHeader->getServiceResult())->code(), 0x80260000u);
    EXPECT_EQ(c.ResponseHeader.ServiceResult, 0u);

    // Two distinct header-only responses with equal headers are equal.
    EXPECT_TRUE(KxRegisterServerResponseClass().equals(
        std::unique_ptr<KxRegisterServerResponseClass>(new KxRegisterServerResponseClass).get()));
    // Comparing with null gives false.
    EXPECT_FALSE(KxCloseSecureChannelResponseClass().equals(nullptr));
}

TEST(SessionMessages, CancelResponseTakesHeaderAndCount)
{
    ZibKx_CancelResponse c;
    ZibKx_CancelResponse_Initialize(&c);
    // Both the count and the header are read from the C struct.
    c.CancelCount = 4;
    c.ResponseHeader.RequestHandle = 3;
    KxCancelResponseClass response;
    response.privatePart()->takeFrom(&c);
    EXPECT_EQ(response.getCancelCount(), 4u);
    EXPECT_EQ(own(response.getResponseHeader())->getRequestHandle(), 3u);
}

TEST(SessionMessages, StreamFormKeepsNarrowFieldsAndSecrets)
{
    KxEndpointDescriptionClass endpoint;
    endpoint.setSecurityLevel(200);
    endpoint.setSecurityMode(KxMessageSecurityMode::SignAndEncrypt);
    // The certificate is set to two raw bytes so the ByteString path of the stream is covered.
    own(endpoint.getServerCertificate())->privatePart()->setBytes(QByteArray("\x30\x82", 2));
    KxRegisteredServerClass server;
    server.setIsOnline(true);
    KxUserNameIdentityTokenClass token;
    own(token.getPassword())->setUtf8FromString(QStringLiteral("pw"));
    token.setEncryptionAlgorithm(QStringLiteral("alg"));

    kxtest::StreamBytes e, r, t;
    ASSERT_TRUE(e.write(endpoint));
    ASSERT_TRUE(r.write(server));
    ASSERT_TRUE(t.write(token));
    KxEndpointDescriptionClass endpointBack;
    KxRegisteredServerClass serverBack;
    KxUserNameIdentityTokenClass tokenBack;
    ASSERT_TRUE(e.read(endpointBack));
    ASSERT_TRUE(r.read(serverBack));
    ASSERT_TRUE(t.read(tokenBack));
    // A Password cut short fails the read and leaves EncryptionAlgorithm.
    KxUserNameIdentityTokenClass cut;
    cut.setEncryptionAlgorithm(QStringLiteral("kept"));
    // With 12 as the second argument the read ends inside Password; the field after it keeps its
    // earlier value.
    EXPECT_FALSE(t.read(cut, 12));
    EXPECT_EQ(cut.getEncryptionAlgorithm(), QStringLiteral("kept"));
    EXPECT_EQ(endpointBack.getSecurityLevel(), 200);
    EXPECT_TRUE(endpointBack.equals(&endpoint));
    EXPECT_TRUE(serverBack.getIsOnline());
    EXPECT_TRUE(tokenBack.equals(&token));
}

TEST(SessionMessages, SecureChannelMessagesShareTheirToken)
{
    KxOpenSecureChannelResponseClass a;
    KxOpenSecureChannelResponseClass b;
    KxChannelSecurityTokenClass token;
    // Both responses hold the same token object, so setting its id afterwards shows through both.
    a.setSecurityToken(&token);
    b.setSecurityToken(&token);
    token.setTokenId(17);
    EXPECT_EQ(own(a.getSecurityToken())->getTokenId(), 17u);
    EXPECT_EQ(own(b.getSecurityToken())->getTokenId(), 17u);
    auto clone = own(a.clone());
    // A clone copies the token, so changing the clone's token leaves the shared one at 17.
    own(clone->getSecurityToken())->setTokenId(18);
    EXPECT_EQ(token.getTokenId(), 17u);
}

} // namespace
