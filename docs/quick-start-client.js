// A small client for the client-test quick start: through the forwarding
// server of a client project it reads, browses and writes on the server
// behind it, and prints what it got.
//   kxscriptrun docs/quick-start-client.js
var url = "zib.tcp://localhost:48401";

var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);
var create = new KxCreateSessionRequest();
session.buildRequestHeader(create.RequestHeader);
print("createSession:", session.createSession(create, new KxCreateSessionResponse()));

var read = new KxReadRequest();
session.buildRequestHeader(read.RequestHeader);
read.NodesToRead.length = 1;
read.NodesToRead[0].NodeId = KxNodeId.fromString("ns=1;s=Number");
read.NodesToRead[0].AttributeId = Attribute.Value;
var readAnswer = new KxReadResponse();
print("read:", session.read(read, readAnswer), readAnswer.Results[0].Value);

var browse = new KxBrowseRequest();
session.buildRequestHeader(browse.RequestHeader);
browse.NodesToBrowse.length = 1;
browse.NodesToBrowse[0].NodeId = KxNodeId(Identifier.RootFolder);
var start = Date.now();
var browseStatus = session.browse(browse, new KxBrowseResponse());
print("browse:", browseStatus, "late:", Date.now() - start >= 1900);

var write = new KxWriteRequest();
session.buildRequestHeader(write.RequestHeader);
write.NodesToWrite.length = 1;
write.NodesToWrite[0].NodeId = KxNodeId.fromString("ns=1;s=Number");
write.NodesToWrite[0].AttributeId = Attribute.Value;
write.NodesToWrite[0].Value.Value.setInt32(7);
var written = new KxWriteResponse();
print("write:", session.write(write, written), written.ResponseHeader.ServiceResult, written.Results.length);
channel.disconnect();
