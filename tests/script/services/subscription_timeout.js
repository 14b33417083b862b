// server: --policy none --mode Publish=delay:3000 --notify status:80000000 --notify event:1=late
// A publish whose answer comes after its TimeoutHint: BadTimeout and an
// untouched response; the next publish gets its own answer, and republish
// brings the message that was lost.
var channel = new KxChannel();
print("connect:", channel.connect(url));
var session = new KxSession(channel);

function header(request, timeoutHint) {
    session.buildRequestHeader(request.RequestHeader);
    request.RequestHeader.TimeoutHint = timeoutHint;
    return request;
}

var create = header(new KxCreateSubscriptionRequest(), 10000);
create.PublishingEnabled = true;
var created = new KxCreateSubscriptionResponse();
print("createSubscription:", session.createSubscription(create, created), created.SubscriptionId);

var lost = new KxPublishResponse();
print("publish with TimeoutHint 1000:", session.publish(header(new KxPublishRequest(), 1000), lost));
print("untouched:", lost.ResponseHeader.RequestHandle, lost.SubscriptionId, lost.NotificationMessage.SequenceNumber,
      lost.NotificationMessage.NotificationData.length);

var next = header(new KxPublishRequest(), 20000);
var answered = new KxPublishResponse();
print("next publish:", session.publish(next, answered));
print("its own answer:", answered.ResponseHeader.RequestHandle === next.RequestHeader.RequestHandle,
      answered.NotificationMessage.SequenceNumber, answered.AvailableSequenceNumbers.toString());
var event = answered.NotificationMessage.NotificationData[0].toEventNotificationList();
print("event:", event.Events[0].ClientHandle, event.Events[0].EventFields[0]);

var republish = header(new KxRepublishRequest(), 10000);
republish.SubscriptionId = created.SubscriptionId;
republish.RetransmitSequenceNumber = 1;
var republished = new KxRepublishResponse();
print("republish of the lost message:", session.republish(republish, republished),
      republished.NotificationMessage.SequenceNumber,
      republished.NotificationMessage.NotificationData[0].toStatusChangeNotification().Status);
print("disconnect:", channel.disconnect());
