// The parallel port through the Linux ppdev driver. The device is opened
// and claimed at the first access, so a command line that is refused
// never touches it.
#pragma once

#include <cstdint>

const char* const PPDEV_PATH = "/dev/parport0";
const unsigned CLAIM_TIMEOUT_S = 5;

struct PpdevPort {
    int fd;                 // -1 until the first access
    uint8_t control;        // last value written, bit 5 included
    bool lines_input;       // data lines turned to input
    bool input_checked;     // the port is known to be able to do that
};

void ppdev_init(PpdevPort* port);
void ppdev_write(PpdevPort* port, uint32_t address, uint8_t value);
uint8_t ppdev_read(PpdevPort* port, uint32_t address);

// The port behind DlPortWritePortUchar and DlPortReadPortUchar.
PpdevPort* ppdev_port();
