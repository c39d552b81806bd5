#!/usr/bin/env bash
# Vexlor-doctor.exe under Wine: beside the test DlPortIO.dll (the
# simulated peer), without it, on an ECP port, with the port driver's
# polling on and off, and --json read by a JSON parser. Each case's exit
# status and the findings that tell what is wrong and what to do.
#   doctor.sh WINE_LOADER Vexlor-doctor.exe DlPortIO.dll
set -u
loader=$1 exe=$2 dll=$3
work=$(mktemp -d)
trap 'rm -rf "$work"; "$loader" reg delete "$POLL_KEY" /v DisableWarmPoll /f > /dev/null 2>&1' EXIT
POLL_KEY='HKLM\SYSTEM\CurrentControlSet\Services\Parport\Parameters'
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/with" "$work/without"
cp "$exe" "$dll" "$work/with/" && cp "$exe" "$work/without/" || exit 1
"$loader" reg delete "$POLL_KEY" /v DisableWarmPoll /f > /dev/null 2>&1

# doctor_case NAME STATUS FOLDER [VAR=VALUE...] -- ARGS... <<< LINES: the
# exit status, and each line given found whole in the output (CR removed);
# a line that begins with ~ is an extended regular expression.
doctor_case() {
    local name=$1 status=$2 folder=$3; shift 3
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    local got line missing=
    env "${env[@]}" timeout 120 "$loader" "$work/$folder/$(basename "$exe")" "$@" > "$work/$name.raw" 2> "$work/$name.err"
    got=$?
    tr -d '\r' < "$work/$name.raw" > "$work/$name.out"
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        if [ "${line:0:1}" = "~" ]; then
            grep -Exq -- "${line:1}" "$work/$name.out" || missing+="
  $line"
            continue
        fi
        grep -Fxq -- "$line" "$work/$name.out" || missing+="
  $line"
    done
    if [ "$got" != "$status" ] || [ -n "$missing" ]; then
        fail "$name: status $got (wanted $status), missing:$missing
--- printed:
$(cat "$work/$name.out" "$work/$name.err")"
        return
    fi
    passes=$((passes + 1))
}

POLLING='warning: the port driver polls the port for a printer every few seconds and moves the control lines on its own: DisableWarmPoll under HKLM\SYSTEM\CurrentControlSet\Services\Parport\Parameters is not set (as administrator: reg add HKLM\SYSTEM\CurrentControlSet\Services\Parport\Parameters /v DisableWarmPoll /t REG_DWORD /d 1 /f, then restart Windows)'

doctor_case peer_polling 1 with VEXLOR_SIM_PEER=process -- <<EOF_LINES
ok: DlPortIO.dll loads and has the port functions
ok: no extended control register at 77A (it reads ff): the port's mode is as the BIOS setup sets it
ok: the port at 378: the data register keeps what is written (aa, 55)
ok: the port at 378: the data lines turn to input, so the peer can send
~ok: the port at 378: the peer is ready \(BUSY, pin 11, low; status [89a-f][0-9a-f]\)
$POLLING
EOF_LINES
doctor_case missing_dll 2 without -- <<EOF_LINES
problem: DlPortIO.dll cannot be loaded: Module not found (install the port-I/O library DlPortIO.dll with its driver, or put DlPortIO.dll beside Vexlor.exe)
$POLLING
EOF_LINES
doctor_case ecp_port 1 with VEXLOR_SIM_CHIP=ecp -- <<'EOF_LINES'
ok: an extended control register answers at 77A: mode 000, standard (Vexlor.exe sets PS/2 or EPP for its run and puts it back)
ok: the port at 378: the data lines turn to input, so the peer can send
EOF_LINES
doctor_case bad_address 2 with VEXLOR_PORT=37g -- <<'EOF_LINES'
problem: 37g is not an I/O port address (give the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the port's Resources tab, e.g. D010)
EOF_LINES

"$loader" reg add "$POLL_KEY" /v DisableWarmPoll /t REG_DWORD /d 1 /f > /dev/null 2>&1 || fail "wine reg add failed"
doctor_case polling_off 0 with -- <<'EOF_LINES'
ok: the port driver's polling for a printer is off (DisableWarmPoll is 1)
EOF_LINES
# One -process round through the library in each link mode the port
# offers: EPP where an ECR says the port has it.
doctor_case link 0 with VEXLOR_SIM_PEER=process -- --link <<'EOF_LINES'
ok: the port at 378: -process in the handshake came back equal: 12 bytes each way, the peer's answer as the host's
EOF_LINES
doctor_case link_ecp 0 with VEXLOR_SIM_PEER=process VEXLOR_SIM_CHIP=ecp -- --link <<'EOF_LINES'
ok: the port at 378: -process in the handshake came back equal: 12 bytes each way, the peer's answer as the host's
ok: the port at 378: -process in EPP mode came back equal: 12 bytes each way, the peer's answer as the host's
EOF_LINES
# A card at D010 with its ECR in its second range (D000 - D007): not
# looked for unless VEXLOR_ECR names it, and the finding says which to
# set; the chip left in its standard mode keeps driving the data lines.
# Named, the ECR is found, and --link runs in both modes with it.
doctor_case card_not_named 2 with VEXLOR_PORT=D010 VEXLOR_SIM_BASE=d010 VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_ECR=d002 \
    VEXLOR_SIM_PEER=process -- --link <<'EOF_LINES'
warning: the port at D010 is not a board's port at 378, 278 or 3BC: its extended control register, if it has one, is not looked for unless VEXLOR_ECR names it, and its mode stays as the card's driver left it (if the port is on a card, set VEXLOR_ECR to the first address of the second I/O range on the port's Resources tab in Device Manager plus 2, e.g. VEXLOR_ECR=D002 for D000 - D007, and run the doctor again; VEXLOR_ECR=none leaves the port's mode as it is)
~problem: the port at D010: the data lines do not turn to input: .*
warning: the link was not tried (mend the problems above first)
EOF_LINES
doctor_case card_named 0 with VEXLOR_PORT=D010 VEXLOR_SIM_BASE=d010 VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_ECR=d002 \
    VEXLOR_ECR=D002 VEXLOR_SIM_PEER=process -- --link <<'EOF_LINES'
ok: an extended control register answers at D002: mode 000, standard (Vexlor.exe sets PS/2 or EPP for its run and puts it back)
ok: the port at D010: the data lines turn to input, so the peer can send
ok: the port at D010: -process in the handshake came back equal: 12 bytes each way, the peer's answer as the host's
ok: the port at D010: -process in EPP mode came back equal: 12 bytes each way, the peer's answer as the host's
EOF_LINES
# Each mode leaves the port as it found it: the trace's last writes give
# the data register, the control register and the ECR what their first
# reads found (the library leaves its last byte on the data lines).
for mode in "checks " "link --link" "loopback --loopback"; do
    name=${mode%% *} args=${mode#* }
    for chip in epp ecp; do
        env VEXLOR_SIM_PEER=process VEXLOR_SIM_CHIP=$chip VEXLOR_SIM_TRACE="$work/$name.$chip.trace" timeout 120 \
            "$loader" "$work/with/$(basename "$exe")" $args > /dev/null 2>&1
        /usr/bin/python3 "$(dirname "$0")/port_as_found.py" "$work/$name.$chip.trace" &&
            passes=$((passes + 1)) || fail "$name on the $chip chip: the port not left as found"
    done
done

# The same as JSON, read by a JSON parser.
if timeout 120 "$loader" "$work/with/$(basename "$exe")" --json | /usr/bin/python3 -c '
import json, sys
report = json.load(sys.stdin)
assert report["status"] == 0, report
assert {f["level"] for f in report["findings"]} == {"ok"}, report
assert [f["check"] for f in report["findings"]] == ["dll", "ecr", "data", "direction", "peer", "warm_poll"], report
'; then passes=$((passes + 1)); else fail "--json: not the findings as JSON"; fi

echo "doctor: $passes passed, $failures failed"
[ "$failures" = 0 ]
