# The server's service stubs: generated at build time from the list of
# services. Included by stack/CMakeLists.txt after types.cmake.

set(ZIBKX_SERVERSTUBS_OUTPUTS
    "${ZIBKX_GENERATED_DIR}/zibkx_serverstubs_generated.h"
    "${ZIBKX_GENERATED_DIR}/zibkx_serverstubs_generated.c")

add_custom_command(
  OUTPUT ${ZIBKX_SERVERSTUBS_OUTPUTS}
  COMMAND Python3::Interpreter "${ZIBKX_TYPES_DIR}/generate_server_stubs.py"
          "${ZIBKX_TYPES_DIR}/catalogue" "${ZIBKX_GENERATED_DIR}"
  DEPENDS "${ZIBKX_TYPES_DIR}/generate_server_stubs.py" "${ZIBKX_TYPES_DIR}/zibkx_serverstubs.tpl"
          ${ZIBKX_TYPES_CATALOGUE}
  COMMENT "Generating the server's service stubs from the list of services"
  VERBATIM)

list(APPEND ZIBKX_GENERATED_SOURCES ${ZIBKX_SERVERSTUBS_OUTPUTS})
list(APPEND ZIBKX_GENERATED_HEADERS "${ZIBKX_GENERATED_DIR}/zibkx_serverstubs_generated.h")
