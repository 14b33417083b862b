// The channel and the synchronous session services against the loopback
// test server's library: what reaches the server, and the channel's states.
#include "services_fixture.h"

#include <QtCore/QDir>

#include "kxdiscovery.h"
#include "kxsession.h"
#include "test_server.h"

namespace {

static const bool registered = kxtest::UseServices();

// Takes ownership of the status object that channel, session and discovery calls return, and reads
// its code. The unique_ptr deletes the object on return, so every EXPECT/ASSERT line can wrap a
// call without leaking.
ZibKx_StatusCode Code(KxStatusCodeClass* status)
{
    std::unique_ptr<KxStatusCodeClass> owned(status);
    return owned->code();
}

// Each test gets its own server and the URL it listens on. Sessions and discovery objects are
// built from a channel's data(), inside the test.
class ChannelSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare the complete list of level-100 log lines, so lines from an earlier
        // test must not remain.
        kxtest::Log().clear();
        // The server offers exactly one policy/mode pair, the None policy with the None mode.
        server.reset(new kxtest::TestServer({{ZibKx_SecurityPolicy_None, ZIBKX_SECURITY_MODE_MASK_NONE}}));
        // If the server fails to start, ASSERT in SetUp ends the test before url is read.
        ASSERT_EQ(server->Start(), ZibKx_Good);
        url = QString::fromStdString(server->url());
    }
    std::unique_ptr<kxtest::TestServer> server;
    QString url;
};

TEST_F(ChannelSession, UserNamePasswordReachesTheServerByteForByte)
{
    KxChannelClass channel;
    ASSERT_EQ(Code(channel.connect(url)), ZibKx_Good);
    KxSessionClass session(channel.data());

    KxActivateSessionRequestClass request;
    std::unique_ptr<KxRequestHeaderClass> header(request.getRequestHeader());
    session.buildRequestHeader(header.get());
    KxUserNameIdentityTokenClass token;
    token.setUserName(QStringLiteral("operator"));
    // Bytes that are no text, with a zero byte inside, as a test may send them.
    const QByteArray password("p\0\xff\x80w", 5);
    // The password goes in as a QByteArray of explicit length 5, so the zero byte inside is kept
    // rather than ending the data.
    std::unique_ptr<KxByteStringClass> bytes(token.getPassword());
    bytes->privatePart()->setBytes(password);
    std::unique_ptr<KxExtensionObjectClass> identity(request.getUserIdentityToken());
    identity->setUserNameIdentityToken(&token);
    // toString reports only the password's size and hides its bytes.
    EXPECT_EQ(token.toString(), QStringLiteral("PolicyId: , UserName: operator, Password: size=5, data=<hidden>, "
                                               "EncryptionAlgorithm: "));
    // The whole request's text must not show the password either, not even as hex.
    EXPECT_FALSE(request.toString().contains(QStringLiteral("7000FF8077")));
    EXPECT_TRUE(request.toString().contains(QStringLiteral("Password: size=5, data=<hidden>")));

    KxActivateSessionResponseClass response;
    EXPECT_EQ(Code(session.activateSession(&request, &response)), ZibKx_Good);
    // Waits until the server has recorded the request of type 465, so that requests().back() is
    // this activation.
    ASSERT_TRUE(server->WaitForRequests(1, 465));
    const std::vector<kxtest::RecordedRequest> requests = server->requests();
    ASSERT_TRUE(requests.back().hasUserNameToken);
    EXPECT_EQ(requests.back().userName, "operator");
    // Both sides are built with explicit lengths, so the comparison covers the zero and high
    // bytes.
    EXPECT_EQ(std::string(requests.back().password.begin(), requests.back().password.end()),
              std::string(password.constData(), static_cast<size_t>(password.size())));
    // The stream form keeps the bytes: a trace can replay the request.
    QByteArray stored;
    {
        // The block ends the writing stream before a reading stream opens on the same array. Both
        // streams get the same preparation.
        QDataStream out(&stored, QIODevice::WriteOnly);
        kxPrepareDataStream(out);
        ASSERT_TRUE(token.write(out));
    }
    KxUserNameIdentityTokenClass read;
    QDataStream in(stored);
    kxPrepareDataStream(in);
    ASSERT_TRUE(read.read(in, 0));
    // The token read back must equal the original, password bytes included.
    EXPECT_TRUE(read.equals(&token));
}

// The server records what CreateSession asked for and revises the timeout
// as a test sets it (the echo of the request otherwise, 60000 for 0).
TEST_F(ChannelSession, CreateSessionIsRecordedAndItsTimeoutRevisedAsTheServerIsTold)
{
    KxChannelClass channel;
    ASSERT_EQ(Code(channel.connect(url)), ZibKx_Good);
    const struct {
        bool revise;
        double revised;
        double requested;
        double expected;
    } cases[] = {{false, 0, 1234, 1234}, {false, 0, 0, 60000}, {true, 0, 1234, 0}, {true, 150, 0, 150}};
    // The server's record list grows over the loop, so each pass waits for one more CreateSession
    // than the last.
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        if (c.revise)
            server->SetRevisedSessionTimeout(c.revised);
        // A new session on the same channel each pass, so getSessionTimeout reflects only this
        // pass's response.
        KxSessionClass session(channel.data());
        KxCreateSessionRequestClass request;
        request.setSessionName(QStringLiteral("named session"));
        request.setRequestedSessionTimeout(c.requested);
        KxCreateSessionResponseClass response;
        ASSERT_EQ(Code(session.createSession(&request, &response)), ZibKx_Good);
        EXPECT_EQ(session.getSessionTimeout(), c.expected);
        ASSERT_TRUE(server->WaitForRequests(++count, 459));
        const kxtest::RecordedRequest recorded = server->requests().back();
        EXPECT_EQ(recorded.requestedSessionTimeout, c.requested);
        EXPECT_EQ(recorded.sessionName, "named session");
    }
}

TEST_F(ChannelSession, SessionBuiltBeforeConnectUsesTheConnectionAndLosesItAtDisconnect)
{
    KxChannelClass channel;
    KxSessionClass session(channel.data());
    KxDiscoveryClass discovery(channel.data());
    KxCloseSessionRequestClass request;
    KxCloseSessionResponseClass response;
    KxGetEndpointsRequestClass endpoints;
    KxGetEndpointsResponseClass endpointsResponse;
    // Before connect, the session answers Bad but discovery answers BadInternalError. Both write
    // an "Invalid parameter Channel" line.
    EXPECT_EQ(Code(session.closeSession(&request, &response)), ZibKx_Bad);
    EXPECT_EQ(Code(discovery.getEndpoints(&endpoints, &endpointsResponse)), ZibKx_BadInternalError);

    ASSERT_EQ(Code(channel.connect(url)), ZibKx_Good);
    // The session and discovery built before connect use the connection once it exists.
    EXPECT_EQ(Code(session.closeSession(&request, &response)), ZibKx_Good);
    EXPECT_EQ(Code(discovery.getEndpoints(&endpoints, &endpointsResponse)), ZibKx_Good);
    ASSERT_EQ(Code(channel.disconnect()), ZibKx_Good);

    EXPECT_EQ(Code(session.closeSession(&request, &response)), ZibKx_Bad);
    // Even with null request and response, the missing channel is reported first, as the last log
    // line shows.
    EXPECT_EQ(Code(discovery.registerServer(nullptr, nullptr)), ZibKx_BadInternalError);
    EXPECT_EQ(kxtest::Log().lines(100), QStringList()
                                            << "100 KxSession::closeSession(): Invalid parameter Channel"
                                            << "100 KxDiscovery::getEndpoints(): Invalid parameter Channel"
                                            << "100 KxSession::closeSession(): Invalid parameter Channel"
                                            << "100 KxDiscovery::registerServer(): Invalid parameter Channel");
}

TEST_F(ChannelSession, DiscoveryArgumentErrorsAreItsOwn)
{
    KxChannelClass channel;
    ASSERT_EQ(Code(channel.connect(url)), ZibKx_Good);
    KxDiscoveryClass discovery(channel.data());
    KxFindServersRequestClass request;
    KxFindServersResponseClass response;
    // Only one argument is null in each call, and the log names which one.
    EXPECT_EQ(Code(discovery.findServers(nullptr, &response)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(Code(discovery.findServers(&request, nullptr)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(kxtest::Log().lines(100), QStringList() << "100 KxDiscovery::findServers(): Invalid parameter Request"
                                                      << "100 KxDiscovery::findServers(): Invalid parameter Response");
}

TEST_F(ChannelSession, FailedConnectDeletesItsStackChannel)
{
    KxChannelClass channel;
    KxSessionClass session(channel.data());
    // Refused by the stack: a scheme it does not speak, then a timeout of 0.
    EXPECT_EQ(Code(channel.connect(QStringLiteral("http://127.0.0.1:1"))), ZibKx_BadNotSupported);
    EXPECT_EQ(channel.getServerUrl(), QStringLiteral("http://127.0.0.1:1")) << "the argument replaces ServerUrl";
    EXPECT_EQ(channel.channelHandle(), nullptr);
    // With no stack channel, toString shows Channel=0.
    EXPECT_EQ(channel.toString(), QStringLiteral("Url=http://127.0.0.1:1, Channel=0"));
    channel.setNetworkTimeout(0);
    // With the timeout at 0, connect refuses even a valid URL. This refusal and the one above add
    // no level-100 log line, as the single line checked below shows.
    EXPECT_EQ(Code(channel.connect(url)), ZibKx_BadInvalidArgument);
    EXPECT_EQ(channel.channelHandle(), nullptr);
    EXPECT_FALSE(channel.getIsConnected());

    KxCreateSessionRequestClass request;
    KxCreateSessionResponseClass response;
    // The session built before these failed connects still has no channel.
    EXPECT_EQ(Code(session.createSession(&request, &response)), ZibKx_Bad);
    EXPECT_EQ(kxtest::Log().lines(100), QStringList() << "100 KxSession::createSession(): Invalid parameter Channel");

    // A later connect starts afresh.
    channel.setNetworkTimeout(10000);
    // An empty argument falls back to the stored ServerUrl. After the call above, that is url, as
    // the toString check confirms.
    EXPECT_EQ(Code(channel.connect(QString())), ZibKx_Good);
    EXPECT_NE(channel.channelHandle(), nullptr);
    EXPECT_TRUE(channel.toString().startsWith(QStringLiteral("Url=") + url + QStringLiteral(", Channel=")));
    // A connected channel shows a nonzero Channel value.
    EXPECT_NE(channel.toString(), QStringLiteral("Url=") + url + QStringLiteral(", Channel=0"));
}

TEST_F(ChannelSession, ConnectWithoutAnyUrlIsRefused)
{
    KxChannelClass channel;
    EXPECT_EQ(Code(channel.connect(QString())), ZibKx_BadInvalidArgument);
    EXPECT_EQ(channel.channelHandle(), nullptr);
    EXPECT_EQ(kxtest::Log().lines(100), QStringList() << "100 KxChannelPrivate::connect(): No URL specified.");
    // With no stack channel, disconnect answers BadInvalidState.
    EXPECT_EQ(Code(channel.disconnect()), ZibKx_BadInvalidState);
}

TEST_F(ChannelSession, PeerThatGoesAwayLeavesTheChannelConnectedUntilDisconnect)
{
    KxChannelClass channel;
    ASSERT_EQ(Code(channel.connect(url)), ZibKx_Good);
    server->Stop();
    // Stopping the server does not change getIsConnected.
    EXPECT_TRUE(channel.getIsConnected());
    KxCloseSessionRequestClass request;
    KxCloseSessionResponseClass response;
    KxSessionClass session(channel.data());
    // Any code with the top bit set passes, so the exact failure code does not matter.
    EXPECT_TRUE(Code(session.closeSession(&request, &response)) & 0x80000000u);
    // The disconnect code is ignored. Only the channel's state afterwards is checked.
    Code(channel.disconnect());
    EXPECT_FALSE(channel.getIsConnected());
}

TEST_F(ChannelSession, LocationsResolveAgainstTheWorkingDirectoryWithoutAProject)
{
    KxChannelClass channel;
    channel.setCertificateTrustListLocation(QStringLiteral("pki/trusted"));
    // A relative location resolves against QDir::current(), while an absolute one is kept as
    // given.
    EXPECT_EQ(channel.getCertificateTrustListLocation(),
              QDir::current().absoluteFilePath(QStringLiteral("pki/trusted")));
    channel.setCertificateRevocationListLocation(QStringLiteral("/etc/kx/crl.pem"));
    EXPECT_EQ(channel.getCertificateRevocationListLocation(), QStringLiteral("/etc/kx/crl.pem"));

    KxByteStringClass certificate;
    certificate.setUtf8FromString(QStringLiteral("der"));
    channel.setClientCertificate(&certificate);
    // Passing nullptr leaves the certificate set earlier in place.
    channel.setClientCertificate(nullptr);
    std::unique_ptr<KxByteStringClass> kept(channel.getClientCertificate());
    // The getter returns an object with the same private data pointer as the certificate passed
    // in.
    EXPECT_EQ(kept->privatePart(), certificate.privatePart());
}

} // namespace
