// server: --policy none --notify datachange:1=2.5,4294967295=-1 --notify event:3=overheated --notify status:80000000
// Every subscription service against the server's subscription engine: the
// three queued notifications in order, acknowledgements, a keep-alive,
// republish, transfer, deletion and the ServiceFaults of unknown ids.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

function header(request) {
    session.buildRequestHeader(request.RequestHeader);
    request.RequestHeader.TimeoutHint = 10000;
    return request;
}

var create = header(new KxCreateSubscriptionRequest());
create.RequestedPublishingInterval = 250.5;
create.RequestedLifetimeCount = 100;
create.RequestedMaxKeepAliveCount = 5;
create.PublishingEnabled = true;
create.Priority = 255;
var created = new KxCreateSubscriptionResponse();
print("createSubscription:", session.createSubscription(create, created));
print(created.toString().replace(/^ResponseHeader: .*?, SubscriptionId/, "SubscriptionId"));
var id = created.SubscriptionId;

var modify = header(new KxModifySubscriptionRequest());
modify.SubscriptionId = id;
modify.RequestedPublishingInterval = 1234567;
modify.RequestedLifetimeCount = 60;
modify.RequestedMaxKeepAliveCount = 20;
var modified = new KxModifySubscriptionResponse();
print("modifySubscription:", session.modifySubscription(modify, modified), modified.RevisedPublishingInterval,
      modified.RevisedLifetimeCount, modified.RevisedMaxKeepAliveCount);

var mode = header(new KxSetPublishingModeRequest());
mode.PublishingEnabled = true;
mode.SubscriptionIds.length = 2;
mode.SubscriptionIds[0] = id;
mode.SubscriptionIds[1] = 99;
var moded = new KxSetPublishingModeResponse();
print("setPublishingMode:", session.setPublishingMode(mode, moded), moded.Results[0], moded.Results[1]);

// Publishes, acknowledging `acks` ([subscription, sequence] pairs).
function publish(acks) {
    var request = header(new KxPublishRequest());
    var list = request.SubscriptionAcknowledgements;
    for (var i = 0; i < acks.length; ++i) {
        list[i].SubscriptionId = acks[i][0];
        list[i].SequenceNumber = acks[i][1];
    }
    var response = new KxPublishResponse();
    var status = session.publish(request, response);
    var message = response.NotificationMessage;
    var results = [];
    for (var r = 0; r < response.Results.length; ++r)
        results.push(response.Results[r].toString());
    print("publish:", status, "subscription", response.SubscriptionId, "sequence", message.SequenceNumber,
          "more", response.MoreNotifications, "available", response.AvailableSequenceNumbers.toString(),
          "results", results.join(" / "), "notifications", message.NotificationData.length);
    return response;
}

function show(message) {
    for (var i = 0; i < message.NotificationData.length; ++i) {
        var data = message.NotificationData[i];
        var change = data.toDataChangeNotification();
        var events = data.toEventNotificationList();
        var status = data.toStatusChangeNotification();
        if (change)
            for (var m = 0; m < change.MonitoredItems.length; ++m)
                print("  data change:", change.MonitoredItems[m].ClientHandle, change.MonitoredItems[m].Value.Value,
                      change.MonitoredItems[m].Value.StatusCode);
        if (events)
            print("  event:", events.Events[0].ClientHandle, events.Events[0].EventFields[0]);
        if (status)
            print("  status change:", status.Status);
    }
}

var first = publish([]);
show(first.NotificationMessage);
show(publish([[id, 1]]).NotificationMessage);
var third = publish([[id, 2], [id, 2], [99, 1]]);
show(third.NotificationMessage);
publish([]); // nothing left: a keep-alive

var republish = header(new KxRepublishRequest());
republish.SubscriptionId = id;
republish.RetransmitSequenceNumber = 3;
var republished = new KxRepublishResponse();
print("republish:", session.republish(republish, republished), republished.NotificationMessage.SequenceNumber,
      republished.NotificationMessage.PublishTime.equals(third.NotificationMessage.PublishTime));
show(republished.NotificationMessage);

var transfer = header(new KxTransferSubscriptionsRequest());
transfer.SubscriptionIds.length = 2;
transfer.SubscriptionIds[0] = id;
transfer.SubscriptionIds[1] = 99;
transfer.SendInitialValues = true;
var transferred = new KxTransferSubscriptionsResponse();
print("transferSubscriptions:", session.transferSubscriptions(transfer, transferred));
print(transferred.Results.toString());

var items = header(new KxDeleteMonitoredItemsRequest());
items.SubscriptionId = id;
items.MonitoredItemIds.length = 1;
items.MonitoredItemIds[0] = 1;
var itemsDeleted = new KxDeleteMonitoredItemsResponse();
print("deleteMonitoredItems:", session.deleteMonitoredItems(items, itemsDeleted), itemsDeleted.Results[0]);

// ServiceFaults: the call is good, the code stands in the response header.
function fault(name, status, response) {
    print(name + ":", status, response.ResponseHeader.ServiceResult);
}
modify = header(new KxModifySubscriptionRequest());
modify.SubscriptionId = 99;
fault("modify of an unknown subscription", session.modifySubscription(modify, modified), modified);
items = header(new KxDeleteMonitoredItemsRequest());
items.SubscriptionId = 99;
var itemsFault = new KxDeleteMonitoredItemsResponse();
fault("items of an unknown subscription", session.deleteMonitoredItems(items, itemsFault), itemsFault);
republish = header(new KxRepublishRequest());
republish.SubscriptionId = id;
republish.RetransmitSequenceNumber = 1; // acknowledged, so released
fault("republish of a released message", session.republish(republish, republished), republished);
republish = header(new KxRepublishRequest());
republish.SubscriptionId = 99;
fault("republish of an unknown subscription", session.republish(republish, republished), republished);

var remove = header(new KxDeleteSubscriptionsRequest());
remove.SubscriptionIds.length = 2;
remove.SubscriptionIds[0] = id;
remove.SubscriptionIds[1] = id;
var removed = new KxDeleteSubscriptionsResponse();
print("deleteSubscriptions:", session.deleteSubscriptions(remove, removed), removed.Results.toString());
var none = new KxPublishResponse();
fault("publish without a subscription", session.publish(header(new KxPublishRequest()), none), none);

print("without a channel:", new KxSession().modifySubscription(modify, modified));
print("disconnect:", channel.disconnect());
