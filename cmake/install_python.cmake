# Run by cmake --install (and by cpack): puts the Python package and its
# metadata where the Python it was configured with imports from under the
# prefix given now. VEXLOR_INSTALL_PYTHON, VEXLOR_PYTHON_DIR,
# VEXLOR_PYTHON_FILES, VEXLOR_SITE_DIR_SCRIPT and VEXLOR_LIBRARY_FILE (the
# library's file under its soname, relative to the prefix) come from
# install.cmake.
set(python_dir "${VEXLOR_PYTHON_DIR}")
if(NOT python_dir AND CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    # cpack's staging tree of the Debian package, whose prefix is /usr.
    set(python_dir lib/python3/dist-packages)
elseif(NOT python_dir AND VEXLOR_INSTALL_PYTHON)
    execute_process(COMMAND ${VEXLOR_INSTALL_PYTHON} ${VEXLOR_SITE_DIR_SCRIPT} ${CMAKE_INSTALL_PREFIX}
        OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT python_dir)
        set(python_dir lib/python3/dist-packages)
        message(STATUS "${VEXLOR_INSTALL_PYTHON} imports nothing from under ${CMAKE_INSTALL_PREFIX}, so the Python "
            "package goes to ${CMAKE_INSTALL_PREFIX}/${python_dir}: put that on PYTHONPATH, or install with "
            "--prefix /usr/local, or configure with -DVEXLOR_PYTHON=<the python3 to install for> or -DVEXLOR_PYTHON_DIR=<a folder under the prefix>")
    endif()
elseif(NOT python_dir)
    set(python_dir lib/python3/dist-packages)
    message(STATUS "No python3 was found when the build was configured, so the Python package goes to "
        "${CMAKE_INSTALL_PREFIX}/${python_dir}: put that on PYTHONPATH if your Python does not look there")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${python_dir}" TYPE DIRECTORY FILES ${VEXLOR_PYTHON_FILES}
    FILES_MATCHING PATTERN "*.py" PATTERN "METADATA" PATTERN "*.txt" PATTERN "__pycache__" EXCLUDE)

# The link to the library, relative so that DESTDIR and a moved prefix keep
# it right. Not in the Debian package, whose library the loader finds in
# /usr/lib.
if(VEXLOR_LIBRARY_FILE AND NOT CMAKE_INSTALL_PREFIX MATCHES "/_CPack_Packages/")
    set(package "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${python_dir}/vexlor")
    get_filename_component(name "${VEXLOR_LIBRARY_FILE}" NAME)
    if(IS_ABSOLUTE "${VEXLOR_LIBRARY_FILE}")
        set(library "${VEXLOR_LIBRARY_FILE}")
    else()
        set(library "${CMAKE_INSTALL_PREFIX}/${VEXLOR_LIBRARY_FILE}")
    endif()
    file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${python_dir}/vexlor" "${library}")
    message(STATUS "Installing: ${package}/${name} -> ${target}")
    file(REMOVE "${package}/${name}")
    file(CREATE_LINK "${target}" "${package}/${name}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${package}/${name}")
endif()
