// What the kernel keeps for the port and for each opening of the device,
// shared by the requests (ppdev_answers.cpp) and the transfers
// (ppdev_transfers.cpp, ppdev_negotiation.cpp).
#pragma once

#include "port/registers.h"
#include "qemu/ppdev_answers.h"

#include <cstdint>

// The kernel's IEEE 1284 phases, as PPGETPHASE gives them.
const int PHASE_FWD_DATA = 0;
const int PHASE_FWD_IDLE = 1;
const int PHASE_NEGOTIATION = 3;
const int PHASE_HBUSY_DNA = 4;
const int PHASE_REV_IDLE = 5;
const int PHASE_HBUSY_DAVAIL = 6;
const int PHASE_REV_DATA = 7;
const int PHASE_ECP_SETUP = 8;

const int OPENINGS = 16;

// ppdev's per-open state and its device on the port.
struct Opening {
    bool open;
    bool registered;        // its device registered, at the first claim
    bool exclusive;         // PPEXCL
    bool claimed;
    int flags;              // PP_FASTWRITE, PP_FASTREAD, PP_W91284PIC
    int mode;               // the mode and phase it keeps while it does not hold the port
    int phase;
    uint8_t saved_control;  // the control register as the device last left it
    long timeout_jiffies;   // the device's inactivity time-out (PPSETTIME)
};

// parport and parport_pc's state of the port.
struct PortState {
    PortHardware hardware;
    PortSetup setup;
    uint8_t control;   // the soft copy of the control register
    uint8_t writable;  // the control bits this port can set
    int mode;          // the IEEE 1284 mode read() and write() use
    int phase;
    int holder;        // the opening that holds the port, or -1
    int saved_mode;    // the mode and phase to put back when the holder lets go
    int saved_phase;
};

extern PortState port_state;
extern Opening openings[OPENINGS];

// The kernels these answers stand for count time in jiffies of 4 ms.
const long KERNEL_HZ = 250;

// parport_pc's register operations, on the soft copy and the port.
void port_write_control(uint8_t value, bool own = false);
void port_frob_control(uint8_t mask, uint8_t value, bool own = false);
void port_data_forward(bool own = false);
void port_data_reverse(bool own = false);
uint8_t port_read_status(bool own = false);
// Whether the status lines in `mask` come to `result` within the 40 ms the
// kernel waits for a peripheral.
bool port_wait_peripheral(uint8_t mask, uint8_t result, bool own = false);

// parport's negotiation from the port's mode to `mode`: 0, -1 when the
// peripheral does not speak IEEE 1284, 1 when it refuses the mode, or
// -ENOSYS.
int port_negotiate(int mode, bool own = false);
