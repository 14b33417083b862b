// Guid: text form and parser. StatusCode: constructor forms, parser,
// severity tests and the shared code property.
// A wrapper argument that is no wrapper (null included) raises a TypeError;
// the operation itself then sees no value and changes nothing.
function attempt(f) { try { return f(); } catch (e) { return e.name; } }
print("null guid", KxGuid(), new KxGuid(5));
var g = KxGuid.fromString("{09087E75-8E5C-499B-954F-F2A9603DB28A}");
print("upper case with braces", g);
print("without braces", KxGuid("09087E75-8E5C-499B-954F-F2A9603DB28A"));
print("first group only", KxGuid("{09087E75-zzzz-499B-954F-F2A9603DB28A}"));
print("guid equals", g.equals(KxGuid(g)), g.equals(KxGuid()), attempt(function () { return g.equals(null); }), KxGuid.fromString(1));

var codes = [KxStatusCode(), KxStatusCode(1073741824), KxStatusCode(2150891520), KxStatusCode(-2144075776),
             KxStatusCode(3221225472), KxStatusCode(2148139008.9), KxStatusCode("80340000"),
             KxStatusCode.fromString("0"), KxStatusCode.fromString("xyz"), KxStatusCode.fromString("100000000"),
             KxStatusCode.fromString(""), KxStatusCode(KxStatusCode(0x800a0000)), KxStatusCode({}),
             KxStatusCode(0x00000580)];
for (var i = 0; i < codes.length; ++i) {
    var c = codes[i];
    print(c, c.isGood(), c.isNotGood(), c.isUncertain(), c.isNotUncertain(), c.isBad(), c.isNotBad());
}
print("fromString with wrong arguments", KxStatusCode.fromString(), KxStatusCode.fromString(5));

var s = KxStatusCode();
s.StatusCode = 0x80340000;
print("written code", s, s.StatusCode === StatusCodeBadNodeIdUnknown());
function StatusCodeBadNodeIdUnknown() { return -2144075776; }
var t = s.clone();
t.StatusCode = 0;
print("clone is deep", s.isBad(), t.isGood(), s.equals(t), s.equals(s.clone()), attempt(function () { return s.equals(null); }));
