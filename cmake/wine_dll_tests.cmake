# vexlor.dll from C under Wine, 32-bit (in the test guest) or 64-bit, as
# a Windows program uses it: each case a folder with the program, the DLL
# and the DlPortIO.dll of the case beside them (Windows looks in the
# program's folder first):
#   port/        the test DlPortIO.dll over the simulated peer
#   missing/     none
#   other_bits/  one built for the other bitness
#   no_exports/  one without the two functions
# Included by windows.cmake after wine_tests.cmake or wine64_tests.cmake,
# whose WINE_* settings, DlPortIO target and add_wine_test it uses.
enable_language(C)
set(DLL_TEST_DIR ${WINE_TEST_DIR}/dll)

foreach(program c_api_test dll_port_test)
    add_executable(${program} test/${program}.c)
endforeach()
add_executable(dll_interrupt_test test/dll_interrupt_test.c)
set(DLL_TEST_PROGRAMS c_api_test dll_port_test dll_interrupt_test)
foreach(program ${DLL_TEST_PROGRAMS})
    set_target_properties(${program} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
    target_compile_options(${program} PRIVATE -Wall -Wextra)
    target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/lib)
    # Through the import library, as a user's program links it.
    target_link_libraries(${program} PRIVATE vexlor_shared)
    target_link_options(${program} PRIVATE ${VEXLOR_STATIC_RUNTIME})
endforeach()

add_library(DlPortIO_without SHARED test/dlportio_stub.c)
target_compile_definitions(DlPortIO_without PRIVATE VEXLOR_STUB_WITHOUT_PORT_FUNCTIONS)
set_target_properties(DlPortIO_without PROPERTIES PREFIX "" OUTPUT_NAME DlPortIO
    RUNTIME_OUTPUT_DIRECTORY ${DLL_TEST_DIR}/no_exports_dll)

# The other bitness's compiler, for a DlPortIO.dll this process cannot load.
if(VEXLOR_WINDOWS_BITS EQUAL 64)
    set(other_bits 32)
    find_program(VEXLOR_OTHER_BITS_CC i686-w64-mingw32-gcc REQUIRED)
else()
    set(other_bits 64)
    find_program(VEXLOR_OTHER_BITS_CC x86_64-w64-mingw32-gcc REQUIRED)
endif()
set(OTHER_BITS_DLL ${DLL_TEST_DIR}/other_bits_dll/DlPortIO.dll)
add_custom_command(OUTPUT ${OTHER_BITS_DLL}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DLL_TEST_DIR}/other_bits_dll
    COMMAND ${VEXLOR_OTHER_BITS_CC} -shared -Wl,--kill-at -o ${OTHER_BITS_DLL} ${CMAKE_SOURCE_DIR}/test/dlportio_stub.c
    DEPENDS ${CMAKE_SOURCE_DIR}/test/dlportio_stub.c
    COMMENT "A ${other_bits}-bit DlPortIO.dll")
add_custom_target(dlportio_other_bits ALL DEPENDS ${OTHER_BITS_DLL})

# The case folders, made afresh at every build.
set(copy_programs)
foreach(program ${DLL_TEST_PROGRAMS})
    list(APPEND copy_programs $<TARGET_FILE:${program}>)
endforeach()
set(case_commands)
foreach(case port missing other_bits no_exports)
    list(APPEND case_commands
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${DLL_TEST_DIR}/${case}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${DLL_TEST_DIR}/${case}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vexlor_shared> ${copy_programs} ${DLL_TEST_DIR}/${case})
endforeach()
add_custom_target(dll_test_cases ALL ${case_commands}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:DlPortIO> ${DLL_TEST_DIR}/port
    COMMAND ${CMAKE_COMMAND} -E copy ${OTHER_BITS_DLL} ${DLL_TEST_DIR}/other_bits
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:DlPortIO_without> ${DLL_TEST_DIR}/no_exports
    DEPENDS ${DLL_TEST_PROGRAMS} vexlor_shared DlPortIO DlPortIO_without dlportio_other_bits ${OTHER_BITS_DLL}
    COMMENT "The folders of the DLL's tests")

set(DLL_RUN ${CMAKE_SOURCE_DIR}/test/e2e/dll_run.sh ${WINE_LOADER})
# The C interface on the simulated peer, as on Linux.
add_wine_test(windows_dll_c_api bash ${DLL_RUN} ${DLL_TEST_DIR}/port c_api_test.exe)
# Every call over the test DlPortIO.dll.
add_wine_test(windows_dll_port env VEXLOR_SIM_PEER=loopback bash ${DLL_RUN} ${DLL_TEST_DIR}/port dll_port_test.exe
    loopback)
add_wine_test(windows_dll_process env VEXLOR_SIM_PEER=process bash ${DLL_RUN} ${DLL_TEST_DIR}/port
    dll_port_test.exe process)
# Ctrl-C ends a blocked call where the program asked (vexlor_chain_interrupt).
add_wine_test(windows_dll_interrupt bash ${CMAKE_SOURCE_DIR}/test/e2e/dll_interrupt.sh ${WINE_LOADER}
    ${DLL_TEST_DIR}/port dll_interrupt_test.exe)
# The port-I/O DLL the library cannot use: one line with the cause and the next step.
add_wine_test(windows_dll_missing bash ${DLL_RUN} ${DLL_TEST_DIR}/missing dll_port_test.exe refused
    "cannot load the port-I/O library DlPortIO.dll")
add_wine_test(windows_dll_other_bits bash ${DLL_RUN} ${DLL_TEST_DIR}/other_bits dll_port_test.exe refused
    "is a ${other_bits}-bit DLL, which this ${VEXLOR_WINDOWS_BITS}-bit process cannot load (put the ${VEXLOR_WINDOWS_BITS}-bit DlPortIO.dll")
add_wine_test(windows_dll_no_exports bash ${DLL_RUN} ${DLL_TEST_DIR}/no_exports dll_port_test.exe refused
    "does not export DlPortWritePortUchar")
