# Generates the session class and slots from fixtures/two_rows.txt and checks
# that each row became a slot declaration, a row type with the stack's call
# and its fields, the log sources and the request's conversion (the row
# with emptyarrays gives empty arrays a C array).
execute_process(COMMAND "${PYTHON}" "${GENERATOR}" "${TABLE}" "${TEMPLATE}" "${CATALOGUE}" "${OUT}"
                RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generation failed: ${errors}")
endif()
file(READ "${OUT}/kxsessionclass_generated.h" header)
file(READ "${OUT}/kxsessionslots_generated.cpp" source)
foreach(pair IN ITEMS
    "header|KxStatusCodeClass* read(KxReadRequestClass* pRequest, KxReadResponseClass* pResponse);"
    "header|KxStatusCodeClass* modifySubscription(KxModifySubscriptionRequestClass* pRequest, KxModifySubscriptionResponseClass* pResponse);"
    "source|ZibKx_ClientApi_BeginRead(channel, &r.RequestHeader, r.MaxAge, r.TimestampsToReturn, r.NoOfNodesToRead, r.NodesToRead, callback, data)"
    "source|kResponseTypeId = 632;"
    "source|kSource = \"KxSession::modifySubscription()\";"
    "source|kArgumentSource = \"KxSession::modifiySubscription()\";"
    "source|return KxSession_asyncCall<KxSessionRow_read>(this, pRequest, pResponse);"
    "source|static bool copyTo(const Request& w, CRequest* r) { return w.privatePart()->copyTo(r); }"
    "source|return KxStructure_copyTo(*w.privatePart(), r, &clear, -1, KxEmptyArrays::Allocated);"
    "source|ZibKx_ClientApi_BeginWrite(channel, &r.RequestHeader, r.NoOfNodesToWrite, r.NodesToWrite, callback, data)")
  string(FIND "${pair}" "|" bar)
  string(SUBSTRING "${pair}" 0 ${bar} where)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${pair}" ${start} -1 wanted)
  string(FIND "${${where}}" "${wanted}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the generated ${where} lacks: ${wanted}")
  endif()
endforeach()
