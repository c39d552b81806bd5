# 32-bit Windows: Vexlor.exe over the port-I/O library DlPortIO.dll.

# The GNU runtime goes into the executable, so that it needs nothing
# beyond DlPortIO.dll, KERNEL32.dll and msvcrt.dll.
set(VEXLOR_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# Import library generated from our own declarations: the library's two
# functions under local names (platform/dlportio_port.cpp defines the
# program's own DlPortWritePortUchar and DlPortReadPortUchar in front of
# them).
set(DLPORTIO_DEF ${CMAKE_SOURCE_DIR}/link/dlportio.def)
set(DLPORTIO_IMPORT ${CMAKE_BINARY_DIR}/libdlportio.a)
add_custom_command(OUTPUT ${DLPORTIO_IMPORT}
    COMMAND ${CMAKE_DLLTOOL} -d ${DLPORTIO_DEF} -l ${DLPORTIO_IMPORT} -k
    DEPENDS ${DLPORTIO_DEF}
    COMMENT "Import library for DlPortIO.dll")
add_custom_target(dlportio_import DEPENDS ${DLPORTIO_IMPORT})

add_library(vexlor_windows_clock STATIC platform/windows_clock.cpp)
target_include_directories(vexlor_windows_clock PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_windows_clock PRIVATE ${VEXLOR_PRODUCT_FLAGS})

add_executable(Vexlor cli/main.cpp cli/end_process.cpp platform/dlportio_port.cpp platform/dlportio_ecr.cpp)
target_compile_options(Vexlor PRIVATE ${VEXLOR_PRODUCT_FLAGS})
add_dependencies(Vexlor dlportio_import)
target_link_libraries(Vexlor PRIVATE vexlor_core vexlor_epp_each vexlor_port_address vexlor_windows_clock ${DLPORTIO_IMPORT})
target_link_options(Vexlor PRIVATE ${VEXLOR_STATIC_RUNTIME})

if(VEXLOR_TESTS)
    enable_testing()
    include(cmake/googletest.cmake)
    include(cmake/wine_tests.cmake)
endif()

include(cmake/package.cmake)
