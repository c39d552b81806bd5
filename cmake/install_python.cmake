# Run by cmake --install (and by cpack): puts the Python package and its
# metadata where the Python it was configured with imports from under the
# prefix given now. VEXLOR_INSTALL_PYTHON, VEXLOR_PYTHON_DIR,
# VEXLOR_PYTHON_FILES and VEXLOR_SITE_DIR_SCRIPT come from install.cmake.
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
