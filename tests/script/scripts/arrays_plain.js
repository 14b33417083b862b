// Arrays of plain numbers and booleans: constructor forms, size and length,
// indexes, growth on write, narrowing, element texts, for-in and delete.
function show(label, v) { print(label + ": " + v); }

// Constructor forms: only a number gives a size (ToInt32, with or without new).
show("no argument", KxInt32s());
show("text 3", KxInt32s("3"));
show("boolean", KxInt32s(true));
show("2 with new", new KxInt32s(2));
show("2.9", KxInt32s(2.9).length);
show("negative", KxInt32s(-4).length);
show("beyond the limit", KxInt32s(16777217).length);

// Growth on write, undefined past the end, index names.
var a = KxInt32s(2);
a[5] = 7;
show("written at 5", a);
show("read past the end", a[6] + " size " + a.size);
show("index 01 names 1", (a["01"] = 9, a[1]));
a["-1"] = 3; a["1.5"] = 4; a.word = 5;
show("no indexes", a.size + " " + a["-1"] + " " + a["1.5"] + " " + a.word);
a[3000000000] = 1;
show("index 3000000000", a.size + " " + a[3000000000]);
a[16777216] = 1;
show("index at the limit", a.size + " " + a[16777216]);
show("delete", (delete a[0]) + " " + (delete a.size) + " " + a.size + " " + a[5]);
var keys = [];
for (var k in KxInt32s(3)) keys.push(k);
show("for-in", keys.length ? keys.join(",") : "(nothing)");

// size and length resize; a negative size counts as 0, one beyond the limit changes nothing.
a.size = 2; show("size 2", a);
a.length = "3"; show("length '3'", a);
a.length = 16777217; show("length beyond the limit", a.length);
a.size = -1; show("size -1", a + "|");
show("resize is no script member", typeof a.resize + " " + typeof a.clone);
a[0] = 1; show("grows again", a);

// Narrowing of a written value, per type: one row per type, one column per value.
var values = [true, 2, 256, 0.5, -1, "true", 200, -129, NaN, 300, 3.9, 1e10, 40000, 70000,
              3000000000, 4294967296, 1e19, undefined, null, "12", "x", 0.1, 1e39, -1.5];
var types = ["KxBooleans", "KxSBytes", "KxBytes", "KxInt16s", "KxUInt16s", "KxInt32s",
             "KxUInt32s", "KxInt64s", "KxUInt64s", "KxFloats", "KxDoubles"];
for (var t = 0; t < types.length; ++t) {
    var arr = this[types[t]](values.length);
    for (var i = 0; i < values.length; ++i)
        arr[i] = values[i];
    var read = [];
    for (var i = 0; i < values.length; ++i)
        read.push(arr[i]);
    print(types[t] + " read: " + read.join(" "));
    if (types[t] != "KxSBytes") // its texts are characters; shown escaped below
        print(types[t] + " text: " + arr);
}

// Element texts that are not plain decimals.
var sb = KxSBytes(3); sb[0] = 65; sb[1] = -1; sb[2] = 0;
show("SByte texts", escape(sb.toString()));
var f = KxDoubles(5); f[0] = 0.1; f[1] = 100000; f[2] = 1000000; f[3] = 123456789; f[4] = 0.00001;
show("Double texts", f);
var fl = KxFloats(1); fl[0] = 0.1;
show("Float 0.1", fl[0] + " " + fl);

// The prototype's toString on an object that is no array gives "".
show("prototype on object", "[" + Object.getPrototypeOf(KxInt32s(1)).toString.call({}) + "]");
show("prototypes differ per family", Object.getPrototypeOf(KxInt32s(1)) !== Object.getPrototypeOf(KxUInt32s(1)));

// A replaced global leaves existing arrays working.
var keep = KxUInt16s(1);
KxUInt16s = 5;
keep[0] = 3;
show("after the global was replaced", keep);
