#!/usr/bin/env bash
# vexlor-doctor's output whatever this machine has: --json read by a JSON
# reader for a port name with control characters and bytes that are not
# UTF-8, and status 4 (not a finding's 0, 1 or 2) where standard output
# is full or closed.
#   doctor_output.sh vexlor-doctor
set -u
doctor=$1
failures=0
passes=0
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

echo "doctor_output: $passes passed, $failures failed"
[ "$failures" = 0 ]
