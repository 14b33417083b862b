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

# kx_add_gtests(<glob-root> LIBS <libs...> [LABEL <label>] [EXCLUDE <dirs...>])
# One test executable per *.cpp file below <glob-root> (recursively), except
# below the EXCLUDE folders; the executable is named after the file's path
# below the tests folder. Each test case is registered with CTest at test time.
function(kx_add_gtests root)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${root}/*.cpp")
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "^${dir}/")
  endforeach()
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${file}")
    string(REGEX REPLACE "\\.cpp$" "" name "${rel}")
    string(REPLACE "/" "_" name "${name}")
    add_executable(${name} "${file}" ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/stack")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300 ENVIRONMENT "${KX_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

# kx_add_gtest_folder(<folder> LIBS <libs...> [LABEL <label>])
# One test executable for all *.cpp files of <folder>, named after the
# folder's path below the tests folder: a family of many types links once.
function(kx_add_gtest_folder folder)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS "${folder}/*.cpp")
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${folder}")
  string(REPLACE "/" "_" name "${rel}")
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests" "${CMAKE_SOURCE_DIR}/tests/stack")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300 ENVIRONMENT "${KX_TEST_ENVIRONMENT}")
endfunction()
