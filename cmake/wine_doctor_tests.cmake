# Vexlor-doctor.exe on today's Windows, under Wine: test libraries that
# behave as the port-I/O libraries on users' PCs do (test/doctor_dll.cpp),
# each as DlPortIO.dll in a folder of its own, and one built for 64-bit
# Windows where this machine has the compiler for it, all in the run's
# Wine prefix, whose registry values they set and unset (under
# WINE_REGISTRY_LOCK). Included by wine_tests.cmake; uses its WINE_*
# settings and add_wine_test.
set(DOCTOR_DLL_DIR ${WINE_TEST_DIR}/doctor_dlls)
set(DOCTOR_DLL_VARIANTS "driver_open:DRIVER_QUERY=1" "driver_closed:DRIVER_QUERY=0" "unreached:UNREACHED"
    "no_port_calls:NO_PORT_CALLS")
set(DOCTOR_DLLS)
foreach(variant ${DOCTOR_DLL_VARIANTS})
    string(REPLACE ":" ";" parts ${variant})
    list(GET parts 0 folder)
    list(GET parts 1 definition)
    add_library(doctor_dll_${folder} SHARED test/doctor_dll.cpp)
    target_compile_definitions(doctor_dll_${folder} PRIVATE ${definition})
    set_target_properties(doctor_dll_${folder} PROPERTIES PREFIX "" OUTPUT_NAME DlPortIO
        RUNTIME_OUTPUT_DIRECTORY ${DOCTOR_DLL_DIR}/${folder})
    target_include_directories(doctor_dll_${folder} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(doctor_dll_${folder} PRIVATE vexlor_process_port)
    target_link_options(doctor_dll_${folder} PRIVATE -Wl,--kill-at ${VEXLOR_STATIC_RUNTIME})
    list(APPEND DOCTOR_DLLS doctor_dll_${folder})
endforeach()

find_program(VEXLOR_MINGW64_CXX x86_64-w64-mingw32-g++)
set(DOCTOR_DLL_64 "")
if(VEXLOR_MINGW64_CXX)
    set(DOCTOR_DLL_64 ${DOCTOR_DLL_DIR}/bits64/DlPortIO.dll)
    add_custom_command(OUTPUT ${DOCTOR_DLL_64}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${DOCTOR_DLL_DIR}/bits64
        COMMAND ${VEXLOR_MINGW64_CXX} -shared -O1 -DSTANDALONE -static-libgcc -static-libstdc++
            -o ${DOCTOR_DLL_64} ${CMAKE_SOURCE_DIR}/test/doctor_dll.cpp
        DEPENDS ${CMAKE_SOURCE_DIR}/test/doctor_dll.cpp
        COMMENT "A 64-bit DlPortIO.dll for the doctor's tests")
    add_custom_target(doctor_dll_bits64 ALL DEPENDS ${DOCTOR_DLL_64})
endif()

foreach(part libraries switches)
    add_wine_test(windows_doctor_${part} bash ${CMAKE_SOURCE_DIR}/test/e2e/doctor_driver.sh ${WINE_LOADER}
        $<TARGET_FILE:Vexlor-doctor> $<TARGET_FILE:DlPortIO> ${DOCTOR_DLL_DIR} ${part})
    set_tests_properties(windows_doctor_${part} PROPERTIES RESOURCE_LOCK ${WINE_REGISTRY_LOCK})
endforeach()
