// DiagnosticInfo: defaults, nesting, shared members and refused cycles.
// ExpandedNodeId: parser, text form and the shared node id.
// A wrapper argument that is no wrapper (null included) raises a TypeError;
// the operation itself then sees no value and changes nothing.
function attempt(f) { try { return f(); } catch (e) { return e.name; } }
var d = new KxDiagnosticInfo();
print(d);
print("no inner", d.InnerDiagnosticInfo);
d.SymbolicId = 3;
d.AdditionalInfo = "details";
var inner = KxDiagnosticInfo();
inner.Locale = 7;
d.InnerDiagnosticInfo = inner;
inner.LocalizedText = 8;
print(d);
print("null keeps the inner one", attempt(function () { d.InnerDiagnosticInfo = null; }), d.InnerDiagnosticInfo !== null);
var status = d.InnerStatusCode;
status.StatusCode = 0x800a0000;
print("status through getter", d.InnerStatusCode);
var own = KxStatusCode(0x80340000);
d.InnerStatusCode = own;
own.StatusCode = 0x80000000;
print("status shared after set", d.InnerStatusCode);

// A link that would close a cycle is refused.
inner.InnerDiagnosticInfo = d;
d.InnerDiagnosticInfo = d;
print("cycle refused", inner.InnerDiagnosticInfo, d.InnerDiagnosticInfo.LocalizedText);
var copy = KxDiagnosticInfo(d);
print("copy equal and deep", copy.equals(d), copy.InnerDiagnosticInfo.equals(inner), attempt(function () { return d.equals(null); }));
copy.InnerDiagnosticInfo.Locale = 1;
print("inner copied", inner.Locale, copy.equals(d), KxDiagnosticInfo().equals(KxDiagnosticInfo()));

var e = KxExpandedNodeId.fromString("ns=3;s=Motor");
print(e);
print("unparsable", KxExpandedNodeId.fromString("garbage"), KxExpandedNodeId("garbage"),
      KxExpandedNodeId.fromString(e.toString()), KxExpandedNodeId.fromString());
print("default", KxExpandedNodeId(), KxExpandedNodeId(5));
var n = e.NodeId;
n.setIdentifierNumeric(12);
print("null node id", attempt(function () { e.NodeId = null; }));
e.NamespaceUri = "urn:x";
e.ServerIndex = 4294967295;
print("changed", e);
var other = KxNodeId(1);
e.NodeId = other;
other.NamespaceIndex = 2;
print("shares the assigned node id", e.NodeId);
var c = KxExpandedNodeId(e);
print("copy", c.equals(e), c.clone().equals(e));
c.NodeId.NamespaceIndex = 5;
print("copy deep", c.equals(e), e.NodeId);
var pct = KxExpandedNodeId.fromString("s=Motor%1");
pct.NamespaceUri = "urn:a%2Fb%3";
pct.ServerIndex = 7;
print("percent signs stay text", pct);
