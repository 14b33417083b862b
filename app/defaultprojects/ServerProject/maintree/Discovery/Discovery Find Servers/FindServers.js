include("library/ServerTest.js");

withChannel(function (channel) {
    var discovery = new KxDiscovery(channel);
    var request = new KxFindServersRequest();
    buildSessionlessRequestHeader(channel, request.RequestHeader);
    request.EndpointUrl = setting("/Server Test/Server URL");
    var response = new KxFindServersResponse();
    if (checkCall("FindServers", discovery.findServers(request, response), response)) {
        var servers = response.Servers;
        check(servers.length > 0, "FindServers returned no server, not even the server itself");
        for (var i = 0; i < servers.length; ++i) {
            var server = servers[i];
            check(server.ApplicationUri.length > 0, "Server " + i + " has no ApplicationUri");
            check(server.ApplicationType !== ApplicationType.Client,
                  server.ApplicationUri + " is listed as a client");
            check(server.DiscoveryUrls.length > 0, server.ApplicationUri + " has no DiscoveryUrls");
        }
        addLog(servers.length + " server(s) found");
    }
});
