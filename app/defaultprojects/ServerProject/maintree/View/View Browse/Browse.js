include("library/ServerTest.js");

withSession(function (session) {
    // Every server's Root folder organizes the Objects, Types and Views folders.
    var request = rootBrowseRequest(session, 0);
    var response = new KxBrowseResponse();
    if (!checkCall("Browse", session.browse(request, response), response) ||
        !checkResults("Browse", response.Results, 1) ||
        !checkGood(response.Results[0].StatusCode, "Browsing the Root folder"))
        return;
    var found = {};
    var references = response.Results[0].References;
    for (var i = 0; i < references.length; ++i)
        found[references[i].NodeId.NodeId.toString()] = references[i].BrowseName.Name;
    var folders = [[Identifier.ObjectsFolder, "Objects"], [Identifier.TypesFolder, "Types"],
                   [Identifier.ViewsFolder, "Views"]];
    for (var k = 0; k < folders.length; ++k) {
        var name = found[KxNodeId(folders[k][0]).toString()];
        if (check(name !== undefined, "The Root folder has no reference to " + folders[k][1]))
            check(name === folders[k][1], folders[k][1] + " has the BrowseName " + name);
    }
});
