include("library/ServerTest.js");

withChannel(function (channel) {
    var discovery = new KxDiscovery(channel);
    var request = new KxGetEndpointsRequest();
    buildSessionlessRequestHeader(channel, request.RequestHeader);
    request.EndpointUrl = setting("/Server Test/Server URL");
    var response = new KxGetEndpointsResponse();
    if (checkCall("GetEndpoints", discovery.getEndpoints(request, response), response)) {
        var endpoints = response.Endpoints;
        check(endpoints.length > 0, "GetEndpoints returned no endpoint");
        for (var i = 0; i < endpoints.length; ++i) {
            var e = endpoints[i];
            var name = "Endpoint " + i + " (" + e.SecurityPolicyUri + ")";
            check(e.EndpointUrl.length > 0, name + " has no EndpointUrl");
            check(e.SecurityMode >= MessageSecurityMode.None && e.SecurityMode <= MessageSecurityMode.SignAndEncrypt,
                  name + " has the invalid SecurityMode " + e.SecurityMode);
            check(e.SecurityPolicyUri.length > 0, name + " has no SecurityPolicyUri");
            check(e.Server.ApplicationUri.length > 0, name + " names no server ApplicationUri");
            // A secure endpoint cannot be used without the server's certificate.
            if (e.SecurityMode !== MessageSecurityMode.None)
                check(e.ServerCertificate.length > 0, name + " is secure but has no ServerCertificate");
        }
        addLog(endpoints.length + " endpoint(s)");
    }
});
