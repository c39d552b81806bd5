# The microcontroller peer: the reference firmware for the ATmega328P
# (peer/avr/), built with avr-gcc into .elf and .hex, and vexlor-avr, any
# AVR firmware under simavr as a port layer. simavr's library is loaded
# when an AVR link opens (sim/avr/simavr_calls.cpp): only its headers are
# needed to build.
set(VEXLOR_AVR_MCU atmega328p)
set(VEXLOR_AVR_F_CPU 16000000)
# The answer queue: what the chip's 2 KB of RAM leaves. The tests set the
# C++ peer model to the same size.
set(VEXLOR_AVR_QUEUE 1472)
set(VEXLOR_AVR_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/peer/avr)
set(VEXLOR_AVR_ELF ${VEXLOR_AVR_FIRMWARE_DIR}/peer_avr.elf)
set(VEXLOR_AVR_HEX ${VEXLOR_AVR_FIRMWARE_DIR}/peer_avr.hex)

find_program(AVR_GCC avr-gcc)
find_program(AVR_OBJCOPY avr-objcopy)
if(AVR_GCC AND AVR_OBJCOPY)
    set(firmware_flags -mmcu=${VEXLOR_AVR_MCU} -DF_CPU=${VEXLOR_AVR_F_CPU}UL -DQUEUE_CAPACITY=${VEXLOR_AVR_QUEUE}
        -O2 -g -std=gnu11 -Wall -Wextra -Werror)
    add_custom_command(OUTPUT ${VEXLOR_AVR_ELF} ${VEXLOR_AVR_HEX}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXLOR_AVR_FIRMWARE_DIR}
        COMMAND ${AVR_GCC} ${firmware_flags} -o ${VEXLOR_AVR_ELF} ${CMAKE_SOURCE_DIR}/peer/avr/peer_avr.c
        COMMAND ${AVR_OBJCOPY} -O ihex -R .eeprom ${VEXLOR_AVR_ELF} ${VEXLOR_AVR_HEX}
        DEPENDS ${CMAKE_SOURCE_DIR}/peer/avr/peer_avr.c ${CMAKE_SOURCE_DIR}/peer/avr/wiring.h
        COMMENT "The reference AVR firmware (peer_avr.elf, peer_avr.hex)"
        VERBATIM)
    add_custom_target(avr_firmware ALL DEPENDS ${VEXLOR_AVR_ELF} ${VEXLOR_AVR_HEX})
    install(FILES ${VEXLOR_AVR_ELF} ${VEXLOR_AVR_HEX} DESTINATION ${CMAKE_INSTALL_DATADIR}/vexlor/avr)
else()
    message(WARNING "avr-gcc was not found: the reference AVR firmware is not built (apt install gcc-avr avr-libc)")
endif()

# The wiring table as the page shows it, and its picture.
add_executable(avr_wiring tools/avr_wiring.cpp)
target_include_directories(avr_wiring PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(avr_wiring PRIVATE ${VEXLOR_PRODUCT_FLAGS})

find_path(SIMAVR_INCLUDE_DIR simavr/sim_avr.h)
if(SIMAVR_INCLUDE_DIR)
    add_library(vexlor_avr_peer STATIC sim/avr/avr_peer.cpp sim/avr/avr_epp.cpp sim/avr/avr_wiring.cpp
        sim/avr/simavr_calls.cpp)
    target_include_directories(vexlor_avr_peer PUBLIC ${CMAKE_SOURCE_DIR})
    # simavr's headers are not held to the program's warnings.
    target_include_directories(vexlor_avr_peer SYSTEM PRIVATE ${SIMAVR_INCLUDE_DIR} ${SIMAVR_INCLUDE_DIR}/simavr)
    target_link_libraries(vexlor_avr_peer PUBLIC vexlor_peer vexlor_port ${CMAKE_DL_LIBS})
    target_compile_options(vexlor_avr_peer PRIVATE ${VEXLOR_PRODUCT_FLAGS})

    add_library(vexlor_avr STATIC backends/avr.cpp)
    target_link_libraries(vexlor_avr PUBLIC vexlor_pin_link vexlor_avr_peer vexlor_peer)
    target_compile_options(vexlor_avr PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    set_target_properties(vexlor_avr vexlor_avr_peer PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(vexlor_backends_table PRIVATE VEXLOR_HAS_AVR)
    target_link_libraries(vexlor_backends_table PUBLIC vexlor_avr)
    list(APPEND VEXLOR_BACKEND_PARTS vexlor_avr vexlor_avr_peer)

    add_executable(vexlor-avr cli/main.cpp cli/end_process.cpp cli/open_avr.cpp)
    target_compile_options(vexlor-avr PRIVATE ${VEXLOR_PRODUCT_FLAGS})
    target_link_libraries(vexlor-avr PRIVATE vexlor_core vexlor_backends_table vexlor_posix_clock)
    # The reference firmware where the program looks for it in the build.
    if(TARGET avr_firmware)
        add_dependencies(vexlor-avr avr_firmware)
    endif()
    install(TARGETS vexlor-avr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    file(WRITE ${CMAKE_BINARY_DIR}/vexlor-avr.1 ".so man1/vexlor.1\n")
    install(FILES ${CMAKE_BINARY_DIR}/vexlor-avr.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "simavr's headers were not found: vexlor-avr is not built (apt install libsimavr-dev libelf-dev)")
endif()
