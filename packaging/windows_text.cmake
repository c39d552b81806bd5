# The zip's text files as a Windows user opens them in Notepad: plain
# ASCII with CR LF line ends. The manual page is rendered by groff, as
# "man vexlor" shows it, without hyphenation or overstriking.
# cmake -DSOURCE_DIR=... -DOUT_DIR=... [-DPAGE=name] -P windows_text.cmake
function(windows_text text out)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${out} "${text}")
endfunction()

# Rendered and read back in ASCII; what groff or the Markdown write
# outside it (quotes, arrows, µ) is spelt out by iconv.
function(ascii_of out)
    execute_process(${ARGN}
        COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 iconv -f UTF-8 -t ASCII//TRANSLIT
        OUTPUT_VARIABLE text ERROR_VARIABLE error RESULTS_VARIABLE results)
    foreach(result ${results})
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "rendering ${out} failed (${results}): ${error}")
        endif()
    endforeach()
    windows_text("${text}" ${out})
endfunction()

# -DDOCS=list-file: the doc pages the zip carries, each under OUT_DIR as
# under the source (doc/...), text as ASCII with CR LF, pictures as they are.
if(DOCS)
    file(STRINGS ${DOCS} pages REGEX "^[^#]")
    foreach(page ${pages})
        get_filename_component(folder ${OUT_DIR}/${page} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        if(page MATCHES "\\.svg$")
            file(COPY ${SOURCE_DIR}/${page} DESTINATION ${folder})
        else()
            ascii_of(${OUT_DIR}/${page} COMMAND ${CMAKE_COMMAND} -E cat ${SOURCE_DIR}/${page})
        endif()
    endforeach()
    return()
endif()

# -DPAGE=name: that manual page alone.
if(PAGE)
    ascii_of(${OUT_DIR}/${PAGE}.txt COMMAND groff -man -Tutf8 -P-cbou -rHY=0 ${SOURCE_DIR}/doc/${PAGE}.1)
    return()
endif()
ascii_of(${OUT_DIR}/vexlor.txt COMMAND groff -man -Tutf8 -P-cbou -rHY=0 ${SOURCE_DIR}/doc/vexlor.1)
ascii_of(${OUT_DIR}/README.txt COMMAND ${CMAKE_COMMAND} -E cat ${SOURCE_DIR}/README.md)
file(READ ${SOURCE_DIR}/packaging/INSTALL.txt text)
windows_text("${text}" ${OUT_DIR}/INSTALL.txt)
file(READ ${SOURCE_DIR}/LICENSE text)
windows_text("${text}" ${OUT_DIR}/LICENSE.txt)
