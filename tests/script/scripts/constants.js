// The enumeration objects with their name functions, "Constants" and
// "Identifier" as scripts see them.
function show(v) { return typeof v === "string" ? '"' + v + '"' : String(v); }

// Name functions: the key's name, a fallback text, or undefined when the
// arguments are not exactly one primitive number.
var names = [
    ["AccessLevel", [3, 5, 12, 4294967299, NaN, Infinity, -Infinity, -2147483648]],
    ["MinimumSamplingInterval", [-1, -1.9, -0.5, 0.99, 1]],
    ["ValueRank", [-3, -2, 2.5, 3]],
    ["NodeAttributesMask", [4, 8192, 16384, 4194303, 1335396]],
    ["AttributeWriteMask", [4, 2097152]],
    ["WriteAccessMask", [1, 4, 1024]],
    ["DiagnosticsMask", [0, 15, 224, 239, 1023]],
    ["BrowseResultMask", [3, 5, 60, 63]],
    ["MessageSecurityMode", [0, 3, 4]],
    ["EnumeratedTestType", [1, 2, 5]],
    ["NodeClass", [2, 3, 128]],
    ["Attribute", [0, 1, 22, 23]],
    ["BuiltInType", [0, 24, 25, 26]],
    ["ServerState", [7]],
];
for (var i = 0; i < names.length; ++i) {
    var e = this[names[i][0]], results = [];
    for (var j = 0; j < names[i][1].length; ++j)
        results.push(names[i][1][j] + " " + show(e.toString(names[i][1][j])));
    print(names[i][0] + ":", results.join(", "));
}
var args = [[], ["3"], [true], [3, 0], [null], [undefined], [new Number(3)], [{}]];
var results = [];
for (var i = 0; i < args.length; ++i)
    results.push(show(AccessLevel.toString.apply(null, args[i])));
print("wrong arguments:", results.join(", "));

// The function reads neither "this" nor the enumeration object.
var f = NodeClass.toString;
NodeClass.Variable = 99;
print("detached:", f(2), ({ t: f }).t(2), f.call(AccessLevel, 1), NodeClass.toString(2), NodeClass.Variable,
      NodeClass.toString.length);
print("as text:", "" + NodeClass, String(ValueRank));

// Keys are signed 32-bit numbers; the two status-code lists have no name function.
print("keys:", NodeClass.Object, NodeAttributesMask.BaseNode, ValueRank.ScalarOrOneDimension, StatusCode.Good,
      StatusCode.Uncertain, StatusCode.Bad, StatusCode.BadTimeout, StackStatusCode.BadHostUnknown,
      StackStatusCode.StartOfStackStatusCodes);
print("status codes:", StatusCode.BadNoSubscriptions, StatusCode.BadNoBound, StatusCode.UncertainLastUsableValue,
      StatusCode.UncertainNoCommunicationLastUsableValue, StatusCode.BadBoundNotSupported);
print("own toString:", StatusCode.hasOwnProperty("toString"), StackStatusCode.hasOwnProperty("toString"),
      NodeClass.hasOwnProperty("toString"), NodeClass.propertyIsEnumerable("toString"));

// Constants: 16 numbers in order, no 64-bit limits.
var constants = [];
for (var k in Constants)
    constants.push(k + "=" + Constants[k] + (typeof Constants[k] === "number" ? "" : " (" + typeof Constants[k] + ")"));
print("Constants:", constants.join(", "));
print("no 64-bit limits:", Constants.Int64_Max, Constants.UInt64_Max);

// The globals are writable, deletable and enumerable.
print("globals enumerable:", this.propertyIsEnumerable("Identifier"), this.propertyIsEnumerable("Constants"),
      this.propertyIsEnumerable("NodeClass"), this.propertyIsEnumerable("StatusCode"));

// Identifier: distinct names and values from 1 to 11237, all enumerable numbers.
var count = 0, values = {}, repeated = 0, low = Infinity, high = -Infinity, highest = "", notNumbers = 0;
for (var k in Identifier) {
    var v = Identifier[k];
    ++count;
    if (typeof v !== "number" || v !== Math.floor(v)) ++notNumbers;
    if (values[v] !== undefined) ++repeated;
    values[v] = k;
    low = Math.min(low, v);
    if (v > high) { high = v; highest = k; }
}
print("Identifier:", count, "names,", repeated, "repeated values,", notNumbers, "not integers, from", low, "to",
      high, highest);
print("values:", Identifier.Boolean, Identifier.HasComponent, Identifier.RootFolder, Identifier.Server_ServerStatus_State,
      Identifier.ReadRequest, Identifier.ReadRequest_Encoding_DefaultXml, Identifier.ReadRequest_Encoding_DefaultBinary,
      Identifier.Structure, Identifier.BaseDataType, Identifier.Duration, Identifier.UtcTime);
print("encodings:", Identifier.TimeZoneDataType_Encoding_DefaultXml, Identifier.TimeZoneDataType_Encoding_DefaultBinary,
      Identifier.EnumValueInfo_Encoding_DefaultXml, Identifier.EnumValueInfo_Encoding_DefaultBinary,
      Identifier.ModificationInfo_Encoding_DefaultXml, Identifier.ModificationInfo_Encoding_DefaultBinary,
      Identifier.HistoryModifiedData_Encoding_DefaultXml, Identifier.HistoryModifiedData_Encoding_DefaultBinary);
print("not in the list:", Identifier.Variant, Identifier.ExtensionObject, Identifier.NoSuchSymbol,
      Identifier.FilterOperand, Identifier.MonitoringFilter_Encoding_DefaultBinary);

// The order: a structure stands for itself when its binary encoding is a
// name too; runs of structures and of each encoding are shown collapsed.
function kind(k) {
    if (/_Encoding_DefaultXml$/.test(k)) return "xml encodings";
    if (/_Encoding_DefaultBinary$/.test(k)) return "binary encodings";
    if (Identifier.hasOwnProperty(k + "_Encoding_DefaultBinary")) return "structures";
    return "";
}
var order = [], run = null;
for (var k in Identifier) {
    var c = kind(k);
    if (run && run.kind === c) { run.last = k; ++run.count; continue; }
    if (run) { order.push(run.first + " ... " + run.last + " (" + run.count + " " + run.kind + ")"); run = null; }
    if (c) run = { kind: c, first: k, last: k, count: 1 };
    else order.push(k + " " + Identifier[k]);
}
if (run) order.push(run.first + " ... " + run.last + " (" + run.count + " " + run.kind + ")");
print("order:\n  " + order.join("\n  "));

// A script may change "Identifier" in its own engine.
print("changed:", delete Identifier.Boolean, Identifier.Boolean, (Identifier.RootFolder = 5, Identifier.RootFolder));
