// A peer on its own thread, as real hardware runs beside the host: it
// watches the control lines, answers each phase of the handshake after a
// random delay and serves the port operations of this test program. The
// registers it shares with the host are atomics.
#pragma once

#include "port/port_ops.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// The byte the peer puts on the lines for its n-th answer: no short
// repeat, so that a lost or doubled byte shows.
uint8_t peer_byte(int64_t n);

struct ThreadedPeerConfig {
    uint64_t seed;
    uint32_t max_delay_spins;  // each phase waits 0..max_delay_spins spins
    uint32_t long_delay_odds;  // one phase in this many sleeps 1..50 us instead; 0 for never
};

struct ThreadedPeer {
    ThreadedPeerConfig config;

    // Driven by the host: the control lines with a count of control
    // writes above them ((writes << 8) | value), and the host's data latch.
    std::atomic<uint32_t> control;
    std::atomic<uint8_t> host_data;

    // Driven by the peer.
    std::atomic<uint32_t> ready;            // 1 while BUSY is low: status bit 7 reads 1
    std::atomic<bool> driving;              // the peer drives the data lines
    std::atomic<uint8_t> peer_data;
    std::atomic<uint32_t> answered_write;   // the control write whose request it answered
    std::atomic<bool> in_transfer;          // from its answer until it is ready again

    // A side that has polled for long sleeps until the other side changes
    // its lines, so that the run stays quick when both share one core.
    std::atomic<bool> peer_sleeping;
    std::atomic<bool> host_sleeping;

    std::atomic<bool> stop;
    std::atomic<int64_t> violations;
    std::atomic<int64_t> transfers;

    // Owned by the peer thread until it is joined.
    std::vector<uint8_t> received;
    int64_t sent;

    std::thread thread;
};

// The peer behind THREADED_PEER_OPS.
extern ThreadedPeer threaded_peer;
extern const PortOps THREADED_PEER_OPS;

void threaded_peer_start(const ThreadedPeerConfig& config);
void threaded_peer_stop();

// A violation's first few descriptions, for the test's message.
std::vector<const char*> threaded_peer_violation_notes();
