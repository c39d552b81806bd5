# libvexlor: the C interface of lib/vexlor.h over the port layers of this
# platform. Shared (libvexlor.so.1, only the vexlor_* names seen) and
# static (libvexlor.a, one archive of every part) on Linux; on Windows
# vexlor.dll with its import library libvexlor.dll.a (only the names of
# lib/vexlor.def exported, the GNU runtime inside) and libvexlor.a. Included after the platform's file, which defines
# vexlor_backends_table and the parts it links.
set(VEXLOR_LIBRARY_VERSION 1.1.0)

# The parts of the library, in the order a static link takes them.
set(VEXLOR_LIBRARY_PARTS vexlor_lib vexlor_link ${VEXLOR_BACKEND_PARTS} vexlor_peer vexlor_port ${VEXLOR_CLOCK})

if(NOT WIN32)
    add_library(vexlor_shared SHARED $<TARGET_OBJECTS:vexlor_backends_table>)
    target_link_libraries(vexlor_shared PRIVATE ${VEXLOR_LIBRARY_PARTS})
    set_target_properties(vexlor_shared PROPERTIES OUTPUT_NAME vexlor VERSION ${VEXLOR_LIBRARY_VERSION} SOVERSION 1
        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/lib/vexlor.map)
    target_link_options(vexlor_shared PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/lib/vexlor.map
        -Wl,--no-undefined)
    # The objects of the table call into the library's own parts: those
    # go in whole, the layers as far as the table reaches them.
    target_link_libraries(vexlor_shared PRIVATE -Wl,--whole-archive vexlor_lib -Wl,--no-whole-archive)
else()
    # lib/dll_main.cpp only here: a program that links libvexlor.a into a
    # DLL of its own brings its own DllMain.
    add_library(vexlor_shared SHARED $<TARGET_OBJECTS:vexlor_backends_table> lib/dll_main.cpp
        ${CMAKE_SOURCE_DIR}/lib/vexlor.def)
    # The library's own parts whole, and first: the PE linker takes a
    # member an earlier plain archive gave it a second time.
    target_link_libraries(vexlor_shared PRIVATE -Wl,--whole-archive vexlor_lib -Wl,--no-whole-archive
        ${VEXLOR_LIBRARY_PARTS})
    target_compile_options(vexlor_shared PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    set_target_properties(vexlor_shared PROPERTIES OUTPUT_NAME vexlor PREFIX "" IMPORT_PREFIX lib
        IMPORT_SUFFIX .dll.a)
    target_link_options(vexlor_shared PRIVATE ${VEXLOR_STATIC_RUNTIME} -Wl,--no-undefined)
endif()

# One archive of all the parts, merged by ar's own script.
set(VEXLOR_ARCHIVE ${CMAKE_BINARY_DIR}/libvexlor.a)
set(mri "CREATE ${VEXLOR_ARCHIVE}\n")
foreach(part ${VEXLOR_LIBRARY_PARTS})
    string(APPEND mri "ADDLIB $<TARGET_FILE:${part}>\n")
endforeach()
string(APPEND mri "ADDMOD $<JOIN:$<TARGET_OBJECTS:vexlor_backends_table>,\nADDMOD >\nSAVE\nEND\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/libvexlor.mri CONTENT "${mri}")
add_custom_command(OUTPUT ${VEXLOR_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E remove -f ${VEXLOR_ARCHIVE}
    COMMAND ${CMAKE_AR} -M < ${CMAKE_BINARY_DIR}/libvexlor.mri
    DEPENDS ${VEXLOR_LIBRARY_PARTS} vexlor_backends_table ${CMAKE_BINARY_DIR}/libvexlor.mri
    COMMENT "libvexlor.a")
add_custom_target(vexlor_static ALL DEPENDS ${VEXLOR_ARCHIVE})

include(GNUInstallDirs)
# Relative to the file itself, so that the prefix can move.
file(RELATIVE_PATH VEXLOR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/lib/vexlor.pc.in ${CMAKE_BINARY_DIR}/vexlor.pc @ONLY)
if(NOT WIN32)
    install(TARGETS vexlor_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
    install(FILES ${VEXLOR_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/lib/vexlor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(FILES ${CMAKE_BINARY_DIR}/vexlor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
