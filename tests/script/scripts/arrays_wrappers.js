// Arrays of built-in wrappers: growth on read and write, elements shared
// with the wrappers that scripts hold, only the element's own class stored.
function show(label, v) { print(label + ": " + v); }

// Every family: default elements, growth on read, a stored element.
var families = [
    ["KxByteStrings", function () { return KxByteString.fromHexData("0x0102"); }],
    ["KxDateTimes", function () { return KxDateTime.fromString("2020-01-02T03:04:05Z"); }],
    ["KxDiagnosticInfos", function () { var d = KxDiagnosticInfo(); d.SymbolicId = 4; return d; }],
    ["KxExpandedNodeIds", function () { return KxExpandedNodeId.fromString("ns=1;i=5"); }],
    ["KxExtensionObjects", function () { return KxExtensionObject(); }],
    ["KxGuids", function () { return KxGuid("{09087E75-8E5C-499B-954F-F2A9603DB28A}"); }],
    ["KxNodeIds", function () { return KxNodeId(5, 1); }],
    ["KxStatusCodes", function () { return KxStatusCode(0x80340000); }],
    ["KxXmlElements", function () { return KxXmlElement(); }]];
for (var i = 0; i < families.length; ++i) {
    var a = this[families[i][0]](1);
    var grown = a[2];
    a[1] = families[i][1]();
    print(families[i][0] + ": " + a);
}

// Growth: a read past the end grows, a write of a wrong value grows and stores nothing.
var n = KxNodeIds(2);
show("read index 5", n[5] + " length " + n.length);
n[7] = 42;
show("write 42 at 7", n.length + " " + n[7]);
n[0] = KxGuid();
show("a Guid into a NodeId array", n[0]);
show("length of an empty array", KxNodeIds().length + " " + KxNodeIds().size);
show("index 4294967295", n[4294967295] + " " + (n[4294967295] = KxNodeId(1), n.length));
show("index at the limit 1048576", n[1048576] + " " + (n[1048576] = KxNodeId(1), n.length));
show("size beyond the limit", (n.size = 1048577, n.size) + " " + KxStatusCodes(1048577).length);

// Sharing: a written element and a read element share data with the array.
var x = KxNodeId(9, 0);
n[1] = x;
x.NamespaceIndex = 4;
show("change through the written wrapper", n[1]);
var e = n[1];
n[1] = KxNodeId(5, 0);
show("after replacing index 1", e + " / " + n[1]);
var f = n[1];
f.setIdentifierNumeric(6);
show("change through a read element", n[1] + " equal " + f.equals(n[1]) + " same object " + (f === n[1]));
n.length = 1;
show("held element after shrinking", f);
n.length = 3;
show("grown again: a new default element", n[1]);

// Deleting and enumeration behave as for every array.
show("delete", (delete n[0]) + " " + n.length);
var keys = [];
for (var k in n) keys.push(k);
show("for-in", keys.length ? keys.join(",") : "(nothing)");

// One element private part in two arrays.
var a1 = KxStatusCodes(1), a2 = KxStatusCodes(1);
a2[0] = a1[0];
a1[0].StatusCode = 0x80000000;
show("shared between arrays", a2[0]);
