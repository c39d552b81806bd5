# The real Linux parport drivers in the loop: the test guest boots with a
# PC-style port at 0x378 whose register accesses qemu passes to
# libvexlor-qemu-port.so, preloaded into it and served by one of our
# peers; in the guest, parport_pc and ppdev drive that port and vexlor runs
# as built. One guest per peer, booted once for all its tests.
add_executable(hold_port kernel/hold_port.cpp)
add_executable(negotiate kernel/negotiate.cpp)
