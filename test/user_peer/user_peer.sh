#!/usr/bin/env bash
# vexlor-rtl with a peer of the user's own, built as a user builds it: this
# folder's loopback peer (a top of another name, a submodule in
# SystemVerilog, a port beyond the pins on each side) named by
# VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP, relative to the folder cmake
# starts in, in a build folder of its own with only vexlor-rtl built. Then
# its commands with exact output and the bytes it took, in both link
# modes, and its trace of the whole design beside the pin waveform.
#   user_peer.sh SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
set -u
source_dir=$1 build=$2 generator=$3 compiler=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$1" = ok ]; then passes=$((passes + 1)); else fail "$2"; fi; }

# The build folder is kept between runs: the build then only does again
# what changed.
if ! (cd "$here" && cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
        -DVEXLOR_TESTS=OFF -DVEXLOR_PEER_SOURCES="loopback_peer.v;loopback_queue.sv" \
        -DVEXLOR_PEER_TOP=loopback_peer > "$work/configure.log" 2>&1); then
    cat "$work/configure.log"; echo "FAIL: the configure with the loopback peer"; exit 1
fi
if ! cmake --build "$build" --target vexlor-rtl vexlor_python -j2 > "$work/build.log" 2>&1; then
    tail -40 "$work/build.log"; echo "FAIL: the build of vexlor-rtl with the loopback peer"; exit 1
fi
program=$build/vexlor-rtl
# A design that Verilator takes without a word builds without a warning
# from the compiler either (a kept build folder compiles only what changed).
if grep -E 'warning:|%Warning' "$work/build.log"; then
    fail "the build of vexlor-rtl with the loopback peer warned"
else
    passes=$((passes + 1))
fi

# run NAME EXPECTED_STDOUT [VAR=VALUE...] -- ARGS...: status 0, on
# standard error only the closing line of answers, standard output as
# expected but for the times -process measures.
run() {
    local name=$1 expected=$2; shift 2
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE \
        VEXLOR_RTL_RECEIVED="$work/$name.received" "${env[@]}" timeout 120 "$program" "$@" \
        > "$work/$name.out" 2> "$work/$name.err"
    local status=$?
    printf "$expected" > "$work/$name.expected"
    if [ $status != 0 ]; then fail "$name: exit status $status"; cat "$work/$name.err"; return; fi
    if ! diff "$work/$name.expected" <(sed -E 's/^(Processing Time: +)[0-9]+us +[0-9]+us$/\1/' "$work/$name.out") \
            > "$work/$name.diff"; then
        fail "$name: standard output differs"; head -20 "$work/$name.diff"; return
    fi
    if ! grep -qxE 'vexlor-rtl: [0-9]+ requests? answered, the slowest in [0-9]+ clocks' "$work/$name.err" ||
            [ "$(wc -l < "$work/$name.err")" != 1 ]; then
        fail "$name: $(cat "$work/$name.err")"; return
    fi
    passes=$((passes + 1))
}

# received NAME BYTE...: what the peer took, in order.
received() {
    local name=$1; shift
    if [ "$(cat "$work/$name.received")" != "$(printf '%s\n' "$@" | sed '/^$/d')" ]; then
        fail "$name: the peer took $(tr '\n' ' ' < "$work/$name.received"), wanted $*"; return
    fi
    passes=$((passes + 1))
}

# The loopback peer gives the packet back as it came.
PACKET=(0b 00 01 02 04 08 10 20 40 80 aa 55)
LOOPED='\nStart Processing...\n\nProcessed Array Data\nIndex    Input    S/W Output    H/W Output\n___________________________________________\n\n00       0b       0b            0b\n01       00       17            00\n02       01       17            01\n03       02       18            02\n04       04       19            04\n05       08       1b            08\n06       10       1f            10\n07       20       27            20\n08       40       37            40\n09       80       57            80\n0a       aa       6c            aa\n0b       55       42            55\n\nProcessing Time:  \n\nEnd Processing.\n\n'

# The software handshake (VEXLOR_MODE empty), then EPP mode.
for mode in "" epp; do
    tag=${mode:-handshake}
    run "write_$tag" "" "VEXLOR_MODE=$mode" -- +41
    received "write_$tag" 41
    run "read_$tag" '< ee\n' "VEXLOR_MODE=$mode" -- rb
    received "read_$tag"
    run "process_$tag" "$LOOPED" "VEXLOR_MODE=$mode" -- -process
    received "process_$tag" "${PACKET[@]}"
    run "process_random_$tag" "$LOOPED" "VEXLOR_MODE=$mode" VEXLOR_RTL_CYCLES=9 VEXLOR_RTL_SEED=7 -- -process
    received "process_random_$tag" "${PACKET[@]}"

    # The trace and the pin waveform of one run, at the access's clocks
    # and with the clocks at random: the same levels on the pins at every
    # step, and the queue's count, inside the peer, as the bytes left it.
    for setting in VEXLOR_RTL_CYCLES=50 "VEXLOR_RTL_CYCLES=9 VEXLOR_RTL_SEED=7"; do
        for command in "+41 00001" "-process 00000"; do
            set -- $command
            name=trace_${tag}_${1#[+-]}_${setting//[^0-9]/}
            env $setting VEXLOR_MODE=$mode VEXLOR_SIM_VCD="$work/$name.pins.vcd" VEXLOR_RTL_TRACE="$work/$name.vcd" \
                timeout 120 "$program" "$1" > /dev/null
            awk -v INTERNAL=queue.count -f "$here/lineup.awk" "$work/$name.pins.vcd" "$work/$name.vcd" \
                > "$work/$name.lineup"
            status=$?
            [ $status = 0 ] && grep -qx "internal queue.count b$2" "$work/$name.lineup"
            check "$([ $? = 0 ] && echo ok)" "$name: $(head -5 "$work/$name.lineup")"
        done
    done
done

# pytest against the peer's own Verilog through the library, as the
# recipe runs it, by the first python3 on the path that has pytest.
python=""
IFS=: read -ra path_dirs <<< "$PATH"
for dir in "${path_dirs[@]}"; do
    if [ -x "$dir/python3" ] && "$dir/python3" -c 'import pytest' 2> /dev/null; then python=$dir/python3; break; fi
done
if [ -z "$python" ]; then
    fail "no python3 with pytest on the path (install python3-pytest)"
elif (cd "$work" && env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE \
        -u VEXLOR_RTL_RECEIVED -u VEXLOR_TEST_PORT PYTHONPATH="$build/python" timeout 300 "$python" -m pytest -q \
        -p no:cacheprovider -p vexlor.pytest_plugin --vexlor-port rtl "$here/loopback_test.py" \
        > "$work/pytest.log" 2>&1); then
    passes=$((passes + 1))
else
    tail -20 "$work/pytest.log"; fail "pytest with --vexlor-port rtl against the loopback peer"
fi

# A trace it cannot write ends it before any port access, as the other
# settings do.
VEXLOR_RTL_TRACE="$work/none/trace.vcd" "$program" +41 > /dev/null 2> "$work/bad.err"
status=$?
[ $status = 2 ] && [ "$(wc -l < "$work/bad.err")" = 1 ] &&
    grep -qx "vexlor-rtl: cannot write the trace $work/none/trace.vcd: No such file or directory (check VEXLOR_RTL_TRACE)" \
        "$work/bad.err"
check "$([ $? = 0 ] && echo ok)" "bad trace: status $status, $(cat "$work/bad.err")"

# A peer that drives the data lines against the host: the write goes
# through, the monitor says where the handshake broke and counts it, and
# the run ends with status 5.
stuck=${build}_stuck
if (cd "$here" && cmake -S "$source_dir" -B "$stuck" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
        -DVEXLOR_TESTS=OFF -DVEXLOR_PEER_SOURCES=stuck_peer.v -DVEXLOR_PEER_TOP=stuck_peer \
        > "$work/stuck_configure.log" 2>&1) &&
        cmake --build "$stuck" --target vexlor-rtl -j2 > "$work/stuck_build.log" 2>&1; then
    env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE -u VEXLOR_MODE \
        timeout 120 "$stuck/vexlor-rtl" +41 > "$work/stuck.out" 2> "$work/stuck.err"
    status=$?
    [ $status = 5 ] && [ ! -s "$work/stuck.out" ] &&
        grep -qx 'vexlor-rtl: the peer broke the handshake at clock [0-9]* (port access [0-9]*), in +41, .*: the peer drove the data lines while the host drove them, or outside a read request' \
            "$work/stuck.err" &&
        grep -qx 'vexlor-rtl: the peer broke the handshake 1 time: busy without request 0, busy fell early 0, byte changed 0, data lines driven 1' \
            "$work/stuck.err"
    check "$([ $? = 0 ] && echo ok)" "stuck peer: status $status, $(cat "$work/stuck.err")"
else
    tail -40 "$work/stuck_configure.log" "$work/stuck_build.log"; fail "the build of vexlor-rtl with the stuck peer"
fi

# A peer whose BUSY pulse is too short for any status read, built in the
# same folder: the monitor sees the answer and its early end, and the line
# that ends the run says so rather than that BUSY never rose, in both link
# modes.
if (cd "$here" && cmake -S "$source_dir" -B "$stuck" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
        -DVEXLOR_TESTS=OFF -DVEXLOR_PEER_SOURCES=early_peer.v -DVEXLOR_PEER_TOP=early_peer \
        > "$work/early_configure.log" 2>&1) &&
        cmake --build "$stuck" --target vexlor-rtl -j2 > "$work/early_build.log" 2>&1; then
    # VEXLOR_MODE|exit status|the run's last line
    while IFS='|' read -r mode wanted_status line; do
        env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE VEXLOR_MODE=$mode \
            VEXLOR_TIMEOUT=0.2 timeout 120 "$stuck/vexlor-rtl" +41 > /dev/null 2> "$work/early.err"
        status=$?
        [ $status = "$wanted_status" ] &&
            grep -qx 'vexlor-rtl: the peer broke the handshake at clock [0-9]* (port access [0-9]*), in +41, .*: the peer lowered BUSY before the request was released' \
                "$work/early.err" &&
            grep -qx 'vexlor-rtl: 1 request answered, the slowest in [0-9]* clocks' "$work/early.err" &&
            [ "$(tail -n 1 "$work/early.err")" = "$line" ] && ! grep -q 'never raised BUSY\|did not answer' "$work/early.err"
        check "$([ $? = 0 ] && echo ok)" "early peer${mode:+ in $mode mode}: status $status, $(cat "$work/early.err")"
    done <<'CASES'
|4|vexlor: timed out in +41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer's answer to the request; status 0xfe (the peer broke the handshake on this link, as reported: mend that before looking at the pins)
epp|2|vexlor: the port's EPP cycle timed out; 0 bytes were confirmed before it, none is sent again (the peer broke the handshake on this link, as reported: mend that before looking at the pins)
CASES
else
    tail -40 "$work/early_configure.log" "$work/early_build.log"; fail "the build of vexlor-rtl with the early peer"
fi

echo "user peer: $passes passed, $failures failed"
[ "$failures" = 0 ]
