// server: --policy none
// A channel, the endpoints, a session with an anonymous and a user name
// activation, closed again.
var channel = new KxChannel();
print("connect:", channel.connect(url));
print("again:", channel.connect(url), channel.IsConnected);
print(channel.toString().replace(url, "<url>").replace(/\d+$/, "<n>"));

var discovery = new KxDiscovery(channel);
var epRequest = new KxGetEndpointsRequest();
epRequest.EndpointUrl = url;
var epResponse = new KxGetEndpointsResponse();
var endpoints = epResponse.Endpoints; // read before the call: filled in place
print("getEndpoints:", discovery.getEndpoints(epRequest, epResponse));
print("endpoints:", endpoints.length, endpoints[0].SecurityMode,
      SecurityPolicy.policyFromString(endpoints[0].SecurityPolicyUri) === SecurityPolicy.None);

var session = new KxSession(channel);
var create = new KxCreateSessionRequest();
session.buildRequestHeader(create.RequestHeader);
create.RequestedSessionTimeout = 30000;
create.SessionName = "session road";
var created = new KxCreateSessionResponse();
print("createSession:", session.createSession(create, created));
print("result:", created.ResponseHeader.ServiceResult);
print("token kept:", session.AuthenticationToken.equals(created.AuthenticationToken),
      session.SessionTimeout, session.ServerNonce.length);

var header = new KxRequestHeader();
session.buildRequestHeader(header);
print("header carries the token:", header.AuthenticationToken.equals(created.AuthenticationToken),
      header.RequestHandle);

var anonymous = new KxActivateSessionRequest();
session.buildRequestHeader(anonymous.RequestHeader);
var token = new KxAnonymousIdentityToken();
token.PolicyId = "anonymous";
anonymous.UserIdentityToken.setAnonymousIdentityToken(token);
var activated = new KxActivateSessionResponse();
var oldNonce = session.ServerNonce;
print("activate anonymous:", session.activateSession(anonymous, activated), activated.ResponseHeader.ServiceResult);
print("nonce replaced:", !session.ServerNonce.equals(oldNonce), oldNonce.length);

var named = new KxActivateSessionRequest();
session.buildRequestHeader(named.RequestHeader);
var user = new KxUserNameIdentityToken();
user.PolicyId = "username";
user.UserName = "operator";
user.Password = KxByteString.fromStringData("s3cret");
named.UserIdentityToken.setUserNameIdentityToken(user);
print("token text:", user.toString());
print("request hides it:", named.toString().indexOf("733363726574") < 0 && named.toString().indexOf("<hidden>") > 0);
print("activate user name:", session.activateSession(named, new KxActivateSessionResponse()));

var cancel = new KxCancelRequest();
session.buildRequestHeader(cancel.RequestHeader);
cancel.RequestHandle = 12345;
var cancelled = new KxCancelResponse();
print("cancel:", session.cancel(cancel, cancelled), cancelled.CancelCount,
      cancelled.ResponseHeader.RequestHandle === cancel.RequestHeader.RequestHandle);

var close = new KxCloseSessionRequest();
session.buildRequestHeader(close.RequestHeader);
close.DeleteSubscriptions = true;
var closed = new KxCloseSessionResponse();
print("closeSession:", session.closeSession(close, closed), closed.ResponseHeader.RequestHandle === close.RequestHeader.RequestHandle);

print("disconnect:", channel.disconnect(), channel.IsConnected);
print("again:", channel.disconnect());
print(channel.toString().replace(url, "<url>"));
print("after disconnect:", session.closeSession(close, closed), discovery.getEndpoints(epRequest, epResponse));
