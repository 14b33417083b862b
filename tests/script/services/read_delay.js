// server: --policy none --mode Read=delay:3000
// A read that times out leaves its response untouched; the late answer does
// not reach it, and the next read gets its own answer.
var channel = new KxChannel();
channel.connect(url);
var session = new KxSession(channel);
function request(timeout) {
    var r = new KxReadRequest();
    session.buildRequestHeader(r.RequestHeader);
    r.RequestHeader.TimeoutHint = timeout;
    r.NodesToRead[0].NodeId = KxNodeId.fromString("ns=1;s=Number");
    r.NodesToRead[0].AttributeId = 13;
    return r;
}
var late = new KxReadResponse();
var before = late.toString();
print("read with TimeoutHint 1000:", session.read(request(1000), late));
print("response untouched:", late.toString() === before);
var next = new KxReadResponse();
print("next read:", session.read(request(20000), next), next.Results.length, next.Results[0].Value.toInt32());
print("late answer still kept out:", late.toString() === before);
channel.disconnect();
