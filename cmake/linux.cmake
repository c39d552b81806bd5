# Linux: vexlor on the real port through ppdev, vexlor-sim on the model.
add_library(vexlor_posix_clock STATIC platform/posix_clock.cpp)
target_include_directories(vexlor_posix_clock PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_posix_clock PRIVATE ${VEXLOR_PRODUCT_FLAGS})

add_library(vexlor_ppdev STATIC platform/ppdev_port.cpp platform/ppdev_epp.cpp)
target_include_directories(vexlor_ppdev PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_ppdev PRIVATE ${VEXLOR_PRODUCT_FLAGS})

# ppdev's answers as the kernel gives them, for the qemu port device and
# the tests' stand-in device.
add_library(vexlor_ppdev_answers STATIC qemu/ppdev_answers.cpp qemu/ppdev_negotiation.cpp qemu/ppdev_transfers.cpp
    qemu/ppdev_sleep.cpp)
target_include_directories(vexlor_ppdev_answers PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_ppdev_answers PRIVATE ${VEXLOR_PRODUCT_FLAGS})
set_target_properties(vexlor_ppdev_answers PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(vexlor_sim_port STATIC sim/sim_port.cpp sim/record/handshake_report.cpp)
target_link_libraries(vexlor_sim_port PUBLIC vexlor_peer vexlor_epp_each)
target_compile_options(vexlor_sim_port PRIVATE ${VEXLOR_PRODUCT_FLAGS})

add_executable(vexlor cli/main.cpp cli/end_process.cpp platform/device_io.cpp)
target_compile_options(vexlor PRIVATE ${VEXLOR_PRODUCT_FLAGS})
target_link_libraries(vexlor PRIVATE vexlor_core vexlor_ppdev vexlor_posix_clock)

add_executable(vexlor-sim cli/main.cpp cli/end_process.cpp)
target_compile_options(vexlor-sim PRIVATE ${VEXLOR_PRODUCT_FLAGS})
target_link_libraries(vexlor-sim PRIVATE vexlor_core vexlor_sim_port vexlor_posix_clock)
# vexlor-rtl: the port served by the peer's own Verilog (peer/), Verilated.
add_subdirectory(peer)
if(TARGET vexlor_rtl_peer)
    add_library(vexlor_rtl_port STATIC sim/rtl_port.cpp sim/record/handshake_report.cpp)
    target_link_libraries(vexlor_rtl_port PUBLIC vexlor_rtl_peer vexlor_peer vexlor_epp_each)
    target_compile_options(vexlor_rtl_port PRIVATE ${VEXLOR_PRODUCT_FLAGS})

    add_executable(vexlor-rtl cli/main.cpp cli/end_process.cpp)
    target_compile_options(vexlor-rtl PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    target_link_libraries(vexlor-rtl PRIVATE vexlor_core vexlor_rtl_port vexlor_posix_clock)

    # libvexlor-qemu-port.so: preloaded into qemu, it serves the emulated
    # PC's parallel port, passed through to the host, with our peers.
    set_target_properties(vexlor_peer vexlor_port_address vexlor_rtl_peer PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(vexlor-qemu-port SHARED qemu/interpose.cpp qemu/served.cpp qemu/port_device.cpp)
    target_compile_options(vexlor-qemu-port PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    set_target_properties(vexlor-qemu-port PROPERTIES CXX_VISIBILITY_PRESET hidden)
    # Only the C library's names it takes over are seen from outside: the
    # peers' and Verilator's own stay inside.
    target_link_options(vexlor-qemu-port PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    target_link_libraries(vexlor-qemu-port PRIVATE vexlor_ppdev_answers vexlor_rtl_peer vexlor_peer ${CMAKE_DL_LIBS})
endif()
include(cmake/install.cmake)

add_subdirectory(tools)

if(VEXLOR_TESTS)
    enable_testing()
    include(cmake/googletest.cmake)
    add_subdirectory(test)
endif()

find_package(benchmark QUIET)
add_subdirectory(bench)

include(cmake/package.cmake)
