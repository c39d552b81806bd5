#!/usr/bin/env bash
# The newcomer's two commands in their order, on a machine where the first
# ran before the kernel was installed: the first build finds no kernel and
# makes an empty test guest; the build after the install must make the
# real one, although the kernel's file is older than anything built.
#   fresh_machine.sh SOURCE_DIR WORK_DIR
# WORK_DIR is made afresh: a build folder and a kernel folder of its own,
# empty at first, then holding the installed kernel.
set -u
src=$1 work=$2

fail() {
    echo "FAIL: $*"
    exit 1
}

kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || fail "no kernel in /boot to install into the fresh machine (apt-get install linux-image-amd64)"
rm -rf "$work"
mkdir -p "$work/boot" || exit 1
build=$work/build guest=$work/build/guest

# The README's commands configure, then build; only the guest matters here.
configure_and_build() {
    cmake -S "$src" -B "$build" -DVEXLOR_GUEST_KERNELS="$work/boot" > "$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "configure failed"; }
    cmake --build "$build" --target test_guest > "$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "the build of the test guest failed"; }
}

configure_and_build
[ -e "$guest/initramfs.cpio" ] && [ ! -s "$guest/initramfs.cpio" ] ||
    fail "without a kernel the first build should leave an empty guest"

# The package's file keeps its own, older time, as dpkg installs it.
ln -s "$kernel" "$work/boot/" || exit 1
configure_and_build
[ -s "$guest/initramfs.cpio" ] || fail "the build after the kernel's install left the test guest empty"
[ "$(readlink "$guest/vmlinuz")" = "$work/boot/$(basename "$kernel")" ] ||
    fail "the guest's kernel is $(readlink "$guest/vmlinuz"), not the one installed"

# Nothing changed: the guest is not made again.
before=$(stat -c '%.9Y %i' "$guest/initramfs.cpio")
configure_and_build
[ "$(stat -c '%.9Y %i' "$guest/initramfs.cpio")" = "$before" ] || fail "a build with nothing changed made the guest again"
rm -rf "$work"
echo "PASS"
