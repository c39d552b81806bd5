#!/usr/bin/env bash
# Installs what the build needs (Debian 12, as root), builds every preset
# and runs every test. Usage: scripts/build-and-test.sh
set -eu
cd "$(dirname "$0")/.."

packages=(cmake g++ make googletest libbenchmark-dev clang libclang-rt-14-dev groff man-db bsdutils
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
          g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
          qemu-system-x86 linux-image-amd64 cpio
          verilator ghdl yosys nextpnr-ice40 fpga-icestorm python3 python3-pytest sigrok-cli
          dpkg-dev lintian python3-labgrid openssh-server strace
          gcc-avr avr-libc simavr libsimavr-dev libelf-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" > /dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    [ "$(id -u)" = 0 ] || { echo "run as root to install ${missing[*]}" >&2; exit 1; }
    dpkg --add-architecture i386
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" > /dev/null
fi

jobs=$(nproc)
# Every preset is built and tested even after one fails, so that one run
# shows every failure; the status says whether any did.
failed=()
run_preset() {
    local preset=$1
    cmake --preset "$preset" > /dev/null || return 1
    cmake --build --preset "$preset" -j "$jobs" || return 1
    # The peer's bitstream for the iCE40 board.
    if [ "$preset" = linux ]; then
        [ -x build/linux/vexlor-rtl ] || { echo "vexlor-rtl was not built: is verilator installed?" >&2; return 1; }
        [ -x build/linux/vexlor-avr ] && [ -e build/linux/peer/avr/peer_avr.hex ] ||
            { echo "vexlor-avr or the AVR firmware was not built: are simavr's headers and avr-gcc installed?" >&2; return 1; }
        cmake --build --preset linux --target peer_fpga || return 1
    fi
    # Tests that share a guest, a Wine prefix's registry or a port take
    # turns (fixtures, resource locks); the others run side by side.
    ctest --preset "$preset" --parallel "$jobs"
}
# windows64 before windows: the Windows zip carries its vexlor.dll.
for preset in linux windows64 windows asan fuzz; do
    echo "== $preset"
    run_preset "$preset" || failed+=("$preset")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "== failed: ${failed[*]}" >&2
    exit 1
fi
echo "== every preset built and passed its tests"
