// Steps that the test cases share: the server under test from the project
// settings, a channel and an activated session to it, and checks that report
// an error when the server's answer deviates from what the standard asks.

// A setting of the project, as text ("/Server Test/Server URL").
function setting(key) {
    return String(readSetting(key));
}

// A node id that the settings name ("/Server Test/Nodes/...").
function nodeSetting(name) {
    return KxNodeId.fromString(setting("/Server Test/Nodes/" + name));
}

// Reports an error unless `condition` holds; returns `condition`.
function check(condition, message, status) {
    if (!condition) {
        if (status === undefined)
            addError(message);
        else
            addError(message, status);
    }
    return condition;
}

// Reports an error unless `status` (a KxStatusCode) is Good.
function checkGood(status, what) {
    return check(status.isGood(), what + ": " + status, status);
}

// Reports an error unless `status` is one of the codes `expected` (StatusCode values).
function checkCode(status, expected, what) {
    var names = [];
    for (var i = 0; i < expected.length; ++i) {
        if (status.StatusCode === expected[i])
            return true;
        names.push(KxStatusCode(expected[i]).toString());
    }
    return check(false, what + ": expected " + names.join(" or ") + ", got " + status, status);
}

// Checks a service call: the call itself, then the ServiceResult of its answer.
function checkCall(service, status, response) {
    return checkGood(status, service) && checkGood(response.ResponseHeader.ServiceResult, service + " ServiceResult");
}

// A channel connected to the server under test, or null after an error.
// The connect waits the project's timeout hint at most (a channel's own
// limit, 4294967295 ms, is some 49 days): a server that takes the
// connection and never answers its Hello or OpenSecureChannel fails the
// test case with an error row that names the connect, and the run goes on.
// A hint of 0 sets no limit here either. The channel keeps the hint for the
// sessions made on it (newSession), so that a test case warns of a bad
// setting once.
function connectChannel() {
    var url = setting("/Server Test/Server URL");
    var hint = timeoutHint();
    var channel = new KxChannel();
    if (hint > 0)
        channel.NetworkTimeout = hint;
    channel.timeoutHint = hint;
    var status = channel.connect(url);
    if (status.StatusCode === StatusCode.BadTimeout) {
        addError("Connecting to " + url + ": no answer within " + hint + " ms: " + status, status);
        return null;
    }
    return checkGood(status, "Connecting to " + url) ? channel : null;
}

// Reports an error unless an answer holds one result for each of the
// `expected` items of its request; returns whether it does. A script that
// reads Results[i] checks this first.
function checkResults(service, results, expected) {
    return check(results.length === expected,
                 service + " answered " + results.length + " results for " + expected + " items");
}

// The timeout hint taken when the project's setting is missing or is not a
// number of milliseconds.
var FALLBACK_TIMEOUT_HINT = 10000;

// The project's timeout hint in milliseconds, a whole number from 0 (no
// limit) to 4294967295. A missing or malformed setting ("10 000") would
// otherwise become 0 and take the limit away unnoticed, so the fallback is
// taken instead, with a warning that names the setting.
function timeoutHint() {
    var key = "/Kx Settings/Session/DefaultTimeoutHint";
    var value = readSetting(key); // undefined, with an error of its own, when missing
    var text = value === undefined || value === null ? null : String(value);
    if (text !== null && /^[0-9]{1,10}$/.test(text) && Number(text) <= 4294967295)
        return Number(text);
    addWarning(key + (text === null ? " is missing" : " is \"" + text + "\", not a number of milliseconds") +
               ": requests carry the timeout hint " + FALLBACK_TIMEOUT_HINT + " instead");
    return FALLBACK_TIMEOUT_HINT;
}

// A session over `channel` whose requests carry the project's timeout hint:
// a server that does not answer then fails the call with BadTimeout instead
// of holding the test case for good (a hint of 0 sets no limit). The hint
// that connectChannel took for the channel, or else the setting's.
function newSession(channel) {
    var session = new KxSession(channel);
    session.DefaultTimeoutHint = channel.timeoutHint !== undefined ? channel.timeoutHint : timeoutHint();
    return session;
}

// Fills the header of a request sent without a session (FindServers,
// GetEndpoints over `channel`) as a session's requests are filled: with the
// project's timeout hint, so that a server that does not answer fails the
// call with BadTimeout here too.
function buildSessionlessRequestHeader(channel, header) {
    newSession(channel).buildRequestHeader(header);
}

// The time a test gives the server for something that takes more than one
// answer (a data change after keep-alives): its timeout hint, or the
// fallback where the hint sets no limit. `deadline.passed()` tells whether
// it has run out.
function Deadline(session) {
    this.ms = session.DefaultTimeoutHint > 0 ? session.DefaultTimeoutHint : FALLBACK_TIMEOUT_HINT;
    this.end = Date.now() + this.ms;
}
Deadline.prototype.passed = function () {
    return Date.now() >= this.end;
};
Deadline.prototype.left = function () {
    return Math.max(0, this.end - Date.now());
};

// The PolicyId of the anonymous user token of the endpoint that `session`'s
// channel uses (its security policy and mode): another endpoint's tokens
// need not be valid on this one.
function anonymousPolicyId(session, created) {
    var channel = session.Channel;
    var policyUri = SecurityPolicy.policyToString(channel.RequestedSecurityPolicyUri);
    var endpoints = created.ServerEndpoints;
    for (var i = 0; i < endpoints.length; ++i) {
        var endpoint = endpoints[i];
        if (endpoint.SecurityPolicyUri != policyUri || endpoint.SecurityMode !== channel.MessageSecurityMode)
            continue;
        var tokens = endpoint.UserIdentityTokens;
        for (var k = 0; k < tokens.length; ++k) {
            if (tokens[k].TokenType === UserTokenType.Anonymous)
                return tokens[k].PolicyId;
        }
    }
    return "anonymous";
}

// Creates a session over `channel`; its CreateSession response, or null after an error.
function createSession(session) {
    var request = new KxCreateSessionRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.EndpointUrl = setting("/Server Test/Server URL");
    request.SessionName = "Kestrix Probolex server test";
    request.RequestedSessionTimeout = 60000;
    var response = new KxCreateSessionResponse();
    return checkCall("CreateSession", session.createSession(request, response), response) ? response : null;
}

// Activates a created session with an anonymous user; its response, or null after an error.
function activateSession(session, created) {
    var request = new KxActivateSessionRequest();
    session.buildRequestHeader(request.RequestHeader);
    var token = new KxAnonymousIdentityToken();
    token.PolicyId = anonymousPolicyId(session, created);
    request.UserIdentityToken.setAnonymousIdentityToken(token);
    var response = new KxActivateSessionResponse();
    return checkCall("ActivateSession", session.activateSession(request, response), response) ? response : null;
}

function closeSession(session) {
    var request = new KxCloseSessionRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.DeleteSubscriptions = true;
    var response = new KxCloseSessionResponse();
    return checkCall("CloseSession", session.closeSession(request, response), response);
}

// Creates and activates a session over `channel`: {session, created,
// activated} (the two responses), or null after an error. A session that was
// created but could not be activated is closed again: the server would
// otherwise hold it until its timeout.
function openSession(channel) {
    var session = newSession(channel);
    var created = createSession(session);
    if (!created)
        return null;
    var activated = null;
    try {
        activated = activateSession(session, created);
    } finally {
        if (!activated)
            closeSession(session);
    }
    return activated ? {session: session, created: created, activated: activated} : null;
}

// Runs test(channel) over a channel connected to the server under test,
// then disconnects it, also when a step throws (the exception still ends the
// test case).
function withChannel(test) {
    var channel = connectChannel();
    if (!channel)
        return;
    try {
        test(channel);
    } finally {
        channel.disconnect();
    }
}

// Runs test(session, opened) in an activated session (`opened` as
// openSession gives it), then closes it and the channel, also when a step
// throws.
function withSession(test) {
    withChannel(function (channel) {
        var opened = openSession(channel);
        if (!opened)
            return;
        try {
            test(opened.session, opened);
        } finally {
            closeSession(opened.session);
        }
    });
}

// Reads one attribute of each [node id, attribute id] pair; the DataValues, or null after an error.
function readAttributes(session, items) {
    var request = new KxReadRequest();
    session.buildRequestHeader(request.RequestHeader);
    for (var i = 0; i < items.length; ++i) {
        var item = new KxReadValueId();
        item.NodeId = items[i][0];
        item.AttributeId = items[i][1];
        request.NodesToRead[i] = item;
    }
    var response = new KxReadResponse();
    if (!checkCall("Read", session.read(request, response), response))
        return null;
    if (!checkResults("Read", response.Results, items.length))
        return null;
    return response.Results;
}

// The Value attribute of one node: its DataValue, or null after an error.
function readValue(session, nodeId) {
    var results = readAttributes(session, [[nodeId, Attribute.Value]]);
    return results ? results[0] : null;
}

// A Browse of the Root folder's hierarchical references, forward, with every
// field of a reference, at most `limit` references (0: no limit).
function rootBrowseRequest(session, limit) {
    var request = new KxBrowseRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.RequestedMaxReferencesPerNode = limit;
    request.NodesToBrowse.length = 1;
    request.NodesToBrowse[0].NodeId = KxNodeId(Identifier.RootFolder);
    request.NodesToBrowse[0].BrowseDirection = BrowseDirection.Forward;
    request.NodesToBrowse[0].ReferenceTypeId = KxNodeId(Identifier.HierarchicalReferences);
    request.NodesToBrowse[0].IncludeSubtypes = true;
    request.NodesToBrowse[0].ResultMask = BrowseResultMask.All;
    return request;
}

// The items of an array of a response (Results, References, DataValues) as
// a script array.
function itemsOf(array) {
    var items = [];
    for (var i = 0; i < array.length; ++i)
        items.push(array[i]);
    return items;
}

// Reading a range of items in pages: `paging.page(point)` asks for the
// first page (point null) or for the one a continuation point leads to and
// gives {items: [...], point: the next continuation point or null}, or null
// after an error; `paging.release(point)` gives a point up. The server holds
// a continuation point until it is followed to its end or released, so one
// that a test gives up is released.

// The items of all pages, or null after an error; at most `rounds` pages.
function readAllPages(paging, what, rounds) {
    var items = [];
    var point = null;
    for (var round = 0; round < rounds; ++round) {
        var answer = paging.page(point);
        if (!answer)
            return null;
        items = items.concat(answer.items);
        point = answer.point;
        if (!point)
            return items;
    }
    check(false, what + " still gave a continuation point after " + rounds + " pages");
    paging.release(point);
    return null;
}

// Checks that pages of at most `limit` items give the `expected` items:
// every page but the last ends with a continuation point, and no page holds
// more than `limit`. `how` names the read and its items and says how the
// pages must give them:
//   what       the read ("HistoryRead of at most 1 value a page")
//   item/items the noun ("value"/"values")
//   unlimited  the read that gave `expected` ("the read without a limit")
//   name(item) an item's text
// and either
//   same(a, b) whether two items are the same: the pages give the items in
//              the order of `expected` (a history, in time order)
// or
//   key(item)  a text that tells an item from the others: the pages give
//              each item of `expected` exactly once, in any order (nothing
//              obliges a server to list references in the same order in two
//              Browse calls).
// Whether they do.
function checkPages(paging, how, expected, limit) {
    var count = expected.length;
    var take = how.key ? itemsInAnyOrder(how, expected) : itemsInOrder(how, expected);
    var got = 0;
    var point = null;
    for (var page = 1; page <= count + 2; ++page) {
        var answer = paging.page(point);
        if (!answer)
            return false;
        point = answer.point;
        var ok = check(answer.items.length <= limit, how.what + ": page " + page + " holds " + answer.items.length +
                                                         " " + how.items + " where at most " + limit +
                                                         " were asked for");
        for (var i = 0; ok && i < answer.items.length; ++i, ++got) {
            var wrong = take(answer.items[i], got);
            ok = check(wrong === null, how.what + ": page " + page + " gives " + wrong);
        }
        if (!ok) {
            if (point)
                paging.release(point);
            return false;
        }
        if (!point)
            return check(got === count, how.what + " ended after " + got + " of the " + count + " " + how.items +
                                            " of " + how.unlimited + ": page " + page +
                                            " has no continuation point");
    }
    check(false, how.what + " still gave a continuation point after " + (count + 2) + " pages");
    paging.release(point);
    return false;
}

// checkPages's tests of the items the pages give, one at a time: the test
// takes an item and its number among all pages (from 0) and gives null
// where the item may come there, or else what is wrong with it
// ("<name> as value 2, where ...").

// The items of `expected` in their order, each in its place.
function itemsInOrder(how, expected) {
    return function (item, got) {
        if (got >= expected.length)
            return how.name(item) + " beyond the " + expected.length + " " + how.items + " of " + how.unlimited;
        if (!how.same(item, expected[got]))
            return how.name(item) + " as " + how.item + " " + (got + 1) + ", where " + how.unlimited + " gave " +
                   how.name(expected[got]);
        return null;
    };
}

// The items of `expected` in any order, each as often as `expected` holds it.
function itemsInAnyOrder(how, expected) {
    var left = {}; // how many of each key are still to come
    for (var i = 0; i < expected.length; ++i) {
        var key = how.key(expected[i]);
        left[key] = (left[key] || 0) + 1;
    }
    return function (item) {
        var key = how.key(item);
        if (!left.hasOwnProperty(key))
            return how.name(item) + ", which " + how.unlimited + " did not give";
        if (left[key] === 0)
            return how.name(item) + " a second time";
        --left[key];
        return null;
    };
}

// A limit below `count` (at least 2) that takes about three pages.
function pageLimit(count) {
    return Math.ceil(count / 3);
}
