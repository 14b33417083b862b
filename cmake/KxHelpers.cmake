# Helpers shared by the build of every subsystem.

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
                         PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300)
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
                       PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300)
endfunction()

# kx_program_link_options(<target>)
# How the program and its start-up anchors are linked: libraries that no
# symbol needs are left out of the program (--as-needed), and the linker
# optimises the symbol hash tables (-O1), so the dynamic loader has less to
# open and look up before main.
function(kx_program_link_options target)
  target_link_options(${target} PRIVATE "LINKER:-O1,--as-needed")
endfunction()
