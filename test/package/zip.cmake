# The Windows zip, made from a built tree as cpack makes it: the programs,
# the README with the doc pages it points to, the manual, the notes and the
# license, each text in ASCII with CR LF line ends, the library for C (the
# header, vexlor.dll with its import library and exports, 32- and 64-bit,
# each of its own bitness) and the whole Python package with both DLLs, and nothing else (no DlPortIO.dll: the tests'
# own stands in the build tree and must never ship).
# cmake -DBUILD_DIR=... -DWORK_DIR=... -DDOCTOR=<1 where Vexlor-doctor.exe is built>
#     -DWINDOWS64_DIR=<the windows64 preset's build> -DSOURCE_DIR=... -P zip.cmake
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
set(library_files include/vexlor.h bin32/vexlor.dll bin32/libvexlor.dll.a bin32/vexlor.def bin64/vexlor.dll
    bin64/libvexlor.dll.a bin64/vexlor.def python/vexlor/bin32/vexlor.dll python/vexlor/bin64/vexlor.dll)
list(APPEND expected ${library_files})
# The whole Python package, and the doc pages the README points to.
file(GLOB python_sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/python/vexlor/*.py)
file(STRINGS ${SOURCE_DIR}/packaging/windows_docs.txt pages REGEX "^[^#]")
list(APPEND expected ${python_sources} ${pages})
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
    if(NOT text MATCHES "\\.(txt|md)$")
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

# Every file the README names is in the zip.
file(READ ${WORK_DIR}/unzipped/README.txt readme)
# A path of the repository's own, not one inside another such as
# /usr/share/doc/vexlor/.
string(REGEX MATCHALL "(^|[^A-Za-z0-9_./~-])doc/[A-Za-z0-9_.-]*[A-Za-z0-9]" named "${readme}")
list(TRANSFORM named REPLACE "^.*(doc/)" "\\1")
list(REMOVE_DUPLICATES named)
foreach(page ${named})
    if(NOT EXISTS ${WORK_DIR}/unzipped/${page})
        list(APPEND failures "README.txt points to ${page}, which the zip lacks")
    endif()
endforeach()

# The manual as man shows it, the notes on what to install beside.
file(READ ${WORK_DIR}/unzipped/vexlor.txt manual)
if(NOT manual MATCHES "VEXLOR\\(1\\)" OR NOT manual MATCHES "VEXLOR_PORT" OR manual MATCHES "\\.TH|\\\\f")
    list(APPEND failures "vexlor.txt is not the rendered manual page")
endif()
file(READ ${WORK_DIR}/unzipped/INSTALL.txt notes)
foreach(word DlPortIO.dll DisableWarmPoll "C:\\\\Vexlor" "vexlor.dll" "import vexlor" "-lvexlor")
    if(NOT notes MATCHES "${word}")
        list(APPEND failures "INSTALL.txt does not mention ${word}")
    endif()
endforeach()
# The C program of doc/windows.md, compiled and linked against the zip with
# the page's own mingw-w64 commands, one program of each bitness.
file(READ ${SOURCE_DIR}/doc/windows.md page)
string(REGEX MATCH "```c\n(#include <stdio.h>[^`]*)```" program "${page}")
set(program "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n[a-z0-9_]+-w64-mingw32-gcc [^\n]*" commands "${page}")
if(NOT program OR NOT commands)
    list(APPEND failures "doc/windows.md has no C program and mingw-w64 commands for it")
else()
    file(WRITE ${WORK_DIR}/unzipped/hello.c "${program}")
    foreach(command ${commands})
        string(STRIP "${command}" command)
        separate_arguments(words UNIX_COMMAND "${command}")
        list(GET words 0 compiler)
        find_program(found_${compiler} ${compiler})
        if(NOT found_${compiler})
            continue()
        endif()
        execute_process(COMMAND ${words} WORKING_DIRECTORY ${WORK_DIR}/unzipped RESULT_VARIABLE result
            OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            list(APPEND failures "doc/windows.md's `${command}` against the zip: ${output}")
        endif()
    endforeach()
    file(REMOVE ${WORK_DIR}/unzipped/hello.c ${WORK_DIR}/unzipped/hello.exe ${WORK_DIR}/unzipped/hello32.exe)
endif()

if(failures)
    list(JOIN failures "\n  " failures)
    message(FATAL_ERROR "the zip ${zips}:\n  ${failures}")
endif()
message(STATUS "package_zip: ${contents}")
