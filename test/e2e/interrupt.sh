#!/usr/bin/env bash
# Ctrl-C while the Windows program waits on a peer that never answers its
# request: Wine hands a SIGINT to the console program as a Ctrl-C event.
# The program must leave the port idle in the safe order, say where it
# stood on standard error and end with the exit code of a Ctrl-C
# (0xC000013A, of which the status shows the low byte, 58). On an ECP port
# (VEXLOR_SIM_CHIP=ecp in the environment) the extended control register
# gets the value found back after the port is idle.
#   interrupt.sh COMMAND...     e.g. interrupt.sh wine build/windows/test/Vexlor.exe
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

VEXLOR_SIM_PEER=bytes:5a VEXLOR_SIM_STALL_AFTER=0 VEXLOR_SIM_TRACE="$work/trace" "$@" rb > "$work/out" 2> "$work/err" &
program=$!
# The simulator writes its trace out when the peer stalls; the program may
# take long to start (an emulated machine).
for _ in $(seq 600); do
    [ -s "$work/trace" ] && break
    kill -0 $program 2>/dev/null || break
    sleep 0.2
done
sleep 0.5
kill -INT $program
for _ in $(seq 150); do kill -0 $program 2>/dev/null || break; sleep 0.2; done
if kill -0 $program 2>/dev/null; then
    fail "the program did not end after the interrupt"
    kill -KILL $program
fi
wait $program
status=$?

[ "$status" = 58 ] || fail "exit status $status, wanted 58 (0xC000013A)"
[ -s "$work/out" ] && fail "standard output: $(cat "$work/out")"
tr -d '\r' < "$work/err" | grep -qx "vexlor: interrupted in rb, byte 1 of 1 (peer to host), waiting for the peer's answer to the request; status 0x[0-9a-f][0-9a-f] (.*)" &&
    [ "$(tr -d '\r' < "$work/err" | wc -l)" = 1 ] || fail "standard error: $(cat "$work/err")"
# After the request left hanging: released, INIT low, then the data lines
# and the idle value in one control write.
idle='r 379 1\nw 37a 24\nw 37a 20\nw 37a 00'
lines=4
if [ "${VEXLOR_SIM_CHIP:-}" = ecp ]; then idle="$idle\nw 77a 15"; lines=5; fi
[ "$(tail -n $lines "$work/trace" | sed 's/^\(r 379 [01]\) [0-9]*$/\1/')" = "$(printf "$idle")" ] ||
    fail "the port was not left idle: $(tail -n 6 "$work/trace")"

echo "interrupt ($*): $failures failed"
[ "$failures" = 0 ]
