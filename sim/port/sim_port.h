// The port operations served by the simulated peer, for vexlor-sim, the
// test DLL and the tests in process.
#pragma once

#include "sim/record/handshake_monitor.h"
#include "sim/record/record_file.h"
#include "sim/peer/peer.h"
#include "sim/peer/peer_config.h"

// The peer behind the port operations. Configured from the environment at
// the first port access unless sim_configure came first.
Peer* sim_peer();
void sim_configure(const PeerConfig* config);

// The peer while no file records the port accesses and the port's chip
// has nothing of its own between the accesses and the pins, else null:
// the port operations then go straight to it, as the recorders would cost
// a call per access for nothing.
extern Peer* sim_unrecorded_peer;
// Opens the trace and waveform files the environment names: RECORDER_ON
// when either records the port accesses, RECORDER_FAILED with the line
// that says why in `error` (sim/record/record_file.h).
int sim_recorders_open(const Peer* peer, uint32_t status_port, char* error, int error_size);
// Records one port access and the pins after it.
void sim_record(const Peer* peer, bool write, uint32_t port, uint8_t value);
// Writes out what the trace and the waveform hold: at every end of a run
// (port_finish), so that none depends on how the process ends.
void sim_recorders_finish();

// The port operations through the port's chip (sim/port_chip.h), with
// the recorders; the first one configures the peer.
void sim_recorded_write(uint32_t port, uint8_t value);
uint8_t sim_recorded_read(uint32_t port);

// The handshake as the pins of the peer behind the port operations show
// it, and the host's port accesses done (an EPP cycle is one), counted
// once each is over: the first one configures the peer.
extern HandshakeMonitor sim_monitor;
extern int64_t sim_host_accesses;
// Called at the first violation of the handshake, if set.
extern void (*sim_violation_seen)(int rule);
// The pins of `peer` after a change, to the monitor when it is the peer
// it watches: the one behind the port operations, unless another port
// (the qemu device's) chose its own with sim_watch_peer, which starts the
// monitor again from that peer's pins.
void sim_watch(const Peer* peer);
void sim_watch_peer(const Peer* peer);

// The EPP data register, where one access runs a whole cycle on the pins.
const uint32_t SIM_EPP_DATA_OFFSET = 4;

// What the port operations do, whichever signature exports them.
inline void sim_port_write(uint32_t port, uint8_t value)
{
    Peer* peer = sim_unrecorded_peer;
    if (peer != nullptr && port != peer->config.base + SIM_EPP_DATA_OFFSET) {
        peer_write(peer, port, value);
        sim_watch(peer);
    } else {
        sim_recorded_write(port, value);
    }
    ++sim_host_accesses;
}

inline uint8_t sim_port_read(uint32_t port)
{
    Peer* peer = sim_unrecorded_peer;
    uint8_t value;
    if (peer == nullptr || port == peer->config.base + SIM_EPP_DATA_OFFSET) {
        value = sim_recorded_read(port);
    } else {
        value = peer_read(peer, port);
        sim_watch(peer);
    }
    ++sim_host_accesses;
    return value;
}
