# Windows: Vexlor.exe (32-bit) and vexlor.dll (32- and 64-bit) over the
# port-I/O library DlPortIO.dll. The 64-bit build is the library's alone.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VEXLOR_WINDOWS_BITS 64)
else()
    set(VEXLOR_WINDOWS_BITS 32)
endif()

# The GNU runtime goes into the executable, so that it needs nothing
# beyond DlPortIO.dll, KERNEL32.dll and msvcrt.dll.
set(VEXLOR_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

if(VEXLOR_WINDOWS_BITS EQUAL 32)
    # Import library generated from our own declarations: the library's two
    # functions under local names, which the program hands to the port layer
    # (cli/open_dlportio.cpp).
    set(DLPORTIO_DEF ${CMAKE_SOURCE_DIR}/backends/dlportio.def)
    set(DLPORTIO_IMPORT ${CMAKE_BINARY_DIR}/libdlportio.a)
    add_custom_command(OUTPUT ${DLPORTIO_IMPORT}
        COMMAND ${CMAKE_DLLTOOL} -d ${DLPORTIO_DEF} -l ${DLPORTIO_IMPORT} -k
        DEPENDS ${DLPORTIO_DEF}
        COMMENT "Import library for DlPortIO.dll")
    add_custom_target(dlportio_import DEPENDS ${DLPORTIO_IMPORT})
endif()

add_library(vexlor_windows_clock STATIC platform/windows_clock.cpp)
target_include_directories(vexlor_windows_clock PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_windows_clock PRIVATE ${VEXLOR_PRODUCT_FLAGS})
# The link's clock unless a test brings its own.
target_link_libraries(vexlor_link PUBLIC vexlor_windows_clock)
# The system's words for an error and the bitness of a DLL file, for the DLL
# layer's and the doctor's lines.
add_library(vexlor_windows_error STATIC platform/windows_error.cpp platform/dll_bits.cpp)
target_include_directories(vexlor_windows_error PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_windows_error PRIVATE ${VEXLOR_PRODUCT_FLAGS})
target_link_libraries(vexlor_dlportio PUBLIC vexlor_windows_error)

# The simulated port as a port layer, a record for each link.
add_library(vexlor_sim STATIC backends/sim.cpp)
target_link_libraries(vexlor_sim PUBLIC vexlor_peer)
target_compile_options(vexlor_sim PRIVATE ${VEXLOR_PRODUCT_FLAGS})

# The library's table of port layers: the port-I/O DLL and the simulated peer.
# Objects of the program, so that the library's calls into it are found
# whatever the order of the archives.
add_library(vexlor_backends_table OBJECT lib/backends.cpp)
target_compile_definitions(vexlor_backends_table PRIVATE VEXLOR_HAS_DLPORTIO VEXLOR_HAS_SIM)
target_link_libraries(vexlor_backends_table PUBLIC vexlor_dlportio vexlor_sim)
target_compile_options(vexlor_backends_table PRIVATE ${VEXLOR_PRODUCT_FLAGS})

if(VEXLOR_WINDOWS_BITS EQUAL 32)
    add_executable(Vexlor cli/main.cpp cli/end_process.cpp cli/open_dlportio.cpp cli/dlportio_words.cpp)
    target_compile_options(Vexlor PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    add_dependencies(Vexlor dlportio_import)
    target_link_libraries(Vexlor PRIVATE vexlor_core vexlor_backends_table vexlor_dlportio vexlor_windows_clock ${DLPORTIO_IMPORT})
    target_link_options(Vexlor PRIVATE ${VEXLOR_STATIC_RUNTIME})
endif()

if(VEXLOR_WINDOWS_BITS EQUAL 64)
    # No program here uses the front ends.
    set_target_properties(vexlor_core PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

set(VEXLOR_BACKEND_PARTS vexlor_dlportio vexlor_windows_error vexlor_sim)
set(VEXLOR_CLOCK vexlor_windows_clock)
include(cmake/library.cmake)

if(VEXLOR_TESTS)
    enable_testing()
    include(cmake/googletest.cmake)
    if(VEXLOR_WINDOWS_BITS EQUAL 32)
        include(cmake/wine_tests.cmake)
    else()
        include(cmake/wine64_tests.cmake)
    endif()
    include(cmake/wine_dll_tests.cmake)
endif()

if(VEXLOR_WINDOWS_BITS EQUAL 32)
    include(cmake/package.cmake)
endif()
