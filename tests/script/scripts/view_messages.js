// View, node-management and method messages from scripts, one case a line:
// texts, sharing through every level, clones, TypeErrors, extension-object
// bodies and array growth with its limit.
function error(f) { try { f(); return "no error"; } catch (e) { return e.name; } }

var bp = KxBrowsePath();
var element = KxRelativePathElement();
element.ReferenceTypeId = KxNodeId.fromString("s=%4");
element.TargetName.NamespaceIndex = 2;
element.TargetName.Name = "T";
var flagged = KxRelativePathElement();
flagged.IsInverse = true;
var request = KxTranslateBrowsePathsToNodeIdsRequest();
request.BrowsePaths.length = 1;
var cloned = request.clone();
var result = KxBrowseResult();
result.References.length = 1;
var resultClone = result.clone();
var argument = KxArgument();
argument.Name = "in";
argument.ValueRank = ValueRank.OneDimension;
argument.ArrayDimensions.length = 2;
var body = KxExtensionObject();
var referenceItem = KxDeleteReferencesItem();
var browse = KxBrowseRequest();
var elements = bp.RelativePath.Elements;
var grown = KxAddNodesItems();

var cases = [
    ["new BrowseDescription", function () { return KxBrowseDescription(); }],
    ["masks print unsigned", function () { var d = KxBrowseDescription(); d.NodeClassMask = 4294967295;
                                           d.BrowseDirection = -1; d.ResultMask = BrowseResultMask.All;
                                           return d.NodeClassMask + " / " + d; }],
    ["new BrowseNextRequest ends", function () { return KxBrowseNextRequest().toString().match(/Release.*$/)[0]; }],
    ["new BrowsePath", function () { return bp; }],
    ["new BrowsePathTarget", function () { return KxBrowsePathTarget(); }],
    ["new BrowsePathResult", function () { return KxBrowsePathResult(); }],
    ["new DeleteNodesItem", function () { return KxDeleteNodesItem(); }],
    ["new DeleteReferencesItem", function () { return referenceItem; }],
    ["new UnregisterNodesResponse", function () { return KxUnregisterNodesResponse().toString().substring(0, 32); }],
    ["new Argument", function () { return KxArgument(); }],
    ["new CallMethodResult", function () { return KxCallMethodResult(); }],
    ["a set flag", function () { return flagged.IsInverse + " / " + flagged; }],
    ["a \"%4\" reference type shows the target twice", function () { return element; }],
    ["RelativePaths(2)", function () { return KxRelativePaths(2); }],
    ["ViewDescriptions(2)", function () { return KxViewDescriptions(2); }],
    ["length 2 through every level", function () { bp.RelativePath.Elements.length = 2; return bp; }],
    ["an element read before sees it", function () { return elements.length; }],
    ["an element changed through the path", function () { bp.RelativePath.Elements[1].IsInverse = true;
                                                           return elements[1].IsInverse; }],
    ["clone equals", function () { return bp.clone().equals(bp); }],
    ["clone's StartingNode is its own", function () { var c = bp.clone();
                                                      c.StartingNode = KxNodeId(5);
                                                      return bp.StartingNode + " " + c.equals(bp); }],
    ["clone shares its elements", function () { var c = bp.clone();
                                                c.RelativePath.Elements[0].TargetName.Name = "shared";
                                                return bp.RelativePath.Elements[0].TargetName.Name; }],
    ["cloned request shares its paths", function () { cloned.BrowsePaths[0].StartingNode = KxNodeId(9);
                                                      return request.BrowsePaths[0].StartingNode; }],
    ["cloned request's header is its own", function () { cloned.RequestHeader.RequestHandle = 3;
                                                         return request.RequestHeader.RequestHandle; }],
    ["cloned result shares its references", function () { resultClone.References[0].NodeClass = NodeClass.Method;
                                                           return result.References[0].NodeClass
                                                                  + " " + resultClone.equals(result); }],
    ["items differing only in a flag", function () { var a = KxRelativePathElement(), b = KxRelativePathElement();
                                                     b.IncludeSubtypes = true; return a.equals(b); }],
    ["NodeId to TargetNodeId", function () { return error(function () { referenceItem.TargetNodeId = KxNodeId(1); })
                                                    + " " + referenceItem.TargetNodeId; }],
    ["null to RelativePath", function () { return error(function () { bp.RelativePath = null; }); }],
    ["number to View", function () { return error(function () { browse.View = 5; }); }],
    ["assigned View is shared", function () { var v = KxViewDescription(); browse.View = v; v.ViewVersion = 7;
                                              return browse.View.ViewVersion; }],
    ["RequestedMaxReferencesPerNode", function () { browse.RequestedMaxReferencesPerNode = 4294967295;
                                                    return browse.RequestedMaxReferencesPerNode; }],
    ["NodeClass keeps any number", function () { var i = KxAddNodesItem(); i.NodeClass = 3;
                                                 return typeof i.NodeClass + " " + i.NodeClass; }],
    ["setArgument shares the body", function () { body.setArgument(argument); argument.Description.Text = "d";
                                                  return body.toArgument().Description.Text + " / " + body; }],
    ["toArgument of another body", function () { var o = KxExtensionObject(); o.setRange(KxRange());
                                                 return o.toArgument(); }],
    ["null to setArgument keeps the body", function () { return error(function () { body.setArgument(null); })
                                                                + " " + body.toArgument().Name; }],
    ["an index past the end grows", function () { grown[3].NodeClass = NodeClass.Object; return grown.length; }],
    ["an index at the limit", function () { var a = KxCallMethodResults(); a[1048576] = KxCallMethodResult();
                                            return a.length + " " + a[1048576]; }],
    ["a size beyond the limit", function () { var a = KxBrowsePaths(2); a.size = 1048577;
                                              return a.size + " " + KxArguments(1048577).length; }],
    ["a negative size", function () { return KxBrowseDescriptions(-3).length; }],
];
for (var i = 0; i < cases.length; ++i) {
    var value;
    try { value = cases[i][1](); } catch (e) { value = "threw " + e.name; }
    print(cases[i][0] + ": " + value);
}
