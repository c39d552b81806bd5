// The byte handshake with the peer, on one link: everything a link needs
// is in its Link record, so that several links may run side by side; the
// only state shared by the process is the count of interrupts
// (link/progress.h). The port is reached only through the layer's
// PortOps table.
#pragma once

#include "port/port_ops.h"
#include "port/registers.h"

#include <cstdint>

const int DIRECTION_TO_PEER = 0;
const int DIRECTION_FROM_PEER = 1;

// The phase a wait on the peer stands in.
const int PHASE_NONE = 0;     // no wait yet, or the command is over
const int PHASE_READY = 1;    // the peer ready, before the request is raised
const int PHASE_ANSWER = 2;   // the peer's answer to the raised request
const int PHASE_RELEASE = 3;  // the peer ready again, after the release

const int PROGRESS_COMMAND_SIZE = 40;

// Where the run stands on the link: the command, the byte under way and
// the phase of its handshake, kept up to date so that a wait the peer
// never ends can be reported and undone.
struct LinkProgress {
    char command[PROGRESS_COMMAND_SIZE];  // as the report names it: "rl", "+41"
    int32_t sent_total;      // bytes the command sends to the peer
    int32_t received_total;  // bytes it reads from the peer
    int32_t sent;            // bytes begun in each direction
    int32_t received;
    int direction;           // of the byte under way
    uint8_t value;           // the byte, when sending
    int phase;
    bool answered;           // the peer has answered the byte's request
    uint8_t control;         // the last value written to the control register
    uint8_t status;          // the last value read from the status register
};

// What the EPP mode keeps between the bytes of a run (link/epp.h).
struct EppState {
    // What the EPP layer last wrote to the control register, -1 unknown: a
    // value the register already holds is not written again, so that a
    // byte costs its one cycle and one status read.
    int control_written;
    bool timeout_clear;
    int64_t confirmed;    // bytes the peer has answered in this run
    bool peer_may_drive;  // a read cycle was the last
};

// How the peer has answered on this link since it was opened, which the
// advice of an interrupted wait draws on: a peer that has always been slow
// is not stalled by a wait no longer than its slowest answer.
struct WaitHistory {
    int64_t answered;    // requests the peer answered
    uint64_t slowest;    // status reads of the longest wait the peer ended
};

struct Link {
    const PortOps* ops;
    void* port;       // the layer's own record of this link
    PortHost host;    // host.stop is &stop
    RunStop stop;     // STOP_NONE while the run goes on
    LinkProgress progress;
    int mode;         // PORT_MODE_HANDSHAKE or PORT_MODE_EPP
    EppState epp;
    uint32_t bound_ms;  // every wait's bound; 0: none
    uint32_t interrupts_seen;  // link_interrupts as the call under way began
    WaitHistory history;
};

// Makes `link` a link over `ops` and the layer's `port`, in `mode`, with
// waits bounded by `bound_ms`; host.note stays as the caller sets it.
void link_init(Link* link, const PortOps* ops, void* port, int mode, uint32_t bound_ms);

// The port's registers, through the layer's table: one indirect call per
// access.
inline void port_write(Link* link, uint32_t reg, uint8_t value)
{
    link->ops->write(link->port, reg, value);
}
inline uint8_t port_read(Link* link, uint32_t reg)
{
    return link->ops->read(link->port, reg);
}

// Every control write goes through here, so that an interrupted run
// knows which lines to bring back to idle.
void set_control(Link* link, uint8_t value);
void reset_control(Link* link);
// level is 0 or 1; polls without pause until the peer gets there, an
// interrupt arrives or the wait outlasts the link's bound (link/progress.h).
// False when the run has stopped: the caller then makes no further port
// access.
bool wait_for_status(Link* link, int level);
// Once the run has stopped (link/progress.h) these do nothing; a byte
// received then is 0 and is not to be used.
void send_byte(Link* link, uint8_t value);
// Bytes that go to the peer one after another with nothing between them:
// with the handshake exactly send_byte for each, in EPP mode one block
// through the port (PortOps epp_write), which through ppdev is one call
// into the kernel for the whole block instead of one a byte.
void send_bytes(Link* link, const uint8_t* bytes, int32_t count);
uint8_t receive_byte(Link* link);
// Bytes that come from the peer one after another, into `bytes`: with the
// handshake receive_byte for each, in EPP mode one block through the port
// (PortOps epp_read). Only the bytes the peer answered are written; a run
// that stops leaves the rest as they were.
void receive_bytes(Link* link, uint8_t* bytes, int32_t count);
