# Tests of the Windows program, run under Wine. Vexlor.exe is copied into
# test/ beside a DlPortIO.dll built from the simulated peer; neither copy
# is part of the product.
set(WINE_TEST_DIR ${CMAKE_BINARY_DIR}/test)
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_LOADER ${CMAKE_CROSSCOMPILING_EMULATOR})
set(WINE_ENVIRONMENT "WINE_LOADER=${WINE_LOADER};WINEPREFIX=${WINE_PREFIX_DIR};WINEDEBUG=-all;WINEDLLOVERRIDES=winedbg.exe=d\\;mscoree=d\\;mshtml=d;DISPLAY=")

add_library(DlPortIO SHARED sim/sim_port.cpp)
set_target_properties(DlPortIO PROPERTIES PREFIX "" OUTPUT_NAME DlPortIO
    RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})
target_compile_definitions(DlPortIO PRIVATE SIM_DLL)
target_link_libraries(DlPortIO PRIVATE vexlor_peer)
target_link_options(DlPortIO PRIVATE -Wl,--kill-at ${VEXLOR_STATIC_RUNTIME})

add_custom_command(TARGET Vexlor POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WINE_TEST_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Vexlor> ${WINE_TEST_DIR}/Vexlor.exe)

add_executable(unit_tests test/parse_test.cpp test/link_test.cpp test/routines_test.cpp test/peer_fault_test.cpp
    test/exit_seam.cpp test/fake_clock.cpp sim/sim_port.cpp)
target_link_libraries(unit_tests PRIVATE vexlor_core vexlor_peer GTest::gtest_main)
target_link_options(unit_tests PRIVATE ${VEXLOR_STATIC_RUNTIME})
set_target_properties(unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})

# The import table, read without running anything.
add_test(NAME windows_imports COMMAND bash ${CMAKE_SOURCE_DIR}/test/e2e/imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:Vexlor>)

# One wineserver for the whole run, stopped at the end.
# Every test that starts a Windows program goes through wine_run.sh, which
# skips it on a machine that cannot execute 32-bit code at all.
set(WINE_RUN bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_run.sh)
add_test(NAME wine_start COMMAND ${WINE_RUN} bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_server.sh start)
add_test(NAME wine_stop COMMAND bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_server.sh stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 900
    SKIP_RETURN_CODE 77)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${WINE_ENVIRONMENT}")

add_test(NAME windows_unit_tests COMMAND ${WINE_RUN} ${WINE_LOADER} $<TARGET_FILE:unit_tests>)
add_test(NAME windows_e2e COMMAND ${WINE_RUN} bash ${CMAKE_SOURCE_DIR}/test/e2e/e2e.sh crlf ${WINE_LOADER} ${WINE_TEST_DIR}/Vexlor.exe)
add_test(NAME windows_missing_dll COMMAND ${WINE_RUN} bash ${CMAKE_SOURCE_DIR}/test/e2e/missing_dll.sh $<TARGET_FILE:Vexlor>)
set_tests_properties(windows_unit_tests windows_e2e windows_missing_dll PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 1800 SKIP_RETURN_CODE 77)

include(cmake/wine_port_tests.cmake)
