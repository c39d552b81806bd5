#!/usr/bin/env bash
# Job loop of the test guest, started by its init once everything is
# mounted. The host hands it work through the folder GUEST_JOBS on the
# writable share (guest_run.sh writes there):
#   ID.limit  seconds the job may take      ID.job  the bash script to run
# and gets back ID.out, ID.err and, last, ID.status (the exit status; 124
# when the job was stopped at its limit). ID.cancel stops a running job.
# The file "poweroff" ends the loop, and so do ten minutes without a job
# (a run that was cut off before it could stop the guest); the init then
# powers the guest off.
set -u
jobs=$GUEST_JOBS
IDLE_LIMIT=600
declare -A running=()

start_job() {
    local id=${1%.job}
    mv "$jobs/$id.job" "$jobs/$id.run"
    local limit=60
    read -r limit < "$jobs/$id.limit"
    (
        timeout -k 10 "$limit" bash "$jobs/$id.run" < /dev/null > "$jobs/$id.out" 2> "$jobs/$id.err" &
        echo $! > "$jobs/$id.pid"
        wait $!
        echo $? > "$jobs/$id.status.new"
        mv "$jobs/$id.status.new" "$jobs/$id.status"
    ) &
    running[$id]=$!
}

# Every new process is slow in the emulated guest: the loop waits with a
# read that times out on a pipe nobody writes, not with sleep.
mkfifo /run/tick
exec 3<> /run/tick
echo "guest: up ($(uname -r)), taking jobs from $jobs"
echo up > "$jobs/ready"
last_busy=$SECONDS
while [ ! -e "$jobs/poweroff" ]; do
    for job in "$jobs"/*.job; do
        [ -e "$job" ] && start_job "${job##*/}"
    done
    for id in "${!running[@]}"; do
        if [ -e "$jobs/$id.cancel" ] && read -r pid < "$jobs/$id.pid"; then
            # timeout passes the signal on to the job's whole process group.
            kill -TERM "$pid" 2>/dev/null
            rm -f "$jobs/$id.cancel"
        fi
        if ! kill -0 "${running[$id]}" 2>/dev/null; then
            wait "${running[$id]}"
            unset "running[$id]"
        fi
    done
    if [ ${#running[@]} -gt 0 ]; then
        last_busy=$SECONDS
    elif [ $((SECONDS - last_busy)) -gt $IDLE_LIMIT ]; then
        echo "guest: no job for $IDLE_LIMIT s"
        break
    fi
    read -r -t 0.2 -u 3
done
echo "guest: powering off"
