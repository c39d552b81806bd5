#!/usr/bin/env bash
# Runs one command in the test guest that guest.sh started (GUEST_DIR,
# and GUEST_NAME for one of several) and ends with its exit status, its
# standard output and error passed through:
#   guest_run.sh COMMAND [ARG...]
# The command runs as root in the current folder with the environment
# variables whose names begin with WINE or VEXLOR (and DISPLAY); give it
# others with "env NAME=VALUE" in front. It runs as a job the guest stops
# after GUEST_RUN_LIMIT seconds (default 900). Where guest.sh found that
# this machine executes the Windows programs itself, the command simply
# runs here. Paths under the build folder and anywhere on this machine are
# the same inside the guest; /tmp is the guest's own.
set -u
run=${GUEST_DIR:?}/run${GUEST_NAME:+-$GUEST_NAME}
limit=${GUEST_RUN_LIMIT:-900}

fail() {
    echo "FAIL: $*"
    exit 1
}

mode=$(cat "$run/mode" 2>/dev/null) ||
    fail "no test guest was started: run this test through ctest, whose fixture starts it (windows_guest_start, kernel_*_start)"
[ "$mode" = direct ] && exec "$@"

guest=$(cat "$run/qemu.pid" 2>/dev/null)
[ -n "$guest" ] && kill -0 "$guest" 2>/dev/null ||
    fail "the test guest is not running (see $run/console.log)"

id=$(date +%s%N)-$$
job=$run/$id
{
    printf 'cd %q || exit 1\n' "$PWD"
    for name in $(compgen -e); do
        case $name in WINE*|VEXLOR*|DISPLAY) printf 'export %s=%q\n' "$name" "${!name}" ;; esac
    done
    printf 'exec'
    printf ' %q' "$@"
    printf '\n'
} > "$job.new"
echo "$limit" > "$job.limit"
mv "$job.new" "$job.job"

cancel() {
    touch "$job.cancel"
    fail "$1"
}
trap 'cancel "stopped from outside while running in the guest: $*"' TERM INT HUP

# The guest stops the job at its limit; this wait only covers a guest
# that stops answering altogether.
deadline=$((SECONDS + limit + 60))
while [ ! -e "$job.status" ]; do
    kill -0 "$guest" 2>/dev/null || fail "the guest stopped while running: $* (see $run/console.log)"
    [ $SECONDS -lt $deadline ] || cancel "no answer from the guest $((limit + 60)) s after starting: $*"
    sleep 0.2
done
cat "$job.out"
cat "$job.err" >&2
status=$(cat "$job.status")
[ "$status" = 124 ] && echo "FAIL: stopped after $limit s in the guest: $*"
rm -f "$job".*
exit "$status"
