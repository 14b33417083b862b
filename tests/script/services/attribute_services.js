// server: --policy none --value 7=2.5
// Read, write, history read and history update against the loopback server.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

function readValues(ids) {
    var request = new KxReadRequest();
    session.buildRequestHeader(request.RequestHeader);
    for (var i = 0; i < ids.length; ++i) {
        var item = new KxReadValueId();
        item.NodeId = KxNodeId.fromString(ids[i][0]);
        item.AttributeId = ids[i][1];
        request.NodesToRead[i] = item;
    }
    var response = new KxReadResponse();
    var results = response.Results; // fetched before the call: filled in place
    var status = session.read(request, response);
    var out = [];
    for (var k = 0; k < results.length; ++k)
        out.push(results[k].Value.toString() + " " + results[k].StatusCode);
    print("read:", status, response.ResponseHeader.ServiceResult, response.DiagnosticInfos.length);
    for (var j = 0; j < out.length; ++j)
        print("  " + ids[j][0] + "@" + ids[j][1] + ": " + out[j]);
}

readValues([["i=2259", 13], ["ns=1;s=Number", 13], ["ns=1;i=7", 13], ["ns=1;s=Number", 1], ["ns=4;s=Nowhere", 13]]);

// Write: the value stays for later reads; other attributes and unknown nodes fail.
var write = new KxWriteRequest();
session.buildRequestHeader(write.RequestHeader);
var items = [["ns=1;s=Number", 13, 7], ["ns=1;s=Number", 3, 1], ["ns=9;i=1", 13, 1]];
for (var i = 0; i < items.length; ++i) {
    var w = new KxWriteValue();
    w.NodeId = KxNodeId.fromString(items[i][0]);
    w.AttributeId = items[i][1];
    w.Value.Value.setInt32(items[i][2]);
    write.NodesToWrite[i] = w;
}
var written = new KxWriteResponse();
print("write:", session.write(write, written), written.Results.toString());
readValues([["ns=1;s=Number", 13]]);

var empty = new KxWriteRequest();
session.buildRequestHeader(empty.RequestHeader);
var emptyAnswer = new KxWriteResponse();
print("empty write:", session.write(empty, emptyAnswer), emptyAnswer.ResponseHeader.ServiceResult,
      emptyAnswer.Results.length, emptyAnswer.DiagnosticInfos.length);

// History read, two values at a time, then the rest through the continuation point.
var details = new KxReadRawModifiedDetails();
details.NumValuesPerNode = 2;
function historyRead(point) {
    var request = new KxHistoryReadRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.HistoryReadDetails.setReadRawModifiedDetails(details);
    var node = new KxHistoryReadValueId();
    node.NodeId = KxNodeId.fromString("ns=1;s=Number");
    if (point)
        node.ContinuationPoint = point;
    request.NodesToRead[0] = node;
    var unknown = new KxHistoryReadValueId();
    unknown.NodeId = KxNodeId.fromString("ns=1;s=Unknown");
    request.NodesToRead[1] = unknown;
    var response = new KxHistoryReadResponse();
    print("historyRead:", session.historyRead(request, response), response.Results.length);
    var result = response.Results[0];
    var data = result.HistoryData.toHistoryData();
    var values = [];
    for (var i = 0; i < data.DataValues.length; ++i)
        values.push(data.DataValues[i].Value.toInt32());
    print("  values:", values.join(","), "point:", result.ContinuationPoint.isEmpty() ? "null" : "set", result.StatusCode);
    print("  unknown:", response.Results[1].StatusCode, response.Results[1].HistoryData.toString());
    return result.ContinuationPoint;
}
var point = historyRead(null);
historyRead(point);

// Without ReadRawModifiedDetails the operation is not supported.
var bare = new KxHistoryReadRequest();
session.buildRequestHeader(bare.RequestHeader);
bare.NodesToRead.length = 1;
bare.NodesToRead[0].NodeId = KxNodeId.fromString("ns=1;s=Number");
var bareAnswer = new KxHistoryReadResponse();
print("historyRead without details:", session.historyRead(bare, bareAnswer), bareAnswer.Results[0].StatusCode);

// History update: one Good result per details element.
var update = new KxHistoryUpdateRequest();
session.buildRequestHeader(update.RequestHeader);
update.HistoryUpdateDetails.length = 2;
update.HistoryUpdateDetails[1].setBinary(KxByteString.fromHexData("0x0102"));
var updated = new KxHistoryUpdateResponse();
print("historyUpdate:", session.historyUpdate(update, updated), updated.Results.toString());
print("disconnect:", channel.disconnect());
