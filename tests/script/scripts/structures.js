// Structure wrappers from scripts: construction, the text rule, sharing of
// nested values, TypeErrors of wrong assignments, enumeration properties,
// extension-object bodies and the arrays of structures.
function show(label, v) { print(label + ": " + v); }
function error(f) { try { f(); return "no error"; } catch (e) { return e.name; } }

// Construction: with or without new, a copy only of the same class.
var h = new KxRequestHeader();
h.RequestHandle = 4294967295;
show("default header", KxRequestHeader());
show("handle prints unsigned", h.RequestHandle + " / " + h);
var copy = KxRequestHeader(h);
show("copy equals", copy.equals(h) + ", independent " + (copy.RequestHandle = 1, h.RequestHandle));
show("other arguments give defaults", KxRequestHeader(5).equals(KxRequestHeader()) + " "
     + new KxRequestHeader(KxRange()).equals(KxRequestHeader()));

// Nested values: a new object per read over the same data; assignment shares.
var t1 = h.AuthenticationToken, t2 = h.AuthenticationToken;
t1.setIdentifierNumeric(42);
show("edits through a read object", h.AuthenticationToken + " " + (t1 === t2));
var token = KxNodeId(7, 1);
h.AuthenticationToken = token;
token.NamespaceIndex = 3;
show("assigned object stays shared", h.AuthenticationToken);
show("number", error(function () { h.AuthenticationToken = 5; }));
show("null", error(function () { h.AuthenticationToken = null; }));
show("undefined", error(function () { h.AuthenticationToken = undefined; }));
show("wrong wrapper", error(function () { h.Timestamp = KxNodeId(1, 0); }));
show("field kept", h.AuthenticationToken);

// Text: doubles in six significant digits, a "%1" in a text moves the rest.
var r = KxRange();
r.Low = 1.5; r.High = 1234567;
show("range", r);
r.Low = 0.00001; r.High = -2.5;
show("small and negative", r);
var b = KxBuildInfo();
b.ProductUri = "%1!";
b.ManufacturerName = "m";
show("marker in a text", b);
var zone = KxTimeZoneDataType();
zone.Offset = -60; zone.DaylightSavingInOffset = true;
show("time zone", zone);
var name = KxQualifiedName();
name.NamespaceIndex = 70000; name.Name = "n";
show("qualified name", name);
var text = KxLocalizedText();
show("localized text", text + " / " + (text.Text === ""));
show("data value ends in a comma and a blank", "[" + KxDataValue() + "]");

// The variant holds the structure types of the built-in list; its getters share.
var dv = KxDataValue();
var variant = KxVariant();
variant.setDataValue(dv);
variant.toDataValue().StatusCode = KxStatusCode.fromString("80340000");
show("data value in a variant", dv.StatusCode + " " + variant.toQualifiedName());
dv.Value = variant;
variant.setLocalizedText(text);
show("variant in a data value", dv.Value.toLocalizedText().equals(text));

// Enumerations are numbers; any 32-bit value is kept and printed signed.
var status = new KxServerStatusDataType();
show("state", typeof status.State + " " + status.State + " " + ServerStateOf(status));
status.State = 0xFFFFFFFF; status.SecondsTillShutdown = 0xFFFFFFFF;
show("state -1", status.State + " " + status.SecondsTillShutdown);
function ServerStateOf(s) { return s.toString().match(/State: (-?\d+)/)[1]; }
h.ReturnDiagnostics = 1023;
show("diagnostics mask", typeof h.ReturnDiagnostics + " " + h.ReturnDiagnostics);
h.ReturnDiagnostics = 0xFFFFFFFF;
show("mask of an unsigned field", h.ReturnDiagnostics + " " + h.toString().match(/ReturnDiagnostics: \d+/));

// Clones are deep; nested values assigned to two fields are shared.
var clone = status.clone();
clone.BuildInfo.ProductName = "changed";
show("clone is deep", clone.equals(status) + " '" + status.BuildInfo.ProductName + "'");
status.BuildInfo = clone.BuildInfo;
clone.BuildInfo.BuildNumber = "7";
show("shared after assignment", status.BuildInfo.BuildNumber);
var diag = KxSessionDiagnosticsDataType();
var counter = KxServiceCounterDataType();
diag.ReadCount = counter; diag.WriteCount = counter;
counter.ErrorCount = 9;
diag.ReadCount.TotalCount = 2;
show("one counter in two fields", diag.ReadCount + " / " + diag.WriteCount + " / " + counter);
var diagClone = diag.clone();
diagClone.ReadCount.TotalCount = 5;
show("clone's counters are its own", diag.ReadCount.TotalCount + " " + diag.equals(diag));
var sec = KxSessionSecurityDiagnosticsDataType();
show("security mode", sec.SecurityMode + " " + sec.ClientCertificate);
var sub = KxSubscriptionDiagnosticsDataType();
sub.PublishingEnabled = true; sub.Priority = 255;
show("subscription", sub.toString().match(/Priority: \d+, PublishingInterval: \d+/) + " "
     + sub.toString().match(/PublishingEnabled: \d/));

// Extension objects carry the body types; other getters give null.
var eo = new KxExtensionObject();
show("default body getters", eo.toRange() + " " + eo.toServerStatusDataType() + " " + eo.toApplicationDescription());
eo.setRange(r);
eo.toRange().Low = 8;
show("body shared", r.Low + " " + eo.toEUInformation() + " " + eo.toTimeZoneDataType());
eo.setServerStatusDataType(status);
show("new body", eo.toRange() + " " + eo.toServerStatusDataType().equals(status));

// Arrays of structures: names, defaults, growth, shared elements, wrong values.
var names = ["KxBuildInfos", "KxDataValues", "KxEUInformations", "KxLocalizedTexts", "KxQualifiedNames", "KxRanges",
             "KxServerStatusDataTypes"];
for (var i = 0; i < names.length; ++i)
    show(names[i], this[names[i]]().length + " " + this[names[i]](1).length);
var ranges = new KxRanges(2);
var element = ranges[0];
element.High = 3;
ranges[1] = r;
r.High = 4;
show("elements shared", ranges);
var grown = ranges[4];
show("read past the end", ranges.length);
ranges[6] = KxLocalizedText();
show("wrong element grows only", ranges.length + " " + ranges[6]);
var keys = [];
for (var k in ranges) keys.push(k);
show("for-in", keys.length);
show("positions", ranges["01"].equals(ranges[1]) + " " + ranges["2147483648"] + " " + ranges.length);
ranges.length = 1;
show("shrunk, element kept", ranges + " / " + r);
