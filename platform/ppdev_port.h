// The parallel port through the Linux ppdev driver. The device is opened
// and claimed by port_prepare, before the entry's first port access, so a
// command line that is refused never touches it.
#pragma once

#include <cstdint>

// VEXLOR_PORT names another device; unset or empty, this one.
const char* const PPDEV_DEFAULT_PATH = "/dev/parport0";
const unsigned CLAIM_TIMEOUT_MS = 5000;

struct PpdevPort {
    int fd;                     // -1 until opened; never a standard stream's
    const char* path;           // the device, as every message names it
    unsigned claim_timeout_ms;  // how long a port held by another program is waited for
    uint8_t control;            // what the register holds, bit 5 included
    bool lines_input;           // data lines turned to input
    bool input_checked;         // the port is known to be able to do that
};

void ppdev_init(PpdevPort* port);
// Opens and claims the port; with reads_from_peer, refuses a port that
// cannot turn its data lines to input.
void ppdev_prepare(PpdevPort* port, bool reads_from_peer);
void ppdev_write(PpdevPort* port, uint32_t address, uint8_t value);
uint8_t ppdev_read(PpdevPort* port, uint32_t address);

// The port behind DlPortWritePortUchar and DlPortReadPortUchar.
PpdevPort* ppdev_port();
