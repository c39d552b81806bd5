#!/usr/bin/env bash
# Vexlor-doctor.exe --measure under Wine, through the library's port
# layer over the test DlPortIO.dll (the simulated peer): the report as
# JSON and as text, the refusal where no peer answers, and the DLL
# missing. The figures are printed for the performance page.
#   measure.sh WINE_LOADER Vexlor-doctor.exe DlPortIO.dll
set -u
loader=$1 exe=$2 dll=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

mkdir "$work/with" "$work/without"
cp "$exe" "$dll" "$work/with/" && cp "$exe" "$work/without/" || exit 1

# run NAME FOLDER [VAR=VALUE...] -- ARGS...: the status in $got, the
# output (CR removed) in $work/NAME.{out,err}.
run() {
    local name=$1 folder=$2; shift 2
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env "${env[@]}" timeout 300 "$loader" "$work/$folder/$(basename "$exe")" --measure "$@" > "$work/$name.raw" 2> "$work/$name.rawerr"
    got=$?
    tr -d '\r' < "$work/$name.raw" > "$work/$name.out"
    tr -d '\r' < "$work/$name.rawerr" > "$work/$name.err"
}

# EPP mode where an ECR says the port has it, as --link tries it: on the
# test DLL's ECP chip, not on its default port, which has none.
# The trace's last writes give the registers what their first reads found.
run json with VEXLOR_SIM_PEER=process VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_TRACE="$work/json.trace" -- --json
if [ "$got" = 0 ] && /usr/bin/python3 "$here/measure_check.py" 378 peer handshake epp < "$work/json.out" &&
   /usr/bin/python3 "$here/port_as_found.py" "$work/json.trace"; then
    pass
else
    fail "json: status $got: $(cat "$work/json.err")"
fi
echo "Vexlor-doctor.exe --measure --json (VEXLOR_SIM_CHIP=ecp):"
cat "$work/json.out"
run json_no_ecr with VEXLOR_SIM_PEER=process -- --json
if [ "$got" = 0 ] && /usr/bin/python3 "$here/measure_check.py" 378 peer handshake < "$work/json_no_ecr.out"; then
    pass
else
    fail "json_no_ecr: status $got: $(cat "$work/json_no_ecr.out" "$work/json_no_ecr.err")"
fi

run text with VEXLOR_SIM_PEER=process --
missing=
for line in '378 through dlportio \(windows\), with the peer on the port:' 'status read: [0-9]+ ns' \
    'control write: [0-9]+ ns' 'data write: [0-9]+ ns' \
    'handshake: [0-9]+ ns a byte sent, [0-9]+ ns a byte read: [0-9]+ bytes/s both ways' \
    "EPP mode: not measured: no extended control register at 77A .*; EPP mode is measured where an extended control register says the port has it, as --link tries it"; do
    grep -Exq -- "$line" "$work/text.out" || missing+=" [$line]"
done
[ "$got" = 0 ] && [ -z "$missing" ] && pass || fail "text: status $got, missing:$missing
$(cat "$work/text.out" "$work/text.err")"

# refused NAME FOLDER PATTERN [VAR=VALUE...]: status 2, nothing on
# standard output, one line on standard error that matches.
refused() {
    local name=$1 folder=$2 pattern=$3; shift 3
    run "$name" "$folder" "$@" -- --json
    if [ "$got" = 2 ] && [ ! -s "$work/$name.out" ] && [ "$(wc -l < "$work/$name.err")" = 1 ] &&
       grep -Eq -- "$pattern" "$work/$name.err"; then
        pass
    else
        fail "$name: status $got: $(cat "$work/$name.out" "$work/$name.err")"
    fi
}
# A peer busy from the start: nothing would answer the first byte.
refused no_answer with '^vexlor-doctor: 378: no peer is ready and no loopback plug answers \(BUSY, pin 11, is high; status [0-9a-f]{2}\): the measurement would wait on nothing' \
    VEXLOR_SIM_PEER=process VEXLOR_SIM_STALL_AFTER=0 VEXLOR_SIM_STALL_AT=ready
refused missing_dll without '^vexlor-doctor: 378: the port cannot be opened for the measurement: .*DlPortIO\.dll'

echo "measure: $passes passed, $failures failed"
[ "$failures" = 0 ]
