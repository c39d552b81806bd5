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
# The README and the pages it and the manual point to, with their
# pictures, where Debian users look for them; the README's links into doc/
# hold there too.
file(GLOB VEXLOR_DOC_PAGES ${CMAKE_SOURCE_DIR}/doc/*.md ${CMAKE_SOURCE_DIR}/doc/*.svg)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexlor)
install(FILES ${VEXLOR_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexlor/doc)
# libsigrokdecode looks for decoders in libsigrokdecode/decoders under each
# of $XDG_DATA_DIRS (by default /usr/local/share and /usr/share), so the
# usual prefixes /usr and /usr/local serve every user of sigrok-cli and
# PulseView; another prefix needs SIGROKDECODE_DIR or XDG_DATA_DIRS.
install(FILES ${CMAKE_SOURCE_DIR}/decoders/vexlor/__init__.py ${CMAKE_SOURCE_DIR}/decoders/vexlor/pd.py
    DESTINATION ${CMAKE_INSTALL_DATADIR}/libsigrokdecode/decoders/vexlor)

# The Python package goes where the Python it is made for imports it from
# under the prefix, asked of that Python as cmake --install runs (the prefix
# may be given only then): for /usr Debian's lib/python3/dist-packages, for
# /usr/local on Debian lib/python3.X/dist-packages, in a virtual environment
# its site-packages. Under a prefix that Python does not look in, it goes to
# lib/python3/dist-packages and the install says so. A value here is used
# as it is, for every prefix.
# A build tree configured before kept lib/python3/dist-packages as a value
# of its own: it goes back to asking.
get_property(help CACHE VEXLOR_PYTHON_DIR PROPERTY HELPSTRING)
if(help STREQUAL "Where the Python package goes, relative to the prefix")
    unset(VEXLOR_PYTHON_DIR CACHE)
endif()
set(VEXLOR_PYTHON_DIR "" CACHE STRING
    "Where the Python package goes, relative to the prefix (empty: ask the Python at install time)")

# The parts made after this file is read (vexlor-doctor, the Python
# package) are installed once the whole tree is read. The library installs
# itself (library.cmake).
function(vexlor_install_late)
    if(TARGET vexlor-rtl)
        install(TARGETS vexlor-rtl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        file(WRITE ${CMAKE_BINARY_DIR}/vexlor-rtl.1 ".so man1/vexlor.1\n")
        install(FILES ${CMAKE_BINARY_DIR}/vexlor-rtl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        # vexlor-peer-build, with what it builds a model file of and its page.
        install(PROGRAMS ${CMAKE_BINARY_DIR}/peer/installed/vexlor-peer-build DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${PEER_MODEL_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/vexlor/peer-model)
        file(WRITE ${CMAKE_BINARY_DIR}/vexlor-peer-build.1 ".so man1/vexlor.1\n")
        install(FILES ${CMAKE_BINARY_DIR}/vexlor-peer-build.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    if(TARGET vexlor-doctor)
        install(TARGETS vexlor-doctor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        if(EXISTS ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1)
            install(FILES ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
        endif()
    endif()
    if(TARGET vexlor_shared AND EXISTS ${CMAKE_SOURCE_DIR}/python/vexlor/__init__.py)
        vexlor_install_python()
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vexlor_install_late)

# The package's files, and beside them its metadata with the entry point
# through which pytest loads the plugin by itself. Beside the package, a
# link to the library installed with it: the loader may not search that
# prefix, or not yet (ldconfig has not run), and the package looks beside
# itself first, as it does in the build tree.
function(vexlor_install_python)
    set(python ${VEXLOR_PYTHON})
    if(NOT python)
        find_program(VEXLOR_INSTALL_PYTHON python3)
        set(python ${VEXLOR_INSTALL_PYTHON})
    endif()
    file(STRINGS ${CMAKE_SOURCE_DIR}/python/pyproject.toml version REGEX "^version = ")
    string(REGEX REPLACE "^version = \"(.*)\"$" "\\1" version "${version}")
    set(info ${CMAKE_BINARY_DIR}/python-info/vexlor-${version}.dist-info)
    file(WRITE ${info}/METADATA "Metadata-Version: 2.1\nName: vexlor\nVersion: ${version}\n"
        "Summary: The host's side of the Vexlor parallel-port link, over libvexlor\n")
    # Named as the module, so that -p vexlor.pytest_plugin finds it already loaded.
    file(WRITE ${info}/entry_points.txt "[pytest11]\nvexlor.pytest_plugin = vexlor.pytest_plugin\n")
    file(WRITE ${info}/top_level.txt "vexlor\n")
    install(CODE "set(VEXLOR_INSTALL_PYTHON \"${python}\")
        set(VEXLOR_PYTHON_DIR \"${VEXLOR_PYTHON_DIR}\")
        set(VEXLOR_PYTHON_FILES \"${CMAKE_SOURCE_DIR}/python/vexlor;${info}\")
        set(VEXLOR_SITE_DIR_SCRIPT \"${CMAKE_SOURCE_DIR}/python/site_dir.py\")
        set(VEXLOR_LIBRARY_FILE \"${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:vexlor_shared>\")")
    install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_python.cmake)
endfunction()
