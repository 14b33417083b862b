include("library/ServerTest.js");

// The method that the settings name adds its two Int32 inputs.
withSession(function (session) {
    var method = new KxCallMethodRequest();
    method.ObjectId = nodeSetting("Method Object");
    method.MethodId = nodeSetting("Add Method");
    method.InputArguments.length = 2;
    method.InputArguments[0].setInt32(40);
    method.InputArguments[1].setInt32(2);
    var request = new KxCallRequest();
    session.buildRequestHeader(request.RequestHeader);
    request.MethodsToCall.length = 1;
    request.MethodsToCall[0] = method;
    var response = new KxCallResponse();
    if (!checkCall("Call", session.call(request, response), response) || !checkResults("Call", response.Results, 1))
        return;
    var result = response.Results[0];
    if (!checkGood(result.StatusCode, "Calling " + method.MethodId))
        return;
    for (var i = 0; i < result.InputArgumentResults.length; ++i)
        checkGood(result.InputArgumentResults[i], "Input argument " + i);
    if (check(result.OutputArguments.length === 1, "The method returned " + result.OutputArguments.length + " outputs"))
        check(result.OutputArguments[0].toInt32() === 42, "40 + 2 gave " + result.OutputArguments[0]);
});
