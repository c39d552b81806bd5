// A port's EPP machine between the host's one access to the EPP data
// register and the peer's pins: the four phases of a byte run on the same
// lines as the software handshake, with a bounded wait on BUSY (the
// peer's nWAIT) in place of the host's unbounded ones.
#pragma once

#include "sim/peer.h"

// Status polls the machine waits for BUSY, each standing for about 1 us
// of a real port's time: about the 10 us after which a port gives up.
const int EPP_WAIT_POLLS = 10;

// The control value (bits 0-3 and 5) a cycle starts from: the EPP
// machine owns STROBE, AUTOFD and SELECT IN, and INIT stays high.
const uint8_t EPP_IDLE_WRITE = 0x04;
const uint8_t EPP_IDLE_READ = 0x24;

// Called after each change of the pins, for a recorder; may be null.
typedef void (*EppPinsChanged)(const Peer* peer);

// One cycle each. False when the peer did not answer in time, or when the
// control register did not hold its idle value (no cycle then starts);
// the port then sets its time-out flag. A read that timed out gives FF, the
// level of lines nothing drives.
bool epp_cycle_write(Peer* peer, uint8_t value, EppPinsChanged pins_changed);
bool epp_cycle_read(Peer* peer, uint8_t* value, EppPinsChanged pins_changed);
