// The Variant: constructor, strict getters with their status, setters and
// the content property, matrix entries, copies, equality and text.
function show(label, v) { print(label + ": " + v); }
function props(o) {
    // The dynamic properties that the wrapper shows, in their order.
    var names = [];
    for (var k in o)
        if (k == "DataType" || k == "ArrayType")
            continue;
        else if (k == "String" || /^\[|Boolean|SByte|Byte|Int|Float|Double|DateTime|Guid|NodeId|StatusCode|Xml|Extension|Array|Matrix/.test(k))
            if (typeof o[k] != "function")
                names.push(k + "=" + o[k]);
    return names.join(" ");
}

// Constructor forms: only a variant is copied; anything else gives Null.
var e = KxVariant();
show("empty", [e.isEmpty(), e.DataType, e.ArrayType, e.getArraySize(), e, "(" + props(e) + ")"].join(" "));
show("from 5, a text, a NodeId", [KxVariant(5), new KxVariant("x"), KxVariant(KxNodeId(1))].join(" "));

// Scalar setters: the stored value, the content property and the getter.
var cases = [
    ["Boolean", true], ["SByte", 200], ["Byte", 300], ["Int16", 70000], ["UInt16", -1],
    ["Int32", -7], ["UInt32", -1], ["Int64", 1234567890123], ["UInt64", 5], ["Float", 0.1],
    ["Double", 1000000], ["SByte", 65]];
for (var i = 0; i < cases.length; ++i) {
    var v = KxVariant(), ok = KxStatusCode();
    v["set" + cases[i][0]](cases[i][1]);
    var got = v["to" + cases[i][0]](ok);
    print(cases[i][0] + " " + cases[i][1] + ": text " + v + ", type " + v.DataType + "/" + v.ArrayType
          + ", property " + props(v) + ", getter " + got + " " + ok);
}

// Strict getters: wrong type or form gives 0, false or null and Bad.
var v = KxVariant();
v.setInt16(-5);
var ok = KxStatusCode();
show("toInt16", v.toInt16(ok) + " " + ok);
show("toInt32", v.toInt32(ok) + " " + ok);
show("toInt16Array", v.toInt16Array(ok) + " " + ok);
show("toBoolean on Int16", v.toBoolean(ok) + " " + ok);
show("toNodeId on Int16", v.toNodeId(ok) + " " + ok);
show("toInt16 without ok", v.toInt16());
var d = KxInt32s(), vals = KxInt32s();
show("empty variant matrix getter", KxVariant().toInt32Matrix(d, vals));

// String: no typed getter; toString is the text.
v.setString("");
show("empty String", "[" + v + "] " + v.DataType + " property [" + v.String + "]");
v.setString("t\u00e9xt");
show("String", v + " " + props(v));

// Element setters share the element; a null element leaves the variant Null.
var n = KxNodeId(5, 0);
v.setNodeId(n);
n.NamespaceIndex = 3;
var n1 = v.toNodeId(), n2 = v.toNodeId();
n1.setIdentifierNumeric(9);
show("shared NodeId", v + " " + n2 + " same object " + (n1 === n2) + " equal " + n1.equals(n2));
try { v.setNodeId(null); } catch (x) { show("setNodeId(null) raised", x.name + ", variant " + v); }
try { v.setDateTime(KxNodeId(1)); } catch (x) { show("a NodeId as DateTime", x.name); }
var sc = KxStatusCode(0x80340000);
v.setStatusCode(sc);
var own = v.toStatusCode();
v.toInt32(own); // a failing getter's Bad lands in the variant's own status code
show("status code shared with ok", v);
v.setXmlElement(KxXmlElement());
show("XmlElement", "[" + v + "] " + v.DataType);

// Arrays: shared with the argument, size through getArraySize.
var a = KxInt32s(3);
v.setInt32Array(a);
a[5] = 1;
show("array shared", v + " size " + v.getArraySize() + " property " + (typeof v.Int32Array));
v.toInt32Array().length = 2;
show("resized through the getter", v.getArraySize());
show("array getter of a scalar", KxVariant().getArraySize());

// Matrices: the dimensions text and the entries on sub-objects.
d = KxInt32s(2); d[0] = 2; d[1] = 3;
vals = KxInt32s(6);
for (var i = 0; i < 6; ++i) vals[i] = 10 + i;
v.setInt32Matrix(d, vals);
show("2x3", v + " | " + v.Int32Matrix + " | [1]: " + props(v["[1]"]) + " | getArraySize " + v.getArraySize());
var dd = KxInt32s(), vv = KxInt32s();
show("matrix getter", v.toInt32Matrix(dd, vv) + " " + dd + " " + vv);
vv[0] = 99;
show("written through the getter's values", v.toInt32Matrix(KxInt32s(), vv) + " " + vals[0]);
show("array getter on a matrix", KxVariant(v).toInt32Array());
var arrayOnly = KxVariant(); arrayOnly.setInt32Array(KxInt32s(1));
show("matrix getter on an array", arrayOnly.toInt32Matrix(dd, vv) + " " + dd + " " + vv);
var shapes = [[[3], 3], [[], 2], [[2, 0], 0], [[0, 5], 5], [[2, 2], 3], [[2147483647], 1], [[2147483647, 0], 1]];
for (var s = 0; s < shapes.length; ++s) {
    var dims = KxInt32s(shapes[s][0].length);
    for (var i = 0; i < shapes[s][0].length; ++i) dims[i] = shapes[s][0][i];
    var values = KxDoubles(shapes[s][1]);
    for (var i = 0; i < values.length; ++i) values[i] = i + 0.5;
    var m = KxVariant();
    m.setDoubleMatrix(dims, values);
    var entries = props(m);
    if (m["[1]"] && typeof m["[1]"] == "object") entries += " | [1]: " + props(m["[1]"]);
    print("matrix " + dims.length + " dims " + (shapes[s][0].join("x") || "none") + " with "
          + values.length + " values: " + m + " | " + entries);
}
var bm = KxVariant(), bd = KxInt32s(1), bv = KxBooleans(2);
bd[0] = 2; bv[0] = true;
bm.setBooleanMatrix(bd, bv);
show("Boolean matrix", props(bm));
var nm = KxVariant(), nodes = KxNodeIds(2), nd = KxInt32s(1);
nd[0] = 3;
nm.setNodeIdMatrix(nd, nodes);
var leaf = nm["[0]"];
leaf.NamespaceIndex = 7;
show("NodeId matrix leaves", props(nm) + " | element 0 now " + nodes[0]);
gc();
show("a leaf survives collection", nm["[0]"] + " " + leaf);

// Copies share parts; new values stay apart; equality by value.
var src = KxVariant();
src.setInt32(1);
var copy = KxVariant(src);
src.setInt32(2);
show("copy of Int32", copy + " " + src + " " + props(copy));
src.setInt32Array(KxInt32s(1));
copy = src.clone();
src.toInt32Array()[0] = 4;
show("clone shares the array", copy + " equal " + copy.equals(src));
var f = KxVariant(); f.setFloat(NaN);
var z1 = KxVariant(), z2 = KxVariant(); z1.setDouble(0); z2.setDouble(-0);
var i32 = KxVariant(), i64 = KxVariant(); i32.setInt32(5); i64.setInt64(5);
var one = KxInt32s(1); one[0] = 5; var arr = KxVariant(); arr.setInt32Array(one);
show("NaN, 0/-0, Int32/Int64, scalar/array, self, two empties", [f.equals(f.clone()), z1.equals(z2), i32.equals(i64),
     i32.equals(arr), f.equals(f), KxVariant().equals(KxVariant())].join(" "));

// Arrays of variants: elements share values; setters refresh every wrapper.
var va = KxVariants(2);
var w1 = va[0], w2 = va[0];
w1.setInt32(5);
show("two wrappers of one element", props(w2) + " equal " + w1.equals(w2));
va[1].setString("s");
show("variant array", va);
var outer = KxVariant();
outer.setVariantArray(va);
show("array of variants", outer + " equal clone " + outer.equals(outer.clone()) + " size " + outer.getArraySize());
va[1] = outer; // the variant now holds itself
show("holding itself", outer.toString().length > 0);
va[0] = outer;
show("holding itself twice", outer.toString().length > 0 && outer.equals(outer.clone()));
var md = KxInt32s(1); md[0] = 2;
var self = KxVariant(), selfValues = KxVariants(2);
self.setVariantMatrix(md, selfValues);
selfValues[0] = self;
self.setVariantMatrix(md, selfValues);
show("matrix holding itself", self + " " + props(self).length);
// Counted references cannot free a value that holds itself: break the cycles.
outer.setInt32(0);
self.setInt32(0);

// Converting a value that is no variant raises the conversion's TypeError.
try { KxVariant().equals(KxNodeId(1)); } catch (x) { show("no variant", x.name + ": " + x.message); }

// Once a script replaced a family's global, its arrays reach scripts as undefined.
var u64 = KxVariant();
u64.setUInt64Array(KxUInt64s(2));
KxUInt64s = null;
show("getter after the global was replaced", u64.toUInt64Array() + " " + u64.getArraySize());
