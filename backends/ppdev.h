// The parallel port through the Linux ppdev driver. The device is opened
// and claimed by ppdev_open, which the library calls once a command line
// has been accepted, so a command line that is refused never touches it.
#pragma once

#include "port/port_ops.h"

#include <cstdint>

// The device when the name given is null or empty.
const char* const PPDEV_DEFAULT_PATH = "/dev/parport0";
const unsigned CLAIM_TIMEOUT_MS = 5000;
// How long a port held by another program is waited for at the claim;
// CLAIM_TIMEOUT_MS unless a test shortens it.
extern unsigned ppdev_claim_timeout_ms;

// Opens and claims the device at `path` on any thread, touching no timer,
// signal handler or signal mask of the program's. `setting` is the name
// of the program's setting that named the device (VEXLOR_PORT), which the
// advice of a failed open then mentions; null where the caller gave the
// path itself. While another program holds the port the claim waits up to
// ppdev_claim_timeout_ms, and ends at once when host->interrupted says
// so (STOP_INTERRUPTED). A device this process already has open on
// another link is refused before any claim.
bool ppdev_open(const char* path, const char* setting, const PortHost* host, void** port);
extern const PortOps PPDEV_OPS;

// Between backends/ppdev.cpp and backends/ppdev_epp.cpp: one link's port.
const int PPDEV_PATH_SIZE = 200;  // a longer path is refused at the open

struct PpdevPort {
    bool in_use;                 // taken from the pool, from before the claim to the close
    unsigned long long node;     // the device number of the opened node (0: not a character device)
    int fd;                      // never a standard stream's
    char path[PPDEV_PATH_SIZE];  // the device, as every message names it
    PortHost host;
    uint8_t control;     // what the register holds, bit 5 included
    bool lines_input;    // data lines turned to input
    bool input_checked;  // the port is known to be able to do that
    bool epp_entered;    // PPSETMODE(EPP) made, read() and write() do not block
    bool epp_timed_out;  // status bit 0 as the link reads it in EPP mode
    bool epp_outcome_due;  // a cycle was made and its check not yet read
    uint8_t status;        // the last status the port gave
};

// The ioctl, retried after a signal, and the report of a failure; both
// stop the run (STOP_FAILED), and the ioctl then returns false.
bool ppdev_ioctl(PpdevPort* port, unsigned long request, void* argument);
void ppdev_fail(const PpdevPort* port, const char* what, int error, const char* advice);

// The port's EPP mode, through ppdev's read() and write(). A cycle the peer
// does not answer shows as status bit 0, as on a port reached directly,
// so that the link above stays the same on every layer. A port without
// the mode stops the run.
void ppdev_require_epp(PpdevPort* port);
void ppdev_epp_write(PpdevPort* port, uint8_t value);
uint8_t ppdev_epp_read(PpdevPort* port);

// ppdev copies what one write() is given, or one read() takes, through a
// buffer of this size, and a descriptor that does not block returns after
// one buffer's worth: a write() or read() of at most this much runs whole
// or stops at a time-out.
const int32_t PPDEV_EPP_BLOCK = 1024;

// Bytes by EPP write cycles, one write() for each PPDEV_EPP_BLOCK of them;
// returns the count confirmed (PortOps::epp_write).
int32_t ppdev_epp_write_block(PpdevPort* port, const uint8_t* bytes, int32_t count);
// Bytes by EPP read cycles, one read() for each PPDEV_EPP_BLOCK of them;
// returns the count taken, the bytes written to `bytes` (PortOps epp_read).
int32_t ppdev_epp_read_block(PpdevPort* port, uint8_t* bytes, int32_t count);
