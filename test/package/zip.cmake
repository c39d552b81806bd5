# The Windows zip, made from a built tree as cpack makes it: the programs,
# the README, the manual, the notes and the license, each text in ASCII
# with CR LF line ends, and nothing else (no DlPortIO.dll: the tests' own
# stands in the build tree and must never ship).
# cmake -DBUILD_DIR=... -DWORK_DIR=... -P zip.cmake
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
if(EXISTS ${BUILD_DIR}/doctor/Vexlor-doctor.exe OR EXISTS ${BUILD_DIR}/Vexlor-doctor.exe)
    list(APPEND expected Vexlor-doctor.exe)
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

# Each text: lines end in CR LF, bytes are printable ASCII, tab, CR, LF.
# Read as hex, one byte a pair, since file(READ) drops CRs.
foreach(text INSTALL.txt LICENSE.txt README.txt vexlor.txt)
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
