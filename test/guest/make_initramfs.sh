#!/usr/bin/env bash
# Makes the initramfs of the test guest from this machine's installed
# Debian kernel (the newest vmlinuz-* in KERNEL_DIR, /boot by default,
# which need not be the kernel running now): the static init and the
# modules it loads, from that kernel's /lib/modules. Beside it, "vmlinuz"
# points at the kernel itself.
#   make_initramfs.sh OUT_DIR INIT_PROGRAM [KERNEL_DIR]
# It runs at every build and does the work only when what the guest is
# made from differs from what it was made from last time (out/made-from):
# a kernel installed after the first build, or a newer one, or another
# init. Without an installed kernel it says so and leaves the initramfs
# empty: the guest is needed only where this machine cannot execute
# 32-bit code itself, and a kernel installed later is taken up by the
# next build.
set -eu
out=$1 init=$2 kernels=${3:-/boot}
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         netfs fscache 9pnet 9pnet_virtio 9p)
mkdir -p "$out"
kernel=$(ls "$kernels"/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
version=${kernel#"$kernels"/vmlinuz-}
tree=/lib/modules/$version

# What the guest is made from, by content and place rather than by time:
# a package's files keep the times they had when it was built, older than
# anything made here.
made_from() {
    echo "kernel ${kernel:-none}"
    [ -z "$kernel" ] || stat -L -c '%s %Y %i' "$kernel" "$tree" 2>/dev/null
    cksum < "$init"
    cksum < "$0"
}
identity=$(made_from)
if [ -e "$out/initramfs.cpio" ] && [ "$(cat "$out/made-from" 2>/dev/null)" = "$identity" ]; then
    exit 0
fi
rm -f "$out/initramfs.cpio" "$out/vmlinuz" "$out/made-from"
if [ -z "$kernel" ]; then
    : > "$out/initramfs.cpio"
    echo "$identity" > "$out/made-from"
    echo "no kernel in $kernels (package linux-image-amd64): no test guest made; the next build makes it once one is installed"
    exit 0
fi
[ -d "$tree" ] || { echo "make_initramfs: $tree is missing for $kernel (reinstall its linux-image package)" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/modules" "$stage/dev" "$stage/newroot"
cp "$init" "$stage/init"
# Numbered in that order, which the init keeps: each needs the ones before it.
number=10
for name in "${modules[@]}"; do
    number=$((number + 1))
    file=$(find "$tree/kernel" -name "$name.ko*" | head -n 1)
    [ -n "$file" ] || { echo "make_initramfs: module $name not found in $tree" >&2; exit 1; }
    # The init loads plain files: compressed modules are unpacked here.
    case $file in
    *.ko) cp "$file" "$stage/modules/$number-$name.ko" ;;
    *.ko.xz) xz -dc "$file" > "$stage/modules/$number-$name.ko" ;;
    *.ko.zst) zstd -qdc "$file" > "$stage/modules/$number-$name.ko" ;;
    *.ko.gz) gzip -dc "$file" > "$stage/modules/$number-$name.ko" ;;
    *) echo "make_initramfs: cannot unpack $file" >&2; exit 1 ;;
    esac
done
(cd "$stage" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$out/initramfs.cpio.part"
mv "$out/initramfs.cpio.part" "$out/initramfs.cpio"
ln -s "$kernel" "$out/vmlinuz"
echo "$identity" > "$out/made-from"
echo "test guest: $kernel with $out/initramfs.cpio"
