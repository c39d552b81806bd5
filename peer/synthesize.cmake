# Synthesizes the peer for the iCE40 with yosys and fails on any warning or
# inferred latch in the log: on the board, or alone with -DTOP=peer (GHDL's
# Verilog of the VHDL peer, whose top takes no parameters).
#   cmake -DYOSYS=yosys -DOUT=dir -DSOURCES="a.v;b.v" -DBOARD_SOURCES="top.v;c.v" -P synthesize.cmake
if(NOT YOSYS)
    message(FATAL_ERROR "yosys was not found (install the Debian package yosys)")
endif()
if(NOT TOP)
    set(TOP peer_icebreaker)
endif()
file(MAKE_DIRECTORY ${OUT})
string(REPLACE ";" " " files "${SOURCES};${BOARD_SOURCES}")
execute_process(COMMAND ${YOSYS} -q -l ${OUT}/yosys.log
        -p "read_verilog -defer ${files}; synth_ice40 -top ${TOP} -json ${OUT}/peer.json"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "yosys failed (status ${status}); see ${OUT}/yosys.log")
endif()
file(STRINGS ${OUT}/yosys.log problems REGEX "^Warning:|^Latch inferred")
if(problems)
    string(REPLACE ";" "\n" problems "${problems}")
    message(FATAL_ERROR "the peer's synthesis is not clean (${OUT}/yosys.log):\n${problems}")
endif()
