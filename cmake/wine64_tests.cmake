# Tests of the 64-bit library, run under 64-bit Wine, which runs here
# without the test guest. The test DlPortIO.dll is the 64-bit kind, its
# port argument 16 bits, beside the test programs (wine_dll_tests.cmake);
# it is not part of the product.
set(WINE_TEST_DIR ${CMAKE_BINARY_DIR}/test)
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_LOADER ${CMAKE_CROSSCOMPILING_EMULATOR})
set(WINE_ENVIRONMENT "WINE_LOADER=${WINE_LOADER};WINEPREFIX=${WINE_PREFIX_DIR};WINEARCH=win64;WINEDEBUG=-all;WINEDLLOVERRIDES=winedbg.exe=d\\;mscoree=d\\;mshtml=d;DISPLAY=")

add_library(DlPortIO SHARED sim/port/sim_port_ushort.cpp)
set_target_properties(DlPortIO PROPERTIES PREFIX "" OUTPUT_NAME DlPortIO
    RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})
target_link_libraries(DlPortIO PRIVATE vexlor_process_port)
target_link_options(DlPortIO PRIVATE ${VEXLOR_STATIC_RUNTIME})

# One Wine prefix and one wineserver for the whole run.
add_test(NAME wine_start COMMAND bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_server.sh start)
add_test(NAME wine_stop COMMAND bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_server.sh stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 600)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 120)

# add_wine_test(NAME COMMAND [ARG...]): a test that runs COMMAND with 64-bit Wine's settings.
function(add_wine_test name)
    add_test(NAME ${name} COMMAND ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 300)
endfunction()
