# The encodeable types: generated at build time from the checked-in catalogue.
# Included by stack/CMakeLists.txt, which defines ZIBKX_GENERATED_DIR.

find_package(Python3 COMPONENTS Interpreter REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/../../tools/kxgen/kxgen.cmake")

set(ZIBKX_TYPES_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(ZIBKX_TYPES_CATALOGUE ${KXGEN_MODULES} ${KXGEN_STACK_CATALOGUE})
set(ZIBKX_TYPES_OUTPUTS
    "${ZIBKX_GENERATED_DIR}/zibkx_types_generated.h"
    "${ZIBKX_GENERATED_DIR}/zibkx_types_generated.c"
    "${ZIBKX_GENERATED_DIR}/zibkx_builtins_generated.h")

add_custom_command(
  OUTPUT ${ZIBKX_TYPES_OUTPUTS}
  COMMAND Python3::Interpreter "${ZIBKX_TYPES_DIR}/generate_types.py"
          "${ZIBKX_TYPES_DIR}/catalogue" "${ZIBKX_GENERATED_DIR}"
  DEPENDS "${ZIBKX_TYPES_DIR}/generate_types.py" "${ZIBKX_TYPES_DIR}/zibkx_types.tpl" ${ZIBKX_TYPES_CATALOGUE}
  COMMENT "Generating the encodeable types from the catalogue"
  VERBATIM)

# The header is listed as a source too, so that it is generated before any
# of the library's own files that include it are compiled.
list(APPEND ZIBKX_GENERATED_SOURCES
     "${ZIBKX_GENERATED_DIR}/zibkx_types_generated.c"
     "${ZIBKX_GENERATED_DIR}/zibkx_types_generated.h"
     "${ZIBKX_GENERATED_DIR}/zibkx_builtins_generated.h"
     "${ZIBKX_TYPES_DIR}/zibkx_typelayout.c")
list(APPEND ZIBKX_GENERATED_HEADERS
     "${ZIBKX_GENERATED_DIR}/zibkx_types_generated.h")

# The client API: generated from the list of services and the types' fields.
set(ZIBKX_CLIENTAPI_OUTPUTS
    "${ZIBKX_GENERATED_DIR}/zibkx_clientapi.h"
    "${ZIBKX_GENERATED_DIR}/zibkx_clientapi.c")
add_custom_command(
  OUTPUT ${ZIBKX_CLIENTAPI_OUTPUTS}
  COMMAND Python3::Interpreter "${ZIBKX_TYPES_DIR}/generate_clientapi.py"
          "${ZIBKX_TYPES_DIR}/catalogue" "${ZIBKX_GENERATED_DIR}"
  DEPENDS "${ZIBKX_TYPES_DIR}/generate_clientapi.py" "${ZIBKX_TYPES_DIR}/zibkx_clientapi.tpl"
          ${ZIBKX_TYPES_CATALOGUE}
  COMMENT "Generating the client API from the list of services"
  VERBATIM)
list(APPEND ZIBKX_GENERATED_SOURCES ${ZIBKX_CLIENTAPI_OUTPUTS})
list(APPEND ZIBKX_GENERATED_HEADERS "${ZIBKX_GENERATED_DIR}/zibkx_clientapi.h")
