# Tests of the Windows program, run under Wine. Vexlor.exe is copied into
# test/ beside a DlPortIO.dll built from the simulated peer; neither copy
# is part of the product.
# Where this machine cannot execute 32-bit code, they run in the emulated
# test guest.
include(cmake/test_guest.cmake)
set(WINE_TEST_DIR ${CMAKE_BINARY_DIR}/test)
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_LOADER ${CMAKE_CROSSCOMPILING_EMULATOR})
# A Windows program may take this long in the emulated guest before it is stopped.
set(WINE_RUN_LIMIT 900)
set(WINE_ENVIRONMENT "WINE_LOADER=${WINE_LOADER};WINEPREFIX=${WINE_PREFIX_DIR};WINEARCH=win32;WINEDEBUG=-all;WINEDLLOVERRIDES=winedbg.exe=d\\;mscoree=d\\;mshtml=d;DISPLAY=;GUEST_DIR=${TEST_GUEST_DIR};GUEST_RUN_LIMIT=${WINE_RUN_LIMIT}")

add_library(DlPortIO SHARED sim/port/sim_dll.cpp)
set_target_properties(DlPortIO PROPERTIES PREFIX "" OUTPUT_NAME DlPortIO
    RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})
target_link_libraries(DlPortIO PRIVATE vexlor_process_port)
target_link_options(DlPortIO PRIVATE -Wl,--kill-at ${VEXLOR_STATIC_RUNTIME})

add_custom_command(TARGET Vexlor POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${WINE_TEST_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Vexlor> ${WINE_TEST_DIR}/Vexlor.exe)

include(test/unit_tests.cmake)
target_link_options(unit_tests PRIVATE ${VEXLOR_STATIC_RUNTIME})
set_target_properties(unit_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})

# The port layer over the DLL as the program has it, __stdcall calls
# included, with the simulated peer standing in for the library.
# Whole runs through the library's table, with this layer alone in it.
add_executable(dlportio_port_tests test/dlportio_port_test.cpp lib/backends.cpp cli/dlportio_words.cpp)
target_compile_definitions(dlportio_port_tests PRIVATE VEXLOR_HAS_DLPORTIO)
target_link_libraries(dlportio_port_tests PRIVATE vexlor_lib vexlor_dlportio vexlor_process_port GTest::gtest_main)
target_link_options(dlportio_port_tests PRIVATE ${VEXLOR_STATIC_RUNTIME})
set_target_properties(dlportio_port_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})


# The import table, read without running anything.
add_test(NAME windows_imports COMMAND bash ${CMAKE_SOURCE_DIR}/test/e2e/imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:Vexlor>)

# One Windows environment for the whole run: the guest, if this machine
# needs one, with one Wine prefix (in the guest's memory) and one
# wineserver in it. Each is stopped at the end, also after a failure.
add_test(NAME windows_guest_start COMMAND ${TEST_GUEST} start ${TEST_GUEST_DIR} ${CMAKE_BINARY_DIR} ${WINE_PREFIX_DIR})
add_test(NAME windows_guest_stop COMMAND ${TEST_GUEST} stop ${TEST_GUEST_DIR})
set_tests_properties(windows_guest_start PROPERTIES FIXTURES_SETUP windows_guest
    ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 400)
set_tests_properties(windows_guest_stop PROPERTIES FIXTURES_CLEANUP windows_guest
    ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 120)

# Every command that starts a Windows program goes through guest_run.sh,
# which runs it here or in the guest.
set(WINE_RUN ${TEST_GUEST_RUN})
add_test(NAME wine_start COMMAND ${WINE_RUN} bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_server.sh start)
add_test(NAME wine_stop COMMAND ${WINE_RUN} bash ${CMAKE_SOURCE_DIR}/test/e2e/wine_server.sh stop)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine FIXTURES_REQUIRED windows_guest
    ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 1000)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine FIXTURES_REQUIRED windows_guest
    ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 1000)

# add_wine_test(NAME COMMAND [ARG...]): a test that runs COMMAND in the
# Windows environment, e.g. add_wine_test(x bash script.sh ${WINE_LOADER} exe).
function(add_wine_test name)
    add_test(NAME ${name} COMMAND ${WINE_RUN} ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "windows_guest;wine"
        ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 1000)
endfunction()

# The same layer over the test DLL, through the program's import library.
add_executable(dlportio_dll_check test/dlportio_dll_check.cpp)
add_dependencies(dlportio_dll_check dlportio_import)
target_link_libraries(dlportio_dll_check PRIVATE vexlor_dlportio ${DLPORTIO_IMPORT})
target_link_options(dlportio_dll_check PRIVATE ${VEXLOR_STATIC_RUNTIME})
set_target_properties(dlportio_dll_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_DIR})
add_wine_test(windows_dlportio_dll env VEXLOR_SIM_PEER=loopback ${WINE_LOADER} $<TARGET_FILE:dlportio_dll_check>)
add_dependencies(dlportio_dll_check DlPortIO)
add_wine_test(windows_dlportio_port_tests bash ${CMAKE_SOURCE_DIR}/test/e2e/run_from_copy.sh ${WINE_LOADER}
    $<TARGET_FILE:dlportio_port_tests>)
add_wine_test(windows_unit_tests bash ${CMAKE_SOURCE_DIR}/test/e2e/run_from_copy.sh ${WINE_LOADER} $<TARGET_FILE:unit_tests>)
add_wine_test(windows_e2e bash ${CMAKE_SOURCE_DIR}/test/e2e/e2e.sh crlf ${WINE_LOADER} ${WINE_TEST_DIR}/Vexlor.exe)
# Ctrl-C through Wine's console: the port left idle, the report, 0xC000013A.
add_wine_test(windows_interrupt bash ${CMAKE_SOURCE_DIR}/test/e2e/interrupt.sh ${WINE_LOADER} ${WINE_TEST_DIR}/Vexlor.exe)
# The same on an ECP port: its mode register gets the value found back.
add_wine_test(windows_interrupt_ecr env VEXLOR_SIM_CHIP=ecp bash ${CMAKE_SOURCE_DIR}/test/e2e/interrupt.sh ${WINE_LOADER}
    ${WINE_TEST_DIR}/Vexlor.exe)
# An ECP port's mode register: the reads and EPP bytes it loses in the
# standard mode, set for the run and put back, VEXLOR_ECR.
add_wine_test(windows_ecr bash ${CMAKE_SOURCE_DIR}/test/e2e/ecr.sh ${WINE_LOADER} ${WINE_TEST_DIR}/Vexlor.exe)
add_wine_test(windows_e2e_epp env VEXLOR_MODE=epp bash ${CMAKE_SOURCE_DIR}/test/e2e/e2e.sh crlf ${WINE_LOADER}
    ${WINE_TEST_DIR}/Vexlor.exe)
add_wine_test(windows_missing_dll bash ${CMAKE_SOURCE_DIR}/test/e2e/missing_dll.sh $<TARGET_FILE:Vexlor>)

include(cmake/wine_port_tests.cmake)

# Vexlor-doctor.exe: beside the test DLL and without it, the port driver's polling on and off, JSON.
add_wine_test(windows_doctor bash ${CMAKE_SOURCE_DIR}/test/e2e/doctor.sh ${WINE_LOADER} $<TARGET_FILE:Vexlor-doctor>
    $<TARGET_FILE:DlPortIO>)
# Vexlor-doctor.exe --measure: the figures measured and consistent, the refusal where no peer answers.
add_wine_test(windows_doctor_measure bash ${CMAKE_SOURCE_DIR}/test/e2e/measure.sh ${WINE_LOADER}
    $<TARGET_FILE:Vexlor-doctor> $<TARGET_FILE:DlPortIO>)
# The doctor reads registry values of the run's one Wine prefix, which its
# tests set and unset in turn: those tests take the prefix's registry one
# at a time (WINE_REGISTRY_LOCK), while the others run beside them.
set(WINE_REGISTRY_LOCK wine_registry)
set_tests_properties(windows_doctor PROPERTIES RESOURCE_LOCK ${WINE_REGISTRY_LOCK})
include(cmake/wine_doctor_tests.cmake)
# Under ctest -j the tests that take the registry in turn start first, then
# the longest, so that no one of them is left running alone at the end.
get_property(wine_registry_tests DIRECTORY PROPERTY TESTS)
list(FILTER wine_registry_tests INCLUDE REGEX "^windows_doctor(_libraries|_switches)?$")
set_tests_properties(${wine_registry_tests} PROPERTIES COST 100)
set_tests_properties(windows_port_address windows_e2e windows_e2e_epp windows_e2e_ushort windows_ecr
    PROPERTIES COST 50)
