#!/usr/bin/env bash
# Peers of the user's own that cannot serve vexlor-rtl's port, and model
# files that are none of this Vexlor's, are refused, each with its lines,
# a status, and no model file left behind. Only Verilator's and GHDL's
# reading of the sources runs: no model is built here.
#   refused.sh BUILD_DIR WORK_DIR
set -u
build=$(cd "$1" && pwd) work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
export XDG_CACHE_HOME=$work/cache
failures=0
passes=0
model=$work/refused.peer

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# refused NAME STATUS "WANTED LINES" [ENV...] -- ARGS...: vexlor-peer-build,
# started in this folder, ends with STATUS and exactly these lines, and
# the model file it was to write (an earlier one beforehand) is not there.
refused() {
    local name=$1 wanted_status=$2 wanted=$3; shift 3
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    # A model of earlier sources must not pass for one of these.
    cp "$work/stand_in.peer" "$model"
    local got status
    got=$(cd "$here" && env "${env[@]}" "$build/vexlor-peer-build" "$@" 2>&1 > /dev/null)
    status=$?
    if [ "$status" != "$wanted_status" ] || [ "$got" != "$wanted" ]; then
        fail "$name: status $status, wanted $wanted_status; got:"; printf '%s\n' "$got"; echo "wanted:"
        printf '%s\n' "$wanted"
    elif [[ " $* " == *" $model "* ]] && [ -e "$model" ]; then
        fail "$name: the model file was left"
    else
        passes=$((passes + 1))
    fi
}

# A shared object that is no model (the library) stands for an earlier
# model.
cp "$build/libvexlor.so.1" "$work/stand_in.peer" || exit 1

P="vexlor-peer-build"
refused "missing port" 1 "$P: misfits.v:3: module no_oe_peer has no port d_oe (vexlor-rtl needs output d_oe)" \
    -- --top no_oe_peer -o "$model" misfits.v
refused "wrong width" 1 \
    "$P: misfits.v:16: module narrow_data_peer has input [3:0] d_in (vexlor-rtl needs input [7:0] d_in)" \
    -- --top narrow_data_peer -o "$model" misfits.v
refused "wrong direction" 1 "$P: misfits.v:27: module busy_in_peer has input busy (vexlor-rtl needs output busy)" \
    -- --top busy_in_peer -o "$model" misfits.v
refused "case of names" 1 "$P: misfits.v:37: module case_peer has no port nstrobe but nStrobe: Verilog's names are case-sensitive (vexlor-rtl needs input nstrobe)
$P: misfits.v:38: module case_peer has no port busy but BUSY: Verilog's names are case-sensitive (vexlor-rtl needs output busy)" \
    -- --top case_peer -o "$model" misfits.v
refused "inout bus" 1 "$P: misfits.v:48: module inout_peer has no port d_in (vexlor-rtl needs input [7:0] d_in)
$P: misfits.v:48: module inout_peer has no port d_out (vexlor-rtl needs output [7:0] d_out)
$P: misfits.v:48: module inout_peer has no port d_oe (vexlor-rtl needs output d_oe)
$P: misfits.v:51: module inout_peer has inout [7:0] data: vexlor-rtl drives no inout port; split the data bus into d_in, d_out and d_oe (high while the peer drives the lines)" \
    -- --top inout_peer -o "$model" misfits.v
refused "syntax error" 1 \
    "$P: the peer's Verilog does not compile: broken.v:7:35: syntax error, unexpected ';', expecting TYPE-IDENTIFIER" \
    -- --top broken_peer -o "$model" broken.v
refused "missing module" 1 "$P: the peer's Verilog does not compile: missing_module.v:10:5: Cannot find file containing module: 'peer_core' (add the file that holds module peer_core)" \
    -- --top missing_module_peer -o "$model" missing_module.v
refused "missing include" 1 "$P: the peer's Verilog does not compile: missing_include.v:10:10: Cannot find include file: peer_pins.vh (put peer_pins.vh beside one of the sources)" \
    -- --top missing_include_peer -o "$model" missing_include.v
refused "not synthesisable" 1 "$P: the peer's Verilog cannot be synthesised: delay_peer.v:10:35: a delay or a wait for time (the peer must be synthesisable: it goes into the FPGA)" \
    -- --top delay_peer -o "$model" delay_peer.v
refused "VHDL wrong width" 1 \
    "$P: misfits.vhd:10: entity narrow_vhdl_peer has input [3:0] d_in (vexlor-rtl needs input [7:0] d_in)" \
    -- --top narrow_vhdl_peer -o "$model" misfits.vhd
refused "VHDL names in any letters" 1 \
    "$P: misfits.vhd:10: entity NARROW_VHDL_PEER has input [3:0] d_in (vexlor-rtl needs input [7:0] d_in)" \
    -- --top NARROW_VHDL_PEER -o "$model" misfits.vhd
refused "VHDL inout bus" 1 "$P: misfits.vhd:26: entity inout_vhdl_peer has no port d_in (vexlor-rtl needs input [7:0] d_in)
$P: misfits.vhd:26: entity inout_vhdl_peer has no port d_out (vexlor-rtl needs output [7:0] d_out)
$P: misfits.vhd:26: entity inout_vhdl_peer has no port d_oe (vexlor-rtl needs output d_oe)
$P: misfits.vhd:30: entity inout_vhdl_peer has inout [7:0] data: vexlor-rtl drives no inout port; split the data bus into d_in, d_out and d_oe (high while the peer drives the lines)" \
    -- --top inout_vhdl_peer -o "$model" misfits.vhd
refused "VHDL syntax error" 1 "$P: the peer's VHDL does not compile: broken.vhd:7:52: missing \";\" at end of port clause" \
    -- --top broken_vhdl_peer -o "$model" broken.vhd
refused "VHDL not synthesisable" 1 "$P: the peer's VHDL cannot be synthesised: unsynthesisable.vhd:22:9: expect wait as the first statement (the peer must be synthesisable: it goes into the FPGA)" \
    -- --top unsynthesisable_peer -o "$model" unsynthesisable.vhd
refused "missing top" 1 "$P: there is no module or entity no_such_peer in loopback_peer.v, vhdl_loopback_peer.vhd" \
    -- --top no_such_peer -o "$model" loopback_peer.v vhdl_loopback_peer.vhd
refused "missing file" 2 "$P: nowhere.v is not there (name the peer's source files)" \
    -- --top loopback_peer -o "$model" loopback_peer.v nowhere.v
refused "neither language" 2 "$P: lineup.awk is neither Verilog (.v, .sv) nor VHDL (.vhd, .vhdl)" \
    -- --top loopback_peer -o "$model" loopback_peer.v lineup.awk
refused "source as the model" 2 \
    "$P: -o loopback_peer.v is one of the sources (name the model file, as my_peer.peer)" \
    -- --top loopback_peer -o loopback_peer.v loopback_peer.v loopback_queue.sv

# Without the tools: a PATH with only what is named of them.
tools=$work/tools
rm -rf "$tools" && mkdir -p "$tools"
for name in make g++; do ln -s "$(command -v $name)" "$tools/$name"; done
refused "no Verilator" 2 "$P: verilator is not installed (install the Debian package verilator)" PATH="$tools" \
    -- --top loopback_peer -o "$model" loopback_peer.v loopback_queue.sv
ln -s "$(command -v verilator)" "$tools/verilator"
refused "no GHDL" 2 "$P: ghdl is not installed (install the Debian package ghdl)" PATH="$tools" \
    -- --top vhdl_loopback_peer -o "$model" vhdl_loopback_peer.vhd loopback_queue.sv

# Model files vexlor-rtl does not load: each refused with one line and
# status 2 before any port access, and the library's link the same.
# A model of another machine: an ARM64 shared object's header.
python3 - "$work/arm64.peer" <<'EOF'
import struct, sys
header = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9) + struct.pack("<HHI", 3, 183, 1) + bytes(48)
open(sys.argv[1], "wb").write(header)
EOF
echo "not a model" > "$work/text.peer"
while IFS='|' read -r name file line; do
    VEXLOR_RTL_PEER=$file "$build/vexlor-rtl" +41 > "$work/rtl.out" 2> "$work/rtl.err"
    status=$?
    if [ $status != 2 ] || [ "$(cat "$work/rtl.err")" != "$line" ] || [ -s "$work/rtl.out" ]; then
        fail "$name: status $status, $(cat "$work/rtl.err" "$work/rtl.out")"
    else
        passes=$((passes + 1))
    fi
done <<CASES
no model file|$work/none.peer|vexlor-rtl: cannot open the peer model $work/none.peer: No such file or directory (build it with vexlor-peer-build --top TOP -o $work/none.peer SOURCES...)
not a model|$work/text.peer|vexlor-rtl: $work/text.peer is not a peer model (make one with vexlor-peer-build --top TOP -o $work/text.peer SOURCES...)
a library, not a model|$work/stand_in.peer|vexlor-rtl: $work/stand_in.peer is not a peer model (make one with vexlor-peer-build --top TOP -o $work/stand_in.peer SOURCES...)
another machine|$work/arm64.peer|vexlor-rtl: the peer model $work/arm64.peer was built for another machine: build it again with vexlor-peer-build
CASES

echo "refused peers: $passes passed, $failures failed"
[ "$failures" = 0 ]
