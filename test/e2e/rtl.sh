#!/usr/bin/env bash
# End-to-end runs of vexlor-rtl, the program against the peer's Verilog:
# exact standard output, the port accesses, and the bytes the peer took, in
# the link mode VEXLOR_MODE selects.
#   [VEXLOR_MODE=epp] rtl.sh build/linux/vexlor-rtl
set -u
program=$1
. "$(dirname "$0")/peer_run.sh"

# How many status reads a wait takes depends on the peer's clock: only
# their levels are compared.
levels() { sed -E 's/^(r 379 [01]) [0-9]+$/\1/' "$1"; }

# The line that ends every run that used the port: how many requests the
# peer answered and the slowest answer, at the board's clock.
ANSWERS_LINE='^vexlor-rtl: ([0-9]+ requests? answered, the slowest in [0-9]+ clocks \([0-9]+ ns at the board.s [0-9]+ MHz\)|no request answered)$'

PEER="the peer"
RECEIVED_VARIABLE=VEXLOR_RTL_RECEIVED
RUN_ENV=(-u VEXLOR_RTL_CYCLES -u VEXLOR_RTL_SEED)

run byte_too_big 1 "${USAGE}Error: The value exceeds a byte\n" -- +100
[ -e "$work/byte_too_big.trace" ] && fail "byte_too_big: the port was touched" || passes=$((passes + 1))

run write_byte 0 "" -- +41
trace write_byte <(framed send 41)
received write_byte 41
# At the default 42 clocks an access the answer comes within the access:
# the synchronizer, the filter and the answer's register.
grep -qx "vexlor-rtl: 1 request answered, the slowest in 9 clocks (214 ns at the board's 42 MHz)" "$work/write_byte.err"
check "$([ $? = 0 ] && echo ok)" "write_byte: $(cat "$work/write_byte.err")"
run write_word 0 "" -- w1a2
trace write_word <(framed send 01 a2)
received write_word 01 a2
run write_longs 0 "" -- 102 d16
trace write_longs <(framed send 00 00 01 02 00 00 00 10)
received write_longs 00 00 01 02 00 00 00 10

# Nothing queued: every read gives 00.
run read_byte 0 '< 00\n' -- rb
trace read_byte <(framed receive 00)
received read_byte
run read_word 0 '< 0000\n' -- rw
run read_longs 0 '< 00000000\n< 00000000\n' -- rl
trace read_longs <(framed receive 00 00 00 00 00 00 00 00)

run debug 0 "" -- -debug
trace debug <(printf 'w 37a 00\nw 37a 09\nw 378 dd\nr 379 1 1\nw 37a 0b\nr 379 0 1\nw 37a 09\nr 379 1 1\nw 37a 00\n')
received debug dd

# -process: the peer's column equals the host's, at the default clock and
# with the host's edges at random phases of accesses from 7 to 21 clocks
# (0.17 to 0.5 us at the board's clock).
PACKET=(0b 00 01 02 04 08 10 20 40 80 aa 55)
for setting in VEXLOR_RTL_CYCLES=42 "VEXLOR_RTL_CYCLES=14 VEXLOR_RTL_SEED=12345"; do
    name=process_${setting//[^0-9]/_}
    env $setting VEXLOR_RTL_RECEIVED="$work/$name.received" timeout 120 "$program" -process > "$work/$name.out"
    status=$?
    printf "$TABLE" > "$work/table.expected"
    cmp -s <(head -c "$(stat -c %s "$work/table.expected")" "$work/$name.out") "$work/table.expected" &&
        [ $status = 0 ] && tail -n 5 "$work/$name.out" | head -n 3 | grep -Eq '^Processing Time:  [0-9]+us +[0-9]+us$'
    check "$([ $? = 0 ] && echo ok)" "$name: $(cat "$work/$name.out")"
    received "$name" "${PACKET[@]}"
done

# -timing: all 102400 bytes taken, in order.
run_timing() {
    VEXLOR_RTL_RECEIVED="$work/timing.received" timeout 300 "$program" -timing > "$work/timing.out"
    [ $? = 0 ] && grep -Eqx '[0-9]+ms/100KB = [0-9]+\.[0-9]us/B = >?[0-9]+(\.[0-9])?KB/s' "$work/timing.out" &&
        [ "$(wc -l < "$work/timing.out")" = 1 ] &&
        cmp -s "$work/timing.received" <(for ((i = 0; i < 102400; i++)); do printf '%02x\n' $((i & 255)); done)
}
run_timing
check "$([ $? = 0 ] && echo ok)" "timing: $(cat "$work/timing.out"), $(wc -l < "$work/timing.received") bytes taken"

# The waveform of the pins, as vexlor-sim writes it.
VEXLOR_SIM_VCD="$work/wave.vcd" "$program" +41
grep -q '^\$var wire 1 . BUSY \$end$' "$work/wave.vcd" && grep -q '^b01000001 )$' "$work/wave.vcd"
check "$([ $? = 0 ] && echo ok)" "waveform: $(head -c 400 "$work/wave.vcd")"

# An end asked for in the middle of a run (SIGTERM: a job started in the
# background by a script ignores SIGINT; the handshake's waits look for it):
# the port left idle, one line that says where the run stood, and the
# recordings whole: the bytes the peer took so far, in order, the trace
# up to the idle value, the waveform with its closing step. A slow peer
# clock keeps the run going.
if [ "${VEXLOR_MODE:-}" != epp ]; then
    env -u VEXLOR_RTL_SEED VEXLOR_RTL_CYCLES=1000000 VEXLOR_RTL_RECEIVED="$work/stopped.received" \
        VEXLOR_SIM_TRACE="$work/stopped.trace" VEXLOR_SIM_VCD="$work/stopped.vcd" "$program" -timing \
        > "$work/stopped.out" 2> "$work/stopped.err" &
    pid=$!
    # The trace is opened at the first port access, once interrupts are watched.
    for _ in $(seq 300); do [ -e "$work/stopped.trace" ] && break; sleep 0.1; done
    sleep 0.5
    kill -TERM $pid
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -KILL $pid 2>/dev/null
    wait $pid
    status=$?
    byte=$(sed -nE 's/^vexlor: interrupted in -timing, byte ([0-9]+) of 102400 .*; status 0x[0-9a-f]{2} \(.*\)$/\1/p' "$work/stopped.err")
    taken=$(wc -l < "$work/stopped.received")
    check "$([ $status = 143 ] && [ ! -s "$work/stopped.out" ] && [ -n "$byte" ] &&
        [ "$(wc -l < "$work/stopped.err")" = 2 ] &&
        head -n 1 "$work/stopped.err" | grep -qE "$ANSWERS_LINE" && echo ok)" "interrupted: status $status, $(cat "$work/stopped.err")"
    check "$([ -n "$byte" ] && [ "$taken" -ge $((byte - 1)) ] && [ "$taken" -le "$byte" ] &&
        cmp -s "$work/stopped.received" <(for ((i = 0; i < taken; i++)); do printf '%02x\n' $((i & 255)); done) &&
        echo ok)" "interrupted: the peer took $taken bytes: $(head -c 60 "$work/stopped.received" | tr '\n' ' ')"
    check "$([ "$(tail -n 1 "$work/stopped.trace")" = "w 37a 00" ] && echo ok)" \
        "interrupted: the trace ends with $(tail -n 1 "$work/stopped.trace")"
    check "$(tail -n 2 "$work/stopped.vcd" | head -n 1 | grep -qv '^#' && tail -n 1 "$work/stopped.vcd" | grep -q '^#' &&
        echo ok)" "interrupted: the waveform ends with $(tail -n 2 "$work/stopped.vcd" | tr '\n' ' ')"
fi

# Settings it cannot use end it before any port access.
for bad in VEXLOR_RTL_CYCLES=0 VEXLOR_RTL_CYCLES=x VEXLOR_RTL_CYCLES=1000001 VEXLOR_RTL_SEED=-1; do
    env $bad "$program" +41 > /dev/null 2> "$work/bad.err"
    status=$?
    grep -q "^vexlor-rtl: ${bad}" "$work/bad.err"
    check "$([ $? = 0 ] && [ $status = 2 ] && echo ok)" "$bad: status $status, $(cat "$work/bad.err")"
done

echo "e2e ($program${VEXLOR_MODE:+, VEXLOR_MODE=$VEXLOR_MODE}): $passes passed, $failures failed"
[ "$failures" = 0 ]
