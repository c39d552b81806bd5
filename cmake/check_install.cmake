# Installs a build tree into a fresh prefix and checks what lands there:
# the programs and the doctor, the manual pages and the sigrok decoder, the
# library with its header and pkg-config file, the Python package, nothing
# else; programs that run, a C program built from the prefix through
# pkg-config that runs on the library, and a decoder that libsigrokdecode
# finds there.
# cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DMANDIR=share/man -DDATADIR=share -DLIBDIR=lib
#   -DINCLUDEDIR=include -DSOURCE_DIR=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(decoder ${DATADIR}/libsigrokdecode/decoders/vexlor)
set(expected ${BINDIR}/vexlor ${BINDIR}/vexlor-sim ${MANDIR}/man1/vexlor-sim.1 ${MANDIR}/man1/vexlor.1
    ${BINDIR}/vexlor-doctor ${MANDIR}/man1/vexlor-doctor.1
    ${decoder}/__init__.py ${decoder}/pd.py ${LIBDIR}/libvexlor.so ${LIBDIR}/libvexlor.so.1
    ${LIBDIR}/libvexlor.so.1.1.0 ${LIBDIR}/libvexlor.a ${LIBDIR}/pkgconfig/vexlor.pc ${INCLUDEDIR}/vexlor.h)
file(READ ${BUILD_DIR}/cmake_install.cmake install_script)
# vexlor-rtl where Verilator built it, with its page, and vexlor-peer-build
# with the sources of a model file, the step that mends GHDL's Verilog, and
# its page.
if(install_script MATCHES "/vexlor-rtl\"")
    list(APPEND expected ${BINDIR}/vexlor-rtl ${MANDIR}/man1/vexlor-rtl.1 ${BINDIR}/vexlor-peer-build
        ${MANDIR}/man1/vexlor-peer-build.1)
    foreach(file peer_model.cpp peer_model.h peer_model_print.h ghdl_verilog.py)
        list(APPEND expected ${DATADIR}/vexlor/peer-model/${file})
    endforeach()
endif()
# vexlor-avr where simavr's headers were found, with its page, and the
# reference AVR firmware where avr-gcc built it.
if(install_script MATCHES "/vexlor-avr\"")
    list(APPEND expected ${BINDIR}/vexlor-avr ${MANDIR}/man1/vexlor-avr.1)
endif()
if(install_script MATCHES "/peer_avr.elf")
    list(APPEND expected ${DATADIR}/vexlor/avr/peer_avr.elf ${DATADIR}/vexlor/avr/peer_avr.hex)
endif()
# The README and the pages with their pictures.
list(APPEND expected ${DATADIR}/doc/vexlor/README.md)
file(GLOB pages RELATIVE ${SOURCE_DIR}/doc ${SOURCE_DIR}/doc/*.md ${SOURCE_DIR}/doc/*.svg)
foreach(page ${pages})
    list(APPEND expected ${DATADIR}/doc/vexlor/doc/${page})
endforeach()
# The Python package, where Debian's python3 looks under /usr.
file(GLOB python_files RELATIVE ${SOURCE_DIR}/python ${SOURCE_DIR}/python/vexlor/*.py)
foreach(file ${python_files})
    list(APPEND expected lib/python3/dist-packages/${file})
endforeach()
# With its metadata: pytest finds the plugin through its entry point.
file(STRINGS ${SOURCE_DIR}/python/pyproject.toml version REGEX "^version = ")
string(REGEX REPLACE "^version = \"(.*)\"$" "\\1" version "${version}")
# Beside it, the link through which it finds the library of its prefix.
list(APPEND expected lib/python3/dist-packages/vexlor/libvexlor.so.1)
foreach(file METADATA entry_points.txt top_level.txt)
    list(APPEND expected lib/python3/dist-packages/vexlor-${version}.dist-info/${file})
endforeach()
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Without arguments both print the usage text and end with status 1, and
# neither touches a port.
foreach(program vexlor vexlor-sim)
    execute_process(COMMAND ${PREFIX}/${BINDIR}/${program} RESULT_VARIABLE result OUTPUT_VARIABLE output)
    if(NOT result EQUAL 1 OR NOT output MATCHES "^Usage: Vexlor ")
        message(FATAL_ERROR "${program} without arguments: status ${result}, output:\n${output}")
    endif()
endforeach()
execute_process(COMMAND ${PREFIX}/${BINDIR}/vexlor-doctor --help RESULT_VARIABLE result OUTPUT_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^Usage: vexlor-doctor ")
    message(FATAL_ERROR "vexlor-doctor --help: status ${result}, output:\n${output}")
endif()
# The caller's simulator settings would change the peer.
set(no_sim_settings)
foreach(name PEER LATENCY STALL_AFTER STALL_AT TRACE VCD VCD_DATA FAULT FAULT_AFTER BASE)
    list(APPEND no_sim_settings --unset=VEXLOR_SIM_${name})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${no_sim_settings}
    ${PREFIX}/${BINDIR}/vexlor-sim -process RESULT_VARIABLE result OUTPUT_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "End Processing")
    message(FATAL_ERROR "installed vexlor-sim -process: status ${result}, output:\n${output}")
endif()

# A C program against the installed library, as a user builds one: its
# flags from pkg-config, shared and static.
find_program(PKG_CONFIG pkg-config)
find_program(C_COMPILER NAMES cc gcc)
if(PKG_CONFIG AND C_COMPILER)
    foreach(kind shared static)
        set(flags --cflags --libs)
        if(kind STREQUAL static)
            set(flags --cflags --libs --static)
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig
            ${PKG_CONFIG} ${flags} vexlor RESULT_VARIABLE result OUTPUT_VARIABLE pc_flags ERROR_VARIABLE error
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "pkg-config vexlor from the prefix: status ${result}\n${error}")
        endif()
        separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
        set(link_kind)
        if(kind STREQUAL static)
            set(link_kind -static)
        endif()
        execute_process(COMMAND ${C_COMPILER} -std=c99 -pedantic-errors -Wall -o ${PREFIX}/c_api_${kind}
            ${SOURCE_DIR}/test/c_api_test.c ${link_kind} ${pc_flags}
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "the C test against the installed ${kind} library does not build:\n${output}")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${PREFIX}/c_api_${kind}
            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "the C test against the installed ${kind} library: status ${result}\n${output}")
        endif()
    endforeach()
endif()

# The page of vexlor-sim is the page of vexlor, found through the prefix.
find_program(MAN man)
if(MAN)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MANPAGER=cat PAGER=cat
        ${MAN} -M ${PREFIX}/${MANDIR} vexlor-sim RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT output MATCHES "VEXLOR_SIM_PEER")
        message(FATAL_ERROR "man vexlor-sim from the prefix: status ${result}\n${error}")
    endif()
endif()

# sigrok-cli finds the decoder under the prefix as it finds it under
# /usr/local/share for every user, through XDG_DATA_DIRS, and decodes a
# waveform of the installed vexlor-sim with it.
find_program(SIGROK_CLI sigrok-cli)
if(SIGROK_CLI)
    set(wave ${PREFIX}/w1a2.vcd)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${no_sim_settings} VEXLOR_SIM_VCD=${wave} VEXLOR_SIM_VCD_DATA=lines
        ${PREFIX}/${BINDIR}/vexlor-sim w1a2 RESULT_VARIABLE result)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=SIGROKDECODE_DIR XDG_DATA_DIRS=${PREFIX}/${DATADIR}
        ${SIGROK_CLI} -I vcd -i ${wave} -P vexlor:nautofd=nAUTOFD:busy=BUSY:d0=D0:d1=D1:d2=D2:d3=D3:d4=D4:d5=D5:d6=D6:d7=D7
        -A vexlor=bytes RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT output STREQUAL "vexlor-1: host→peer (inferred) 01\nvexlor-1: host→peer (inferred) a2\n")
        message(FATAL_ERROR "installed decoder through sigrok-cli: status ${result}, output:\n${output}${error}")
    endif()
endif()
# Under /usr/local (here below DESTDIR) the Python package and its metadata
# go where the build's Python imports from, and that Python finds both the
# package and the plugin's entry point there. A Python that reads nothing
# under /usr/local gets them in lib/python3/dist-packages.
file(STRINGS ${BUILD_DIR}/CMakeCache.txt python REGEX "^VEXLOR_PYTHON:")
string(REGEX REPLACE "^[^=]*=" "" python "${python}")
if(python)
    # From a prefix the loader does not search, with PYTHONPATH alone, as
    # the install advises, the package loads the library installed with it.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=VEXLOR_LIBRARY
        PYTHONPATH=${PREFIX}/lib/python3/dist-packages ${python} -c "
import os, sys, vexlor
maps = open('/proc/self/maps').read()
loaded = [line.split()[-1] for line in maps.splitlines() if 'libvexlor' in line]
assert vexlor.__file__.startswith(sys.argv[1]), vexlor.__file__
assert loaded and os.path.realpath(loaded[0]) == os.path.realpath(sys.argv[2]), loaded
" ${PREFIX} ${PREFIX}/${LIBDIR}/libvexlor.so.1 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "import vexlor from the prefix, PYTHONPATH set as the install says:\n${output}")
    endif()
    set(destdir ${PREFIX}/destdir)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir} ${CMAKE_COMMAND} --install ${BUILD_DIR}
        --prefix /usr/local RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake --install --prefix /usr/local with DESTDIR failed:\n${output}")
    endif()
    execute_process(COMMAND ${python} -c "
import importlib.metadata, importlib.util, os, sys
destdir = sys.argv[1]
local = [entry for entry in sys.path if entry.startswith('/usr/local/') and entry.endswith('-packages')]
sys.path[:0] = [destdir + entry for entry in local or ['/usr/local/lib/python3/dist-packages']]
found = importlib.util.find_spec('vexlor')
assert found and found.origin.startswith(destdir), 'vexlor is not found under %s but at %s' % (destdir, found and found.origin)
points = [point.value for point in importlib.metadata.entry_points(group='pytest11')]
assert 'vexlor.pytest_plugin' in points, 'no entry point for the plugin: %s' % points
" ${destdir} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the Python package installed under /usr/local, seen by ${python}:\n${output}")
    endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
