# cmake --install puts the two programs and the doctor, their manual pages and the sigrok
# decoder under the prefix. Tests, benchmarks and test programs stay in the
# build tree.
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
# vexlor-doctor: whether this PC can run the link. Its target is made
# in doctor/, after this file: the name is looked up when the build is
# generated.
install(PROGRAMS $<TARGET_FILE:vexlor-doctor> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/vexlor-doctor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
