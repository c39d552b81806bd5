#!/usr/bin/env bash
# End-to-end runs of the program against the simulated peer: exact bytes
# on standard output, the exit status, and the port accesses as the
# peer's trace records them, in the link mode VEXLOR_MODE selects (the
# output must be the same in both).
#   e2e.sh lf|crlf COMMAND...     e.g. e2e.sh lf build/linux/vexlor-sim
#                                      e2e.sh crlf wine build/windows/test/Vexlor.exe
#                                      VEXLOR_MODE=epp e2e.sh lf build/linux/vexlor-sim
set -u
eol=$1; shift
program=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The bound on one run of the program, for one that hangs: far above what
# a run takes, also under Wine in the emulated guest with other tests
# beside it on a busy machine.
LIMIT=300

# Text as the program must write it: "\n" is CR LF under the Windows runtime.
expected_text() {
    if [ "$eol" = crlf ]; then printf "$1" | sed 's/$/\r/' | head -c -1; [ -z "$1" ] || printf '\n'; else printf "$1"; fi
}

# The Windows program (CR LF) first looks for an ECP port's extended
# control register at base + 402: the idle value in the control register
# and one read, where the test library's port has none. Checked at the
# start of each trace and taken out, so that the accesses compare alike
# for every build (ecr.sh tests the look itself).
ecr_look() {
    local file=$work/$1.trace
    [ "$eol" = crlf ] && [ -e "$file" ] || return 0
    if [ "$(head -n 2 "$file")" != "$(printf 'w 37a 00\nr 77a ff')" ]; then
        fail "$1: the trace does not begin with the look for an ECR"; head -3 "$file"; return
    fi
    sed -i 1,2d "$file"
}

# run NAME STATUS EXPECTED_STDOUT [VAR=VALUE...] -- ARGS...
run() {
    local name=$1 status=$2 expected=$3; shift 3
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env "${env[@]}" VEXLOR_SIM_TRACE="$work/$name.trace" timeout $LIMIT "${program[@]}" "$@" > "$work/$name.out" 2> "$work/$name.err"
    local got=$?
    ecr_look "$name"
    expected_text "$expected" > "$work/$name.expected"
    if [ "$got" != "$status" ]; then fail "$name: exit status $got, wanted $status"; cat "$work/$name.err"; return; fi
    if ! cmp -s "$work/$name.out" "$work/$name.expected"; then
        fail "$name: standard output differs"; diff <(od -c "$work/$name.expected") <(od -c "$work/$name.out") | head -20; return
    fi
    passes=$((passes + 1))
}

# trace NAME FILE: the port accesses of run NAME, one per line, as in FILE.
trace() {
    if ! diff "$2" "$work/$1.trace" > "$work/$1.tracediff" 2>&1; then
        fail "$1: port accesses differ"; head -20 "$work/$1.tracediff"; return
    fi
    passes=$((passes + 1))
}

no_port_access() {
    if [ -e "$work/$1.trace" ]; then fail "$1: the port was touched"; return; fi
    passes=$((passes + 1))
}

. "$(dirname "$0")/expected.sh"

# Usage and range errors: status 1, no port access.
run no_arguments 1 "$USAGE" --
no_port_access no_arguments
run empty_argument 1 "$USAGE" -- ""
run two_options 1 "$USAGE" -- -process -debug
run byte_too_big 1 "${USAGE}Error: The value exceeds a byte\n" -- +100
no_port_access byte_too_big
run word_too_big 1 "${USAGE}Error: The value exceeds a word\n" -- wd65536
no_port_access word_too_big
run byte_and_more 1 "$USAGE" -- +100 x

# A link mode the program does not know: status 2 after one line, and the
# port untouched; a bad command line still comes first.
run unknown_mode 2 "" VEXLOR_MODE=EPP -- +41
no_port_access unknown_mode
if [ "$(tr -d '\r' < "$work/unknown_mode.err")" = "vexlor: VEXLOR_MODE=EPP is not a link mode (set it to epp for the port's EPP mode, or leave it unset or empty for the software handshake)" ]; then
    passes=$((passes + 1))
else
    fail "unknown_mode: standard error: $(cat "$work/unknown_mode.err")"
fi
run unknown_mode_bad_line 1 "${USAGE}Error: The value exceeds a byte\n" VEXLOR_MODE=EPP -- +100

# Output that cannot be written is not a success: one line on standard
# error and status 3, for a read and for the usage text alike.
for args in rb ""; do
    timeout $LIMIT "${program[@]}" $args > /dev/full 2> "$work/full.err"
    got=$?
    if [ $got = 3 ] &&
       [ "$(tr -d '\r' < "$work/full.err")" = "vexlor: cannot write standard output: No space left on device" ]; then
        passes=$((passes + 1))
    else
        fail "output to /dev/full (${args:-no arguments}): status $got, stderr: $(cat "$work/full.err")"
    fi
done

# Writes: nothing printed, the bytes most significant first between two resets.
run write_byte 0 "" -- +41
trace write_byte <(framed send 41)
run write_word 0 "" -- w1a2
trace write_word <(framed send 01 a2)
run write_longs 0 "" -- 102 d16
trace write_longs <(framed send 00 00 01 02 00 00 00 10)

# Reads print what the peer gave.
run read_byte 0 '< 05\n' VEXLOR_SIM_PEER=bytes:05 -- rb
trace read_byte <(framed receive 05)
run read_word 0 '< abcd\n' VEXLOR_SIM_PEER=bytes:ab,cd -- rw
run read_longs 0 '< 00010203\n< 04050607\n' VEXLOR_SIM_PEER=bytes:0,1,2,3,4,5,6,7 -- rl
run read_ignores_more 0 '< 7f\n' VEXLOR_SIM_PEER=bytes:7f -- rb 1 2

# -process against the default peer, which processes the packet itself.
# Compared piecewise: the times vary.
timeout $LIMIT "${program[@]}" -process > "$work/process.out"
process_status=$?
expected_text "$TABLE" > "$work/table.expected"
if [ $process_status = 0 ] && cmp -s <(head -c "$(stat -c %s "$work/table.expected")" "$work/process.out") "$work/table.expected" &&
   tr -d '\r' < "$work/process.out" | tail -n 5 | head -n 3 | grep -Eq '^Processing Time:  [0-9]+us           [0-9]+us$' &&
   [ "$(tr -d '\r' < "$work/process.out" | tail -c 18 | od -c)" = "$(printf '\nEnd Processing.\n\n' | od -c)" ]; then
    passes=$((passes + 1))
else
    fail "process: table differs"; cat "$work/process.out"
fi

# -timing: one line, 102400 bytes to the peer.
env VEXLOR_SIM_TRACE="$work/timing.trace" timeout $LIMIT "${program[@]}" -timing > "$work/timing.out"
if [ $? = 0 ] && tr -d '\r' < "$work/timing.out" | grep -Eqx '[0-9]+ms/100KB = [0-9]+\.[0-9]us/B = >?[0-9]+(\.[0-9])?KB/s' &&
   [ "$(grep -c "^$DATA_WRITE" "$work/timing.trace")" = 102400 ] && [ "$(wc -l < "$work/timing.out")" = 1 ]; then
    passes=$((passes + 1))
else
    fail "timing: $(cat "$work/timing.out")"
fi

# -debug: three pauses of a second, nothing printed.
start=$(date +%s%N)
run debug 0 "" -- -debug
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
trace debug <(printf 'w 37a 00\nw 37a 09\nw 378 dd\nr 379 1 1\nw 37a 0b\nr 379 0 1\nw 37a 09\nr 379 1 1\nw 37a 00\n')
if [ "$elapsed_ms" -ge 3000 ]; then passes=$((passes + 1)); else fail "debug took $elapsed_ms ms"; fi

# VEXLOR_TIMEOUT: a bad value ends the run with one line before any port
# access; a bad command line still gets the usage text first.
run bad_timeout 2 "" VEXLOR_TIMEOUT=2,5 -- +41
no_port_access bad_timeout
if [ "$(tr -d '\r' < "$work/bad_timeout.err" | wc -l)" = 1 ] &&
   tr -d '\r' < "$work/bad_timeout.err" | grep -q '^vexlor: VEXLOR_TIMEOUT=2,5 is not a time in seconds (.*)$'; then
    passes=$((passes + 1))
else
    fail "bad_timeout: standard error: $(cat "$work/bad_timeout.err")"
fi
run bad_timeout_bad_command 1 "$USAGE" VEXLOR_TIMEOUT=x -- ""
no_port_access bad_timeout_bad_command

# A peer that stops answering. In EPP mode the port gives up on the cycle:
# what was printed before is written out (the table's heading), then one
# line on standard error that counts the bytes confirmed (the 12 sent);
# status 2.
if [ "${VEXLOR_MODE:-}" = epp ]; then
    run stalled 2 "${TABLE%%00       0b*}" VEXLOR_SIM_STALL_AFTER=12 -- -process
    # Up to the read that timed out; the flag's clearing after it writes
    # back status bits that wander.
    head -n 29 "$work/stalled.trace" > "$work/stalled.head"
    mv "$work/stalled.head" "$work/stalled.trace"
    trace stalled <(framed send 0b 00 01 02 04 08 10 20 40 80 aa 55 | head -n -1; printf 'w 37a 24\nr 37c ff\n')
    if [ "$(tr -d '\r' < "$work/stalled.err")" = "vexlor: the peer did not answer within the port's EPP time-out; 12 bytes were confirmed before it, none is sent again (check the peer and its wiring, or run without VEXLOR_MODE=epp)" ]; then
        passes=$((passes + 1))
    else
        fail "stalled: standard error: $(cat "$work/stalled.err")"
    fi
else
    # A peer that never answers the request, and a bound: status 4, one line
    # that says where the run stood, and the port back at idle in the safe
    # order (request released, INIT low, then the data lines with the idle value).
    run timed_out 4 "" VEXLOR_TIMEOUT=0.5 VEXLOR_SIM_PEER=bytes:5a VEXLOR_SIM_STALL_AFTER=1 -- rw
    sed 's/^\(r 379 [01]\) [0-9]*$/\1/' "$work/timed_out.trace" > "$work/timed_out.folded"
    if diff <(printf 'w 37a 00\n'; receive 5a | sed 's/^\(r 379 [01]\) [0-9]*$/\1/';
              printf 'w 37a 24\nr 379 1\nw 37a 26\nr 379 1\nw 37a 24\nw 37a 20\nw 37a 00\n') "$work/timed_out.folded"; then
        passes=$((passes + 1))
    else
        fail "timed_out: port accesses differ"
    fi
    if [ "$(tr -d '\r' < "$work/timed_out.err" | wc -l)" = 1 ] && tr -d '\r' < "$work/timed_out.err" |
       grep -q "^vexlor: timed out in rw, byte 2 of 2 (peer to host), waiting for the peer's answer to the request; status 0x[0-9a-f][0-9a-f] (.*)$"; then
        passes=$((passes + 1))
    else
        fail "timed_out: standard error: $(cat "$work/timed_out.err")"
    fi

    # A peer that stops answering: output to a pipe stays in the buffer while
    # the program waits, and is lost when the program is killed (SIGKILL, which
    # no program can catch; an interrupt writes it out, as stall_test shows).
    mkfifo "$work/pipe"
    cat "$work/pipe" > "$work/stalled.out" &
    reader=$!
    VEXLOR_SIM_STALL_AFTER=12 VEXLOR_SIM_TRACE="$work/stalled.trace" "${program[@]}" -process > "$work/pipe" &
    writer=$!
    # The program may take long to start (an emulated machine): wait until it
    # has reached the unanswered request, then give it a moment to write.
    for _ in $(seq 600); do
        [ "$(tail -n 1 "$work/stalled.trace" 2>/dev/null)" = "w 37a 26" ] && break
        kill -0 $writer 2>/dev/null || break
        sleep 0.2
    done
    sleep 2
    if ! kill -0 $writer 2>/dev/null; then fail "stalled: the program did not keep waiting"; fi
    if [ -s "$work/stalled.out" ]; then fail "stalled: output reached the pipe before the buffer was full"; fi
    kill -KILL $writer 2>/dev/null; wait $writer 2>/dev/null; wait $reader
    if [ -s "$work/stalled.out" ]; then fail "stalled: output appeared after the kill"; else passes=$((passes + 1)); fi
    if grep -q '^w 37a 26' "$work/stalled.trace" && [ "$(tail -n 1 "$work/stalled.trace")" = "w 37a 26" ]; then
        passes=$((passes + 1))
    else
        fail "stalled: the trace does not end at the unanswered request"; tail -3 "$work/stalled.trace"
    fi
fi

echo "e2e ($eol, ${program[*]}): $passes passed, $failures failed"
[ "$failures" = 0 ]
