#!/usr/bin/env bash
# Runs a Windows program from a copy of its folder (the program, vexlor.dll
# and whatever DlPortIO.dll the case has), in a fresh temporary folder:
#   dll_run.sh LOADER FOLDER PROGRAM [ARG...]
# A copy, as run_from_copy.sh has it: in the emulated guest 32-bit Wine
# loads large files wrongly from the shared build folder.
set -u
loader=$1 folder=$2 program=$3; shift 3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp -r "$folder"/. "$dir/" || exit 1
cd "$dir" || exit 1
"$loader" "$dir/$program" "$@"
