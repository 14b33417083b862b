# An uncaught exception ends the runner with 1, after what was printed, with
# the exception and its backtrace on standard error.
execute_process(COMMAND "${RUNNER}" "${SCRIPT}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit code ${rc}, expected 1\n${err}")
endif()
if(NOT out STREQUAL "before\n")
  message(FATAL_ERROR "standard output:\n${out}")
endif()
if(NOT err MATCHES "TypeError: fail\\(\\) at throws.js:2" OR NOT err MATCHES "<global>\\(\\) at throws.js:3")
  message(FATAL_ERROR "standard error:\n${err}")
endif()
