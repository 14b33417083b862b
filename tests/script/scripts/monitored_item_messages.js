// The monitored-item messages, filters and operands from scripts, one case
// per line: defaults, the six enumeration fields as numbers that keep any
// value, the Filter accessor (in place, assigned back, cloned), chained
// substitution, arrays sharing their elements, and default texts.
var cases = [
    ["defaults", function () {
        return KxCreateMonitoredItemsRequest().TimestampsToReturn + " " + KxModifyMonitoredItemsRequest().TimestampsToReturn
            + " " + KxMonitoredItemCreateRequest().MonitoringMode + " " + KxSetMonitoringModeRequest().MonitoringMode
            + " " + KxMonitoringParameters().DiscardOldest + " " + KxMonitoringParameters().Filter.Encoding; }],
    ["six enumeration fields are numbers", function () {
        return [typeof KxMonitoredItemCreateRequest().MonitoringMode, typeof KxCreateMonitoredItemsRequest().TimestampsToReturn,
                typeof KxDataChangeFilter().Trigger, typeof KxDataChangeFilter().DeadbandType,
                typeof KxContentFilterElement().FilterOperator, typeof KxAttributeOperand().AttributeId].join(" "); }],
    ["-1 and 99 kept and printed", function () {
        var out = [];
        [-1, 99].forEach(function (n) {
            var r = KxMonitoredItemCreateRequest(); r.MonitoringMode = n;
            var f = KxDataChangeFilter(); f.Trigger = n; f.DeadbandType = n;
            var e = KxContentFilterElement(); e.FilterOperator = n;
            var s = KxSimpleAttributeOperand(); s.AttributeId = n;
            out.push(r.MonitoringMode + "/" + f.Trigger + "/" + f.DeadbandType + "/" + e.FilterOperator + "/" + s.AttributeId);
            out.push(r.toString().split(", ")[5] + "; " + f + "; " + e.toString().split(", ")[0] + "; " + s.toString().split(", ")[2]);
        });
        return out.join(" | "); }],
    ["setDataChangeFilter on the Filter read changes the parameters", function () {
        var p = KxMonitoringParameters();
        var f = KxDataChangeFilter(); f.DeadbandValue = 2.75;
        p.Filter.setDataChangeFilter(f);
        return p.Filter.toDataChangeFilter().DeadbandValue; }],
    ["assigning the Filter read back changes nothing", function () {
        var p = KxMonitoringParameters();
        p.Filter.setDataChangeFilter(KxDataChangeFilter());
        var before = p.toString();
        p.Filter = p.Filter;
        return p.toString() === before; }],
    ["a clone copies the filter", function () {
        var p = KxMonitoringParameters();
        var f = KxDataChangeFilter(); f.DeadbandValue = 1;
        p.Filter.setDataChangeFilter(f);
        var c = p.clone();
        f.DeadbandValue = 5;
        return c.Filter.toDataChangeFilter().DeadbandValue + " " + p.Filter.toDataChangeFilter().DeadbandValue
            + " " + c.equals(p); }],
    ["a clone of the request shares its items", function () {
        var r = KxCreateMonitoredItemsRequest(); r.ItemsToCreate.length = 1;
        var c = r.clone(); c.ItemsToCreate[0].MonitoringMode = 2; c.SubscriptionId = 9;
        return r.ItemsToCreate[0].MonitoringMode + " " + r.SubscriptionId; }],
    ["filters sharing one element array", function () {
        var a = KxContentFilter(), b = KxContentFilter();
        var elements = KxContentFilterElements(1);
        a.Elements = elements; b.Elements = elements;
        a.Elements[0].FilterOperator = FilterOperator.Like;
        return b.Elements[0].FilterOperator; }],
    ["%5 in Alias is filled again", function () {
        var o = KxAttributeOperand(); o.Alias = "%5"; o.IndexRange = "1:2";
        return o.toString().split(", ")[1]; }],
    ["%n in IndexRange ends the text", function () {
        var o = KxSimpleAttributeOperand(); o.IndexRange = "%4"; return o.toString().split(", ").pop(); }],
    ["default AttributeOperand", function () { return KxAttributeOperand(); }],
    ["default SimpleAttributeOperand", function () { return KxSimpleAttributeOperand(); }],
    ["default ElementOperand, LiteralOperand", function () { return KxElementOperand() + " / " + KxLiteralOperand(); }],
    ["default MonitoredItemCreateResult", function () { return KxMonitoredItemCreateResult(); }],
    ["default ContentFilterElementResult", function () { return KxContentFilterElementResult(); }],
    ["default EventFilter", function () { return KxEventFilter(); }],
    ["SetTriggering request text", function () {
        var r = KxSetTriggeringRequest(); r.LinksToAdd.length = 2; r.LinksToAdd[1] = 4294967295;
        return r.toString().split(", SubscriptionId")[1]; }],
    ["an operand in an extension object shares it", function () {
        var e = KxExtensionObject(), o = KxElementOperand();
        e.setElementOperand(o); o.Index = 4294967295;
        return e.toElementOperand().Index + " " + (e.toLiteralOperand() === null); }],
    ["the FilterResult of a result reads as None", function () {
        return KxMonitoredItemModifyResult().FilterResult.Encoding + " " + KxMonitoredItemModifyResult().FilterResult.toEventFilterResult(); }],
];
for (var i = 0; i < cases.length; ++i) {
    var value;
    try { value = cases[i][1](); } catch (e) { value = "threw " + e.name + ": " + e.message; }
    print(cases[i][0] + ": " + value);
}
