#!/usr/bin/env bash
# Runs a test command that needs Wine to run 32-bit Windows programs.
# Wine's 32-bit loader is an i386 Linux program: on a kernel that cannot
# execute those (no IA-32 emulation) every Windows test is skipped, with
# status 77, instead of failing or hanging.
set -u
loader=/usr/lib/wine/wine
if ! command -v wine > /dev/null || [ ! -x "$loader" ]; then
    echo "skipped: Wine with 32-bit support is not installed (apt-get install wine wine32:i386)"
    exit 77
fi
if ! "$loader" --version > /dev/null 2>&1; then
    echo "skipped: this machine cannot execute 32-bit (i386) programs, so Wine cannot run Vexlor.exe here"
    exit 77
fi
exec "$@"
