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

echo "refused peers: $passes passed, $failures failed"
[ "$failures" = 0 ]
