// The port operations served by the simulated peer, for vexlor-sim, the
// test DLL and the tests in process.
#pragma once

#include "sim/peer.h"

// The peer behind the port operations. Configured from the environment at
// the first port access unless sim_configure came first.
Peer* sim_peer();
void sim_configure(const PeerConfig* config);

// The peer while no file records the port accesses and the port's chip
// has nothing of its own between the accesses and the pins, else null:
// the port operations then go straight to it, as the recorders would cost
// a call per access for nothing.
extern Peer* sim_unrecorded_peer;
// Opens the trace and waveform files the environment names; true when
// either records the port accesses.
bool sim_recorders_open(const Peer* peer, uint32_t status_port);
// Records one port access and the pins after it.
void sim_record(const Peer* peer, bool write, uint32_t port, uint8_t value);
// Writes out what the trace and the waveform hold: at every end of a run
// (port_finish), so that none depends on how the process ends.
void sim_recorders_finish();

// The port operations through the port's chip (sim/port_chip.h), with
// the recorders; the first one configures the peer.
void sim_recorded_write(uint32_t port, uint8_t value);
uint8_t sim_recorded_read(uint32_t port);

// The EPP data register, where one access runs a whole cycle on the pins.
const uint32_t SIM_EPP_DATA_OFFSET = 4;

// What the port operations do, whichever signature exports them.
inline void sim_port_write(uint32_t port, uint8_t value)
{
    Peer* peer = sim_unrecorded_peer;
    if (peer != nullptr && port != peer->config.base + SIM_EPP_DATA_OFFSET)
        peer_write(peer, port, value);
    else
        sim_recorded_write(port, value);
}

inline uint8_t sim_port_read(uint32_t port)
{
    Peer* peer = sim_unrecorded_peer;
    if (peer != nullptr && port != peer->config.base + SIM_EPP_DATA_OFFSET) return peer_read(peer, port);
    return sim_recorded_read(port);
}

// Reads VEXLOR_SIM_PEER, VEXLOR_SIM_LATENCY, VEXLOR_SIM_STALL_AFTER,
// VEXLOR_SIM_STALL_AT, VEXLOR_SIM_BASE, VEXLOR_SIM_FAULT, VEXLOR_SIM_FAULT_AFTER,
// VEXLOR_SIM_CHIP and VEXLOR_SIM_ECR.
// On a bad value writes the reason to `error` and returns false.
bool sim_config_from_environment(PeerConfig* config, char* error, int error_size);

// A decimal count of at most `limit`, digits only. False for anything else.
bool sim_parse_count(const char* text, int64_t limit, int64_t* value);
