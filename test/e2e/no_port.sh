#!/usr/bin/env bash
# vexlor on a machine without /dev/parport0: a refused command line never
# opens the device; a command that needs the port says why it cannot have
# it, on standard error only, with status 2.
set -u
vexlor=$1
[ -e /dev/parport0 ] && { echo "skipped: this machine has /dev/parport0"; exit 0; }
out=$(mktemp); err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0

"$vexlor" > "$out" 2> "$err"
[ $? = 1 ] && [ -s "$out" ] && [ ! -s "$err" ] || { echo "FAIL: usage without arguments"; status=1; }
"$vexlor" +100 > "$out" 2> "$err"
[ $? = 1 ] && grep -q '^Error: The value exceeds a byte$' "$out" && [ ! -s "$err" ] || { echo "FAIL: range error"; status=1; }

# ppdev makes no node until a port driver registers a port: with ppdev
# loaded, the advice names the port driver instead.
if grep -q ' ppdev$' /proc/devices; then missing_advice='ppdev is loaded, .*modprobe parport_pc.*'; else missing_advice='.*modprobe ppdev.*'; fi
for command in +41 rb -process -timing -debug; do
    timeout 10 "$vexlor" $command > "$out" 2> "$err"
    got=$?
    if [ $got != 2 ] || [ -s "$out" ] ||
       ! grep -qx "vexlor: cannot open /dev/parport0: No such file or directory ($missing_advice)" "$err" ||
       [ "$(wc -l < "$err")" != 1 ]; then
        echo "FAIL: $command gave status $got, stdout $(wc -c < "$out") bytes, stderr: $(cat "$err")"; status=1
    fi
done
# VEXLOR_PORT chooses the device, and the messages name it; empty is the default.
missing=$(mktemp -u /tmp/vexlor-no-port.XXXXXX)
while IFS='|' read -r port expected; do
    VEXLOR_PORT=$port timeout 10 "$vexlor" rb > "$out" 2> "$err"
    got=$?
    if [ $got != 2 ] || [ -s "$out" ] || ! grep -qx "$expected" "$err"; then
        echo "FAIL: VEXLOR_PORT=$port gave status $got, stderr: $(cat "$err")"; status=1
    fi
done <<EOF_CASES
|vexlor: cannot open /dev/parport0: No such file or directory (.*)
$missing|vexlor: cannot open $missing: No such file or directory (.*VEXLOR_PORT)
/dev/null|vexlor: cannot claim /dev/null: Inappropriate ioctl for device (not a ppdev parallel port: set VEXLOR_PORT to one, such as /dev/parport0)
EOF_CASES
[ $status = 0 ] && echo "no_port: 10 passed, 0 failed"
exit $status
