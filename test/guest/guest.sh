#!/usr/bin/env bash
# One emulated x86-64 guest for a whole test run, on this machine's own
# root (shared read-only) with the build folder shared writable at the
# same path, so that every path means the same inside. The Windows tests
# run their 32-bit programs in it where this machine's kernel cannot; the
# kernel tests run the real parport drivers in it, against a port wired
# to our peers.
#   guest.sh start GUEST_DIR BUILD_DIR [MEMORY_DIR...]
#   guest.sh stop GUEST_DIR
# GUEST_DIR holds the kernel and initramfs made at build time and, under
# run/ (run-NAME/ with GUEST_NAME=NAME, for guests side by side), the
# guest's state, console log, qemu's own log and the job files. Each
# MEMORY_DIR (such as the Wine prefix) lives in the guest's memory instead
# of on the share. Where WINE_LOADER is set and this machine runs 32-bit
# programs itself, start only notes that no guest is needed and
# guest_run.sh runs commands directly.
# Optional settings, from the environment:
#   GUEST_QEMU_ARGS   more qemu arguments, split at spaces (a device, say)
#   GUEST_QEMU_ENV    NAME=VALUE words for qemu's environment alone (such
#                     as LD_PRELOAD), split at spaces
#   GUEST_CPUS, GUEST_MEMORY   CPUs and MiB (default 2 and 4096)
#   GUEST_LIFETIME    seconds after which qemu is stopped whatever happens
#                     (default 7200)
set -u
here=$(cd "$(dirname "$0")" && pwd)
BOOT_LIMIT=300
LIFETIME_LIMIT=${GUEST_LIFETIME:-7200}

fail() {
    echo "FAIL: $*"
    exit 1
}

# stop_guest RUN_DIR: the guest's qemu, if one of ours still runs, is
# asked to power off, then terminated, then killed.
stop_guest() {
    local run=$1 pid
    pid=$(cat "$run/qemu.pid" 2>/dev/null) || return 0
    # Only the process this script started, not whatever reuses its number.
    grep -qF "$run/console.log" "/proc/$pid/cmdline" 2>/dev/null || return 0
    touch "$run/poweroff"
    for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || return 0; sleep 1; done
    echo "the guest did not power off within 60 s: stopping qemu"
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 10); do kill -0 "$pid" 2>/dev/null || return 0; sleep 1; done
    kill -KILL "$pid" 2>/dev/null
}

case $1 in
start)
    dir=$2 build=$3; shift 3
    run=$dir/run${GUEST_NAME:+-$GUEST_NAME}
    stop_guest "$run"
    rm -rf "$run"
    mkdir -p "$run" || exit 1
    if [ -n "${WINE_LOADER:-}" ] && "$WINE_LOADER" --version > /dev/null 2>&1; then
        echo direct > "$run/mode"
        echo "this machine runs 32-bit programs: Windows programs run directly under $WINE_LOADER"
        exit 0
    fi
    command -v qemu-system-x86_64 > /dev/null ||
        fail "the test guest needs qemu-system-x86_64, which is missing (apt-get install qemu-system-x86)"
    [ -s "$dir/initramfs.cpio" ] ||
        fail "no test guest was made at build time (apt-get install linux-image-amd64, then build again)"
    [ -r "$dir/vmlinuz" ] || fail "cannot read the guest's kernel $(readlink "$dir/vmlinuz") (run the tests as root, or make it readable)"
    memory=$(IFS=:; echo "$*")
    read -r -a qemu_args <<< "${GUEST_QEMU_ARGS:-}"
    read -r -a qemu_env <<< "${GUEST_QEMU_ENV:-}"
    case "$build$run$here$memory" in
    *[[:space:]]*) fail "the paths of the source and build folders must not contain spaces: they go on the guest's kernel command line" ;;
    esac
    case "$here/ $build/" in
    /tmp/*|*" /tmp/"*) fail "the source and build folders must not be under /tmp: the guest has a /tmp of its own, which hides them" ;;
    esac
    [ $# = 0 ] || mkdir -p "$@" || exit 1
    echo guest > "$run/mode"
    # env sets qemu's own environment just before qemu replaces it, so
    # that a preloaded library comes into qemu alone.
    setsid timeout -k 10 "$LIFETIME_LIMIT" env "${qemu_env[@]}" qemu-system-x86_64 \
        -machine q35 -cpu qemu64 -m "${GUEST_MEMORY:-4096}" -smp "${GUEST_CPUS:-2}" -nodefaults -display none -no-reboot \
        -kernel "$dir/vmlinuz" -initrd "$dir/initramfs.cpio" \
        -append "console=ttyS0 quiet panic=-1 rdinit=/init GUEST_BUILD=$build GUEST_RUN=$here/jobs.sh GUEST_JOBS=$run GUEST_TMPFS=$memory" \
        -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$build,mount_tag=build,security_model=none,multidevs=remap" \
        -serial "file:$run/console.log" -pidfile "$run/qemu.pid" "${qemu_args[@]}" \
        < /dev/null > "$run/qemu.log" 2>&1 &
    started=$!
    for _ in $(seq $BOOT_LIMIT); do
        [ -e "$run/ready" ] && { echo "guest up after $SECONDS s"; exit 0; }
        if ! kill -0 $started 2>/dev/null; then
            echo "FAIL: the guest stopped while booting"
            tail -n 20 "$run/qemu.log" "$run/console.log"
            exit 1
        fi
        sleep 1
    done
    echo "FAIL: the guest did not come up within $BOOT_LIMIT s"
    tail -n 20 "$run/console.log"
    stop_guest "$run"
    kill -TERM $started 2>/dev/null
    exit 1
    ;;
stop)
    run=$2/run${GUEST_NAME:+-$GUEST_NAME}
    [ "$(cat "$run/mode" 2>/dev/null)" = guest ] || exit 0
    stop_guest "$run"
    echo "guest stopped"
    exit 0
    ;;
esac
echo "usage: guest.sh start GUEST_DIR BUILD_DIR [MEMORY_DIR...] | stop GUEST_DIR" >&2
exit 2
