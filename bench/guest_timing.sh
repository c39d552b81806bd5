#!/usr/bin/env bash
# The time per byte of `vexlor -timing` in the emulated guest of the kernel
# tests, through the kernel's parport_pc and ppdev, with the software
# handshake and with VEXLOR_MODE=epp side by side in one run: one guest
# with the `process` peer, the two modes taking turns, RUNS times each.
# A measuring tool, not a test: its figures depend on the machine.
#   guest_timing.sh BUILD_DIR DEVICE_LIBRARY [RUNS]
# and, run by it in the guest:
#   guest_timing.sh --in-guest BUILD_DIR RUNS
set -u
here=$(cd "$(dirname "$0")" && pwd)
kernel_guest=$here/../test/kernel/kernel_guest.sh
BYTES=102400

fail() {
    echo "FAIL: $*"
    exit 1
}

if [ "${1:-}" = --in-guest ]; then
    build=$2 runs=$3
    modprobe -r lp ppdev parport_pc 2>/dev/null
    modprobe parport_pc io=0x378 irq=7 && modprobe ppdev || fail "cannot load parport_pc and ppdev in the guest"
    for _ in $(seq "$runs"); do
        for mode in handshake epp; do
            setting=$([ $mode = epp ] && echo epp)
            line=$(env VEXLOR_MODE="$setting" "$build/vexlor" -timing) || fail "vexlor -timing ($mode): $line"
            echo "$mode $line"
        done
    done
    exit 0
fi

[ $# -ge 2 ] || { echo "usage: guest_timing.sh BUILD_DIR DEVICE_LIBRARY [RUNS]" >&2; exit 2; }
build=$(cd "$1" && pwd) library=$2 runs=${3:-5}
dir=$build/guest
# A guest of its own, so that it does not meet the kernel tests' guests.
name=bench_timing
export GUEST_DIR=$dir GUEST_NAME=$name GUEST_RUN_LIMIT=900
log=$dir/run-$name.bench
bash "$kernel_guest" start "$dir" "$build" process "$library" "$name" || fail "the guest did not start"
stop() { bash "$kernel_guest" stop "$dir" process "$name" > /dev/null || echo "FAIL: the guest's stop: see $dir/run-$name/qemu.log"; }
trap stop EXIT
bash "$here/../test/guest/guest_run.sh" bash "$here/guest_timing.sh" --in-guest "$build" "$runs" > "$log" 2>&1 ||
    fail "the runs in the guest: $(tail -n 5 "$log")"

# Each line: MODE Nms/100KB = ...; the milliseconds give the finer figure.
awk -v bytes=$BYTES -v runs="$runs" '
    function sort(a, n,    i, j, t) { for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t } }
    function median(a, n) { return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    $1 == "handshake" || $1 == "epp" { split($2, f, "ms"); ms[$1, ++n[$1]] = f[1] + 0 }
    END {
        if (n["handshake"] != runs || n["epp"] != runs) { print "FAIL: runs missing from the guest"; exit 1 }
        for (m in n) { for (i = 1; i <= n[m]; i++) v[i] = ms[m, i] * 1000 / bytes; sort(v, n[m]); lo[m] = v[1]; mid[m] = median(v, n[m]) }
        printf "vexlor -timing in the emulated guest (parport_pc, ppdev, the process peer), %d runs of each mode, taking turns\n", runs
        printf "%-22s %12s %12s\n", "", "median", "fastest"
        printf "%-22s %7.2f us/B %7.2f us/B\n", "handshake", mid["handshake"], lo["handshake"]
        printf "%-22s %7.2f us/B %7.2f us/B\n", "VEXLOR_MODE=epp", mid["epp"], lo["epp"]
        printf "%-22s %11.1fx %11.1fx\n", "EPP against handshake", mid["handshake"] / mid["epp"], lo["handshake"] / lo["epp"]
    }' "$log"
