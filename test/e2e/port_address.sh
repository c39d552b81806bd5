#!/usr/bin/env bash
# Vexlor.exe with its port at another base address (VEXLOR_PORT), against
# each DLL given, run as DlPortIO.dll beside a copy of the program with the
# simulated peer at that address (VEXLOR_SIM_BASE): the same accesses and
# answers as at 378, moved; unset or empty, exactly 378, 379 and 37a; a bad
# address ends the program before any port access, with one line on
# standard error and status 2.
#   port_address.sh WINE_LOADER Vexlor.exe DLL...
set -u
loader=$1 exe=$2; shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME [VAR=VALUE...] -- ARGS...: the program in $dir, with the trace,
# standard output and standard error of run NAME kept in $work.
run() {
    local name=$1; shift
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    rm -f "$work/$name".*
    env "${env[@]}" VEXLOR_SIM_TRACE="$work/$name.trace" timeout 30 "$loader" "$dir/Vexlor.exe" "$@" \
        > "$work/$name.out" 2> "$work/$name.err"
    status=$?
    tr -d '\r' < "$work/$name.out" > "$work/$name.text"
}

. "$(dirname "$0")/expected.sh"

# accesses BASE FUNCTION BYTE...: the accesses of `framed FUNCTION BYTE...`
# with the port at BASE instead of 378; `t` ends a line once its register is
# moved, so that a base near 378 does not move it twice. Before them, on a
# board's port (378, 278, 3BC), the look for an ECR at base + 402, where
# the test library's port has none; elsewhere base + 402 is another
# device's, and nothing beyond the port's own registers is touched.
accesses() {
    local base=$(( 16#$1 )); shift
    local d s c
    d=$(printf %03x $base) s=$(printf %03x $((base + 1))) c=$(printf %03x $((base + 2)))
    case $base in $((0x378)) | $((0x278)) | $((0x3bc))) printf 'w %s 00\nr %03x ff\n' "$c" $((base + 0x402)) ;; esac
    framed "$@" | sed -e "s/ 378 / $d /;t" -e "s/ 379 / $s /;t" -e "s/ 37a / $c /"
}

# expect NAME STATUS STDOUT [TRACE]: the outcome of run NAME; $label says
# what it was.
expect() {
    local name=$1 want=$2 text=$3
    if [ "$status" != "$want" ]; then fail "$label: exit status $status, wanted $want"; cat "$work/$name.err"; return; fi
    if [ "$(cat "$work/$name.text")" != "$text" ]; then fail "$label: printed $(cat "$work/$name.text")"; return; fi
    if [ -s "$work/$name.err" ]; then fail "$label: standard error $(cat "$work/$name.err")"; return; fi
    if [ $# = 4 ] && ! diff <(printf '%s\n' "$4") "$work/$name.trace" > "$work/$name.diff"; then
        fail "$label: port accesses differ"; head -20 "$work/$name.diff"; return
    fi
    passes=$((passes + 1))
}

number=0
for dll in "$@"; do
    number=$((number + 1))
    dir=$work/dll$number
    mkdir -p "$dir"
    cp "$exe" "$dir/Vexlor.exe"
    cp "$dll" "$dir/DlPortIO.dll"
    echo "# $dll"

    # VEXLOR_PORT (as written) and where the peer sits (VEXLOR_SIM_BASE).
    while read -r port base; do
        [ "$port" = - ] && port=
        label="w1a2 with VEXLOR_PORT=$port"
        run send VEXLOR_PORT="$port" VEXLOR_SIM_BASE="$base" -- w1a2
        expect send 0 "" "$(accesses "$base" send 01 a2)"
        label="rw with VEXLOR_PORT=$port"
        run receive VEXLOR_PORT="$port" VEXLOR_SIM_BASE="$base" VEXLOR_SIM_PEER=bytes:ab,cd -- rw
        expect receive 0 "< abcd" "$(accesses "$base" receive ab cd)"
    done <<'CASES'
- 378
0x378 378
0000378 378
0xD010 d010
e800 e800
0XfFfD fffd
278 278
3BC 3bc
CASES

    # Unset is 378 as well.
    label="+41 with VEXLOR_PORT unset"
    run unset -- +41
    expect unset 0 "" "$(accesses 378 send 41)"

    # EPP mode up to the last base whose EPP registers (base + 3, base + 4)
    # are inside the I/O space.
    run epp VEXLOR_MODE=epp VEXLOR_PORT=FFFB VEXLOR_SIM_BASE=fffb VEXLOR_SIM_PEER=bytes:ab,cd -- rw
    if [ "$status" = 0 ] && [ "$(cat "$work/epp.text")" = "< abcd" ] && [ ! -s "$work/epp.err" ] &&
       [ "$(grep -c '^r ffff ab$' "$work/epp.trace")" = 1 ] && ! grep -qv '^[rw] fff[b-f] ' "$work/epp.trace"; then
        passes=$((passes + 1))
    else
        fail "rw in EPP mode at fffb: status $status, $(cat "$work/epp.text") $(cat "$work/epp.err")"
    fi

    # A whole exchange with the moved peer: its H/W column agrees with S/W.
    run process VEXLOR_PORT=d010 VEXLOR_SIM_BASE=d010 -- -process
    rows=$(grep -cE '^[0-9a-f]{2} +[0-9a-f]{2} +([0-9a-f]{2}) +\1$' "$work/process.text")
    if [ "$status" = 0 ] && [ "$rows" = 12 ]; then passes=$((passes + 1)); else fail "process at d010: $(cat "$work/process.text")"; fi
done

# Not an I/O address: refused before any port access, whatever the command.
refused() {
    local name=$1 value=$2
    if [ "$status" != 2 ] || [ -s "$work/$name.out" ] || [ -e "$work/$name.trace" ] ||
       [ "$(tr -d '\r' < "$work/$name.err" | wc -l)" != 1 ] ||
       ! tr -d '\r' < "$work/$name.err" | grep -qxF "Vexlor: VEXLOR_PORT=$value is not an I/O port address (set it to the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the port's Resources tab, e.g. VEXLOR_PORT=D010; unset, the port is at 378)"; then
        fail "$name (VEXLOR_PORT=$value): status $status, stdout $(wc -c < "$work/$name.out") bytes, stderr: $(cat "$work/$name.err")"
        return
    fi
    passes=$((passes + 1))
}
while IFS= read -r value; do
    run bad VEXLOR_PORT="$value" -- +41
    refused bad "$value"
done <<'CASES'
0x
0X
x378
FFFE
0x10000
100000378
378x
0x0x378
37 8
 378
-378
+378
378h
CASES
for command in rb rl -process -timing -debug; do
    run "bad$command" VEXLOR_PORT=zz -- $command
    refused "bad$command" zz
done

# In EPP mode a base whose EPP registers are not the port's: 3BC, where
# base + 4 is the VGA controller, and bases whose base + 4 would pass FFFF.
epp_refused() {
    local value=$1 line=$2
    if [ "$status" != 2 ] || [ -s "$work/epp_bad.out" ] || [ -e "$work/epp_bad.trace" ] ||
       [ "$(tr -d '\r' < "$work/epp_bad.err" | wc -l)" != 1 ] || ! tr -d '\r' < "$work/epp_bad.err" | grep -qxF "$line"; then
        fail "VEXLOR_MODE=epp VEXLOR_PORT=$value: status $status, stderr: $(cat "$work/epp_bad.err")"
        return
    fi
    passes=$((passes + 1))
}
for value in 3BC 0x3bc 03BC; do
    run epp_bad VEXLOR_MODE=epp VEXLOR_PORT=$value VEXLOR_SIM_BASE=3bc -- w1a2
    epp_refused $value "Vexlor: VEXLOR_PORT=$value is a port without EPP mode, which VEXLOR_MODE=epp needs: its base + 4 is 3C0, the VGA controller's (set the port to 378 or 278 in the BIOS setup and VEXLOR_PORT to match, or run without VEXLOR_MODE=epp)"
done
for value in FFFC fffd; do
    run epp_bad VEXLOR_MODE=epp VEXLOR_PORT=$value VEXLOR_SIM_BASE=$value -- rb
    epp_refused $value "Vexlor: VEXLOR_PORT=$value leaves no room for the EPP registers at base + 3 and base + 4, which VEXLOR_MODE=epp needs: they would pass FFFF, the end of the I/O space (set it to the port's base address as Device Manager shows it, at most FFFB in EPP mode, or run without VEXLOR_MODE=epp)"
done

# The command line is judged first: a usage error still ends with status 1.
run usage VEXLOR_PORT=zz -- +100
if [ "$status" = 1 ] && grep -qx 'Error: The value exceeds a byte' "$work/usage.text" && [ ! -s "$work/usage.err" ] &&
   [ ! -e "$work/usage.trace" ]; then
    passes=$((passes + 1))
else
    fail "usage error with VEXLOR_PORT=zz: status $status, stderr $(cat "$work/usage.err")"
fi

echo "port_address ($*): $passes passed, $failures failed"
[ "$failures" = 0 ]
