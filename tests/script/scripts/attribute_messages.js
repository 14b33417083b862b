// The attribute-service messages from scripts, one case per line: texts,
// defaults, clones and sharing, TypeErrors, extension-object bodies, arrays
// of structures with their growth and its limit, and the arrays that never
// reach C.
function error(f) { try { f(); return "no error"; } catch (e) { return e.name; } }

var cases = [
    ["default ReadValueId", function () { return KxReadValueId(); }],
    ["ReadRequest defaults", function () {
        var r = new KxReadRequest();
        return r.MaxAge + " " + r.TimestampsToReturn + " " + typeof r.TimestampsToReturn + " " + r.NodesToRead.length; }],
    ["request text shows the token", function () {
        var r = KxWriteRequest();
        r.RequestHeader.AuthenticationToken = KxNodeId(1000007, 1);
        return r.toString().indexOf("RequestHeader: AuthenticationToken: ns=1;i=1000007,") === 0; }],
    ["AttributeId -1", function () { var v = KxReadValueId(); v.AttributeId = -1; return v.toString().split(", ")[1]; }],
    ["IndexRange %4 shows DataEncoding twice", function () {
        var v = KxReadValueId(); v.IndexRange = "%4"; v.DataEncoding.Name = "enc"; return v; }],
    ["TimestampsToReturn keeps any number", function () {
        var r = KxReadRequest(); r.TimestampsToReturn = -7; return r.TimestampsToReturn; }],
    ["default WriteValue ends with the DataValue's comma", function () { return "[" + KxWriteValue() + "]"; }],
    ["WriteRequest text", function () { return KxWriteRequest().toString().split(", NodesToWrite")[1]; }],
    ["HistoryReadValueId", function () { return KxHistoryReadValueId(); }],
    ["HistoryReadRequest defaults", function () {
        var r = KxHistoryReadRequest();
        return r.TimestampsToReturn + " " + r.ReleaseContinuationPoints + " " + r.HistoryReadDetails; }],
    ["HistoryReadResult", function () { return KxHistoryReadResult(); }],
    ["HistoryUpdateRequest text", function () { return KxHistoryUpdateRequest().toString().split(", History")[1]; }],
    ["HistoryUpdateResult", function () { return KxHistoryUpdateResult(); }],
    ["ReadRawModifiedDetails", function () {
        var d = KxReadRawModifiedDetails(); d.NumValuesPerNode = 4294967295; d.ReturnBounds = true; return d; }],
    ["MaxAge NaN: equals itself, not its clone", function () {
        var r = KxReadRequest(); r.MaxAge = NaN; return r.equals(r) + " " + r.equals(r.clone()); }],
    ["clone shares NodesToRead elements, not the header", function () {
        var r = KxReadRequest(); r.NodesToRead.length = 1;
        var c = r.clone();
        c.NodesToRead[0].AttributeId = 13; c.RequestHeader.RequestHandle = 5;
        return r.NodesToRead[0].AttributeId + " " + r.RequestHeader.RequestHandle; }],
    ["a clone's WriteValue Value is shared", function () {
        var w = KxWriteRequest(); w.NodesToWrite.length = 1;
        w.clone().NodesToWrite[0].Value.Value.setInt32(9);
        return w.NodesToWrite[0].Value.Value.toInt32(); }],
    ["assigned element stays shared", function () {
        var w = KxWriteRequest(), v = KxWriteValue();
        w.NodesToWrite[0] = v; v.AttributeId = 13;
        return w.NodesToWrite.length + " " + w.NodesToWrite[0].AttributeId; }],
    ["null header", function () { var r = KxReadRequest(); return error(function () { r.RequestHeader = null; }); }],
    ["element as array", function () {
        var r = KxReadRequest(); return error(function () { r.NodesToRead = KxReadValueId(); }) + " " + r.NodesToRead.length; }],
    ["number as details", function () { return error(function () { KxHistoryReadRequest().HistoryReadDetails = 5; }); }],
    ["wrong body type", function () { return error(function () { KxExtensionObject().setHistoryData(KxReadRawModifiedDetails()); }); }],
    ["details body shared with the script's wrapper", function () {
        var r = KxHistoryReadRequest(), d = KxReadRawModifiedDetails();
        r.HistoryReadDetails.setReadRawModifiedDetails(d);
        d.NumValuesPerNode = 10;
        return r.HistoryReadDetails.toReadRawModifiedDetails().NumValuesPerNode + " " + r.HistoryReadDetails.toHistoryData(); }],
    ["a clone copies the details deeply", function () {
        var r = KxHistoryReadRequest(), d = KxReadRawModifiedDetails();
        r.HistoryReadDetails.setReadRawModifiedDetails(d);
        d.NumValuesPerNode = 10;
        var c = r.clone(); d.NumValuesPerNode = 3;
        return c.HistoryReadDetails.toReadRawModifiedDetails().NumValuesPerNode + " "
            + r.HistoryReadDetails.toReadRawModifiedDetails().NumValuesPerNode; }],
    ["HistoryData in a result", function () {
        var res = KxHistoryReadResult(), data = KxHistoryData();
        data.DataValues.length = 1; data.DataValues[0].Value.setDouble(2.5);
        res.HistoryData.setHistoryData(data);
        return res.HistoryData.toHistoryData().DataValues[0].Value.toDouble(); }],
    ["null body: TypeError, extension object unchanged", function () {
        var e = KxExtensionObject();
        return error(function () { e.setReadRawModifiedDetails(null); }) + " " + e; }],
    ["reading element 5 grows to 6", function () { var a = KxReadValueIds(); a[5].AttributeId; return a.length; }],
    ["writing 42 to element 3 grows and stores nothing", function () {
        var a = KxWriteValues(); a[3] = 42; return a.length + " " + a[3].AttributeId; }],
    ["length 0 keeps held elements", function () {
        var a = KxHistoryUpdateResults(2), held = a[1]; held.StatusCode.StatusCode = 0x80000000;
        a.length = 0; return a.length + " " + held.StatusCode; }],
    ["constructor takes numbers only", function () {
        return KxHistoryReadValueIds("3").length + " " + KxHistoryReadValueIds(3).length + " " + new KxHistoryReadResults(2).length; }],
    ["for-in lists no indexes", function () { var n = 0; for (var k in KxReadValueIds(3)) ++n; return n; }],
    ["growth stops at the limit", function () {
        var a = KxReadValueIds(); a.length = 1048577; return a.length + " " + KxWriteValues(1048577).length; }],
    ["arrays without C form grow and print", function () {
        var a = KxReadRawModifiedDetailss(1), b = KxHistoryDatas(1);
        a[1].IsReadModified = true;
        return a + " / " + b; }],
    ["NodesToRead after the global array is replaced", function () {
        var keep = KxReadValueIds; KxReadValueIds = 5;
        var v = KxReadRequest().NodesToRead; KxReadValueIds = keep;
        return v; }],
];
for (var i = 0; i < cases.length; ++i) {
    var value;
    try { value = cases[i][1](); } catch (e) { value = "threw " + e.name; }
    print(cases[i][0] + ": " + value);
}
