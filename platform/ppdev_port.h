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
    bool epp_entered;           // PPSETMODE(EPP) made, read() and write() do not block
    bool epp_timed_out;         // status bit 0 as the link reads it in EPP mode
    bool epp_outcome_due;       // a cycle was made and its check not yet read
    uint8_t status;             // the last status the port gave
};

void ppdev_init(PpdevPort* port);
// Opens and claims the port; with reads_from_peer, refuses a port that
// cannot turn its data lines to input.
void ppdev_prepare(PpdevPort* port, bool reads_from_peer);
void ppdev_write(PpdevPort* port, uint32_t address, uint8_t value);
uint8_t ppdev_read(PpdevPort* port, uint32_t address);

// For the EPP cycles (platform/ppdev_epp.cpp): the ioctl, retried after a
// signal, and the report of a failure; both stop a failed run
// (STOP_FAILED, link/progress.h), and the ioctl then returns false.
bool ppdev_ioctl(PpdevPort* port, unsigned long request, void* argument);
void ppdev_fail(const PpdevPort* port, const char* what, int error, const char* advice);

// The port's EPP mode, through ppdev's read() and write(). A cycle the peer
// does not answer shows as status bit 0, as on a port reached directly,
// so that the link above stays the same on every platform. A port without
// the mode stops the run.
void ppdev_require_epp(PpdevPort* port);
void ppdev_epp_write(PpdevPort* port, uint8_t value);
uint8_t ppdev_epp_read(PpdevPort* port);

// ppdev copies what one write() is given into a buffer of this size, and
// a descriptor that does not block returns after one buffer's worth: a
// write() of at most this much runs whole or stops at a time-out.
const int32_t PPDEV_EPP_BLOCK = 1024;

// Bytes by EPP write cycles, one write() for each PPDEV_EPP_BLOCK of them;
// returns the count confirmed (port_epp_write).
int32_t ppdev_epp_write_block(PpdevPort* port, const uint8_t* bytes, int32_t count);

// The port behind DlPortWritePortUchar and DlPortReadPortUchar.
PpdevPort* ppdev_port();
