# The Windows zip, made from a built tree as cpack makes it: the programs,
# the README, the manual, the notes and the license, each text in ASCII
# with CR LF line ends, the library for C (the header, vexlor.dll and its
# import library, 32- and 64-bit, each of its own bitness) and the Python
# package with both DLLs, and nothing else (no DlPortIO.dll: the tests'
# own stands in the build tree and must never ship).
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DDOCTOR=<1 where Vexlor-doctor.exe is built>
#     -DWINDOWS64_DIR=<the windows64 preset's build> -P zip.cmake
if(NOT EXISTS ${WINDOWS64_DIR}/vexlor.dll OR NOT EXISTS ${WINDOWS64_DIR}/libvexlor.dll.a)
    message(FATAL_ERROR "the zip carries the 64-bit vexlor.dll, not built in ${WINDOWS64_DIR}: build the windows64 "
        "preset first (cmake --preset windows64 && cmake --build --preset windows64)")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/out
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB zips ${WORK_DIR}/out/*.zip)
list(LENGTH zips count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack -G ZIP: status ${result}, zips: ${zips}\n${output}")
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/unzipped)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${WORK_DIR}/unzipped
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the zip ${zips} does not unpack")
endif()

file(GLOB_RECURSE contents LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/unzipped ${WORK_DIR}/unzipped/*)
list(SORT contents)
set(expected INSTALL.txt LICENSE.txt README.txt Vexlor.exe vexlor.txt)
set(library_files include/vexlor.h bin32/vexlor.dll bin32/libvexlor.dll.a bin64/vexlor.dll bin64/libvexlor.dll.a
    python/vexlor/__init__.py python/vexlor/_library.py python/vexlor/_interrupt.py python/vexlor/pytest_plugin.py
    python/vexlor/bin32/vexlor.dll python/vexlor/bin64/vexlor.dll)
list(APPEND expected ${library_files})
if(DOCTOR)
    list(APPEND expected Vexlor-doctor.exe vexlor-doctor.txt)
endif()
list(SORT expected)
if(NOT contents STREQUAL expected)
    message(FATAL_ERROR "the zip holds:\n  ${contents}\nexpected:\n  ${expected}")
endif()

set(failures)
foreach(program Vexlor.exe Vexlor-doctor.exe)
    if(EXISTS ${WORK_DIR}/unzipped/${program})
        file(READ ${WORK_DIR}/unzipped/${program} head LIMIT 2 HEX)
        if(NOT head STREQUAL "4d5a")
            list(APPEND failures "${program} is not a Windows program")
        endif()
    endif()
endforeach()

# Each DLL of its folder's bitness, by the Machine field of its PE header.
foreach(dll bin32/vexlor.dll bin64/vexlor.dll python/vexlor/bin32/vexlor.dll python/vexlor/bin64/vexlor.dll)
    set(path ${WORK_DIR}/unzipped/${dll})
    if(NOT EXISTS ${path})
        continue()
    endif()
    file(READ ${path} at OFFSET 60 LIMIT 4 HEX)
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" at "${at}")
    math(EXPR at "${at}")
    file(READ ${path} header OFFSET ${at} LIMIT 6 HEX)
    if(dll MATCHES "bin32")
        set(wanted 504500004c01)
    else()
        set(wanted 504500006486)
    endif()
    if(NOT header STREQUAL wanted)
        list(APPEND failures "${dll}: PE header ${header}, wanted ${wanted}")
    endif()
endforeach()

# Each text: lines end in CR LF, bytes are printable ASCII, tab, CR, LF.
# Read as hex, one byte a pair, since file(READ) drops CRs.
foreach(text ${contents})
    if(NOT text MATCHES "\\.txt$")
        continue()
    endif()
    file(READ ${WORK_DIR}/unzipped/${text} hex HEX)
    string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
    string(REPLACE " 0d 0a" " CRLF" bytes "${bytes}")
    if(bytes MATCHES " 0[ad]")
        list(APPEND failures "${text} has a line ending in LF or CR alone")
    endif()
    if(bytes MATCHES " ([89a-f].|0[0-8bcef]|1.|7f)")
        list(APPEND failures "${text} has bytes other than plain ASCII text")
    endif()
    if(NOT bytes MATCHES "CRLF$")
        list(APPEND failures "${text} does not end in CR LF")
    endif()
endforeach()

# The manual as man shows it, the notes on what to install beside.
file(READ ${WORK_DIR}/unzipped/vexlor.txt manual)
if(NOT manual MATCHES "VEXLOR\\(1\\)" OR NOT manual MATCHES "VEXLOR_PORT" OR manual MATCHES "\\.TH|\\\\f")
    list(APPEND failures "vexlor.txt is not the rendered manual page")
endif()
file(READ ${WORK_DIR}/unzipped/INSTALL.txt notes)
foreach(word DlPortIO.dll DisableWarmPoll "C:\\\\Vexlor")
    if(NOT notes MATCHES "${word}")
        list(APPEND failures "INSTALL.txt does not mention ${word}")
    endif()
endforeach()
if(failures)
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the zip ${zips}:\n  ${failures}")
endif()
message(STATUS "package_zip: ${contents}")
