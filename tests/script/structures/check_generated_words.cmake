# Generates the wrappers of fixtures/table_words.txt and checks what the
# words bytebool and message became.
execute_process(COMMAND "${PYTHON}" "${GENERATOR}" "${TABLE}" "${CATALOGUE}" "${OUT}"
                RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generation failed: ${errors}")
endif()
file(READ "${OUT}/kxstructures_generated.h" header)
file(READ "${OUT}/kxstructures_generated.cpp" source)
foreach(pair IN ITEMS
    "header|v(KxByteBoolKind(), \"IsReadModified\", &KxReadRawModifiedDetailsPrivate::IsReadModified);"
    "header|v(KxBoolKind(), \"ReturnBounds\", &KxReadRawModifiedDetailsPrivate::ReturnBounds);"
    "header|Q_PROPERTY(bool IsReadModified READ getIsReadModified WRITE setIsReadModified)"
    "source|bool KxReadRawModifiedDetailsClass::getIsReadModified() const { return d->IsReadModified != 0; }"
    "source|void KxReadRawModifiedDetailsClass::setIsReadModified(bool value) { d->IsReadModified = value ? 1 : 0; }"
    "header|static int metaTypeId();"
    "source|{\"KxCloseSecureChannelRequestClass\", &KxCloseSecureChannelRequestClass::metaTypeId, []() -> QObject* { return new KxCloseSecureChannelRequestClass; }},")
  string(FIND "${pair}" "|" bar)
  string(SUBSTRING "${pair}" 0 ${bar} where)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${pair}" ${start} -1 wanted)
  string(FIND "${${where}}" "${wanted}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the generated ${where} lacks: ${wanted}")
  endif()
endforeach()
# Only the message block lists itself.
string(FIND "${source}" "{\"KxRequestHeaderClass\", &" found)
if(NOT found EQUAL -1)
  message(FATAL_ERROR "a structure without the message word is listed as a message")
endif()
