# The reference peer in VHDL (peer/vhdl/), the same design as peer.v with
# the same pins: GHDL's synthesis takes it to Verilog
# (tools/ghdl_verilog.py), which Verilator builds into a model of its own,
# the class Vpeer as the Verilog peer's is, behind the same pin-level code
# (vexlor_rtl_peer_vhdl). The tests that hold the Verilog peer to its pins
# and to the C++ model run against it as well. Included from
# peer/CMakeLists.txt once the Verilog peer's model is set up; without GHDL
# the rest builds as before.
set(PEER_VHDL_SOURCES
    ${CMAKE_SOURCE_DIR}/peer/vhdl/peer.vhd ${CMAKE_SOURCE_DIR}/peer/vhdl/peer_sync2.vhd
    ${CMAKE_SOURCE_DIR}/peer/vhdl/peer_filter.vhd ${CMAKE_SOURCE_DIR}/peer/vhdl/peer_ram.vhd
    CACHE INTERNAL "The peer's own VHDL")
find_program(GHDL ghdl)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT GHDL)
    message(WARNING "GHDL was not found: the reference peer's VHDL is not built or tested "
        "(install the Debian package ghdl, or run scripts/build-and-test.sh as root)")
    return()
endif()
if(NOT Python3_Interpreter_FOUND)
    message(WARNING "Python 3 was not found: the reference peer's VHDL is not built or tested "
        "(install the Debian package python3)")
    return()
endif()

# GHDL's Verilog of the peer, made again when the VHDL, the script or GHDL
# changes. Verilator's build reads the list of its files when the project is
# configured, so the first one is made then.
vexlor_made_from(ghdl ${GHDL} GHDL_MADE_FROM)
set(PEER_VHDL_VERILOG ${CMAKE_CURRENT_BINARY_DIR}/vhdl/peer.v CACHE INTERNAL "GHDL's Verilog of the VHDL peer")
set(ghdl_verilog ${CMAKE_SOURCE_DIR}/tools/ghdl_verilog.py)
if(NOT EXISTS ${PEER_VHDL_VERILOG})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${ghdl_verilog} --ghdl ${GHDL} --top peer -o ${PEER_VHDL_VERILOG}
            ${PEER_VHDL_SOURCES}
        RESULT_VARIABLE status ERROR_VARIABLE problem ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR " The reference peer's VHDL: ${problem}")
    endif()
endif()
add_custom_command(OUTPUT ${PEER_VHDL_VERILOG}
    COMMAND ${Python3_EXECUTABLE} ${ghdl_verilog} --ghdl ${GHDL} --top peer -o ${PEER_VHDL_VERILOG} ${PEER_VHDL_SOURCES}
    DEPENDS ${PEER_VHDL_SOURCES} ${ghdl_verilog} ${GHDL_MADE_FROM}
    COMMENT "GHDL: the VHDL peer in Verilog"
    VERBATIM)

# The same pin-level code as the Verilog peer's model: the files of
# vexlor_rtl_peer that are ours, not Verilator's.
get_target_property(rtl_peer_sources vexlor_rtl_peer SOURCES)
list(FILTER rtl_peer_sources INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/.*[.]cpp$")
list(FILTER rtl_peer_sources EXCLUDE REGEX "^${CMAKE_BINARY_DIR}/")
add_library(vexlor_rtl_peer_vhdl STATIC ${rtl_peer_sources})
target_include_directories(vexlor_rtl_peer_vhdl PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vexlor_rtl_peer_vhdl PUBLIC vexlor_peer)
target_include_directories(vexlor_rtl_peer_vhdl SYSTEM PRIVATE ${VERILATOR_ROOT}/include
    ${VERILATOR_ROOT}/include/vltstd)
# Verilator's warnings stay fatal, as for peer.v; -Wall is not for GHDL's
# netlist (peer_vhdl_lint runs it with the one warning that cannot apply
# turned off).
verilate(vexlor_rtl_peer_vhdl SOURCES ${PEER_VHDL_VERILOG} TOP_MODULE peer PREFIX Vpeer TRACE
    DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Vpeer-vhdl-${verilator_version}
    VERILATOR_ARGS -O3 --x-assign fast --x-initial fast)
