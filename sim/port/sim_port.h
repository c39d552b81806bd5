// The simulated port: the peer model behind a port's chip, the handshake
// as its pins show it, and the host's accesses counted. One record for
// each link of vexlor-sim (backends/sim.cpp); one of the process for the
// test DLL and the tests in process, configured from the environment at
// its first access.
#pragma once

#include "sim/peer/peer.h"
#include "sim/peer/peer_config.h"
#include "sim/port/epp_cycle.h"
#include "sim/record/handshake_monitor.h"
#include "sim/record/record_file.h"

struct SimPort {
    Peer peer;
    HandshakeMonitor monitor;
    int64_t host_accesses;  // done; an EPP cycle is one
    // The process's trace and waveform record this port's accesses.
    bool recording;
    // No file records the accesses and the chip has nothing of its own
    // between them and the pins: they go straight to the peer, as the
    // recorders would cost a call per access for nothing.
    bool direct;
    // Called at the first violation of the handshake, if set.
    void (*violation_seen)(void* user, int rule);
    void* user;
};

// A fresh peer, monitor and count; recording nothing.
void sim_port_reset(SimPort* port, const PeerConfig* config);

// Opens the trace and waveform files the environment names for this port:
// RECORDER_ON when either records its accesses, RECORDER_FAILED with the
// line that says why in `error` (sim/record/record_file.h). The files are
// the process's: one port at a time records.
int sim_port_recorders_open(SimPort* port, char* error, int error_size);

// The pins of the port's peer after a change, to its monitor.
void sim_port_watch(SimPort* port);

// The port's accesses through its chip (sim/port/port_chip.h), with the
// recorders where the port records.
void sim_port_recorded_write(SimPort* port, uint32_t address, uint8_t value);
uint8_t sim_port_recorded_read(SimPort* port, uint32_t address);

inline void sim_port_write(SimPort* port, uint32_t address, uint8_t value)
{
    Peer* peer = &port->peer;
    if (port->direct && address != peer->config.base + EPP_DATA_OFFSET) {
        peer_write(peer, address, value);
        sim_port_watch(port);
    } else {
        sim_port_recorded_write(port, address, value);
    }
    ++port->host_accesses;
}

inline uint8_t sim_port_read(SimPort* port, uint32_t address)
{
    Peer* peer = &port->peer;
    uint8_t value;
    if (port->direct && address != peer->config.base + EPP_DATA_OFFSET) {
        value = peer_read(peer, address);
        sim_port_watch(port);
    } else {
        value = sim_port_recorded_read(port, address);
    }
    ++port->host_accesses;
    return value;
}

// The recorders as every simulated port and peer uses them (the qemu port
// device's, the Verilated peer's): opened for `peer` with the status
// register's address, one access and the pins after it recorded, and
// what they hold written out at every end of a run, so that none depends
// on how the process ends.
int sim_recorders_open(const Peer* peer, uint32_t status_port, char* error, int error_size);
void sim_record(const Peer* peer, bool write, uint32_t port, uint8_t value);
void sim_recorders_finish();

// The process's own simulated port, configured from the environment
// (with its recorders) at the first access unless sim_configure came
// first; a bad setting ends the process with the reason, status 2.
SimPort* sim_process_port();
Peer* sim_peer();
void sim_configure(const PeerConfig* config);

// Its accesses, whichever signature exports them.
inline void sim_port_write(uint32_t address, uint8_t value)
{
    sim_port_write(sim_process_port(), address, value);
}

inline uint8_t sim_port_read(uint32_t address)
{
    return sim_port_read(sim_process_port(), address);
}
