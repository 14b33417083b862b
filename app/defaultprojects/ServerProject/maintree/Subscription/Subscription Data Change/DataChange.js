include("library/ServerTest.js");

var CLIENT_HANDLE = 42;

// The monitored items of the data change notifications of a Publish
// response, in order.
function dataChanges(published) {
    var changes = [];
    var data = published.NotificationMessage.NotificationData;
    for (var i = 0; i < data.length; ++i) {
        var change = data[i].toDataChangeNotification();
        for (var m = 0; change && m < change.MonitoredItems.length; ++m)
            changes.push(change.MonitoredItems[m]);
    }
    return changes;
}

// Publishes until a response brings data changes, or the test's deadline
// passes. A server may send keep-alives first; between them the test waits
// a publishing interval, as a server holds a Publish that long at least.
// The data changes, or null after an error.
function publishUntilDataChange(session, subscription, interval) {
    var deadline = new Deadline(session);
    var keepAlives = 0;
    for (;;) {
        var publish = new KxPublishRequest();
        session.buildRequestHeader(publish.RequestHeader);
        var published = new KxPublishResponse();
        if (!checkCall("Publish", session.publish(publish, published), published))
            return null;
        if (!check(published.SubscriptionId === subscription, "Publish answered for the subscription " +
                                                                  published.SubscriptionId + ", not for " + subscription))
            return null;
        var changes = dataChanges(published);
        if (changes.length > 0) {
            if (keepAlives > 0)
                addLog("The data change came after " + keepAlives + " keep-alive(s)");
            return changes;
        }
        ++keepAlives;
        if (deadline.passed()) {
            check(false, "No data change came within " + deadline.ms + " ms, only " + keepAlives +
                             " Publish response(s) without one");
            return null;
        }
        wait(Math.min(interval, deadline.left()));
    }
}

// Reports an error unless `value`, a data change's of `node`, is the value
// the node holds: the one a Read gave before the item was created, or, for a
// node whose value has changed since, the one a Read gives now. Whether it
// is.
function checkHeldValue(session, node, value, before) {
    if (value.equals(before))
        return true;
    var now = readValue(session, node);
    if (!now)
        return false;
    return check(value.equals(now.Value), "The data change's value is " + value + ", where a Read of " + node +
                                              " gives " + now.Value +
                                              (now.Value.equals(before) ? "" : " (and gave " + before + " before)"));
}

// A subscription with one monitored item: a Publish brings the item's value,
// the one a Read gives, as a data change with the item's client handle.
withSession(function (session) {
    var create = new KxCreateSubscriptionRequest();
    session.buildRequestHeader(create.RequestHeader);
    create.RequestedPublishingInterval = 100;
    create.RequestedLifetimeCount = 100;
    create.RequestedMaxKeepAliveCount = 10;
    create.PublishingEnabled = true;
    var created = new KxCreateSubscriptionResponse();
    if (!checkCall("CreateSubscription", session.createSubscription(create, created), created))
        return;
    var subscription = created.SubscriptionId;
    check(created.RevisedPublishingInterval > 0,
          "RevisedPublishingInterval is " + created.RevisedPublishingInterval + " where more than 0 is expected");

    try {
        var node = nodeSetting("Int32 Variable");
        var held = readValue(session, node);
        if (!held)
            return;
        var items = new KxCreateMonitoredItemsRequest();
        session.buildRequestHeader(items.RequestHeader);
        items.SubscriptionId = subscription;
        items.TimestampsToReturn = TimestampsToReturn.Both;
        items.ItemsToCreate.length = 1;
        var item = items.ItemsToCreate[0];
        item.ItemToMonitor.NodeId = node;
        item.ItemToMonitor.AttributeId = Attribute.Value;
        item.MonitoringMode = MonitoringMode.Reporting;
        item.RequestedParameters.ClientHandle = CLIENT_HANDLE;
        item.RequestedParameters.SamplingInterval = 100;
        item.RequestedParameters.QueueSize = 1;
        var itemsCreated = new KxCreateMonitoredItemsResponse();
        if (!checkCall("CreateMonitoredItems", session.createMonitoredItems(items, itemsCreated), itemsCreated) ||
            !checkResults("CreateMonitoredItems", itemsCreated.Results, 1) ||
            !checkGood(itemsCreated.Results[0].StatusCode, "Monitoring " + node))
            return;
        var changes = publishUntilDataChange(session, subscription, created.RevisedPublishingInterval);
        for (var i = 0; changes && i < changes.length; ++i) {
            check(changes[i].ClientHandle === CLIENT_HANDLE, "The data change has the client handle " +
                                                                 changes[i].ClientHandle + ", not the " + CLIENT_HANDLE +
                                                                 " of its monitored item");
            checkGood(changes[i].Value.StatusCode, "The data change's value");
            checkHeldValue(session, node, changes[i].Value.Value, held.Value);
        }
    } finally {
        var remove = new KxDeleteSubscriptionsRequest();
        session.buildRequestHeader(remove.RequestHeader);
        remove.SubscriptionIds.length = 1;
        remove.SubscriptionIds[0] = subscription;
        var removed = new KxDeleteSubscriptionsResponse();
        if (checkCall("DeleteSubscriptions", session.deleteSubscriptions(remove, removed), removed) &&
            checkResults("DeleteSubscriptions", removed.Results, 1))
            checkGood(removed.Results[0], "Deleting the subscription");
    }
});
