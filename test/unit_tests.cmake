# Unit tests: the program's code against the simulated peer in process,
# with the exit and the clock swapped for test doubles at link time. Built
# for Linux and, to run under Wine, for Windows.
set(UNIT_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(unit_tests
    ${UNIT_TEST_DIR}/parse_test.cpp ${UNIT_TEST_DIR}/link_test.cpp ${UNIT_TEST_DIR}/routines_test.cpp
    ${UNIT_TEST_DIR}/peer_fault_test.cpp ${UNIT_TEST_DIR}/peer_rule_test.cpp ${UNIT_TEST_DIR}/handshake_monitor_test.cpp
    ${UNIT_TEST_DIR}/library_test.cpp ${UNIT_TEST_DIR}/stop_advice_test.cpp
    ${UNIT_TEST_DIR}/exit_seam.cpp ${UNIT_TEST_DIR}/fake_clock.cpp ${UNIT_TEST_DIR}/sim_link.cpp
    ${UNIT_TEST_DIR}/fake_backends.cpp)
target_link_libraries(unit_tests PRIVATE vexlor_core vexlor_process_port GTest::gtest_main)
