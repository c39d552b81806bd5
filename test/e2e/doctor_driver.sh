#!/usr/bin/env bash
# Vexlor-doctor.exe on today's Windows, under Wine in the run's Wine
# prefix: a library that says its driver is open or
# not, one that cannot say and whose calls reach nothing, a port address
# where nothing answers, a library without the port functions and one
# built for 64-bit Windows; Memory Integrity and the vulnerable driver
# blocklist on, off and not set. Each case's exit status and the lines
# that name the cause and the next step.
#   doctor_driver.sh WINE_LOADER Vexlor-doctor.exe DlPortIO.dll DLL_FOLDER libraries|switches
# DLL_FOLDER holds a DlPortIO.dll in each of driver_open, driver_closed,
# unreached, no_port_calls and, where built, bits64. "libraries" runs the
# cases of each library and address, "switches" those of the registry
# values (two tests, each well within the time a Wine test may take in
# the emulated guest). The registry values the doctor reads are the
# prefix's, which the other doctor tests read too: each test starts with
# them unset and unsets them at the end, and ctest runs these tests one
# at a time (a resource lock), so that none sees another's values.
set -u
loader=$1 exe=$2 sim_dll=$3 dlls=$4 part=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for folder in driver_open driver_closed unreached no_port_calls bits64; do
    [ -f "$dlls/$folder/DlPortIO.dll" ] || continue
    mkdir "$work/$folder" && cp "$exe" "$dlls/$folder/DlPortIO.dll" "$work/$folder/" || exit 1
done
mkdir "$work/sim" && cp "$exe" "$sim_dll" "$work/sim/" || exit 1

# doctor_case NAME STATUS FOLDER [VAR=VALUE...] -- ARGS... <<< LINES: the
# exit status, and each line given found whole in the output (CR removed);
# a line that begins with ~ is an extended regular expression, one that
# begins with ! a fixed string that must not be in the output.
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
        case ${line:0:1} in
        "~") grep -Exq -- "${line:1}" "$work/$name.out" || missing+="
  $line" ;;
        "!") ! grep -Fq -- "${line:1}" "$work/$name.out" || missing+="
  $line" ;;
        *) grep -Fxq -- "$line" "$work/$name.out" || missing+="
  $line" ;;
        esac
    done
    if [ "$got" != "$status" ] || [ -n "$missing" ]; then
        fail "$name: status $got (wanted $status), missing:$missing
--- printed:
$(cat "$work/$name.out" "$work/$name.err")"
        return
    fi
    passes=$((passes + 1))
}

MI_KEY='HKLM\SYSTEM\CurrentControlSet\Control\DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity'
BL_KEY='HKLM\SYSTEM\CurrentControlSet\Control\CI\Config'
POLL_KEY='HKLM\SYSTEM\CurrentControlSet\Services\Parport\Parameters'
# registry VALUE...: each VALUE "KEY|NAME|DWORD" set, or deleted where
# DWORD is -, in one run of reg.
registry() {
    local value key name dword
    printf 'REGEDIT4\r\n' > "$work/values.reg"
    for value in "$@"; do
        IFS='|' read -r key name dword <<< "$value"
        key=${key/HKLM/HKEY_LOCAL_MACHINE}
        if [ "$dword" = - ]; then
            printf '\r\n[%s]\r\n"%s"=-\r\n' "$key" "$name" >> "$work/values.reg"
        else
            printf '\r\n[%s]\r\n"%s"=dword:%08x\r\n' "$key" "$name" "$dword" >> "$work/values.reg"
        fi
    done
    "$loader" reg import "Z:${work//\//\\}\\values.reg" > /dev/null 2>&1 || fail "wine reg import failed"
}
switches() { registry "$MI_KEY|Enabled|$1" "$BL_KEY|VulnerableDriverBlocklistEnable|$2"; }
unset_values() { registry "$MI_KEY|Enabled|-" "$BL_KEY|VulnerableDriverBlocklistEnable|-" "$POLL_KEY|DisableWarmPoll|-"; }
trap 'unset_values; rm -rf "$work"' EXIT
registry "$MI_KEY|Enabled|-" "$BL_KEY|VulnerableDriverBlocklistEnable|-" "$POLL_KEY|DisableWarmPoll|1"

INSTALL='install the port-I/O library'"'"'s driver as its instructions say (usually its installer, or a program that uses it, run once as administrator), restart, and run the doctor again'

if [ "$part" = libraries ]; then
# Neither switch set: nothing said of them.
doctor_case driver_open 0 driver_open VEXLOR_SIM_PEER=process -- <<'EOF_LINES'
ok: DlPortIO.dll says its driver is open (IsInpOutDriverOpen)
ok: the port at 378: the data register keeps what is written (aa, 55)
ok: the port at 378: the data lines turn to input, so the peer can send
!Memory Integrity
!blocklist
EOF_LINES
doctor_case driver_closed 2 driver_closed -- <<EOF_LINES
problem: DlPortIO.dll says its driver is not open (IsInpOutDriverOpen): its calls cannot reach the port ($INSTALL)
!data register
!extended control register
EOF_LINES
doctor_case unreached 2 unreached -- <<EOF_LINES
problem: the port at 378 keeps nothing written to its data register (aa read back as 00, 55 as 00; status 00, control 00): as when DlPortIO.dll's driver is not open, which the library cannot say (it exports no IsInpOutDriverOpen); a broken port reads alike ($INSTALL)
!extended control register
EOF_LINES
doctor_case nothing_there 2 sim VEXLOR_PORT=2F8 -- <<'EOF_LINES'
problem: nothing answers at 2F8: every register reads ff and the data register keeps nothing written to it (give the port's base address as Device Manager shows it (Ports (COM & LPT), the port's Resources tab, its first I/O range), with --port or VEXLOR_PORT, e.g. D010)
EOF_LINES
doctor_case no_port_calls 2 no_port_calls -- <<'EOF_LINES'
~problem: .*DlPortIO\.dll loads, but exports neither DlPortWritePortUchar nor DlPortReadPortUchar \(it is not the port-I/O library the link needs: put one that exports DlPortReadPortUchar and DlPortWritePortUchar beside the program in its place\)
EOF_LINES
if [ -d "$work/bits64" ]; then
    doctor_case bits64 2 bits64 -- <<'EOF_LINES'
~problem: .*DlPortIO\.dll is a 64-bit library, which this 32-bit program cannot load: .* \(put the 32-bit build of the port-I/O library's DlPortIO\.dll beside the doctor and the program in place of this one\)
EOF_LINES
fi

fi

if [ "$part" = switches ]; then
# Both switches on: a warning each, and the closed driver's advice names them.
switches 1 1
MI_ON='warning: Memory Integrity is on (Enabled is 1 under HKLM\SYSTEM\CurrentControlSet\Control\DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity): Windows loads no kernel driver it finds incompatible, as the old signed drivers of port-I/O libraries often are:'
BL_ON='warning: the vulnerable driver blocklist is on (VulnerableDriverBlocklistEnable is 1 under HKLM\SYSTEM\CurrentControlSet\Control\CI\Config): Windows refuses the drivers on Microsoft'"'"'s list, on which drivers that open every I/O port to programs are put:'
doctor_case switches_on_closed 2 driver_closed -- <<EOF_LINES
problem: DlPortIO.dll says its driver is not open (IsInpOutDriverOpen): its calls cannot reach the port (Memory Integrity and the vulnerable driver blocklist are on and may be what refuses the driver (see below; Windows Security > Device security > Core isolation details); else install the port-I/O library's driver as its instructions say, as administrator, and restart)
$MI_ON the port driver may be what it refuses (its switch is Memory integrity in Windows Security > Device security > Core isolation details; turning it off lowers this PC's protection, and the doctor changes nothing)
$BL_ON the port driver may be what it refuses (its switch is Microsoft Vulnerable Driver Blocklist in Windows Security > Device security > Core isolation details; turning it off lowers this PC's protection, and the doctor changes nothing)
EOF_LINES
doctor_case switches_on_open 1 driver_open VEXLOR_SIM_PEER=process -- <<EOF_LINES
~${MI_ON//[()\\.]/.} the port driver answers now, but one that Windows comes to flag is not loaded at the next start \(.*\)
~${BL_ON//[()\\.]/.} the port driver answers now, but one that Windows comes to flag is not loaded at the next start \(.*\)
EOF_LINES
switches 1 0
doctor_case blocklist_off 2 unreached -- <<'EOF_LINES'
~problem: the port at 378 keeps nothing .* \(Memory Integrity is on and may be what refuses the driver .*\)
ok: the vulnerable driver blocklist is off (VulnerableDriverBlocklistEnable is 0 under HKLM\SYSTEM\CurrentControlSet\Control\CI\Config)
EOF_LINES
switches 0 0
doctor_case switches_off 0 driver_open VEXLOR_SIM_PEER=process -- <<'EOF_LINES'
ok: Memory Integrity is off (Enabled is 0 under HKLM\SYSTEM\CurrentControlSet\Control\DeviceGuard\Scenarios\HypervisorEnforcedCodeIntegrity)
ok: the vulnerable driver blocklist is off (VulnerableDriverBlocklistEnable is 0 under HKLM\SYSTEM\CurrentControlSet\Control\CI\Config)
EOF_LINES
fi

echo "doctor_driver $part: $passes passed, $failures failed"
[ "$failures" = 0 ]
