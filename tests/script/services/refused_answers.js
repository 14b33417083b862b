// server: --policy none --mode ActivateSession=wrongtype --mode Cancel=drop --mode FindServers=delay:200
// Answers a call cannot take: one of another type, none at all for a
// request the server drops; and a late one that still arrives within the hint.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

var activate = new KxActivateSessionRequest();
session.buildRequestHeader(activate.RequestHeader);
var activated = new KxActivateSessionResponse();
print("activateSession, wrong type:", session.activateSession(activate, activated),
      activated.ResponseHeader.RequestHandle);

var cancel = new KxCancelRequest();
session.buildRequestHeader(cancel.RequestHeader);
cancel.RequestHeader.TimeoutHint = 1000;
print("cancel, dropped:", session.cancel(cancel, new KxCancelResponse()));

var discovery = new KxDiscovery(channel);
var find = new KxFindServersRequest();
session.buildRequestHeader(find.RequestHeader);
find.RequestHeader.TimeoutHint = 5000;
var found = new KxFindServersResponse();
print("findServers, late:", discovery.findServers(find, found), found.Servers.length,
      found.Servers[0].ApplicationUri);
print("disconnect:", channel.disconnect());
