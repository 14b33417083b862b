include("library/ServerTest.js");

// A subscription with one monitored item: the first Publish brings the
// item's value as a data change with the item's client handle.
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
    check(created.RevisedPublishingInterval > 0, "RevisedPublishingInterval is " + created.RevisedPublishingInterval);

    var node = nodeSetting("Int32 Variable");
    var items = new KxCreateMonitoredItemsRequest();
    session.buildRequestHeader(items.RequestHeader);
    items.SubscriptionId = subscription;
    items.TimestampsToReturn = TimestampsToReturn.Both;
    items.ItemsToCreate.length = 1;
    var item = items.ItemsToCreate[0];
    item.ItemToMonitor.NodeId = node;
    item.ItemToMonitor.AttributeId = Attribute.Value;
    item.MonitoringMode = MonitoringMode.Reporting;
    item.RequestedParameters.ClientHandle = 42;
    item.RequestedParameters.SamplingInterval = 100;
    item.RequestedParameters.QueueSize = 1;
    var itemsCreated = new KxCreateMonitoredItemsResponse();
    if (checkCall("CreateMonitoredItems", session.createMonitoredItems(items, itemsCreated), itemsCreated) &&
        checkResults("CreateMonitoredItems", itemsCreated.Results, 1) &&
        checkGood(itemsCreated.Results[0].StatusCode, "Monitoring " + node)) {
        var publish = new KxPublishRequest();
        session.buildRequestHeader(publish.RequestHeader);
        var published = new KxPublishResponse();
        if (checkCall("Publish", session.publish(publish, published), published)) {
            check(published.SubscriptionId === subscription, "Publish answered for subscription " + published.SubscriptionId);
            var changes = [];
            var data = published.NotificationMessage.NotificationData;
            for (var i = 0; i < data.length; ++i) {
                var change = data[i].toDataChangeNotification();
                for (var m = 0; change && m < change.MonitoredItems.length; ++m)
                    changes.push(change.MonitoredItems[m]);
            }
            if (check(changes.length > 0, "The first Publish brought no data change")) {
                check(changes[0].ClientHandle === 42, "The data change has the client handle " + changes[0].ClientHandle);
                checkGood(changes[0].Value.StatusCode, "The data change's value");
            }
        }
    }

    var remove = new KxDeleteSubscriptionsRequest();
    session.buildRequestHeader(remove.RequestHeader);
    remove.SubscriptionIds.length = 1;
    remove.SubscriptionIds[0] = subscription;
    var removed = new KxDeleteSubscriptionsResponse();
    if (checkCall("DeleteSubscriptions", session.deleteSubscriptions(remove, removed), removed) &&
        checkResults("DeleteSubscriptions", removed.Results, 1))
        checkGood(removed.Results[0], "Deleting the subscription");
});
