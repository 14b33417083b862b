// server: --policy none --mode CreateSession=fault:80340000 --mode CloseSession=fault:80260000 --mode GetEndpoints=fault:80450000 --mode Cancel=fault:80270000
// ServiceFaults: the call is good and the code stands in the response header;
// closeSession and cancel return it as their result.
var channel = new KxChannel();
channel.ServerUrl = url;
print("connect with the stored URL:", channel.connect(""));
var session = new KxSession(channel);

var create = new KxCreateSessionRequest();
session.buildRequestHeader(create.RequestHeader);
var created = new KxCreateSessionResponse();
var serviceResult = created.ResponseHeader.ServiceResult; // read before the call
print("createSession:", session.createSession(create, created));
print("ServiceResult read before:", serviceResult);
print("session unchanged:", session.AuthenticationToken, session.SessionId, session.ServerNonce, session.SessionTimeout);

var close = new KxCloseSessionRequest();
session.buildRequestHeader(close.RequestHeader);
print("closeSession:", session.closeSession(close, new KxCloseSessionResponse()));

var cancel = new KxCancelRequest();
session.buildRequestHeader(cancel.RequestHeader);
cancel.RequestHandle = close.RequestHeader.RequestHandle;
var cancelled = new KxCancelResponse();
print("cancel:", session.cancel(cancel, cancelled), cancelled.ResponseHeader.ServiceResult);

var discovery = new KxDiscovery(channel);
var request = new KxGetEndpointsRequest();
session.buildRequestHeader(request.RequestHeader);
var response = new KxGetEndpointsResponse();
print("getEndpoints:", discovery.getEndpoints(request, response), response.ResponseHeader.ServiceResult,
      response.Endpoints.length);
print("disconnect:", channel.disconnect());
