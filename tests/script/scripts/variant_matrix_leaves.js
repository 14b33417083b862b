// A wrapper read from a matrix entry stays usable while the script holds it:
// after the variant takes a new value (which rebuilds its entries) and after
// the variant itself is collected. It shares the element's value.
var types = [
  ["DateTime", KxDateTimes], ["Guid", KxGuids], ["ByteString", KxByteStrings],
  ["XmlElement", KxXmlElements], ["NodeId", KxNodeIds], ["ExpandedNodeId", KxExpandedNodeIds],
  ["StatusCode", KxStatusCodes], ["QualifiedName", KxQualifiedNames],
  ["LocalizedText", KxLocalizedTexts], ["ExtensionObject", KxExtensionObjects],
  ["DataValue", KxDataValues], ["Variant", KxVariants]
];
var held = [];
for (var t = 0; t < types.length; ++t) {
  var name = types[t][0], values = types[t][1](2), dims = KxInt32s(1);
  dims[0] = 2;
  var v = KxVariant();
  v["set" + name + "Matrix"](dims, values);
  var leaf = v["[1]"];
  held.push([name, leaf, values, String(leaf)]);
  v["set" + name + "Matrix"](dims, values); // rebuilds the entries
  v.setInt32(1);
}
v = null;
wait(1);
gc();
for (var i = 0; i < held.length; ++i) {
  var h = held[i];
  var usable;
  try {
    usable = String(h[1]) == h[3] && h[1].equals(h[2][1]);
  } catch (e) {
    usable = e.name + ": " + e.message;
  }
  print(h[0], usable);
}

// Shared, not copied: a change through the held leaf shows in the element.
var nodes = KxNodeIds(2), nd = KxInt32s(1);
nd[0] = 2;
var nm = KxVariant();
nm.setNodeIdMatrix(nd, nodes);
var node = nm["[0]"];
nm.setInt32(0);
wait(1);
gc();
node.NamespaceIndex = 7;
print("through the held leaf", nodes[0].NamespaceIndex);

// Two dimensions: the leaf below a sub-object too.
var d2 = KxInt32s(2), nodes4 = KxNodeIds(4);
d2[0] = 2; d2[1] = 2;
nm.setNodeIdMatrix(d2, nodes4);
var deep = nm["[1]"]["[1]"];
nm = null;
wait(1);
gc();
print("two dimensions", deep.equals(nodes4[3]));
