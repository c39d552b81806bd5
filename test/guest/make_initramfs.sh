#!/usr/bin/env bash
# Makes the initramfs of the test guest from this machine's installed
# Debian kernel (the newest /boot/vmlinuz-*, which need not be the kernel
# running now): the static init and the modules it loads, from that
# kernel's /lib/modules. Beside it, "vmlinuz" points at the kernel itself.
#   make_initramfs.sh OUT_DIR INIT_PROGRAM
# Without an installed kernel it says so and leaves the initramfs empty: the guest is
# needed only where this machine cannot execute 32-bit code itself.
set -eu
out=$1 init=$2
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         netfs fscache 9pnet 9pnet_virtio 9p)
mkdir -p "$out"
rm -f "$out/initramfs.cpio" "$out/vmlinuz"
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)
if [ -z "$kernel" ]; then
    : > "$out/initramfs.cpio"
    echo "no kernel in /boot (package linux-image-amd64): no test guest made"
    exit 0
fi
version=${kernel#/boot/vmlinuz-}
tree=/lib/modules/$version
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
(cd "$stage" && find . | LC_ALL=C sort | cpio --quiet -o -H newc -R 0:0) > "$out/initramfs.cpio"
ln -s "$kernel" "$out/vmlinuz"
echo "test guest: $kernel with $out/initramfs.cpio"
