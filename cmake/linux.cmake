# Linux: vexlor on the real port through ppdev, vexlor-sim on the model.
add_library(vexlor_posix_clock STATIC platform/posix_clock.cpp)
target_include_directories(vexlor_posix_clock PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_posix_clock PRIVATE ${VEXLOR_PRODUCT_FLAGS})
# The link's clock unless a test brings its own.
target_link_libraries(vexlor_link PUBLIC vexlor_posix_clock)

# The ppdev port layer. Its system calls (platform/device_io.h) come from
# vexlor_device_io in the product, from the tests' stand-in device in the
# tests.
add_library(vexlor_ppdev STATIC backends/ppdev.cpp backends/ppdev_epp.cpp)
target_include_directories(vexlor_ppdev PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vexlor_ppdev PUBLIC vexlor_port)
target_compile_options(vexlor_ppdev PRIVATE ${VEXLOR_PRODUCT_FLAGS})
add_library(vexlor_device_io STATIC platform/device_io.cpp)
target_include_directories(vexlor_device_io PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_device_io PRIVATE ${VEXLOR_PRODUCT_FLAGS})
set_target_properties(vexlor_ppdev vexlor_device_io vexlor_port PROPERTIES POSITION_INDEPENDENT_CODE ON)

# ppdev's answers as the kernel gives them, for the qemu port device and
# the tests' stand-in device.
add_library(vexlor_ppdev_answers STATIC qemu/ppdev_answers.cpp qemu/ppdev_negotiation.cpp qemu/ppdev_transfers.cpp
    qemu/ppdev_sleep.cpp)
target_include_directories(vexlor_ppdev_answers PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_ppdev_answers PRIVATE ${VEXLOR_PRODUCT_FLAGS})
set_target_properties(vexlor_ppdev_answers PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The simulated port as a port layer, a record for each link.
add_library(vexlor_sim STATIC backends/sim.cpp)
target_link_libraries(vexlor_sim PUBLIC vexlor_peer)
target_compile_options(vexlor_sim PRIVATE ${VEXLOR_PRODUCT_FLAGS})
set_target_properties(vexlor_sim vexlor_peer PROPERTIES POSITION_INDEPENDENT_CODE ON)

# What the port layers over a simulated peer's pins (rtl, avr) share.
add_library(vexlor_pin_link STATIC backends/pin_link.cpp)
target_link_libraries(vexlor_pin_link PUBLIC vexlor_peer)
target_compile_options(vexlor_pin_link PRIVATE ${VEXLOR_PRODUCT_FLAGS})
set_target_properties(vexlor_pin_link PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The library's table of port layers: ppdev and the simulated peer, and
# the Verilated peer where it is built (below).
# Objects of the program, so that the library's calls into it are found
# whatever the order of the archives.
add_library(vexlor_backends_table OBJECT lib/backends.cpp)
target_compile_definitions(vexlor_backends_table PRIVATE VEXLOR_HAS_PPDEV VEXLOR_HAS_SIM)
target_link_libraries(vexlor_backends_table PUBLIC vexlor_ppdev vexlor_device_io vexlor_sim)
target_compile_options(vexlor_backends_table PRIVATE ${VEXLOR_PRODUCT_FLAGS})

add_executable(vexlor cli/main.cpp cli/end_process.cpp cli/open_ppdev.cpp)
target_compile_options(vexlor PRIVATE ${VEXLOR_PRODUCT_FLAGS})
target_link_libraries(vexlor PRIVATE vexlor_core vexlor_backends_table vexlor_posix_clock)

add_executable(vexlor-sim cli/main.cpp cli/end_process.cpp cli/open_sim.cpp)
target_compile_options(vexlor-sim PRIVATE ${VEXLOR_PRODUCT_FLAGS})
target_link_libraries(vexlor-sim PRIVATE vexlor_core vexlor_backends_table vexlor_posix_clock)
# vexlor-rtl: the port served by the peer's own Verilog (peer/), Verilated.
add_subdirectory(peer)
if(TARGET vexlor_rtl_peer)
    # The Verilated peer as a port layer, in the library's table.
    add_library(vexlor_rtl STATIC backends/rtl.cpp backends/rtl_model.cpp)
    target_link_libraries(vexlor_rtl PUBLIC vexlor_pin_link vexlor_rtl_peer vexlor_peer ${CMAKE_DL_LIBS})
    target_compile_options(vexlor_rtl PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    set_target_properties(vexlor_rtl PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(vexlor_backends_table PRIVATE VEXLOR_HAS_RTL)
    target_link_libraries(vexlor_backends_table PUBLIC vexlor_rtl)

    add_executable(vexlor-rtl cli/main.cpp cli/end_process.cpp cli/open_rtl.cpp)
    target_compile_options(vexlor-rtl PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    target_link_libraries(vexlor-rtl PRIVATE vexlor_core vexlor_backends_table vexlor_posix_clock)

    # libvexlor-qemu-port.so: preloaded into qemu, it serves the emulated
    # PC's parallel port, passed through to the host, with our peers.
    set_target_properties(vexlor_peer vexlor_port vexlor_rtl_peer PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(vexlor-qemu-port SHARED qemu/interpose.cpp qemu/served.cpp qemu/port_device.cpp)
    target_compile_options(vexlor-qemu-port PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    set_target_properties(vexlor-qemu-port PROPERTIES CXX_VISIBILITY_PRESET hidden)
    # Only the C library's names it takes over are seen from outside: the
    # peers' and Verilator's own stay inside.
    target_link_options(vexlor-qemu-port PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    target_link_libraries(vexlor-qemu-port PRIVATE vexlor_ppdev_answers vexlor_rtl_peer vexlor_peer ${CMAKE_DL_LIBS})
endif()
set(VEXLOR_BACKEND_PARTS vexlor_ppdev vexlor_device_io vexlor_sim)
if(TARGET vexlor_rtl)
    list(APPEND VEXLOR_BACKEND_PARTS vexlor_rtl vexlor_rtl_peer)
endif()
set(VEXLOR_CLOCK vexlor_posix_clock)
# Before the library's file: it installs into the lib dir install.cmake sets.
include(cmake/install.cmake)
include(cmake/avr.cmake)
if(TARGET vexlor_rtl OR TARGET vexlor_avr)
    list(APPEND VEXLOR_BACKEND_PARTS vexlor_pin_link)
endif()
include(cmake/library.cmake)

add_subdirectory(tools)

if(VEXLOR_TESTS)
    enable_testing()
    include(cmake/googletest.cmake)
    add_subdirectory(test)
endif()

find_package(benchmark QUIET)
add_subdirectory(bench)
add_subdirectory(python)

include(cmake/package.cmake)
