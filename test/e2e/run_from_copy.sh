#!/usr/bin/env bash
# Runs a Windows program from a copy in a fresh temporary folder:
#   run_from_copy.sh LOADER PROGRAM [ARG...]
# In the emulated guest, 32-bit Wine loads a program of more than a few
# hundred KB wrongly from the shared build folder (it faults in code that
# is intact on disk); from the guest's own memory it runs.
set -u
loader=$1 program=$2; shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$program" "$dir/" || exit 1
"$loader" "$dir/$(basename "$program")" "$@"
