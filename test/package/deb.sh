#!/bin/bash
# The Debian package, made from a built tree as cpack makes it: lintian
# finds no error in it, and unpacked into a scratch root (nothing is
# installed on this machine) it holds what an installed vexlor needs, in
# the places Debian's tools look, and runs from there.
# deb.sh <build dir> <scratch dir> <program>...
set -u
build=$1
work=$2
shift 2
# The programs a build does not make come as empty arguments.
programs=()
for program in "$@"; do
    [ -n "$program" ] && programs+=("$program")
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not make the package"
    exit 1
fi
debs=("$work"/out/vexlor_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "FAIL: no vexlor_*.deb in $work/out"; exit 1; }
echo "package: $deb"

# Errors fail; warnings are shown for whoever reads the log.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/build-and-test.sh installs it)"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
control() { dpkg-deb -f "$deb" "$1"; }

expect=(usr/share/libsigrokdecode/decoders/vexlor/__init__.py usr/share/libsigrokdecode/decoders/vexlor/pd.py
    usr/share/doc/vexlor/copyright usr/share/doc/vexlor/changelog.Debian.gz)
# Each program of the build comes with its page.
for program in "${programs[@]}"; do
    expect+=(usr/bin/$program usr/share/man/man1/$program.1.gz)
done
expect+=(usr/lib/$triplet/libvexlor.so.1 usr/lib/$triplet/libvexlor.so usr/lib/$triplet/libvexlor.a
    usr/lib/$triplet/pkgconfig/vexlor.pc usr/include/vexlor.h)
python=usr/lib/python3/dist-packages
expect+=($python/vexlor/__init__.py $python/vexlor/labgrid.py $python/vexlor/_agent.py)
# vexlor-avr with the reference firmware it runs by default, and simavr's
# library recommended: it is loaded only when an AVR link opens.
avr=no
for program in "${programs[@]}"; do [ "$program" = vexlor-avr ] && avr=yes; done
if [ $avr = yes ]; then
    expect+=(usr/share/vexlor/avr/peer_avr.elf usr/share/vexlor/avr/peer_avr.hex)
    [[ "$(control Recommends)" == *libsimavr2 ]] ||
        fail "Recommends is '$(control Recommends)', without simavr's library that vexlor-avr loads"
fi
# The README and the pages it points to, with their pictures.
expect+=(usr/share/doc/vexlor/README.md usr/share/doc/vexlor/doc/write-a-peer.md
    usr/share/doc/vexlor/doc/fpga-peer.md usr/share/doc/vexlor/doc/wave-41.svg)
if [[ " ${programs[*]} " == *" vexlor-peer-build "* ]]; then
    expect+=(usr/share/vexlor/peer-model/peer_model.cpp usr/share/vexlor/peer-model/peer_model.h
        usr/share/vexlor/peer-model/peer_model_print.h usr/share/vexlor/peer-model/ghdl_verilog.py)
    [[ "$(control Recommends)" == "verilator, ghdl, make, g++"* ]] ||
        fail "Recommends is '$(control Recommends)', not the tools vexlor-peer-build runs"
fi
for file in "${expect[@]}"; do
    [ -e "$root/$file" ] || fail "$file is not in the package"
done
found=$(cd "$root/usr/bin" && echo *)
[ "$found" = "$(printf '%s\n' "${programs[@]}" | sort | xargs)" ] || fail "usr/bin holds $found"

# Nothing of the machine's own set-up: no modules loaded at boot, no
# device rules, no maintainer script touching groups or modules.
for place in etc lib/udev usr/lib/udev usr/lib/modules-load.d usr/lib/sysusers.d; do
    [ -e "$root/$place" ] && fail "the package brings $place"
done
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" 2>/dev/null ||
    fail "the package does not update the loader's cache for its library through the ldconfig trigger"
if grep -lE 'modprobe|udevadm|adduser|usermod|gpasswd|modules-load' "$work/control"/* 2>/dev/null; then
    fail "a maintainer script changes modules or groups"
fi

# Debian's form of a compressed page: gzip with no name and no time inside.
for page in "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/vexlor/changelog.Debian.gz; do
    header=$(od -An -tx1 -N8 "$page" | tr -d ' \n')
    flags=${header:6:2}
    mtime=${header:8:8}
    [ $((0x$flags & 8)) -eq 0 ] && [ "$mtime" = 00000000 ] || fail "$page is not compressed with gzip -n"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/vexlor/copyright" || fail "copyright is not in the machine-readable format"

depends=$(control Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "Depends has no libc6: the libraries' dependencies were not computed"
[[ $depends == *python3* ]] || fail "Depends has no python3"
# labgrid only where vexlor.labgrid is imported: a suggestion.
[ "$(control Suggests)" = python3-labgrid ] || fail "Suggests is '$(control Suggests)', not python3-labgrid"
[[ $depends == *labgrid* ]] && fail "Depends names labgrid"
[ "$(control Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(control Architecture)"
if [ $avr = yes ]; then
    [[ $depends == *simavr* ]] && fail "Depends names simavr"
fi

# The programs run from the unpacked tree, away from the caller's
# simulator settings.
unset "${!VEXLOR_@}"
output=$("$root/usr/bin/vexlor-sim" -process 2>&1)
status=$?
[ $status -eq 0 ] && [[ $output == *"End Processing"* ]] || fail "vexlor-sim -process: status $status: $output"
if [ $avr = yes ]; then
    output=$("$root/usr/bin/vexlor-avr" -process 2>&1)
    status=$?
    [ $status -eq 0 ] && [[ $output == *"End Processing"* ]] || fail "vexlor-avr -process: status $status: $output"
fi

export MANPAGER=cat PAGER=cat MANWIDTH=80 LC_ALL=C.UTF-8
output=$(man -l "$root/usr/share/man/man1/vexlor.1.gz" 2>&1) && [[ $output == *VEXLOR_PORT* ]] ||
    fail "man -l vexlor.1.gz: $output"
for page in "${expect[@]}"; do
    [[ $page == usr/share/man/man1/* ]] || continue
    name=$(basename "$page" .1.gz)
    output=$(man -M "$root/usr/share/man" "$name" 2>&1) && [ -n "$output" ] || fail "man $name from the package: $output"
done

# The decoder found as sigrok-cli and PulseView find it under /usr/share,
# here through XDG_DATA_DIRS alone.
if command -v sigrok-cli >/dev/null; then
    output=$(env -u SIGROKDECODE_DIR XDG_DATA_DIRS="$root/usr/share" sigrok-cli -L 2>&1)
    grep -q '^ *vexlor ' <<<"$output" || fail "sigrok-cli -L does not list the decoder from the package"
fi

# The Python package loads the package's library by its soname.
output=$(cd / && PYTHONPATH="$root/$python" LD_LIBRARY_PATH="$root/usr/lib/$triplet" python3 -c '
import vexlor, sys
maps = open("/proc/self/maps").read()
print(vexlor.__file__)
print([line.split()[-1] for line in maps.splitlines() if "libvexlor" in line][0])' 2>&1)
echo "$output"
[[ $output == "$root/$python/vexlor/__init__.py"*"$root/usr/lib/$triplet/libvexlor.so.1"* ]] ||
    fail "python3 -c 'import vexlor' from the package: $output"

# Installed as apt installs it, but into a scratch root with a dpkg
# database of its own (dpkg --root; the maintainer scripts run outside a
# chroot and act on DPKG_ROOT): plain pytest finds the plugin through the
# package's entry point, and remove, then purge, leave nothing behind of
# the package or of what its scripts and a root user's Python wrote.
inst=$work/installed
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates" "$inst/var/log"
touch "$inst/var/lib/dpkg/status"
tree() { (cd "$inst" && find . -path ./var/lib/dpkg -prune -o -path ./var/log -prune -o -print | sort); }
before=$(tree)
in_root() { dpkg --root="$inst" --force-script-chrootless --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
if in_root -i "$deb"; then
    site=$inst/$python
    grep -qx 'vexlor.pytest_plugin = vexlor.pytest_plugin' "$site"/vexlor-*.dist-info/entry_points.txt ||
        fail "no entry point for the pytest plugin in $python/vexlor-*.dist-info"
    mkdir -p "$work/user"
    cat >"$work/user/test_peer.py" <<'END'
def test_peer_answers(vexlor_link):
    result = vexlor_link.process([1, 2, 3])
    assert result.peer == result.host
END
    pytest=(pytest)
    command -v pytest >/dev/null || pytest=(python3 -m pytest)
    # As root: its Python writes byte code beside the installed package.
    # Loaded by name as well (as from a build tree), the plugin is not
    # registered twice.
    for load in "" "-p vexlor.pytest_plugin"; do
        # shellcheck disable=SC2086
        output=$(cd "$work/user" && PYTHONPATH="$site" LD_LIBRARY_PATH="$inst/usr/lib/$triplet" \
            env -u PYTHONDONTWRITEBYTECODE "${pytest[@]}" -p no:cacheprovider $load test_peer.py 2>&1)
        [[ $output == *"1 passed"* ]] || fail "pytest $load with the installed package: $output"
    done
    # A new user's own peers, with only the package: a Verilog one and a
    # VHDL one (around a SystemVerilog queue) copied into their folder,
    # each from its sources to vexlor-rtl -process and a passing pytest
    # file in both link modes; a top without the pins refused; a design
    # that stops itself failed.
    if [ -e "$inst/usr/bin/vexlor-peer-build" ]; then
        peers=$(cd "$(dirname "$0")/../user_peer" && pwd)
        mine=$work/user/peer
        mkdir -p "$mine"
        cp "$peers"/loopback_peer.v "$peers"/loopback_queue.sv "$peers"/vhdl_loopback_peer.vhd "$peers"/misfits.v \
            "$peers"/loopback_test.py "$mine"
        export XDG_CACHE_HOME=$work/cache
        installed() { (cd "$mine" && LD_LIBRARY_PATH="$inst/usr/lib/$triplet" PYTHONPATH="$site" "$@"); }
        for peer in loopback_peer:loopback_peer.v vhdl_loopback_peer:vhdl_loopback_peer.vhd; do
            top=${peer%%:*}
            if ! output=$(installed "$inst/usr/bin/vexlor-peer-build" --top "$top" -o "$top.peer" "${peer#*:}" \
                    loopback_queue.sv 2>&1); then
                fail "vexlor-peer-build of $top from the package: $output"; continue
            fi
            output=$(installed env VEXLOR_RTL_PEER="$top.peer" "$inst/usr/bin/vexlor-rtl" -process 2>&1)
            status=$?
            [ $status -eq 0 ] && [[ $output == *"0b       55       42            55"* ]] ||
                fail "vexlor-rtl -process with $top.peer from the package: status $status: $output"
            for mode in handshake epp; do
                output=$(installed "${pytest[@]}" -p no:cacheprovider --vexlor-port "rtl:./$top.peer" \
                    --vexlor-mode $mode loopback_test.py 2>&1)
                [[ $output == *"1 passed"* ]] || fail "pytest against $top.peer in $mode mode from the package: $output"
            done
        done
        output=$(installed "$inst/usr/bin/vexlor-peer-build" --top no_oe_peer -o misfit.peer misfits.v 2>&1)
        status=$?
        [ $status -eq 1 ] && [ "$output" = "vexlor-peer-build: misfits.v:3: module no_oe_peer has no port d_oe (vexlor-rtl needs output d_oe)" ] &&
            [ ! -e "$mine/misfit.peer" ] || fail "a peer without the pins from the package: status $status: $output"
        output=$(installed env VEXLOR_RTL_PEER=loopback_peer.peer "$inst/usr/bin/vexlor-rtl" +f0 2>&1)
        status=$?
        [ $status -eq 2 ] && [[ $output == *"the peer's design ended itself at clock "*": \$stop at $mine/loopback_peer.v:"* ]] ||
            fail "a design that stops itself from the package: status $status: $output"
        unset XDG_CACHE_HOME
    fi
    [ -d "$site/vexlor/__pycache__" ] || fail "python3 wrote no byte code beside the package: the removal is not tried with it"
    in_root -r vexlor || fail "dpkg -r vexlor: $(tail -5 "$work/dpkg.log")"
    left=$(comm -13 <(echo "$before") <(tree))
    [ -z "$left" ] || fail "dpkg -r vexlor leaves $left"
    in_root -P vexlor || fail "dpkg -P vexlor: $(tail -5 "$work/dpkg.log")"
    left=$(comm -13 <(echo "$before") <(tree); ls "$inst/var/lib/dpkg/info" | grep '^vexlor\.')
    [ -z "$left" ] || fail "dpkg -P vexlor leaves $left"
    dpkg-query --root="$inst" -W vexlor >/dev/null 2>&1 && fail "dpkg -P vexlor: still known to dpkg"
else
    fail "dpkg -i into a scratch root: $(tail -5 "$work/dpkg.log")"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "package_deb: all checks passed"
