// server: --policy none --value 1001=2.5 --value 1002=-7
// Monitored items against the server's subscription engine: items with a
// DataChangeFilter, in Sampling mode, on an unknown node and with an
// EventFilter; the initial values by publish, a mode switch, modify,
// triggering with its ServiceFault, a filter that holds itself refused
// without a request, and deletion.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

function header(request) {
    session.buildRequestHeader(request.RequestHeader);
    request.RequestHeader.TimeoutHint = 10000;
    return request;
}

var create = header(new KxCreateSubscriptionRequest());
create.PublishingEnabled = true;
var created = new KxCreateSubscriptionResponse();
print("createSubscription:", session.createSubscription(create, created));
var id = created.SubscriptionId;

function item(node, attribute, mode, handle) {
    var request = new KxMonitoredItemCreateRequest();
    request.ItemToMonitor.NodeId = KxNodeId.fromString(node);
    request.ItemToMonitor.AttributeId = attribute;
    request.MonitoringMode = mode;
    request.RequestedParameters.ClientHandle = handle;
    request.RequestedParameters.SamplingInterval = 250.5;
    request.RequestedParameters.QueueSize = 3;
    request.RequestedParameters.DiscardOldest = true;
    return request;
}

// An event filter selecting one field, with a where clause of one element
// whose operands are a literal and an extension object without a body.
function eventFilter() {
    var select = new KxSimpleAttributeOperand();
    select.TypeDefinitionId = KxNodeId.fromString("i=2041");
    select.BrowsePath.length = 1;
    select.BrowsePath[0].Name = "Message";
    select.AttributeId = Attribute.Value;
    var filter = new KxEventFilter();
    filter.SelectClauses.length = 1;
    filter.SelectClauses[0] = select;
    var literal = new KxLiteralOperand();
    var element = new KxContentFilterElement();
    element.FilterOperator = FilterOperator.GreaterThan;
    element.FilterOperands.length = 2;
    element.FilterOperands[0].setLiteralOperand(literal);
    filter.WhereClause.Elements.length = 1;
    filter.WhereClause.Elements[0] = element;
    return filter;
}

var request = header(new KxCreateMonitoredItemsRequest());
request.SubscriptionId = id;
request.TimestampsToReturn = TimestampsToReturn.Neither;
var items = request.ItemsToCreate;
items[0] = item("ns=1;i=1001", Attribute.Value, MonitoringMode.Reporting, 11);
var change = new KxDataChangeFilter();
change.Trigger = DataChangeTrigger.StatusValue;
change.DeadbandType = DeadbandType.Absolute;
change.DeadbandValue = 0.5;
// Set through the value that reading Filter returns: the item changes.
items[0].RequestedParameters.Filter.setDataChangeFilter(change);
items[1] = item("ns=1;i=1002", Attribute.Value, MonitoringMode.Sampling, 12);
items[2] = item("ns=1;i=1999", Attribute.Value, MonitoringMode.Reporting, 13);
items[3] = item("ns=1;i=1001", Attribute.EventNotifier, MonitoringMode.Reporting, 14);
items[3].RequestedParameters.Filter.setEventFilter(eventFilter());
print(items[0].RequestedParameters.toString());
var response = new KxCreateMonitoredItemsResponse();
print("createMonitoredItems:", session.createMonitoredItems(request, response));
for (var i = 0; i < response.Results.length; ++i) {
    var r = response.Results[i];
    print("  item", i, r.StatusCode, "id", r.MonitoredItemId, "interval", r.RevisedSamplingInterval,
          "queue", r.RevisedQueueSize, "filter result encoding", r.FilterResult.Encoding);
}
var result = response.Results[3].FilterResult.toEventFilterResult();
print("  event filter result:", result.SelectClauseResults.toString());
var where = result.WhereClauseResult.ElementResults[0];
print("  where element:", where.StatusCode, where.OperandStatusCodes.toString());

function publish() {
    var response = new KxPublishResponse();
    var status = session.publish(header(new KxPublishRequest()), response);
    var data = response.NotificationMessage.NotificationData;
    var seen = [];
    for (var d = 0; d < data.length; ++d) {
        var changes = data[d].toDataChangeNotification();
        for (var m = 0; changes && m < changes.MonitoredItems.length; ++m)
            seen.push(changes.MonitoredItems[m].ClientHandle + "=" + changes.MonitoredItems[m].Value.Value);
    }
    print("publish:", status, "sequence", response.NotificationMessage.SequenceNumber, "values", seen.join(" "));
}
publish();
publish();

var firstId = response.Results[0].MonitoredItemId;
var samplingId = response.Results[1].MonitoredItemId;
var eventId = response.Results[3].MonitoredItemId;

var mode = header(new KxSetMonitoringModeRequest());
mode.SubscriptionId = id;
mode.MonitoringMode = MonitoringMode.Reporting;
mode.MonitoredItemIds.length = 2;
mode.MonitoredItemIds[0] = samplingId;
mode.MonitoredItemIds[1] = 77;
var moded = new KxSetMonitoringModeResponse();
print("setMonitoringMode:", session.setMonitoringMode(mode, moded), moded.Results.toString());
publish();

var modify = header(new KxModifyMonitoredItemsRequest());
modify.SubscriptionId = id;
modify.ItemsToModify.length = 3;
modify.ItemsToModify[0].MonitoredItemId = firstId;
modify.ItemsToModify[0].RequestedParameters.SamplingInterval = 1000;
modify.ItemsToModify[0].RequestedParameters.QueueSize = 10;
modify.ItemsToModify[1].MonitoredItemId = eventId;
modify.ItemsToModify[1].RequestedParameters.Filter.setEventFilter(eventFilter());
modify.ItemsToModify[2].MonitoredItemId = 99;
var modified = new KxModifyMonitoredItemsResponse();
print("modifyMonitoredItems:", session.modifyMonitoredItems(modify, modified));
for (i = 0; i < modified.Results.length; ++i) {
    var m = modified.Results[i];
    print("  item", i, m.StatusCode, "interval", m.RevisedSamplingInterval, "queue", m.RevisedQueueSize,
          "filter result encoding", m.FilterResult.Encoding);
}

var trigger = header(new KxSetTriggeringRequest());
trigger.SubscriptionId = id;
trigger.TriggeringItemId = firstId;
trigger.LinksToAdd.length = 2;
trigger.LinksToAdd[0] = samplingId;
trigger.LinksToAdd[1] = 55;
trigger.LinksToRemove.length = 1;
trigger.LinksToRemove[0] = eventId;
var triggered = new KxSetTriggeringResponse();
print("setTriggering:", session.setTriggering(trigger, triggered), triggered.AddResults.toString(), "/",
      triggered.RemoveResults.toString());
trigger.TriggeringItemId = 555;
// A ServiceFault fills only the header: the results of the last call stay.
print("setTriggering of an unknown item:", session.setTriggering(trigger, triggered),
      triggered.ResponseHeader.ServiceResult, triggered.AddResults.length);

// A where clause whose element holds the clause again: refused before
// anything is sent, and the session goes on.
var looped = new KxEventFilter();
looped.WhereClause.Elements.length = 1;
looped.WhereClause.Elements[0].FilterOperands.length = 1;
looped.WhereClause.Elements[0].FilterOperands[0].setContentFilter(looped.WhereClause);
var refused = header(new KxCreateMonitoredItemsRequest());
refused.SubscriptionId = id;
refused.ItemsToCreate[0] = item("ns=1;i=1001", Attribute.Value, MonitoringMode.Reporting, 20);
refused.ItemsToCreate[0].RequestedParameters.Filter.setEventFilter(looped);
print("createMonitoredItems with a filter that holds itself:",
      session.createMonitoredItems(refused, new KxCreateMonitoredItemsResponse()));
var modifyRefused = header(new KxModifyMonitoredItemsRequest());
modifyRefused.SubscriptionId = id;
modifyRefused.ItemsToModify[0].MonitoredItemId = firstId;
modifyRefused.ItemsToModify[0].RequestedParameters.Filter.setEventFilter(looped);
print("modifyMonitoredItems with it:", session.modifyMonitoredItems(modifyRefused, new KxModifyMonitoredItemsResponse()));
// Break the loop so that the values are freed.
looped.WhereClause.Elements[0].FilterOperands.length = 0;

var remove = header(new KxDeleteMonitoredItemsRequest());
remove.SubscriptionId = id;
remove.MonitoredItemIds.length = 2;
remove.MonitoredItemIds[0] = firstId;
remove.MonitoredItemIds[1] = firstId;
var removed = new KxDeleteMonitoredItemsResponse();
print("deleteMonitoredItems:", session.deleteMonitoredItems(remove, removed), removed.Results.toString());
