# Linux: vexlor on the real port through ppdev, vexlor-sim on the model.
add_library(vexlor_posix_clock STATIC platform/posix_clock.cpp)
target_include_directories(vexlor_posix_clock PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_posix_clock PRIVATE ${VEXLOR_PRODUCT_FLAGS})

add_library(vexlor_ppdev STATIC platform/ppdev_port.cpp platform/ppdev_epp.cpp)
target_include_directories(vexlor_ppdev PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(vexlor_ppdev PRIVATE ${VEXLOR_PRODUCT_FLAGS})

add_library(vexlor_sim_port STATIC sim/sim_port.cpp)
target_link_libraries(vexlor_sim_port PUBLIC vexlor_peer)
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
    add_library(vexlor_rtl_port STATIC sim/rtl_port.cpp)
    target_link_libraries(vexlor_rtl_port PUBLIC vexlor_rtl_peer vexlor_peer)
    target_compile_options(vexlor_rtl_port PRIVATE ${VEXLOR_PRODUCT_FLAGS})

    add_executable(vexlor-rtl cli/main.cpp cli/end_process.cpp)
    target_compile_options(vexlor-rtl PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    target_link_libraries(vexlor-rtl PRIVATE vexlor_core vexlor_rtl_port vexlor_posix_clock)
endif()
include(cmake/install.cmake)

add_subdirectory(tools)

if(VEXLOR_TESTS)
    enable_testing()
    include(cmake/googletest.cmake)
    add_subdirectory(test)
endif()

find_package(benchmark QUIET)
if(benchmark_FOUND)
    add_subdirectory(bench)
endif()
