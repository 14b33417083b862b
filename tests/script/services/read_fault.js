// server: --policy none --mode Read=fault:80100000
// A ServiceFault changes only the response header: Results keep what they held.
var channel = new KxChannel();
channel.connect(url);
var session = new KxSession(channel);
var request = new KxReadRequest();
session.buildRequestHeader(request.RequestHeader);
request.NodesToRead[0].NodeId = KxNodeId.fromString("i=2259");
request.NodesToRead[0].AttributeId = 13;
var response = new KxReadResponse();
response.Results.length = 2;
response.Results[1].Value.setInt32(5);
print("read:", session.read(request, response));
print("header:", response.ResponseHeader.ServiceResult,
      response.ResponseHeader.RequestHandle === request.RequestHeader.RequestHandle);
print("results kept:", response.Results.length, response.Results[1].Value.toInt32());
channel.disconnect();
