#!/usr/bin/env bash
# vexlor-doctor's output whatever this machine has: --json read by a JSON
# reader for a port name with control characters and bytes that are not
# UTF-8, status 4 (not a finding's 0, 1 or 2) where standard output is
# full or closed, and port names as long as a path may be, or longer.
#   doctor_output.sh vexlor-doctor
set -u
doctor=$1
failures=0
passes=0
work_out=$(mktemp)
work_err=$(mktemp)
trap 'rm -f "$work_out" "$work_err"' EXIT
check() { if [ "$1" = 0 ]; then passes=$((passes + 1)); else echo "FAIL: $2"; failures=$((failures + 1)); fi; }

port=$'/nonexistent/par\xe9port\x01\n"x'
"$doctor" --json --port "$port" | python3 -c '
import json, sys
report = json.load(sys.stdin)
assert report["status"] in (1, 2), report
assert report["left_out"] == 0, report
node = [f for f in report["findings"] if f["check"] == "node"]
assert node and node[0]["what"].startswith("/nonexistent/par\ufffdport\u0001\n\"x "), node
'
check $? "--json with a port name of stray bytes: not JSON, or the name not as documented"

"$doctor" --port /nonexistent/parport0 > /dev/full 2> /dev/null
status=$?
[ "$status" = 4 ]
check $? "standard output full: status $status, wanted 4"
"$doctor" --json --port /nonexistent/parport0 >&- 2> /dev/null
status=$?
[ "$status" = 4 ]
check $? "standard output closed: status $status, wanted 4"
"$doctor" --help > /dev/full 2> /dev/null
status=$?
[ "$status" = 4 ]
check $? "--help to a full output: status $status, wanted 4"

# A port name of any length a path may have is looked at; a longer one,
# given either way, is one line and status 2, not the usage.
long=/nonexistent/$(printf 'p%.0s' $(seq 300))
"$doctor" --port "$long" > "$work_out" 2> "$work_err"
status=$?
[ "$status" = 2 ] && grep -Fq "problem: $long does not exist" "$work_out" && [ ! -s "$work_err" ]
check $? "a port name of 310 bytes: status $status: $(head -c 300 "$work_out" "$work_err")"
too_long=/$(printf 'p%.0s' $(seq 5000))
for given in VEXLOR_PORT --port; do
    if [ $given = VEXLOR_PORT ]; then
        VEXLOR_PORT=$too_long "$doctor" > "$work_out" 2> "$work_err"
    else
        "$doctor" --port "$too_long" > "$work_out" 2> "$work_err"
    fi
    status=$?
    [ "$status" = 2 ] && [ ! -s "$work_out" ] && [ "$(wc -l < "$work_err")" = 1 ] &&
        grep -Eq "^vexlor-doctor: $given: the port name is too long \(5001 bytes; a path has at most [0-9]+\)" "$work_err"
    check $? "$given of 5001 bytes: status $status: $(head -c 300 "$work_err")"
done

echo "doctor_output: $passes passed, $failures failed"
[ "$failures" = 0 ]
