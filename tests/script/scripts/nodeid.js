// NodeId: constructors, text form, parser, getters and setters.
// A wrapper argument that is no wrapper (null included) raises a TypeError;
// the operation itself then sees no value and changes nothing.
function attempt(f) { try { return f(); } catch (e) { return e.name; } }
function show(label, v) { print(label + ": " + (v === null ? "null" : v.toString())); }

// Parser: accepted and refused texts.
var texts = ["ns=2;i=10", "NS=2;i=10", "ns=0;i=5", "s=", "s=Motor", "ns=70000;i=1",
             "ns=2;I=10", "i=12a", "i=4294967296", "ns=1", "x=1", "i=-1",
             "g=09087e75-8e5c-499b-954f-f2a9603db28a", "ns=1;g=09087E75-8E5C-499B-954F-F2A9603DB28A",
             "g=09087E75-8E5C-499B-954F-F2A9603DB28A", "g=xx09087e75-8e5c-499b-954f-f2a9603db28ayy", "b=a"];
for (var i = 0; i < texts.length; ++i)
    show(texts[i], KxNodeId.fromString(texts[i]));

var b = KxNodeId.fromString("b=a");
print("b=a kind", b.IdentifierType, "reparsed equal", b.equals(KxNodeId.fromString(b.toString())));
print("fromString without argument", KxNodeId.fromString(), KxNodeId.fromString(1));

// Constructor forms.
show("no argument", KxNodeId());
show("number", new KxNodeId(5, 3));
show("namespace 70000", KxNodeId(5, 70000));
show("number -1", KxNodeId(-1));
show("text is not parsed", KxNodeId("i=5"));
print("text kind", KxNodeId("i=5").IdentifierType, typeof KxNodeId("i=5").IdentifierType);
var g = KxGuid("{09087E75-8E5C-499B-954F-F2A9603DB28A}");
show("guid", KxNodeId(g, 4));
show("bytes", KxNodeId(KxByteString.fromHexData("0x0102"), 1));
var src = KxNodeId("Tank", 2);
var copy = KxNodeId(src, 9);
copy.setIdentifierString("Pump");
show("copy ignores namespace and is deep", copy);
show("source unchanged", src);
show("object argument", KxNodeId({}));

// Getters with and without a status argument.
var ok = KxStatusCode();
print("numeric of a string id", src.getIdentifierNumeric(ok), ok.isBad(), ok.StatusCode);
print("string of a string id", src.getIdentifierString(ok), ok.isGood());
print("guid of a numeric id", KxNodeId(1).getIdentifierGuid());
print("opaque of a numeric id", KxNodeId(1).getIdentifierOpaque(ok), ok.isBad());
print("string of a numeric id is empty", "[" + KxNodeId(1).getIdentifierString() + "]");

// Setters share wrappers; getters share the identifier.
var n = KxNodeId();
var guid = KxGuid();
n.setIdentifierGuid(guid);
var shown = n.getIdentifierGuid();
print("shares guid", shown.equals(guid), n.IdentifierType);
n.setIdentifierOpaque(KxByteString.fromStringData("xy"));
var opaque = n.getIdentifierOpaque();
opaque.append(KxByteString.fromStringData("z"));
show("getter result changes the node id", n);
n.setIdentifierNumeric(7);
n.NamespaceIndex = 12;
show("numeric with namespace", n);
print("null guid", attempt(function () { n.setIdentifierGuid(null); }));
show("null guid ignored", n);

// Comparison.
print("equals", KxNodeId(1).equals(KxNodeId(1)), KxNodeId(1).equals(KxNodeId(1, 1)),
      KxNodeId("a").equals(KxNodeId("a")), n.equals(n), attempt(function () { return n.equals(null); }), n.clone().equals(n));
try { n.equals(5); } catch (e) { print(e.name, e.message); }
