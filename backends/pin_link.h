// What a port layer over a simulated peer's pins does whichever simulator
// runs the peer: the registers as levels on its pins, the EPP cycle, the
// count and jitter of accesses, the recorders and the closing lines. The
// layer names what differs in a PinLinkOps and where its model keeps the
// pins in a PinPeer.
#pragma once

#include "port/port_ops.h"
#include "sim/peer/peer.h"
#include "sim/record/handshake_monitor.h"

#include <cstdint>
#include <cstdio>

struct PinLinkOps {
    const char* program;            // "vexlor-rtl": the start of each line
    const char* both;               // "host and peer": who drove the data lines together
    const char* received_variable;  // names the file of the bytes the peer took
    // Each op gets the layer's `user`.
    bool (*trace_start)(void* user, char* error, int size);
    void (*trace_finish)();
    void (*run)(void* user, uint32_t clocks);  // one access's clocks
    // One EPP cycle on the pins, each look at BUSY `clocks`; false when it
    // timed out. `recorded`: the waveform wants each change of the pins.
    bool (*epp_cycle)(void* user, bool write, uint8_t* value, uint32_t clocks, bool recorded);
    // After an access's handshake check; may be null.
    void (*checked)(void* user);
    uint8_t (*lines)(void* user);
    void (*show)(void* user, Peer* shown);
    void (*answers_line)(void* user, char* line, int size);
};

// Where the model keeps the host's registers, its pins and its counts.
struct PinPeer {
    uint8_t* control;
    uint8_t* host_data;
    const bool* busy;
    const int64_t* clash_cycles;
    const int64_t* received_count;
    const uint8_t* last_received;
    const HandshakeMonitor* monitor;
    const int64_t* first_violation_cycle;
    const int* first_rule;
};

struct PinLink {
    const PinLinkOps* ops;
    void* user;
    PinPeer peer;
    PortHost host;
    uint32_t cycles_per_access;
    bool jittered;  // each access lasts from 1/2 to 3/2 of its clocks
    uint64_t jitter_state;
    bool recorded;  // the trace and waveform files record the pins
    Peer shown;     // the pins in the form the waveform file reads
    FILE* received_file;
    int64_t received_written;
    bool epp_timed_out;
    int64_t accesses;
    bool violation_reported;
};

bool pin_link_refuse(const PortHost* host, const char* line);
// Sets up `link` for a model that has started; with `recorders` opens them
// and `received` (the received_variable's value, may be null), refused (the
// stop recorded) when a file cannot be written.
bool pin_link_start(PinLink* link, const PinLinkOps* ops, void* user, const PinPeer* peer, const PortHost* host,
                    uint32_t cycles_per_access, bool jittered, uint64_t seed, bool recorders, const char* received);
// The clocks the next access lasts.
uint32_t pin_link_cycles(PinLink* link);
void pin_link_note(const PinLink* link, const char* line);
// PortOps entries, `opened` a PinLink.
void pin_link_write(void* opened, uint32_t reg, uint8_t value);
uint8_t pin_link_read(void* opened, uint32_t reg);
void pin_link_begin(void* opened, bool to_peer);
bool pin_link_handshake_broken(void* opened);
// Writes out the recordings, then the closing lines; the layer then lets
// its model go.
void pin_link_close(PinLink* link);
