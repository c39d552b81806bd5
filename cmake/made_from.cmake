# What the build makes with an installed tool is made again when the tool
# changes. A package's files keep the dates they were built with, often
# older than what was made here, so the tool's own account of its version
# is compared, not times.

# vexlor_tool_version(TOOL OUT_VAR): TOOL's version line, as it prints it.
function(vexlor_tool_version tool out_var)
    execute_process(COMMAND ${tool} --version OUTPUT_VARIABLE text ERROR_VARIABLE text
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "\n.*" "" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# vexlor_made_from(NAME TOOL OUT_VAR): OUT_VAR names a file holding TOOL's
# path and a digest of its program (not every tool tells its version),
# rewritten at configure time only when either changes; a custom command
# that DEPENDS on it runs again after an upgrade.
function(vexlor_made_from name tool out_var)
    file(REAL_PATH ${tool} real)
    file(SHA256 ${real} digest)
    set(file ${CMAKE_BINARY_DIR}/made-from/${name})
    set(content "${real}\n${digest}\n")
    set(old "")
    if(EXISTS ${file})
        file(READ ${file} old)
    endif()
    if(NOT old STREQUAL content)
        file(WRITE ${file} "${content}")
    endif()
    set(${out_var} ${file} PARENT_SCOPE)
endfunction()
