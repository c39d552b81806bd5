// The parallel port behind the device qemu passes its port through to: a
// PC port's registers, with one of the simulator's peers on its pins.
#pragma once

#include <cstdint>

struct PortStats {
    int64_t accesses;   // register accesses served
    int64_t taken;      // bytes the peer took from the host
    int64_t given;      // bytes the peer put on the data lines
    int64_t contended;  // accesses during which both sides drove the data lines
};

// Chooses the peer from the environment, opens the recorders and the
// received file, has the figures printed at exit, and puts the port under
// ppdev's answers (qemu/ppdev_answers.h). A bad setting ends the process
// with one line on standard error and status 2. Only the first call does
// anything.
void port_device_start();

PortStats port_device_stats();
