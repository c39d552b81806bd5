#!/usr/bin/env bash
# Peers of the user's own that cannot serve vexlor-rtl's port are refused
# when the build is configured, each with one line that names what is
# wrong. One build folder for all, configured again for each case.
#   refused.sh SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
set -u
source_dir=$1 build=$2 generator=$3 compiler=$4
here=$(cd "$(dirname "$0")" && pwd)
failures=0
passes=0

# NAME|VEXLOR_PEER_SOURCES (in this folder)|VEXLOR_PEER_TOP|the line
CASES="missing port|misfits.v|no_oe_peer|VEXLOR_PEER_TOP=no_oe_peer has no port d_oe (vexlor-rtl needs output d_oe)
wrong width|misfits.v|narrow_data_peer|VEXLOR_PEER_TOP=narrow_data_peer has input [3:0] d_in (vexlor-rtl needs input [7:0] d_in)
wrong direction|misfits.v|busy_in_peer|VEXLOR_PEER_TOP=busy_in_peer has input busy (vexlor-rtl needs output busy)
missing top|loopback_peer.v;loopback_queue.sv|no_such_peer|VEXLOR_PEER_TOP=no_such_peer: there is no module no_such_peer in VEXLOR_PEER_SOURCES
does not compile|broken.v|broken_peer|The peer's Verilog does not compile: $here/broken.v:7:35: syntax error, unexpected ';', expecting TYPE-IDENTIFIER
missing file|nowhere.v|loopback_peer|VEXLOR_PEER_SOURCES: there is no file $here/nowhere.v
top alone||loopback_peer|VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP choose your own peer together: set both, or neither for the reference peer"

while IFS='|' read -r name sources top line; do
    output=$(cd "$here" && cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
        -DVEXLOR_TESTS=OFF -DVEXLOR_PEER_SOURCES="$sources" -DVEXLOR_PEER_TOP="$top" 2>&1)
    status=$?
    # CMake sets the lines of the message off by three spaces.
    problems=$(printf '%s\n' "$output" | grep -E '^   (VEXLOR_PEER_|The peer)')
    if [ $status = 0 ]; then
        echo "FAIL: $name: the configure went through"; failures=$((failures + 1))
    elif [ "$problems" != "   $line" ]; then
        echo "FAIL: $name: wanted the one line"; echo "   $line"; echo "got:"; printf '%s\n' "$output" | tail -20
        failures=$((failures + 1))
    else
        passes=$((passes + 1))
    fi
done <<< "$CASES"

# The whole message, line by line: a row for each line, in order, the
# rows of a case together. Only a design whose ports are at fault is told
# to take the pins; Verilator's first error comes with the file to add.
# NAME|VEXLOR_PEER_SOURCES|VEXLOR_PEER_TOP|a line of the message
MESSAGES="case of names|misfits.v|case_peer|VEXLOR_PEER_TOP=case_peer has no port nstrobe but nStrobe: port names are case-sensitive (vexlor-rtl needs input nstrobe)
case of names|misfits.v|case_peer|VEXLOR_PEER_TOP=case_peer has no port busy but BUSY: port names are case-sensitive (vexlor-rtl needs output busy)
case of names|misfits.v|case_peer|Give case_peer the pins of peer/peer.v, or unset VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP for the reference peer.
inout bus|misfits.v|inout_peer|VEXLOR_PEER_TOP=inout_peer has no port d_in (vexlor-rtl needs input [7:0] d_in)
inout bus|misfits.v|inout_peer|VEXLOR_PEER_TOP=inout_peer has no port d_out (vexlor-rtl needs output [7:0] d_out)
inout bus|misfits.v|inout_peer|VEXLOR_PEER_TOP=inout_peer has no port d_oe (vexlor-rtl needs output d_oe)
inout bus|misfits.v|inout_peer|VEXLOR_PEER_TOP=inout_peer has inout [7:0] data: vexlor-rtl drives no inout port; split the data bus into input [7:0] d_in, output [7:0] d_out and output d_oe (high while the peer drives the lines)
inout bus|misfits.v|inout_peer|Give inout_peer the pins of peer/peer.v, or unset VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP for the reference peer.
wrong width, whole|misfits.v|narrow_data_peer|VEXLOR_PEER_TOP=narrow_data_peer has input [3:0] d_in (vexlor-rtl needs input [7:0] d_in)
wrong width, whole|misfits.v|narrow_data_peer|Give narrow_data_peer the pins of peer/peer.v, or unset VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP for the reference peer.
syntax error, whole|broken.v|broken_peer|The peer's Verilog does not compile: $here/broken.v:7:35: syntax error, unexpected ';', expecting TYPE-IDENTIFIER
missing module|missing_module.v|missing_module_peer|The peer's Verilog does not compile: $here/missing_module.v:10:5: Cannot find file containing module: 'peer_core'
missing module|missing_module.v|missing_module_peer|Add the file that holds module peer_core to VEXLOR_PEER_SOURCES.
missing include|missing_include.v|missing_include_peer|The peer's Verilog does not compile: $here/missing_include.v:10:10: Cannot find include file: peer_pins.vh
missing include|missing_include.v|missing_include_peer|Put peer_pins.vh beside one of VEXLOR_PEER_SOURCES.
missing file, whole|nowhere.v|loopback_peer|VEXLOR_PEER_SOURCES: there is no file $here/nowhere.v
missing top, whole|loopback_peer.v;loopback_queue.sv|no_such_peer|VEXLOR_PEER_TOP=no_such_peer: there is no module no_such_peer in VEXLOR_PEER_SOURCES"

# message NAME SOURCES TOP WANTED: the configure fails with exactly the
# lines WANTED between CMake's heading and its call stack.
message() {
    local name=$1 sources=$2 top=$3 wanted=$4
    local output status got
    output=$(cd "$here" && cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
        -DVEXLOR_TESTS=OFF -DVEXLOR_PEER_SOURCES="$sources" -DVEXLOR_PEER_TOP="$top" 2>&1)
    status=$?
    got=$(printf '%s\n' "$output" | sed -n '/^CMake Error/,/^Call Stack/p' | sed -n 's/^   //p')
    if [ $status = 0 ]; then
        echo "FAIL: $name: the configure went through"; failures=$((failures + 1))
    elif [ "$got" != "$wanted" ]; then
        echo "FAIL: $name: wanted"; printf '%s\n' "$wanted"; echo "got:"; printf '%s\n' "$output" | tail -20
        failures=$((failures + 1))
    else
        passes=$((passes + 1))
    fi
}

case_name="" wanted=""
while IFS='|' read -r name sources top line; do
    if [ "$name" != "$case_name" ] && [ -n "$case_name" ]; then
        message "$case_name" "$case_sources" "$case_top" "$wanted"
        wanted=""
    fi
    case_name=$name case_sources=$sources case_top=$top
    wanted=${wanted:+$wanted$'\n'}$line
done <<< "$MESSAGES"
message "$case_name" "$case_sources" "$case_top" "$wanted"

echo "refused peers: $passes passed, $failures failed"
[ "$failures" = 0 ]
