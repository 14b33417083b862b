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
function connectChannel() {
    var url = setting("/Server Test/Server URL");
    var channel = new KxChannel();
    return checkGood(channel.connect(url), "Connecting to " + url) ? channel : null;
}

// Reports an error unless an answer holds one result for each of the
// `expected` items of its request; returns whether it does. A script that
// reads Results[i] checks this first.
function checkResults(service, results, expected) {
    return check(results.length === expected,
                 service + " answered " + results.length + " results for " + expected + " items");
}

// A session over `channel` whose requests carry the project's timeout hint:
// a server that does not answer then fails the call with BadTimeout instead
// of holding the test case for good (a hint of 0 sets no limit).
function newSession(channel) {
    var session = new KxSession(channel);
    session.DefaultTimeoutHint = Number(setting("/Kx Settings/Session/DefaultTimeoutHint"));
    return session;
}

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

// Runs test(session) in an activated session, then closes it and the
// channel, also when a step throws (the exception still ends the test case).
function withSession(test) {
    var channel = connectChannel();
    if (!channel)
        return;
    try {
        var session = newSession(channel);
        var created = createSession(session);
        if (created && activateSession(session, created)) {
            try {
                test(session);
            } finally {
                closeSession(session);
            }
        }
    } finally {
        channel.disconnect();
    }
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
