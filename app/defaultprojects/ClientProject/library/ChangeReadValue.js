// Hook: changes the values that the client under test reads. Every Read
// answer that passes the forwarding server reports 12345 (an Int32) for each
// value the server read successfully. Run it with "Start current script";
// the hook stays until "ClearHooks.js" runs or the project closes.
addHook(Identifier.ReadResponse, function (request, response) {
    for (var i = 0; i < response.Results.length; ++i) {
        if (response.Results[i].StatusCode.isGood())
            response.Results[i].Value.setInt32(12345);
    }
});
print("Read answers now report 12345 for every good value.");
