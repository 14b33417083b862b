# Installs the stack into a scratch prefix, compiles a plain C program against
# that one include directory and static library, and runs it.
set(prefix "${BUILD_DIR}/external-prefix")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" --component Unspecified
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
set(flags "")
if(SANITIZE)
  set(flags -fsanitize=address,undefined)
endif()
execute_process(COMMAND "${CC}" -std=c11 -Wall -Wextra -Werror ${flags}
                        -I "${prefix}/include/zibkx" "${SOURCE}"
                        "${prefix}/lib/libzibkx.a" -lssl -lcrypto -lpthread
                        -o "${prefix}/platform_smoke"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the external program failed: ${rc}")
endif()
execute_process(COMMAND "${prefix}/platform_smoke" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the external program failed: ${rc}")
endif()
