// server: --policy none
// runner: --trace-level 10
// From the level "Data" (10) on, each answer's line is written too.
var channel = new KxChannel();
channel.connect(url);
var session = new KxSession(channel);
var request = new KxReadRequest();
session.buildRequestHeader(request.RequestHeader);
request.NodesToRead[0].NodeId = KxNodeId.fromString("i=2259");
request.NodesToRead[0].AttributeId = Attribute.Value;
print("read:", session.read(request, new KxReadResponse()));
channel.disconnect();
