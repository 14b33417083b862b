// server: --policy none --mode CreateSession=silent
// A server that never answers: BadTimeout within about twice the hint, and
// the session keeps what it had.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);
session.AuthenticationToken = KxNodeId.fromString("ns=1;i=42");
var request = new KxCreateSessionRequest();
session.buildRequestHeader(request.RequestHeader);
request.RequestHeader.TimeoutHint = 1000;
var response = new KxCreateSessionResponse();
var started = new Date().getTime();
print("createSession:", session.createSession(request, response));
var took = new Date().getTime() - started;
print("within about 2 s:", took >= 900 && took < 3500);
print("session kept:", session.AuthenticationToken, session.SessionTimeout, response.ResponseHeader.RequestHandle);
print("disconnect:", channel.disconnect());
