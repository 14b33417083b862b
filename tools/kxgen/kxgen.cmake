# The shared modules of the code generators and the stack catalogue they
# read. Every CMake file that runs a generator includes this file and lists
# both among the command's dependencies.
set(KXGEN_MODULES
    "${CMAKE_CURRENT_LIST_DIR}/__init__.py"
    "${CMAKE_CURRENT_LIST_DIR}/arrays.py"
    "${CMAKE_CURRENT_LIST_DIR}/catalogue.py"
    "${CMAKE_CURRENT_LIST_DIR}/constants.py"
    "${CMAKE_CURRENT_LIST_DIR}/output.py"
    "${CMAKE_CURRENT_LIST_DIR}/services.py"
    "${CMAKE_CURRENT_LIST_DIR}/sessionservices.py"
    "${CMAKE_CURRENT_LIST_DIR}/structures.py"
    "${CMAKE_CURRENT_LIST_DIR}/tables.py"
    "${CMAKE_CURRENT_LIST_DIR}/templates.py")
get_filename_component(KXGEN_STACK_CATALOGUE_DIR "${CMAKE_CURRENT_LIST_DIR}/../../stack/types/catalogue" ABSOLUTE)
set(KXGEN_STACK_CATALOGUE
    "${KXGEN_STACK_CATALOGUE_DIR}/builtins.txt"
    "${KXGEN_STACK_CATALOGUE_DIR}/types.txt"
    "${KXGEN_STACK_CATALOGUE_DIR}/enumerations.txt"
    "${KXGEN_STACK_CATALOGUE_DIR}/knowntypes.txt"
    "${KXGEN_STACK_CATALOGUE_DIR}/services.txt")
