# Installs a build tree into a fresh prefix and checks what lands there:
# the two programs and the manual pages, nothing else, and programs that run.
# cmake -DBUILD_DIR=... -DPREFIX=... -DBINDIR=bin -DMANDIR=share/man -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(expected ${BINDIR}/vexlor ${BINDIR}/vexlor-sim ${MANDIR}/man1/vexlor-sim.1 ${MANDIR}/man1/vexlor.1)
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
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VEXLOR_SIM_PEER --unset=VEXLOR_SIM_STALL_AFTER
    --unset=VEXLOR_SIM_LATENCY --unset=VEXLOR_SIM_TRACE --unset=VEXLOR_SIM_VCD
    ${PREFIX}/${BINDIR}/vexlor-sim -process RESULT_VARIABLE result OUTPUT_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "End Processing")
    message(FATAL_ERROR "installed vexlor-sim -process: status ${result}, output:\n${output}")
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
file(REMOVE_RECURSE ${PREFIX})
