#!/usr/bin/env bash
# Runs a test command that needs Wine ($WINE_LOADER) to run the Windows
# program. On a machine where that loader cannot run at all (Wine missing,
# or a kernel that cannot execute the 32-bit loader) the test is skipped
# with status 77 instead of failing or hanging.
set -u
if ! "$WINE_LOADER" --version > /dev/null 2>&1; then
    echo "skipped: $WINE_LOADER cannot run on this machine" \
         "(32-bit Wine needs a kernel that executes i386 programs; the windows64 preset runs these tests with wine64)"
    exit 77
fi
exec "$@"
