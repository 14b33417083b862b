// Hook: delays an answer. Every Browse answer waits 2 seconds in the
// forwarding server before it goes to the client under test, which shows
// how the client copes with a slow server (its timeout hint, its user
// interface). The answer itself is not changed.
addHook(Identifier.BrowseResponse, function (request, response) {
    wait(2000);
});
print("Browse answers now come 2 seconds late.");
