#!/usr/bin/env bash
# Peers of the user's own, built as a user builds them: vexlor-peer-build
# makes a model file of this folder's loopback peer in Verilog (a top of
# another name, a submodule in SystemVerilog, a port beyond the pins on
# each side) and of the same peer in VHDL around the same queue (its pins
# in other letters), and vexlor-rtl runs each: its commands with exact
# output and the bytes it took, in both link modes, its trace of the whole
# design beside the pin waveform, pytest through the library; and of the
# reference peer's VHDL, whose -process is the Verilog peer's. Then the
# peers that break the handshake, and a design that ends itself.
#   user_peer.sh BUILD_DIR WORK_DIR
# WORK_DIR is kept between runs: the models are built again only where
# their sources changed.
set -u
build=$(cd "$1" && pwd) work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
export XDG_CACHE_HOME=$work/cache
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$1" = ok ]; then passes=$((passes + 1)); else fail "$2"; fi; }

program=$build/vexlor-rtl
# model NAME TOP SOURCE...: NAME.peer in the work folder, from sources
# named as a user names them in their own folder.
model() {
    local name=$1 top=$2; shift 2
    if ! (cd "$here" && "$build/vexlor-peer-build" --top "$top" -o "$work/$name.peer" "$@" \
            > "$work/$name.build.log" 2>&1); then
        cat "$work/$name.build.log"; fail "the build of the model $name"; return 1
    fi
    # A design that Verilator takes without a word builds without one.
    if grep -E 'warning:|%Warning' "$work/$name.build.log"; then fail "the build of the model $name warned"; fi
    passes=$((passes + 1))
}
model loopback loopback_peer loopback_peer.v loopback_queue.sv || exit 1
model vhdl_loopback vhdl_loopback_peer vhdl_loopback_peer.vhd loopback_queue.sv || exit 1

# run NAME EXPECTED_STDOUT [VAR=VALUE...] -- ARGS...: status 0, on
# standard error only the closing line of answers, standard output as
# expected but for the times -process measures.
run() {
    local name=$1 expected=$2; shift 2
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE \
        VEXLOR_RTL_RECEIVED="$work/$name.received" VEXLOR_RTL_PEER="$peer" "${env[@]}" timeout 120 "$program" "$@" \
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

# Each model, in the software handshake (VEXLOR_MODE empty), then in EPP
# mode. INTERNAL: the queue's count, as the trace names it.
for design in loopback:queue.count vhdl_loopback:peer.queue.count; do
for mode in "" epp; do
    internal=${design#*:}
    peer=$work/${design%%:*}.peer
    tag=${design%%:*}_${mode:-handshake}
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
            env $setting VEXLOR_MODE=$mode VEXLOR_RTL_PEER="$peer" VEXLOR_SIM_VCD="$work/$name.pins.vcd" VEXLOR_RTL_TRACE="$work/$name.vcd" \
                timeout 120 "$program" "$1" > /dev/null
            awk -v INTERNAL="$internal" -f "$here/lineup.awk" "$work/$name.pins.vcd" "$work/$name.vcd" \
                > "$work/$name.lineup"
            status=$?
            [ $status = 0 ] && grep -qx "internal $internal b$2" "$work/$name.lineup"
            check "$([ $? = 0 ] && echo ok)" "$name: $(head -5 "$work/$name.lineup")"
        done
    done
done
done

# The reference peer's VHDL, built as a user builds a peer, answers
# -process exactly as the reference peer's Verilog (vexlor-rtl's own peer)
# does. GHDL's Verilog as GHDL 2.0 writes it keeps stale values in the
# VHDL's cases (and Verilator warns of them): the peer stalls.
if model vhdl_reference peer "$(cd "$here/../../peer/vhdl" && pwd)"/*.vhd; then
    env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE -u VEXLOR_RTL_PEER VEXLOR_MODE= \
        timeout 120 "$program" -process > "$work/verilog_reference.out" 2> "$work/verilog_reference.err" ||
        fail "-process with the Verilog reference peer: $(cat "$work/verilog_reference.err")"
    # As run wants it: the times taken out, printf's own characters doubled.
    expected=$(sed -E -e 's/^(Processing Time: +)[0-9]+us +[0-9]+us$/\1/' -e 's/[%\\]/&&/g' \
        "$work/verilog_reference.out"; echo .)
    peer=$work/vhdl_reference.peer
    run process_vhdl_reference "${expected%.}" VEXLOR_MODE= -- -process
fi

# pytest against each model through the library, as the recipe runs it,
# in both link modes, by the first python3 on the path that has pytest.
python=""
IFS=: read -ra path_dirs <<< "$PATH"
for dir in "${path_dirs[@]}"; do
    if [ -x "$dir/python3" ] && "$dir/python3" -c 'import pytest' 2> /dev/null; then python=$dir/python3; break; fi
done
if [ -z "$python" ]; then
    fail "no python3 with pytest on the path (install python3-pytest)"
else
    for design in loopback vhdl_loopback; do
        for mode in handshake epp; do
            if (cd "$work" && env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE \
                    -u VEXLOR_RTL_RECEIVED -u VEXLOR_TEST_PORT -u VEXLOR_RTL_PEER PYTHONPATH="$build/python" \
                    timeout 300 "$python" -m pytest -q -p no:cacheprovider -p vexlor.pytest_plugin \
                    --vexlor-port "rtl:./$design.peer" --vexlor-mode $mode "$here/loopback_test.py" \
                    > "$work/pytest.log" 2>&1); then
                passes=$((passes + 1))
            else
                tail -20 "$work/pytest.log"; fail "pytest with --vexlor-port rtl:./$design.peer in $mode mode"
            fi
        done
    done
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
if model stuck stuck_peer stuck_peer.v; then
    env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE -u VEXLOR_MODE \
        VEXLOR_RTL_PEER="$work/stuck.peer" timeout 120 "$program" +41 > "$work/stuck.out" 2> "$work/stuck.err"
    status=$?
    [ $status = 5 ] && [ ! -s "$work/stuck.out" ] &&
        grep -qx 'vexlor-rtl: the peer broke the handshake at clock [0-9]* (port access [0-9]*), in +41, .*: the peer drove the data lines while the host drove them, or outside a read request' \
            "$work/stuck.err" &&
        grep -qx 'vexlor-rtl: the peer broke the handshake 1 time: busy without request 0, busy fell early 0, byte changed 0, data lines driven 1' \
            "$work/stuck.err"
    check "$([ $? = 0 ] && echo ok)" "stuck peer: status $status, $(cat "$work/stuck.err")"
fi

# A peer whose BUSY pulse is too short for any status read: the monitor
# sees the answer and its early end, and the line that ends the run says
# so rather than that BUSY never rose, in both link modes.
if model early early_peer early_peer.v; then
    # VEXLOR_MODE|exit status|the run's last line
    while IFS='|' read -r mode wanted_status line; do
        env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE VEXLOR_MODE=$mode \
            VEXLOR_RTL_PEER="$work/early.peer" VEXLOR_TIMEOUT=0.2 timeout 120 "$program" +41 > /dev/null \
            2> "$work/early.err"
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
fi

# A design that ends itself (the loopback peer, at a byte from F0 to F3)
# ends the run with status 2 and a last line that says what and where,
# nothing on standard output, in both link modes.
# byte|the end of the last line
while IFS='|' read -r byte ending; do
    for mode in "" epp; do
        env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE VEXLOR_MODE=$mode \
            VEXLOR_RTL_PEER="$work/loopback.peer" timeout 120 "$program" "+$byte" > "$work/ended.out" \
            2> "$work/ended.err"
        status=$?
        last=$(tail -n 1 "$work/ended.err")
        [ $status = 2 ] && [ ! -s "$work/ended.out" ] &&
            [[ "$last" == "vexlor-rtl: the peer's design ended itself at clock "*", in +$byte, "*": $ending" ]]
        check "$([ $? = 0 ] && echo ok)" "design ending at $byte${mode:+ in $mode mode}: status $status, $(cat "$work/ended.err")"
    done
done <<CASES
f0|\$stop at $here/loopback_peer.v:38
f1|\$finish at $here/loopback_peer.v:39
f2|Error: loopback_peer.v:40: Assertion failed in TOP.loopback_peer: byte F2 taken
f3|Error: loopback_peer.v:41: Assertion failed in TOP.loopback_peer: byte F3 taken
CASES

# Through the library, the design's end fails that call with the line and
# leaves the program running: the next link gets a new design, and the
# library wrote nothing on the program's output.
if (cd "$work" && env -u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED -u VEXLOR_SIM_VCD -u VEXLOR_RTL_TRACE -u VEXLOR_RTL_PEER \
        -u VEXLOR_RTL_RECEIVED PYTHONPATH="$build/python" timeout 120 python3 -c '
import vexlor
for byte in (0xF0, 0xF1, 0xF2, 0xF3):
    link = vexlor.open("rtl:loopback.peer")
    try:
        link.send(bytes([byte]))
        raise SystemExit("the design did not end at %02x" % byte)
    except vexlor.Error as error:
        assert "the peer'"'"'s design ended itself" in str(error), str(error)
    link.close()
link = vexlor.open("rtl:loopback.peer")
link.send(b"\x01a")
assert link.receive(2) == b"\x01a"
link.close()
' > "$work/library.out" 2> "$work/library.err") && [ ! -s "$work/library.out" ]; then
    passes=$((passes + 1))
else
    fail "a design that ended itself through the library: $(cat "$work/library.out" "$work/library.err")"
fi

# A model of another Vexlor (its version changed in a copy) is refused
# with one line, by vexlor-rtl and by the library's link alike.
python3 - "$work/loopback.peer" "$work/old.peer" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
field = b"1.1.0" + bytes(43)
assert data.count(field) == 1, "the version field is not found once"
open(sys.argv[2], "wb").write(data.replace(field, b"0.9.9" + bytes(43)))
EOF
wanted="the peer model $work/old.peer was built by another version of Vexlor (0.9.9, model interface 1; this is 1.1.0, interface 1): build it again with vexlor-peer-build"
VEXLOR_RTL_PEER=$work/old.peer "$program" +41 > /dev/null 2> "$work/old.err"
status=$?
[ $status = 2 ] && [ "$(cat "$work/old.err")" = "vexlor-rtl: $wanted" ]
check "$([ $? = 0 ] && echo ok)" "a model of another Vexlor: status $status, $(cat "$work/old.err")"
PYTHONPATH="$build/python" python3 -c '
import sys, vexlor
try:
    vexlor.open("rtl:" + sys.argv[1])
except vexlor.Error as error:
    assert str(error) == "vexlor: " + sys.argv[2], str(error)
else:
    raise SystemExit("opened")
' "$work/old.peer" "$wanted" > "$work/old_library.out" 2>&1
check "$([ $? = 0 ] && echo ok)" "a model of another Vexlor through the library: $(cat "$work/old_library.out")"

echo "user peer: $passes passed, $failures failed"
[ "$failures" = 0 ]
