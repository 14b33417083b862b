// ExtensionObject with byte-string and XML bodies; XmlElement from scripts.
// A wrapper argument that is no wrapper (null included) raises a TypeError;
// the operation itself then sees no value and changes nothing.
function attempt(f) { try { return f(); } catch (e) { return e.name; } }
var x = KxXmlElement();
print("xml", "[" + x + "]", x.isEmpty(), KxXmlElement(42).isEmpty(), x.equals(x), attempt(function () { return x.equals(null); }),
      KxXmlElement(x).equals(x));
try { x.equals(KxByteString()); } catch (e) { print(e.name, e.message); }

var eo = new KxExtensionObject();
print(eo);
print("default", eo.Encoding, typeof eo.Encoding, eo.toBinary(), eo.toXml(), eo.equals(KxExtensionObject()));

var bytes = KxByteString.fromStringData("ab");
eo.setBinary(bytes);
print(eo);
bytes.append(KxByteString.fromStringData("c"));
var got = eo.toBinary();
print("body shared", got, eo.Encoding, eo.toXml());
got.setUInt32(1);
print("getter shares", bytes);

var typeId = eo.TypeId;
typeId.ServerIndex = 3;
print("type id shared", eo.TypeId.ServerIndex);
print("null binary", attempt(function () { eo.setBinary(null); }));
print("null ignored", eo.Encoding, eo.TypeId.ServerIndex);
eo.setXml(x);
print(eo);
print("new type id after set", typeId.ServerIndex, eo.TypeId.ServerIndex, eo.toBinary(), eo.toXml().equals(x));

var c = eo.clone();
print("clone equal", c.equals(eo), eo.equals(eo), attempt(function () { return eo.equals(null); }), KxExtensionObject(eo).equals(eo));
c.setBinary(KxByteString());
print("clone independent", eo.Encoding, c.Encoding, c.equals(eo));
print("constructor with other arguments", KxExtensionObject(5).Encoding, KxExtensionObject("x").Encoding);
try { eo.setBinary(5); } catch (e) { print(e.name, e.message); }
