// Every wrapper constructor, called with and without new on arguments it
// cannot use: none brings the runner down. Where a call without new gives
// null, new gives the plain object of the new expression (no wrapper).
function describe(v) {
    if (v === null) return "null";
    if (v === undefined) return "undefined";
    var text = v.toString();
    return text == "[object Object]" ? "plain object" : text;
}
var names = ["KxByteString", "KxDateTime", "KxDiagnosticInfo", "KxExpandedNodeId", "KxExtensionObject",
             "KxGuid", "KxNodeId", "KxStatusCode", "KxXmlElement"];
var args = [["garbage"], [""], [42], [null], [undefined], [{}], []];
for (var i = 0; i < names.length; ++i) {
    var C = this[names[i]];
    for (var j = 0; j < args.length; ++j) {
        var a = args[j];
        var plain = a.length ? C(a[0]) : C();
        var made = a.length ? new C(a[0]) : new C();
        print(names[i] + "(" + (a.length ? JSON.stringify(a[0]) : "") + "): " + describe(plain).substr(0, 60)
              + " | new: " + describe(made).substr(0, 60));
    }
}
// The object new gives for an unparsable text is no wrapper: using it as one fails.
var e = new KxExpandedNodeId("garbage");
try { KxExpandedNodeId(e).equals(e); print("no error"); } catch (x) { print("as a wrapper: " + x.name); }
