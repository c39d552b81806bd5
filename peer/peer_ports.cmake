# A peer of the user's own behind vexlor-rtl: its Verilog read by Verilator
# (--xml-only) and its top module's ports held against the pins vexlor-rtl
# drives and reads. Checked when the build is configured, so that a design
# that cannot serve the port is refused with the port's name, before a
# model is built that would leave a pin unconnected.

# The pins, as the reference peer (peer.v) has them: name, direction, width.
set(VEXLOR_PEER_PINS
    clk:input:1 rst:input:1 nstrobe:input:1 nautofd:input:1 init:input:1 nselect_in:input:1
    busy:output:1 d_in:input:8 d_out:output:8 d_oe:output:1)

# How Verilog writes a port: "input [7:0] d_in", "output busy".
function(vexlor_port_text direction left right name out_var)
    if(left STREQUAL "")
        set(${out_var} "${direction} ${name}" PARENT_SCOPE)
    else()
        set(${out_var} "${direction} [${left}:${right}] ${name}" PARENT_SCOPE)
    endif()
endfunction()

# The folders of the sources: an `include is looked for beside them.
function(vexlor_source_folders sources out_var)
    set(folders)
    foreach(source ${sources})
        get_filename_component(folder ${source} DIRECTORY)
        list(APPEND folders ${folder})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(${out_var} "${folders}" PARENT_SCOPE)
endfunction()

# vexlor_peer_problems(VERILATOR TOP SOURCES WORK_DIR OUT_VAR): OUT_VAR gets
# a line for each problem (Verilator's messages may hold a ';', so not a
# list), empty when the design fits.
function(vexlor_peer_problems verilator top sources work out_var)
    set(problems "")
    foreach(source ${sources})
        if(NOT EXISTS ${source} OR IS_DIRECTORY ${source})
            string(APPEND problems "VEXLOR_PEER_SOURCES: there is no file ${source}\n")
        endif()
    endforeach()
    if(NOT problems STREQUAL "")
        set(${out_var} "${problems}" PARENT_SCOPE)
        return()
    endif()

    file(REMOVE_RECURSE ${work})
    vexlor_source_folders("${sources}" folders)
    list(TRANSFORM folders PREPEND -I)
    execute_process(COMMAND ${verilator} --xml-only -Wno-fatal --top-module ${top} --Mdir ${work} ${folders} ${sources}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        if(output MATCHES "--top-module '[^']*' was not found")
            set(${out_var} "VEXLOR_PEER_TOP=${top}: there is no module ${top} in VEXLOR_PEER_SOURCES\n" PARENT_SCOPE)
        elseif(output MATCHES "%Error[^:\n]*: ([^\n]*)")
            # Verilator's own first error, with what to do where it says
            # a file is missing.
            set(first "${CMAKE_MATCH_1}")
            set(problem "The peer's Verilog does not compile: ${first}\n")
            if(first MATCHES "Cannot find file containing module: '([^']*)'")
                string(APPEND problem "Add the file that holds module ${CMAKE_MATCH_1} to VEXLOR_PEER_SOURCES.\n")
            elseif(first MATCHES "Cannot find include file: ([^ ]*)")
                string(APPEND problem "Put ${CMAKE_MATCH_1} beside one of VEXLOR_PEER_SOURCES.\n")
            endif()
            set(${out_var} "${problem}" PARENT_SCOPE)
        else()
            string(REGEX REPLACE "\n.*" "" output "${output}")
            set(${out_var} "Verilator could not read the peer's Verilog (status ${status}): ${output}\n" PARENT_SCOPE)
        endif()
        return()
    endif()

    # The top module's ports (the vars with a pinIndex between its
    # topModule line and its end) and the type table. Lines with a ';'
    # (the &apos; of constants) are not among them.
    file(STRINGS ${work}/V${top}.xml lines
        REGEX "topModule=\"1\"|</module>|pinIndex=\"|<(basic|ref)dtype ")
    set(in_top FALSE)
    set(found_ports)
    foreach(line ${lines})
        if(line MATCHES "topModule=\"1\"")
            set(in_top TRUE)
        elseif(line MATCHES "</module>")
            set(in_top FALSE)
        elseif(in_top AND line MATCHES " name=\"([^\"]*)\" dtype_id=\"([0-9]+)\" dir=\"([a-z]+)\"")
            set(port_${CMAKE_MATCH_1}_dtype ${CMAKE_MATCH_2})
            set(port_${CMAKE_MATCH_1}_dir ${CMAKE_MATCH_3})
            list(APPEND found_ports ${CMAKE_MATCH_1})
        elseif(line MATCHES "<basicdtype .* id=\"([0-9]+)\"")
            set(id ${CMAKE_MATCH_1})
            set(dtype_${id}_kind basic)
            set(dtype_${id}_left "")
            set(dtype_${id}_right "")
            if(line MATCHES " left=\"([0-9]+)\" right=\"([0-9]+)\"")
                set(dtype_${id}_left ${CMAKE_MATCH_1})
                set(dtype_${id}_right ${CMAKE_MATCH_2})
            endif()
        elseif(line MATCHES "<refdtype .* id=\"([0-9]+)\" .*sub_dtype_id=\"([0-9]+)\"")
            set(dtype_${CMAKE_MATCH_1}_kind ref)
            set(dtype_${CMAKE_MATCH_1}_sub ${CMAKE_MATCH_2})
        endif()
    endforeach()

    foreach(pin ${VEXLOR_PEER_PINS})
        string(REPLACE ":" ";" pin "${pin}")
        list(GET pin 0 name)
        list(GET pin 1 direction)
        list(GET pin 2 width)
        if(width EQUAL 1)
            vexlor_port_text(${direction} "" "" ${name} wanted)
        else()
            math(EXPR msb "${width} - 1")
            vexlor_port_text(${direction} ${msb} 0 ${name} wanted)
        endif()
        if(NOT name IN_LIST found_ports)
            # Verilog tells BUSY from busy: a port of the same name in
            # other letters is named as the user wrote it.
            set(other "")
            foreach(port ${found_ports})
                string(TOLOWER "${port}" lower)
                if(lower STREQUAL name)
                    set(other "${port}")
                endif()
            endforeach()
            if(other STREQUAL "")
                string(APPEND problems "VEXLOR_PEER_TOP=${top} has no port ${name} (vexlor-rtl needs ${wanted})\n")
            else()
                string(APPEND problems "VEXLOR_PEER_TOP=${top} has no port ${name} but ${other}: "
                    "port names are case-sensitive (vexlor-rtl needs ${wanted})\n")
            endif()
            continue()
        endif()
        # Typedefs name the vector they stand for.
        set(id ${port_${name}_dtype})
        foreach(depth RANGE 8)
            if(NOT dtype_${id}_kind STREQUAL ref)
                break()
            endif()
            set(id ${dtype_${id}_sub})
        endforeach()
        set(dir ${port_${name}_dir})
        if(NOT dtype_${id}_kind STREQUAL basic)
            string(APPEND problems
                "VEXLOR_PEER_TOP=${top} has ${dir} ${name}, not a plain vector (vexlor-rtl needs ${wanted})\n")
            continue()
        endif()
        set(left "${dtype_${id}_left}")
        set(right "${dtype_${id}_right}")
        vexlor_port_text(${dir} "${left}" "${right}" ${name} have)
        # Bit 0 of the value vexlor-rtl gives is the lowest bit of the range:
        # an ascending range would take the lines in reverse.
        set(fits TRUE)
        if(NOT dir STREQUAL direction)
            set(fits FALSE)
        elseif(left STREQUAL "")
            if(NOT width EQUAL 1)
                set(fits FALSE)
            endif()
        else()
            math(EXPR have_width "${left} - ${right} + 1")
            if(left LESS right OR NOT have_width EQUAL width)
                set(fits FALSE)
            endif()
        endif()
        if(NOT fits)
            string(APPEND problems "VEXLOR_PEER_TOP=${top} has ${have} (vexlor-rtl needs ${wanted})\n")
        endif()
    endforeach()
    # vexlor-rtl drives the lines and reads the peer's byte on ports of
    # their own: an inout port has nobody to resolve it.
    foreach(port ${found_ports})
        if(port_${port}_dir STREQUAL "inout")
            set(id ${port_${port}_dtype})
            vexlor_port_text(inout "${dtype_${id}_left}" "${dtype_${id}_right}" ${port} have)
            string(APPEND problems "VEXLOR_PEER_TOP=${top} has ${have}: vexlor-rtl drives no inout port; "
                "split the data bus into input [7:0] d_in, output [7:0] d_out and output d_oe "
                "(high while the peer drives the lines)\n")
        endif()
    endforeach()
    set(${out_var} "${problems}" PARENT_SCOPE)
    if(NOT problems STREQUAL "")
        set(${out_var}_PINS TRUE PARENT_SCOPE)
    endif()
endfunction()

# vexlor_user_peer(VERILATOR OUT_VAR): the files of VEXLOR_PEER_SOURCES, with
# their full names, once VEXLOR_PEER_TOP fits; else the configure ends with
# a line for each problem. A name without a folder is taken from the folder
# cmake was started in, and kept in full in the cache, as the build runs
# cmake again from elsewhere whenever one of the files changes.
function(vexlor_user_peer verilator out_var)
    if(NOT VEXLOR_PEER_SOURCES OR NOT VEXLOR_PEER_TOP)
        message(FATAL_ERROR " VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP choose your own peer together: set both, "
            "or neither for the reference peer")
    endif()
    set(base ${CMAKE_BINARY_DIR})
    if(DEFINED ENV{PWD})
        set(base $ENV{PWD})
    endif()
    set(sources)
    foreach(source ${VEXLOR_PEER_SOURCES})
        get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${base}")
        list(APPEND sources ${source})
    endforeach()
    if(NOT sources STREQUAL VEXLOR_PEER_SOURCES)
        set(VEXLOR_PEER_SOURCES "${sources}" CACHE STRING
            "vexlor-rtl with your own peer: its Verilog or SystemVerilog files, a list; empty for the reference peer" FORCE)
    endif()
    vexlor_peer_problems(${verilator} ${VEXLOR_PEER_TOP} "${sources}" ${CMAKE_CURRENT_BINARY_DIR}/peer-ports problems)
    if(NOT problems STREQUAL "")
        # One line each: CMake leaves lines that start with a space as they
        # are. The pins are named only where the ports were the problem.
        string(REPLACE "\n" "\n " problems "${problems}")
        if(problems_PINS)
            message(FATAL_ERROR " ${problems}Give ${VEXLOR_PEER_TOP} the pins of peer/peer.v, or unset "
                "VEXLOR_PEER_SOURCES and VEXLOR_PEER_TOP for the reference peer.")
        endif()
        string(REGEX REPLACE "\n $" "" problems "${problems}")
        message(FATAL_ERROR " ${problems}")
    endif()
    string(REPLACE ";" ", " listed "${sources}")
    message(STATUS "vexlor-rtl: your peer ${VEXLOR_PEER_TOP} from ${listed}")
    # A changed file is checked again before the model is built anew.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
    set(${out_var} "${sources}" PARENT_SCOPE)
endfunction()
