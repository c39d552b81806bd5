// A port's EPP machine between the host's one access to the EPP data
// register and the peer's pins: the four phases of a byte run on the same
// lines as the software handshake, with a bounded wait on BUSY (the
// peer's nWAIT) in place of the host's unbounded ones.
#pragma once

#include "port/registers.h"
#include "sim/peer/peer.h"

// Looks at BUSY the machine takes before it gives up, each standing for
// about 1 us of a real port's time: about the 10 us after which a port
// gives up.
const int EPP_WAIT_POLLS = 10;

// The control value (bits 0-3 and 5) a cycle starts from: the EPP
// machine owns STROBE, AUTOFD and SELECT IN, and INIT stays high.

// The pins the machine works, whichever peer is behind them.
struct EppPins {
    void* peer;
    uint8_t control;  // what the control lines hold (bits 0-3, bit 5 the direction)
    // One change of the control lines; the data lines as the host drives them.
    void (*drive_control)(void* peer, uint8_t control);
    void (*set_data)(void* peer, uint8_t value);
    // One look at BUSY, about 1 us of the peer's time after the last: true while high.
    bool (*busy)(void* peer);
    // The data lines as the host reads them.
    uint8_t (*lines)(void* peer);
};

// One cycle each. False when the peer did not answer in time, or when the
// control lines did not hold the cycle's idle value (no cycle then
// starts); the port then sets its time-out flag. A read that timed out
// gives FF, the level of lines nothing drives.
bool epp_write(EppPins* pins, uint8_t value);
bool epp_read(EppPins* pins, uint8_t* value);

// Who follows a cycle on the model's pins: `step` after each change of
// the control lines (`control` true: a recorder's time step) and after
// each look at BUSY or the data lines (false: a handshake monitor sees
// those too).
struct EppWatch {
    void (*step)(void* context, const Peer* peer, bool control);
    void* context;
};

// The same on the simulator's peer model, whose status reads are its
// polls. `watch` may be null.
bool epp_cycle_write(Peer* peer, uint8_t value, const EppWatch* watch);
bool epp_cycle_read(Peer* peer, uint8_t* value, const EppWatch* watch);

// A peer whose simulator runs it clock by clock, at the level of its pins:
// where its model keeps the host's registers and its BUSY pin, and how it
// runs. A change of the control lines lasts a clock (the port's strobes
// follow each other within tens of ns), a look at BUSY `clocks_per_look`.
struct ClockedPins {
    void* model;
    uint8_t* control;
    uint8_t* host_data;
    const bool* busy;
    void (*run)(void* model, uint32_t clocks);
    uint8_t (*lines)(const void* model);
    // After each change of the control lines has had its clock; may be null.
    void (*changed)(void* context, const void* model);
    void* context;
};

bool epp_clocked_cycle(const ClockedPins* pins, bool write, uint8_t* value, uint32_t clocks_per_look);
