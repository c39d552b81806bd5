# cmake --build --preset linux --target package: a Debian package of what
# cmake --install puts under /usr. cmake --build --preset windows --target
# package: a zip of Vexlor.exe with its manual and notes as Windows text.
set(CPACK_PACKAGE_NAME vexlor)
set(CPACK_PACKAGE_VERSION 1.1.0)
set(CPACK_PACKAGE_VENDOR "Vexlor developers")
set(CPACK_PACKAGE_CONTACT "Vexlor developers <vexlor@vexlor.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exchange bytes with a peer device over the parallel port")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The scripts run by cpack read these from CPackConfig.cmake.
set(CPACK_VEXLOR_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_VEXLOR_BINARY_DIR ${CMAKE_BINARY_DIR})

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME vexlor-${CPACK_PACKAGE_VERSION}-windows-x86)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    # What a Windows user opens with Notepad: CR LF, plain ASCII.
    set(VEXLOR_WINDOWS_TEXT ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/vexlor.txt
        ${CMAKE_BINARY_DIR}/INSTALL.txt ${CMAKE_BINARY_DIR}/LICENSE.txt)
    add_custom_command(OUTPUT ${VEXLOR_WINDOWS_TEXT}
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT_DIR=${CMAKE_BINARY_DIR}
            -P ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake ${CMAKE_SOURCE_DIR}/README.md
            ${CMAKE_SOURCE_DIR}/doc/vexlor.1 ${CMAKE_SOURCE_DIR}/packaging/INSTALL.txt ${CMAKE_SOURCE_DIR}/LICENSE
        COMMENT "README, manual and notes as Windows text")
    if(EXISTS ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1)
        add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/vexlor-doctor.txt
            COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT_DIR=${CMAKE_BINARY_DIR} -DPAGE=vexlor-doctor
                -P ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake
            DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1
            COMMENT "vexlor-doctor's manual as Windows text")
        add_custom_target(vexlor_doctor_text ALL DEPENDS ${CMAKE_BINARY_DIR}/vexlor-doctor.txt)
    endif()
    # The doc pages the README points to, in doc/ as there.
    file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/windows_docs.txt windows_docs REGEX "^[^#]")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows_docs.txt)
    set(windows_doc_outputs)
    set(windows_doc_sources)
    foreach(page ${windows_docs})
        list(APPEND windows_doc_outputs ${CMAKE_BINARY_DIR}/zip-doc/${page})
        list(APPEND windows_doc_sources ${CMAKE_SOURCE_DIR}/${page})
    endforeach()
    add_custom_command(OUTPUT ${windows_doc_outputs}
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT_DIR=${CMAKE_BINARY_DIR}/zip-doc
            -DDOCS=${CMAKE_SOURCE_DIR}/packaging/windows_docs.txt -P ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake ${CMAKE_SOURCE_DIR}/packaging/windows_docs.txt
            ${windows_doc_sources}
        COMMENT "The doc pages the README names, for the zip")
    add_custom_target(vexlor_windows_text ALL DEPENDS ${VEXLOR_WINDOWS_TEXT} ${windows_doc_outputs})
    install(DIRECTORY ${CMAKE_BINARY_DIR}/zip-doc/doc DESTINATION .)
    install(TARGETS Vexlor RUNTIME DESTINATION .)
    install(FILES ${VEXLOR_WINDOWS_TEXT} DESTINATION .)
    # The library for C, 32- and 64-bit, each DLL with its import library,
    # and the Python package with both DLLs, which picks the one of the
    # interpreter's bitness. The 64-bit files come from the windows64
    # preset's build, made before this package.
    set(VEXLOR_WINDOWS64_DIR ${CMAKE_SOURCE_DIR}/build/windows64 CACHE PATH
        "The windows64 preset's build, whose vexlor.dll the zip carries")
    set(windows64_files ${VEXLOR_WINDOWS64_DIR}/vexlor.dll ${VEXLOR_WINDOWS64_DIR}/libvexlor.dll.a)
    install(FILES ${CMAKE_SOURCE_DIR}/lib/vexlor.h DESTINATION include)
    install(TARGETS vexlor_shared RUNTIME DESTINATION bin32 ARCHIVE DESTINATION bin32)
    install(FILES ${windows64_files} DESTINATION bin64)
    # The exports, from which MSVC's lib.exe makes an import library of its own.
    install(FILES ${CMAKE_SOURCE_DIR}/lib/vexlor.def DESTINATION bin32)
    install(FILES ${CMAKE_SOURCE_DIR}/lib/vexlor.def DESTINATION bin64)
    # The whole package, as on Linux (vexlor.labgrid needs labgrid where it
    # is imported; the agent is what a bench PC runs).
    file(GLOB python_sources ${CMAKE_SOURCE_DIR}/python/vexlor/*.py)
    install(FILES ${python_sources} DESTINATION python/vexlor)
    install(FILES $<TARGET_FILE:vexlor_shared> DESTINATION python/vexlor/bin32)
    install(FILES ${VEXLOR_WINDOWS64_DIR}/vexlor.dll DESTINATION python/vexlor/bin64)
    # Made once the whole tree is read (doctor/).
    function(vexlor_package_late)
        if(TARGET Vexlor-doctor)
            install(TARGETS Vexlor-doctor RUNTIME DESTINATION .)
            if(TARGET vexlor_doctor_text)
                install(FILES ${CMAKE_BINARY_DIR}/vexlor-doctor.txt DESTINATION .)
            endif()
        endif()
    endfunction()
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vexlor_package_late)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The Python package is not a binary, so dpkg-shlibdeps cannot see
    # what it needs.
    if(EXISTS ${CMAKE_SOURCE_DIR}/python/vexlor/__init__.py)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
        # vexlor.labgrid, the benches as labgrid resources, needs labgrid
        # only where it is imported.
        set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-labgrid)
    endif()
    # vexlor-peer-build builds a peer's model with the first four;
    # vexlor-avr and the library's avr: links load simavr's library when
    # they open: everything else runs without them.
    set(recommends)
    if(TARGET vexlor_rtl_peer)
        list(APPEND recommends verilator ghdl make g++)
    endif()
    if(TARGET vexlor-avr)
        list(APPEND recommends libsimavr2)
    endif()
    if(recommends)
        string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS ${recommends})
    endif()
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vexlor is the host side of a byte link to a peer device (an FPGA or
microcontroller board) wired to a PC's parallel port through the kernel's
ppdev driver. It writes and reads bytes, words and 32-bit values, runs a
processing comparison, measures the link and steps through one handshake.
.
The package brings vexlor, vexlor-sim (the same commands against a
simulated peer, no hardware needed), vexlor-doctor (whether this PC can
run the link, and what to do if not), vexlor-rtl where it was built (the
peer's own Verilog, Verilated, as the peer) with vexlor-peer-build (a
peer of one's own, in Verilog or VHDL, as a model file for it), vexlor-avr
(AVR firmware run by simavr as the peer) with the reference firmware for
the ATmega328P (.elf and .hex) under /usr/share/vexlor/avr, libvexlor
with its C header and pkg-config file, the Python package vexlor over the
library, and a protocol decoder for sigrok-cli and PulseView.
.
Reaching the port needs the ppdev and parport_pc modules loaded and
membership of the group owning /dev/parport*, usually lp; the package
changes neither.")
    # Compressed manual pages, the copyright file and the changelog, only
    # for the package: a plain install keeps its pages as they are.
    set(CPACK_VEXLOR_DEB_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/deb_tree.cmake)
    # The loader's cache is brought up to date by dpkg's ldconfig trigger,
    # not by ldconfig in the scripts (which cpack would write otherwise);
    # the scripts handle the byte code of the Python parts.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers
        ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # A shlibs file, so that programs built against libvexlor depend on
    # this package.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
endif()
include(CPack)

if(VEXLOR_TESTS)
    if(WIN32)
        add_test(NAME package_zip COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/test/package_zip -DDOCTOR=$<TARGET_EXISTS:Vexlor-doctor>
            -DWINDOWS64_DIR=${VEXLOR_WINDOWS64_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_SOURCE_DIR}/test/package/zip.cmake)
        set_tests_properties(package_zip PROPERTIES LABELS package TIMEOUT 300)
    elseif(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
        # The programs of this build, each with its page in the package; a
        # sanitized build is no package's.
        add_test(NAME package_deb COMMAND bash ${CMAKE_SOURCE_DIR}/test/package/deb.sh ${CMAKE_BINARY_DIR}
            ${CMAKE_BINARY_DIR}/test/package_deb vexlor vexlor-sim $<$<TARGET_EXISTS:vexlor-rtl>:vexlor-rtl>
            $<$<TARGET_EXISTS:vexlor-avr>:vexlor-avr>
            $<$<TARGET_EXISTS:vexlor-rtl>:vexlor-peer-build>
            $<$<TARGET_EXISTS:vexlor-doctor>:vexlor-doctor>)
        set_tests_properties(package_deb PROPERTIES LABELS "package;slow" TIMEOUT 600)
    endif()
endif()
