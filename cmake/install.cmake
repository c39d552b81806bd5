# cmake --install puts the two programs and their manual page under the
# prefix. Tests, benchmarks and test programs stay in the build tree.
include(GNUInstallDirs)
install(TARGETS vexlor vexlor-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/vexlor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# "man vexlor-sim" opens the same page.
file(WRITE ${CMAKE_BINARY_DIR}/vexlor-sim.1 ".so man1/vexlor.1\n")
install(FILES ${CMAKE_BINARY_DIR}/vexlor-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
