// DateTime: null values, parsing, differences and arithmetic.
// A wrapper argument that is no wrapper (null included) raises a TypeError;
// the operation itself then sees no value and changes nothing.
function attempt(f) { try { return f(); } catch (e) { return e.name; } }
var d = new KxDateTime();
print("new", "[" + d + "]", d.isNull());
var bad = KxDateTime.fromString("not a date");
print("invalid text", bad === null, bad.isNull(), KxDateTime("garbage").isNull());

var t = KxDateTime.fromString("2010-05-18T09:30:00.000Z");
print("parsed", t, t.isNull(), KxDateTime("2010-05-18T09:30:00.000Z").equals(t));
var later = t.clone();
later.addSeconds(1);
print("secsTo", t.secsTo(later), later.secsTo(t), t.msecsTo(later), later.msecsTo(t));
print("clone unchanged", t);
later.addMilliSeconds(-1500);
later.addHours(2);
later.addDays(-1);
print("after adds", later);
print("hoursTo daysTo", t.hoursTo(later), t.daysTo(later));

var month = t.clone();
month.addDays(30);
print("30 days in ms, low 32 bits", t.msecsTo(month), month.msecsTo(t), t.daysTo(month));
print("null argument", attempt(function () { return t.msecsTo(null); }));

var earlier = t.clone();
earlier.addSeconds(-1);
var diff = KxDateTime.diff(t, earlier);
print("diff", diff.msecsTo(KxDateTime()), KxDateTime().secsTo(diff));
print("static functions with wrong arguments:", KxDateTime.utcNow(1), KxDateTime.diff(t), KxDateTime.fromString());
print("utcNow is not null", KxDateTime.utcNow().isNull() === false);
try { KxDateTime.diff(t, 5); } catch (e) { print(e.name, e.message); }
print("equals", t.equals(t), attempt(function () { return t.equals(null); }), KxDateTime().equals(KxDateTime()));
