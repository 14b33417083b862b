// server: --policy none
// Translate browse paths, register and unregister nodes, call the Add method.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

function path(start, names) {
    var p = KxBrowsePath();
    p.StartingNode = KxNodeId.fromString(start);
    p.RelativePath.Elements.length = names.length;
    for (var i = 0; i < names.length; ++i) {
        var e = p.RelativePath.Elements[i];
        e.ReferenceTypeId = KxNodeId(47);
        e.TargetName.NamespaceIndex = names[i][0];
        e.TargetName.Name = names[i][1];
    }
    return p;
}
var translate = new KxTranslateBrowsePathsToNodeIdsRequest();
session.buildRequestHeader(translate.RequestHeader);
var paths = [path("ns=1;s=Folder", [[1, "B"]]),
             path("ns=1;s=Folder", [[65537, "C"]]), // the namespace arrives as 1
             path("ns=1;s=Folder", [[1, "D"]]),
             path("ns=1;s=Folder", [[1, "A"], [1, "A"]]),
             path("ns=1;s=Folder", []),
             path("ns=1;s=A", [[1, "B"]])];
translate.BrowsePaths.length = paths.length;
for (var i = 0; i < paths.length; ++i)
    translate.BrowsePaths[i] = paths[i];
var translated = new KxTranslateBrowsePathsToNodeIdsResponse();
print("translate:", session.translateBrowsePathsToNodeIds(translate, translated));
for (var i = 0; i < translated.Results.length; ++i) {
    var r = translated.Results[i];
    print("  ", i, r.StatusCode, r.Targets.length, r.Targets.length ? r.Targets[0].toString() : "");
}

var register = new KxRegisterNodesRequest();
session.buildRequestHeader(register.RequestHeader);
register.NodesToRegister.length = 2;
register.NodesToRegister[0] = KxNodeId.fromString("ns=1;s=A");
register.NodesToRegister[1] = KxNodeId.fromString("ns=2;i=7");
var registered = new KxRegisterNodesResponse();
var ids = registered.RegisteredNodeIds; // fetched before the call
print("registerNodes:", session.registerNodes(register, registered), ids.toString());
var unregister = new KxUnregisterNodesRequest();
session.buildRequestHeader(unregister.RequestHeader);
unregister.NodesToUnregister = ids;
var unregistered = new KxUnregisterNodesResponse();
print("unregisterNodes:", session.unregisterNodes(unregister, unregistered),
      unregistered.ResponseHeader.ServiceResult);

function method(object, method, inputs) {
    var m = KxCallMethodRequest();
    m.ObjectId = KxNodeId.fromString(object);
    m.MethodId = KxNodeId.fromString(method);
    m.InputArguments.length = inputs.length;
    for (var i = 0; i < inputs.length; ++i)
        m.InputArguments[i] = inputs[i];
    return m;
}
function int32(n) { var v = KxVariant(); v.setInt32(n); return v; }
var call = new KxCallRequest();
session.buildRequestHeader(call.RequestHeader);
var methods = [method("ns=1;s=Folder", "ns=1;s=Add", [int32(40), int32(2)]),
               method("ns=1;s=Folder", "ns=1;s=Add", [int32(40)]),
               method("ns=1;s=Folder", "ns=1;s=Subtract", [int32(1), int32(2)]),
               method("ns=1;s=A", "ns=1;s=Add", [int32(1), int32(2)])];
call.MethodsToCall.length = methods.length;
for (var i = 0; i < methods.length; ++i)
    call.MethodsToCall[i] = methods[i];
var called = new KxCallResponse();
print("call:", session.call(call, called));
for (var i = 0; i < called.Results.length; ++i) {
    var r = called.Results[i];
    print("  ", i, r.StatusCode, r.InputArgumentResults.toString(), r.OutputArguments.toString());
}
var ok = KxStatusCode();
print("sum:", called.Results[0].OutputArguments[0].toInt32(ok), ok);
print("disconnect:", channel.disconnect());
