// A checker of the byte handshake as the pins show it, for every port that
// has a peer behind it in software: fed with the pins after each change it
// may have made (a port access, a clock, a phase of an EPP cycle), it tells
// when the peer breaks the handshake. Requests it does not count as ours
// (the kernel's probes and IEEE 1284 negotiation) are the peer's to ignore.
#pragma once

#include "port/registers.h"

#include <cstdint>

// The rules a peer can break.
const int HANDSHAKE_KEPT = -1;
const int HANDSHAKE_UNASKED = 0;     // BUSY rose with no request of ours raised
const int HANDSHAKE_LET_GO = 1;      // BUSY fell before the request was released
const int HANDSHAKE_DATA = 2;        // its byte changed between its answer and the release
const int HANDSHAKE_CONTENTION = 3;  // it drove the data lines while the host did, or outside a read
const int HANDSHAKE_RULES = 4;

// The control register's bits as they stand at the pins (bit 1 set:
// nAUTOFD low, the request raised) and who drives the data lines.

struct HandshakePins {
    uint8_t control;
    bool busy;
    bool peer_drives;
    uint8_t peer_data;  // what the peer drives, while it does
};

struct HandshakeMonitor {
    HandshakePins last;
    int phase;
    bool to_host;        // the transfer under way is a read
    uint8_t answer;      // the peer's byte at its answer
    bool data_broken;    // the rule counted once a transfer
    bool contention;     // the rule counted once an episode
    int64_t counts[HANDSHAKE_RULES];
    int64_t total;
};

// The pins at the start: idle lines, the peer ready, whatever the port holds.
void monitor_begin(HandshakeMonitor* monitor, const HandshakePins* pins);
// The pins after one step. Returns the first rule the step broke, or
// HANDSHAKE_KEPT; every broken rule is counted.
int monitor_step(HandshakeMonitor* monitor, const HandshakePins* pins);
// The rule as one line's end says it.
const char* monitor_rule_text(int rule);
// The rule in the few words a count is listed under.
const char* monitor_rule_name(int rule);
