// ExtensionObject with byte-string and XML bodies; XmlElement from scripts.
var x = KxXmlElement();
print("xml", "[" + x + "]", x.isEmpty(), KxXmlElement(42).isEmpty(), x.equals(x), x.equals(null),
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
eo.setBinary(null);
print("null ignored", eo.Encoding, eo.TypeId.ServerIndex);
eo.setXml(x);
print(eo);
print("new type id after set", typeId.ServerIndex, eo.TypeId.ServerIndex, eo.toBinary(), eo.toXml().equals(x));

var c = eo.clone();
print("clone equal", c.equals(eo), eo.equals(eo), eo.equals(null), KxExtensionObject(eo).equals(eo));
c.setBinary(KxByteString());
print("clone independent", eo.Encoding, c.Encoding, c.equals(eo));
print("constructor with other arguments", KxExtensionObject(5).Encoding, KxExtensionObject("x").Encoding);
try { eo.setBinary(5); } catch (e) { print(e.name, e.message); }
