// ByteString: null and empty states, text forms, hexadecimal parse, resize,
// append, ranges and numbers.
// A wrapper argument that is no wrapper (null included) raises a TypeError;
// the operation itself then sees no value and changes nothing.
function attempt(f) { try { return f(); } catch (e) { return e.name; } }
function state(label, b) { print(label + ": " + b + " | length " + b.length + " isEmpty " + b.isEmpty()); }

state("new", new KxByteString("ignored"));
state("empty text", KxByteString.fromStringData(""));
state("utf-8 text", KxByteString.fromStringData("\u00e9a"));
var hex = ["0x0a0B", "0X0a", "0xzz", "0xabc", "abcd", "0x"];
for (var i = 0; i < hex.length; ++i)
    state("hex " + hex[i], KxByteString.fromHexData(hex[i]));
print("static functions with wrong arguments:", KxByteString.fromHexData(), KxByteString.fromStringData(1),
      KxByteString.fromHexData("0x", "0x"));

var fifty = "0x", fiftyOne;
for (var i = 0; i < 50; ++i) fifty += "ab";
fiftyOne = fifty + "cd";
print(KxByteString.fromHexData(fifty).toString().length, KxByteString.fromHexData(fifty).toString().slice(-4));
print(KxByteString.fromHexData(fiftyOne).toString().length, KxByteString.fromHexData(fiftyOne).toString().slice(-5));

var n = KxByteString();
n.setUInt32(258);
state("uint32 258", n);
print("toUInt32", n.toUInt32(), KxByteString.fromHexData("0x010203").toUInt32());

var abc = KxByteString.fromHexData("0x0A0B0C");
state("range 1..2", abc.getRange(1, 2));
state("range 2..3", abc.getRange(2, 3));
state("range 2..1", abc.getRange(2, 1));
state("range of null", KxByteString().getRange(0, 0));

var r = KxByteString.fromHexData("0x0102");
r.length = 0;
state("length 0 of non-empty", r);
r.length = 3;
state("length 3 of null", r);
r.length = 4;
state("grown", r);
var e = KxByteString.fromStringData("");
e.length = -5;
state("negative length of empty (it has a buffer)", e);

var a = KxByteString();
a.append(KxByteString.fromHexData("0x0102"));
state("append to null", a);
a.append(a);
state("append to itself", a);
a.append(KxByteString());
state("append null", a);
print("append null", attempt(function () { a.append(null); }));
state("append null wrapper", a);

print("utf8ToString", KxByteString.fromStringData("h\u00e9llo").utf8ToString(), KxByteString().utf8ToString(),
      KxByteString.fromStringData("").utf8ToString(), KxByteString.fromHexData("0x41004243").utf8ToString());
print("equals", KxByteString().equals(KxByteString()), KxByteString().equals(KxByteString.fromStringData("")),
      abc.equals(KxByteString.fromHexData("0x0a0b0c")), abc.equals(abc.clone()), attempt(function () { return abc.equals(null); }));
var c = abc.clone();
c.setHexData("0x00");
print("clone is deep", abc, c);
try { abc.append("text"); } catch (ex) { print(ex.name, ex.message); }
