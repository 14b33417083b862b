# Helpers shared by the build of every subsystem.

# Every test writes only into the build tree: temporary files and per-user
# settings go to folders of its own there.
set(KX_TEST_HOME "${CMAKE_BINARY_DIR}/testhome")
file(MAKE_DIRECTORY "${KX_TEST_HOME}/tmp" "${KX_TEST_HOME}/config")
set(KX_TEST_ENVIRONMENT "TMPDIR=${KX_TEST_HOME}/tmp;XDG_CONFIG_HOME=${KX_TEST_HOME}/config")

# kx_test_environment(): gives every test added so far with add_test in the
# calling folder the test environment above; each folder calls it last.
function(kx_test_environment)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS tests)
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT ${KX_TEST_ENVIRONMENT})
  endforeach()
endfunction()

# kx_add_gtests(<program> SOURCES <files...> LIBS <libs...> [LABEL <label>]
#               [OWN_MAIN] [WORKING_DIRECTORY <dir>] [ENVIRONMENT <variables...>])
# One GoogleTest program of the listed sources (relative to the calling
# folder), with GoogleTest's main unless OWN_MAIN says a source brings its
# own. Each folder of tests/ makes one program; a file that needs a process
# of its own gets a program of its own, with a comment saying why. The test
# cases are registered with CTest when the tests run, each with the label,
# the test environment above and ENVIRONMENT.
function(kx_add_gtests name)
  cmake_parse_arguments(ARG "OWN_MAIN" "LABEL;WORKING_DIRECTORY" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kx_add_gtests(${name}): list the program's sources after SOURCES")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/stack")
  set(where)
  if(ARG_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}")
  endif()
  set(environment ${ARG_ENVIRONMENT} ${KX_TEST_ENVIRONMENT})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${where}
                       PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300 ENVIRONMENT "${environment}")
  if(ARG_LABEL STREQUAL "stack")
    set_property(GLOBAL APPEND PROPERTY KX_STACK_TEST_PROGRAMS ${name})
  endif()
endfunction()

# The pictures of the tool bars, menus and trees come from the Tango icon
# theme, copied into the resources at build time (tools/deps.sh installs it).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(KX_ICON_TABLE "${CMAKE_SOURCE_DIR}/app/resources/icon_theme.txt")
find_path(KX_ICON_THEME_DIR index.theme PATHS /usr/share/icons/Tango NO_DEFAULT_PATH)
if(NOT KX_ICON_THEME_DIR)
  message(FATAL_ERROR "The Tango icon theme is missing: install the package tango-icon-theme (tools/deps.sh)")
endif()
set(KX_ICON_LICENSE "/usr/share/doc/tango-icon-theme/copyright")

# kx_themed_images(<out var> <source dir> [QRC <qrc file>])
# Copies <source dir>/images to a folder of the build tree with the theme's
# pictures in place of the placeholders the icon table names; with QRC the
# bundle is copied beside them and <out var> names the copy, else <out var>
# names the folder (holding images/).
function(kx_themed_images outvar source)
  cmake_parse_arguments(ARG "" "QRC" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/themed")
  file(GLOB pictures CONFIGURE_DEPENDS "${source}/images/*")
  set(outputs)
  foreach(picture IN LISTS pictures)
    get_filename_component(name "${picture}" NAME)
    list(APPEND outputs "${out}/images/${name}")
  endforeach()
  set(args)
  if(ARG_QRC)
    get_filename_component(qrcname "${ARG_QRC}" NAME)
    list(APPEND outputs "${out}/${qrcname}")
    set(args "${ARG_QRC}")
    set(${outvar} "${out}/${qrcname}" PARENT_SCOPE)
  else()
    set(${outvar} "${out}" PARENT_SCOPE)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/take_icons.py" "${KX_ICON_TABLE}"
            "${KX_ICON_THEME_DIR}" "${source}" "${out}" ${args}
    DEPENDS "${CMAKE_SOURCE_DIR}/tools/take_icons.py" "${CMAKE_SOURCE_DIR}/tools/kxgen/tables.py" "${KX_ICON_TABLE}" ${pictures} ${args}
    COMMENT "Taking the icon theme's pictures for ${source}"
    VERBATIM)
  set(KX_THEMED_OUTPUTS ${outputs} PARENT_SCOPE)
endfunction()

# kx_program_link_options(<target>)
# How the program and its start-up anchors are linked: libraries that no
# symbol needs are left out of the program (--as-needed), and the linker
# optimises the symbol hash tables (-O1), so the dynamic loader has less to
# open and look up before main.
function(kx_program_link_options target)
  target_link_options(${target} PRIVATE "LINKER:-O1,--as-needed")
endfunction()
