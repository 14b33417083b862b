# Runs the program with no display and no platform chosen: it must print one
# line naming the missing display and QT_QPA_PLATFORM=offscreen, and fail.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM "${PROGRAM}"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(result EQUAL 0)
  message(FATAL_ERROR "the program succeeded without a display")
endif()
if(NOT err MATCHES "no display .*QT_QPA_PLATFORM=offscreen")
  message(FATAL_ERROR "unexpected message: '${err}' '${out}'")
endif()
string(REGEX MATCHALL "\n" lines "${err}")
list(LENGTH lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one line, got: '${err}'")
endif()
