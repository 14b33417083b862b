# Runs RUNNER on SCRIPT and compares its standard output with EXPECTED; with
# SILENT set, standard error must stay empty as well.
execute_process(COMMAND "${RUNNER}" "${SCRIPT}"
                OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed (${rc}):\n${errors}\nOutput so far:\n${actual}")
endif()
if(SILENT AND NOT errors STREQUAL "")
  message(FATAL_ERROR "${SCRIPT} wrote to standard error:\n${errors}")
endif()
file(READ "${EXPECTED}" expected)
if(NOT actual STREQUAL expected)
  string(REPLACE "\n" "\n  " shown_actual "${actual}")
  string(REPLACE "\n" "\n  " shown_expected "${expected}")
  message(FATAL_ERROR "${SCRIPT}: output differs\nexpected:\n  ${shown_expected}\nactual:\n  ${shown_actual}")
endif()
