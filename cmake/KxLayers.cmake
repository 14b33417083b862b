# The layer check: no target links a target of a higher layer. The layers
# are listed once, in cmake/layers.txt; the check reads CMake's graphviz
# output of the build tree (cmake/check_layers.py).

# Appends "<name> <type> <folder>" for every target defined in `dir` and the
# folders below it to the variable `out`.
function(kx_collect_targets dir out)
  set(lines ${${out}})
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${dir}")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    list(APPEND lines "${target} ${type} ${folder}")
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kx_collect_targets("${subdir}" lines)
  endforeach()
  set(${out} ${lines} PARENT_SCOPE)
endfunction()

# kx_layer_check(): writes the list of the build's targets and registers the
# check as a test, together with the checker's own tests over small fixtures.
# Called last in the top folder, when every target exists.
function(kx_layer_check)
  set(lines)
  kx_collect_targets("${CMAKE_SOURCE_DIR}" lines)
  list(JOIN lines "\n" text)
  set(targets "${CMAKE_BINARY_DIR}/layers/targets.txt")
  file(WRITE "${targets}" "${text}\n")

  # One graph file, not one more per target.
  file(WRITE "${CMAKE_BINARY_DIR}/CMakeGraphVizOptions.cmake"
       "set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n")

  set(checker "${CMAKE_SOURCE_DIR}/cmake/check_layers.py")
  add_test(NAME layers_point_down
           COMMAND "${CMAKE_COMMAND}" -E env "CMAKE_COMMAND=${CMAKE_COMMAND}"
                   "${Python3_EXECUTABLE}" "${checker}" "${CMAKE_SOURCE_DIR}/cmake/layers.txt"
                   --build "${CMAKE_BINARY_DIR}" "${targets}")
  set_tests_properties(layers_point_down PROPERTIES LABELS build TIMEOUT 300)

  # The checker over small graphs, each with one fault it must name; the
  # targets whose name holds "fine" keep to the layers and must not be named.
  set(fixtures "${CMAKE_SOURCE_DIR}/cmake/layers_fixtures")
  foreach(case IN ITEMS "upward_edge|kxmodels \\(models\\) links kxwidgets of the higher layer widgets"
                        "missing_target|kxnew \\(in lib/\\) has no layer"
                        "outside_package|kxmodels \\(models\\) links Qt5::Widgets of the higher layer widgets")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 expected)
    add_test(NAME layers_refuse_${name}
             COMMAND "${Python3_EXECUTABLE}" "${checker}" "${fixtures}/layers.txt" "${fixtures}/${name}.dot"
                     "${fixtures}/${name}.targets")
    set_tests_properties(layers_refuse_${name} PROPERTIES LABELS build TIMEOUT 60
                         PASS_REGULAR_EXPRESSION "${expected}" FAIL_REGULAR_EXPRESSION "fine[a-z_]* \\(")
  endforeach()
endfunction()
