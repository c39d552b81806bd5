# cmake --install puts the programs, their manual pages, the Python package
# and the sigrok decoder under the prefix (the library with its header and
# pkg-config file: library.cmake). Tests, benchmarks and test programs
# stay in the build tree.
# Debian's loader and pkg-config look in lib/<triplet> under /usr and
# /usr/local alike, and the Debian package wants the library there;
# GNUInstallDirs says so only for the prefix /usr. An explicit other
# CMAKE_INSTALL_LIBDIR is kept.
if((NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib") AND CMAKE_LIBRARY_ARCHITECTURE
        AND EXISTS /etc/debian_version)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
include(GNUInstallDirs)
install(TARGETS vexlor vexlor-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/vexlor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# "man vexlor-sim" opens the same page.
file(WRITE ${CMAKE_BINARY_DIR}/vexlor-sim.1 ".so man1/vexlor.1\n")
install(FILES ${CMAKE_BINARY_DIR}/vexlor-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# libsigrokdecode looks for decoders in libsigrokdecode/decoders under each
# of $XDG_DATA_DIRS (by default /usr/local/share and /usr/share), so the
# usual prefixes /usr and /usr/local serve every user of sigrok-cli and
# PulseView; another prefix needs SIGROKDECODE_DIR or XDG_DATA_DIRS.
install(FILES ${CMAKE_SOURCE_DIR}/decoders/vexlor/__init__.py ${CMAKE_SOURCE_DIR}/decoders/vexlor/pd.py
    DESTINATION ${CMAKE_INSTALL_DATADIR}/libsigrokdecode/decoders/vexlor)

# Debian's python3 reads /usr/lib/python3/dist-packages; under another
# prefix the package needs PYTHONPATH.
set(VEXLOR_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python package goes, relative to the prefix")

# The parts made after this file is read (vexlor-doctor, the Python
# package) are installed once the whole tree is read. The library installs
# itself (library.cmake).
function(vexlor_install_late)
    if(TARGET vexlor-rtl)
        install(TARGETS vexlor-rtl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        file(WRITE ${CMAKE_BINARY_DIR}/vexlor-rtl.1 ".so man1/vexlor.1\n")
        install(FILES ${CMAKE_BINARY_DIR}/vexlor-rtl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    if(TARGET vexlor-doctor)
        install(TARGETS vexlor-doctor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        if(EXISTS ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1)
            install(FILES ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        endif()
    endif()
    if(TARGET vexlor_shared AND EXISTS ${CMAKE_SOURCE_DIR}/python/vexlor/__init__.py)
        # The package finds the installed library by its soname; the copy
        # beside it in the build tree is for running from there.
        install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/vexlor DESTINATION ${VEXLOR_PYTHON_DIR}
            FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vexlor_install_late)
