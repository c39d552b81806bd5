# The real Linux parport drivers in the loop: the test guest boots with a
# PC-style port at 0x378 whose register accesses qemu passes to
# libvexlor-qemu-port.so, preloaded into it and served by one of our
# peers; in the guest, parport_pc and ppdev drive that port and vexlor runs
# as built. One guest per peer, booted once for all its tests, which take
# turns on its one port.
add_executable(hold_port kernel/hold_port.cpp)
add_executable(negotiate kernel/negotiate.cpp)
# The claim's bound, the program's alarm and an interrupt, through the library.
add_executable(claim_wait kernel/claim_wait.cpp)
target_link_libraries(claim_wait PRIVATE vexlor_lib vexlor_backends_table vexlor_posix_clock)

set(KERNEL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/kernel)
# One guest up at a time, each started once the one before has stopped,
# while other tests run beside them (ctest -j): a guest started long
# before its tests would sit idle, holding its memory, and power itself
# off after ten minutes without a job.
set(previous_guest_stop)
# kernel_guest_in_turn(GUEST): GUEST's start waits for the guest before it.
macro(kernel_guest_in_turn guest)
    if(previous_guest_stop)
        set_tests_properties(${guest}_start PROPERTIES DEPENDS ${previous_guest_stop})
    endif()
    set(previous_guest_stop ${guest}_stop)
endmacro()
# The port device is built where Verilator is installed. Under the
# sanitizers it could only be preloaded into qemu behind their runtime,
# and these tests add nothing there: the drivers are the kernel's.
# The Verilog peer's tests are the reference peer's.
set(KERNEL_PEERS)
if(TARGET vexlor-qemu-port AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(KERNEL_PEERS rtl process)
endif()
foreach(peer ${KERNEL_PEERS})
    set(guest kernel_${peer})
    set(received ${TEST_GUEST_DIR}/run-${guest}/received)
    set(environment "GUEST_DIR=${TEST_GUEST_DIR};GUEST_NAME=${guest};GUEST_RUN_LIMIT=240")
    add_test(NAME ${guest}_start COMMAND bash ${KERNEL_DIR}/kernel_guest.sh start ${TEST_GUEST_DIR} ${CMAKE_BINARY_DIR} ${peer}
        $<TARGET_FILE:vexlor-qemu-port>)
    add_test(NAME ${guest}_stop COMMAND bash ${KERNEL_DIR}/kernel_guest.sh stop ${TEST_GUEST_DIR} ${peer})
    set_tests_properties(${guest}_start PROPERTIES FIXTURES_SETUP ${guest} RESOURCE_LOCK ${guest} TIMEOUT 400)
    set_tests_properties(${guest}_stop PROPERTIES FIXTURES_CLEANUP ${guest} RESOURCE_LOCK ${guest} TIMEOUT 120)
    kernel_guest_in_turn(${guest})

    add_test(NAME ${guest}_commands_irq7
        COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/commands.sh ${CMAKE_BINARY_DIR} ${received} 7)
    add_test(NAME ${guest}_commands_no_irq
        COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/commands.sh ${CMAKE_BINARY_DIR} ${received} none)
    add_test(NAME ${guest}_errors COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/errors.sh ${CMAKE_BINARY_DIR} ${received})
    add_test(NAME ${guest}_negotiation
        COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/negotiation.sh ${CMAKE_BINARY_DIR} ${received})
    add_test(NAME ${guest}_timing COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/timing.sh ${CMAKE_BINARY_DIR} ${received})
    # The same in EPP mode: parport_pc's EPP cycles, which qemu passes on
    # to the device as read() and write().
    add_test(NAME ${guest}_commands_epp_irq7 COMMAND ${TEST_GUEST_RUN}
        env VEXLOR_MODE=epp bash ${KERNEL_DIR}/commands.sh ${CMAKE_BINARY_DIR} ${received} 7)
    add_test(NAME ${guest}_commands_epp_no_irq COMMAND ${TEST_GUEST_RUN}
        env VEXLOR_MODE=epp bash ${KERNEL_DIR}/commands.sh ${CMAKE_BINARY_DIR} ${received} none)
    add_test(NAME ${guest}_timing_epp COMMAND ${TEST_GUEST_RUN}
        env VEXLOR_MODE=epp bash ${KERNEL_DIR}/timing.sh ${CMAKE_BINARY_DIR} ${received})
    set_tests_properties(${guest}_commands_irq7 ${guest}_commands_no_irq ${guest}_errors ${guest}_negotiation
        ${guest}_timing ${guest}_commands_epp_irq7 ${guest}_commands_epp_no_irq ${guest}_timing_epp
        PROPERTIES FIXTURES_REQUIRED ${guest} RESOURCE_LOCK ${guest} ENVIRONMENT "${environment}" TIMEOUT 300)
    # -timing leaves the peer's queue full of answers to the packets its
    # stream forms; the others expect it empty.
    set(before_timing "${guest}_commands_irq7;${guest}_commands_no_irq;${guest}_errors;${guest}_negotiation")
    if(peer STREQUAL process)
        # vexlor-doctor with the peer, and the drivers and the node in the states a user meets.
        add_test(NAME ${guest}_doctor
            COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/doctor.sh ${CMAKE_BINARY_DIR} ${received} peer)
        set_tests_properties(${guest}_doctor PROPERTIES FIXTURES_REQUIRED ${guest} RESOURCE_LOCK ${guest}
            ENVIRONMENT "${environment}" TIMEOUT 300)
        list(APPEND before_timing ${guest}_doctor)
        # The claim of a held port: the peer takes no part, one guest is enough.
        add_test(NAME ${guest}_claim_wait
            COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/claim_wait.sh ${CMAKE_BINARY_DIR} ${received})
        set_tests_properties(${guest}_claim_wait PROPERTIES FIXTURES_REQUIRED ${guest} RESOURCE_LOCK ${guest}
            ENVIRONMENT "${environment}" TIMEOUT 300)
        list(APPEND before_timing ${guest}_claim_wait)
        # vexlor-doctor --measure: the figures measured and consistent, each round's packet taken.
        add_test(NAME ${guest}_measure
            COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/measure.sh ${CMAKE_BINARY_DIR} ${received} peer)
        set_tests_properties(${guest}_measure PROPERTIES FIXTURES_REQUIRED ${guest} RESOURCE_LOCK ${guest}
            ENVIRONMENT "${environment}" TIMEOUT 300)
        list(APPEND before_timing ${guest}_measure)
    endif()
    list(APPEND before_timing ${guest}_commands_epp_irq7 ${guest}_commands_epp_no_irq)
    set_tests_properties(${guest}_timing ${guest}_timing_epp PROPERTIES DEPENDS "${before_timing}")
endforeach()

# vexlor-doctor with no peer on the port, and with a loopback plug on it,
# whole and with one wire broken: the port device serves these in place of
# a peer, one guest each.
if(KERNEL_PEERS)
    foreach(on_port none plug plug_broken)
        set(guest kernel_${on_port})
        set(kind ${on_port})
        set(broken)
        if(on_port STREQUAL plug_broken)
            set(kind plug)
            set(broken VEXLOR_PLUG_BROKEN=14)
        endif()
        set(environment "GUEST_DIR=${TEST_GUEST_DIR};GUEST_NAME=${guest};GUEST_RUN_LIMIT=240")
        add_test(NAME ${guest}_start COMMAND env ${broken} bash ${KERNEL_DIR}/kernel_guest.sh start ${TEST_GUEST_DIR}
            ${CMAKE_BINARY_DIR} ${kind} $<TARGET_FILE:vexlor-qemu-port> ${guest})
        add_test(NAME ${guest}_stop COMMAND bash ${KERNEL_DIR}/kernel_guest.sh stop ${TEST_GUEST_DIR} ${kind} ${guest})
        set_tests_properties(${guest}_start PROPERTIES FIXTURES_SETUP ${guest} RESOURCE_LOCK ${guest} TIMEOUT 400)
        set_tests_properties(${guest}_stop PROPERTIES FIXTURES_CLEANUP ${guest} RESOURCE_LOCK ${guest} TIMEOUT 120)
        kernel_guest_in_turn(${guest})
        add_test(NAME ${guest}_doctor COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/doctor.sh ${CMAKE_BINARY_DIR}
            ${TEST_GUEST_DIR}/run-${guest}/received ${on_port})
        set_tests_properties(${guest}_doctor PROPERTIES FIXTURES_REQUIRED ${guest} RESOURCE_LOCK ${guest}
            ENVIRONMENT "${environment}" TIMEOUT 300)
        # vexlor-doctor --measure: the accesses only with the plug, refused with nothing on the port.
        if(NOT on_port STREQUAL plug_broken)
            add_test(NAME ${guest}_measure COMMAND ${TEST_GUEST_RUN} bash ${KERNEL_DIR}/measure.sh ${CMAKE_BINARY_DIR}
                ${TEST_GUEST_DIR}/run-${guest}/received ${on_port})
            set_tests_properties(${guest}_measure PROPERTIES FIXTURES_REQUIRED ${guest} RESOURCE_LOCK ${guest}
                ENVIRONMENT "${environment}" TIMEOUT 300)
        endif()
    endforeach()
endif()

# The guests' tests go before any other test whenever they can run (ctest
# -j): one guest after another, they are the longest chain of the run.
get_property(kernel_tests DIRECTORY PROPERTY TESTS)
list(FILTER kernel_tests INCLUDE REGEX "^kernel_")
if(kernel_tests)
    set_tests_properties(${kernel_tests} PROPERTIES COST 1000)
endif()
