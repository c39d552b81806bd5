# Run by cpack after the install into its staging tree, before the Debian
# package is made of it: the manual pages compressed as Debian has them
# (gzip -9n, no name or time stamp inside, so the package is the same on
# every build), the copyright file and the changelog.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${root}/bin)
    message(FATAL_ERROR "no ${root}/bin: the staging tree is not where cpack was expected to put it")
endif()

file(GLOB pages ${root}/share/man/man*/*.[1-9])
foreach(page ${pages})
    execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip -9n ${page} failed (status ${result}): is gzip installed?")
    endif()
endforeach()

set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${CPACK_VEXLOR_SOURCE_DIR}/packaging/copyright ${doc}/copyright)
set(VEXLOR_DEB_VERSION ${CPACK_VEXLOR_DEB_VERSION})
configure_file(${CPACK_VEXLOR_SOURCE_DIR}/packaging/changelog.in ${doc}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${doc}/changelog.Debian failed (status ${result})")
endif()
# Whatever umask cpack ran under, the package's files are 0644 and its
# directories 0755.
file(GLOB_RECURSE files LIST_DIRECTORIES true ${doc}/*)
file(CHMOD ${doc} ${files} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The reference AVR firmware is the microcontroller's program, not this
# machine's: lintian is told so.
if(EXISTS ${root}/share/vexlor/avr/peer_avr.elf)
    file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
    file(COPY_FILE ${CPACK_VEXLOR_SOURCE_DIR}/packaging/lintian-overrides ${root}/share/lintian/overrides/vexlor)
    file(CHMOD ${root}/share/lintian/overrides/vexlor FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
