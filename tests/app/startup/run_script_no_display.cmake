# Runs ./run.sh with no display and no platform chosen: it must say so and
# fail before anything is installed, configured or built. A cmake that
# leaves a mark stands first on the path to show that none was started.
set(fake "${WORK_DIR}/run_script_no_display")
file(REMOVE_RECURSE "${fake}")
file(MAKE_DIRECTORY "${fake}")
file(WRITE "${fake}/cmake" "#!/bin/sh\ntouch '${fake}/cmake-ran'\nexit 1\n")
file(CHMOD "${fake}/cmake" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
          "PATH=${fake}:$ENV{PATH}" "${SOURCE_DIR}/run.sh"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(result EQUAL 0)
  message(FATAL_ERROR "run.sh succeeded without a display")
endif()
if(NOT err MATCHES "no display .*QT_QPA_PLATFORM=offscreen")
  message(FATAL_ERROR "unexpected message: '${err}' '${out}'")
endif()
if(EXISTS "${fake}/cmake-ran" OR NOT out STREQUAL "")
  message(FATAL_ERROR "run.sh went on to build without a display: '${out}'")
endif()
