// The string array: texts by value, no growth on read, ToString on write,
// valueOf handing out the array object.
function show(label, v) { print(label + ": " + v); }

var s = KxStrings(3);
show("three null texts", s + " length " + s.length + " [" + s[0] + "] " + typeof s[0]);
show("read past the end", s[5] + " length " + s.length);
s[5] = "x";
show("write past the end", s + " [" + s[3] + "] " + typeof s[4]);
s[0] = 1.5; s[1] = true; s[2] = null; s[3] = undefined; s[4] = KxNodeId(7, 2);
show("conversions", s);
s["-1"] = "a"; s["1.5"] = "b"; s.word = "c"; s[4294967295] = "d";
show("no indexes", s.length + " " + s[4294967295] + " " + s.word);
s.length = 0;
show("length 0", s + "|");
s[0] = "again";
show("grows from empty", s);

// A copy of an element is a copy: changing the script string changes nothing.
var t = s[0];
t += "!";
show("element copy", s[0] + " " + t);

// valueOf: the array object itself, whose slots reach the same array.
var o = s.valueOf();
show("valueOf type", typeof o + " size " + o.size() + ", its clone is a string array of length " + o.clone().length);
o.resize(4);
show("resize through valueOf", s.length);
show("added to a text", "" + s);
show("valueOf on another object", Object.getPrototypeOf(s).valueOf.call({}));

// Unicode and an embedded zero are kept on the script side.
var u = KxStrings(2);
u[0] = "Gr\u00fc\u00dfe \u4e16\u754c";
u[1] = "a\u0000b";
show("unicode", u[0] + " " + u[1].length);
