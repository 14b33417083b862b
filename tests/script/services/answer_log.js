// server: --policy none
// The line each answer logs at "Data" (10) stays off standard error, as it
// stays out of the window's trace log at its "Info" (30) level.
var channel = new KxChannel();
channel.connect(url);
var session = new KxSession(channel);
var request = new KxReadRequest();
session.buildRequestHeader(request.RequestHeader);
request.NodesToRead[0].NodeId = KxNodeId.fromString("i=2259");
request.NodesToRead[0].AttributeId = Attribute.Value;
print("read:", session.read(request, new KxReadResponse()));
channel.disconnect();
