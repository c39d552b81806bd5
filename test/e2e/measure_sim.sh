#!/usr/bin/env bash
# vexlor-doctor --measure against the simulated peer, which the library
# opens by name: the report as JSON and as text, the refusal where no peer
# answers and the one line where the peer stops mid-way.
#   measure_sim.sh vexlor-doctor
set -u
doctor=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# run NAME PORT [ARGS...]: the doctor's status in $got, its output in $work/NAME.{out,err}.
run() {
    local name=$1 port=$2; shift 2
    timeout 60 "$doctor" --measure --port "$port" "$@" > "$work/$name.out" 2> "$work/$name.err"
    got=$?
}

run json sim:process --json
if [ "$got" = 0 ] && [ ! -s "$work/json.err" ] &&
   /usr/bin/python3 "$here/measure_check.py" sim:process peer handshake epp < "$work/json.out"; then
    pass
else
    fail "json: status $got: $(cat "$work/json.err")"
fi

run text sim:process
missing=
for line in 'sim:process through sim \(linux\), with the peer on the port:' 'status read: [0-9]+ ns' \
    'control write: [0-9]+ ns' 'data write: [0-9]+ ns' \
    'handshake: [0-9]+ ns a byte sent, [0-9]+ ns a byte read: [0-9]+ bytes/s both ways' \
    'EPP mode: [0-9]+ ns a byte sent, [0-9]+ ns a byte read: [0-9]+ bytes/s both ways'; do
    grep -Exq -- "$line" "$work/text.out" || missing+=" [$line]"
done
[ "$got" = 0 ] && [ -z "$missing" ] && [ ! -s "$work/text.err" ] && pass ||
    fail "text: status $got, missing:$missing
$(cat "$work/text.out" "$work/text.err")"

# refused NAME PORT PATTERN: status 2, nothing on standard output, one
# line on standard error that matches.
refused() {
    run "$1" "$2" --json
    if [ "$got" = 2 ] && [ ! -s "$work/$1.out" ] && [ "$(wc -l < "$work/$1.err")" = 1 ] &&
       grep -Eq -- "$3" "$work/$1.err"; then
        pass
    else
        fail "$1: status $got: $(cat "$work/$1.out" "$work/$1.err")"
    fi
}
# A peer busy from the start: nothing would answer the first byte.
refused no_answer sim:process:stall_after=0:stall_at=ready \
    '^vexlor-doctor: sim:process:stall_after=0:stall_at=ready: no peer is ready and no loopback plug answers \(BUSY, pin 11, is high; status [0-9a-f]{2}\): the measurement would wait on nothing: connect and power the peer'
refused stops sim:process:stall_after=3:stall_at=answer \
    '^vexlor-doctor: sim:process:stall_after=3:stall_at=answer: the measurement stopped: timed out in send, byte 4 of 256 '
# A peer that answers, but not as the processing comparison.
refused other_answers sim:bytes:01 'the measurement stopped: the peer.s answer to the processing comparison differs'

# An interrupt ends the wait on a peer that stopped, before the bound.
timeout --preserve-status -s INT 0.5 "$doctor" --measure --port sim:process:stall_after=3:stall_at=answer > "$work/int.out" 2> "$work/int.err"
got=$?
[ "$got" = 2 ] && [ ! -s "$work/int.out" ] && [ "$(wc -l < "$work/int.err")" = 1 ] &&
    grep -q '^vexlor-doctor: sim:process:stall_after=3:stall_at=answer: the measurement stopped: interrupted' "$work/int.err" &&
    pass || fail "interrupted: status $got: $(cat "$work/int.err")"

# It runs instead of the checks, not beside them.
for other in --link --loopback; do
    run with_$other sim:process $other
    [ "$got" = 3 ] && [ ! -s "$work/with_$other.out" ] &&
        [ "$(head -n 1 "$work/with_$other.err")" = "vexlor-doctor: --measure runs instead of the checks: give it without $other" ] &&
        pass || fail "--measure $other: status $got: $(cat "$work/with_$other.err")"
done

echo "measure: $passes passed, $failures failed"
[ "$failures" = 0 ]
