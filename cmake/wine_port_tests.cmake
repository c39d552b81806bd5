# Vexlor.exe against a test DLL with the 16-bit port signature of the
# libraries for 64-bit Windows, and with its port at other base addresses.
# Included by wine_tests.cmake; uses its WINE_* settings and add_wine_test.
set(WINE_USHORT_DIR ${WINE_TEST_DIR}/ushort)

add_library(DlPortIO_ushort SHARED sim/port/sim_port_ushort.cpp)
set_target_properties(DlPortIO_ushort PROPERTIES PREFIX "" OUTPUT_NAME DlPortIO
    RUNTIME_OUTPUT_DIRECTORY ${WINE_USHORT_DIR})
target_link_libraries(DlPortIO_ushort PRIVATE vexlor_process_port)
target_link_options(DlPortIO_ushort PRIVATE -Wl,--kill-at ${VEXLOR_STATIC_RUNTIME})

add_custom_command(TARGET Vexlor POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WINE_USHORT_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Vexlor> ${WINE_USHORT_DIR}/Vexlor.exe)

add_wine_test(windows_e2e_ushort bash ${CMAKE_SOURCE_DIR}/test/e2e/e2e.sh crlf ${WINE_LOADER}
    ${WINE_USHORT_DIR}/Vexlor.exe)
add_wine_test(windows_port_address bash ${CMAKE_SOURCE_DIR}/test/e2e/port_address.sh ${WINE_LOADER}
    $<TARGET_FILE:Vexlor> $<TARGET_FILE:DlPortIO> $<TARGET_FILE:DlPortIO_ushort>)
