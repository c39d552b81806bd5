#!/usr/bin/env bash
# How long vexlor-peer-build takes for a small peer: the loopback peer of
# test/user_peer in Verilog and in VHDL (each with its SystemVerilog
# queue), first from nothing (no kept work folder, no compiler cache), then
# again from unchanged sources. Wall time and the CPU time of all it ran.
#   peer_build_time.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
peers=$(cd "$(dirname "$0")/../test/user_peer" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache OBJCACHE=
TIMEFORMAT='%R s wall, %U s user + %S s system'
echo "vexlor-peer-build on $(nproc) cores, $(verilator --version | head -1), $(ghdl --version | head -1)"
for peer in loopback_peer:loopback_peer.v vhdl_loopback_peer:vhdl_loopback_peer.vhd; do
    top=${peer%%:*}
    for run in "from nothing" "again, unchanged"; do
        printf '%-20s %-18s ' "$top" "$run:"
        { time (cd "$peers" && "$build/vexlor-peer-build" --top "$top" -o "$work/$top.peer" "${peer#*:}" \
            loopback_queue.sv > "$work/log" 2>&1) ; } 2>&1 || { cat "$work/log"; exit 1; }
    done
done
