// Hook: answers with a fault. Every Write answer reaches the client under
// test with the ServiceResult BadUserAccessDenied and without results, as if
// the server had refused the whole call; the underlying server has written
// all the same.
addHook(Identifier.WriteResponse, function (request, response) {
    response.ResponseHeader.ServiceResult = KxStatusCode(StatusCode.BadUserAccessDenied);
    response.Results.length = 0;
});
print("Write answers now fail with BadUserAccessDenied.");
