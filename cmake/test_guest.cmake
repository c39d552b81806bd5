# The emulated x86-64 test guest (test/guest/): this machine's own
# installed kernel and an initramfs made here with the host's compiler.
# The Windows tests boot it where this machine cannot execute 32-bit code;
# the kernel tests boot it to run the real parport drivers. Sets
# TEST_GUEST_DIR.
set(TEST_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
find_program(VEXLOR_HOST_CXX NAMES g++ c++ REQUIRED)
add_custom_command(OUTPUT ${TEST_GUEST_DIR}/init
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TEST_GUEST_DIR}
    COMMAND ${VEXLOR_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -static
        -o ${TEST_GUEST_DIR}/init ${CMAKE_SOURCE_DIR}/test/guest/init.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/test/guest/init.cpp
    COMMENT "Init of the test guest")
# Looked at in every build, not made from file times: the kernel may be
# installed after the first build, with its package's older times.
add_custom_target(test_guest ALL
    COMMAND bash ${CMAKE_SOURCE_DIR}/test/guest/make_initramfs.sh ${TEST_GUEST_DIR} ${TEST_GUEST_DIR}/init
        ${VEXLOR_GUEST_KERNELS}
    DEPENDS ${TEST_GUEST_DIR}/init
    BYPRODUCTS ${TEST_GUEST_DIR}/initramfs.cpio
    VERBATIM)

set(TEST_GUEST bash ${CMAKE_SOURCE_DIR}/test/guest/guest.sh)
set(TEST_GUEST_RUN bash ${CMAKE_SOURCE_DIR}/test/guest/guest_run.sh)
