// The peer's Verilog compiled by Verilator, at the level of its pins: the
// reference peer (peer/peer.v) or a model file of the user's own with the
// same pins (vexlor-peer-build, peer_model.h). The host's side is given as the port's registers
// and reaches the pins as a PC port wires them; each run advances the
// peer's clock.
#pragma once

#include "sim/record/handshake_monitor.h"
#include "sim/rtl/peer_model.h"

#include <cstdint>

struct Peer;

const int RTL_RECEIVED_KEPT = 1024;
// The peer's clock on the board, and its rules in clocks at that clock
// (CLOCK_KHZ, FILTER_CLOCKS and SETTLE_CLOCKS in peer.v): the filter on the
// request line, and how long INIT and nSELECT IN must have held before a
// request counts (the idle lines before they start a packet).
const uint32_t RTL_CLOCK_KHZ = 42000;
const uint32_t RTL_FILTER_CLOCKS = 6;
const uint32_t RTL_SETTLE_CLOCKS = 7;

struct RtlPeer {
    const PeerModel* model;
    PeerModelPins pins;
    // The design ended itself: the model's `ended` says how. Its pins
    // stay as they were and no clock runs any more.
    bool ended;

    // The host's registers: control bits 0-3 and 5 reach pins.
    uint8_t control;
    uint8_t host_data;

    // The peer's pins after the last clock.
    bool busy;
    bool driving;          // its output enable on the data lines
    uint8_t peer_data;

    int64_t cycles;
    int64_t clash_cycles;  // clocks at which host and peer both drove the data lines
    int64_t drive_starts;  // clocks at which the peer's output enable rose: bytes it put on the lines

    // Requests answered (BUSY rising under a raised request), and the most
    // clocks from nAUTOFD falling to BUSY rising.
    int64_t answers;
    int64_t slowest_answer;
    int64_t request_raised;  // the clock count when nAUTOFD fell, or -1 while it is high

    // Bytes the peer took from the host: those on the lines when it raised
    // BUSY for a request with nSTROBE low. The first RTL_RECEIVED_KEPT are kept.
    int64_t received_count;
    uint8_t received[RTL_RECEIVED_KEPT];
    uint8_t last_received;

    // The handshake on the pins, checked at every clock, and the clock and
    // rule of its first violation.
    HandshakeMonitor monitor;
    int64_t first_violation_cycle;
    int first_rule;
};

// The reference peer, built in.
const PeerModel* reference_peer_model();

// Clears the registers, starts the design anew and holds it in reset for
// a few clocks; `print` gets the lines the design prints (may be null).
void rtl_peer_start(RtlPeer* peer, const PeerModel* model, PeerModelPrint print, void* user);
// The same with the reference peer.
void rtl_peer_reset(RtlPeer* peer);
// Puts the registers on the pins and runs `cycles` clocks.
void rtl_peer_run(RtlPeer* peer, uint32_t cycles);
// The data register as the host reads it: its own latch while it drives
// the lines, else what the peer drives, else FF from the pull-ups.
uint8_t rtl_peer_lines(const RtlPeer* peer);

// Peer clocks per port access: VEXLOR_RTL_CYCLES, or RTL_DEFAULT_CYCLES
// when it is unset or empty. On a bad value writes the reason to `error`
// and returns false.
const uint32_t RTL_DEFAULT_CYCLES = 42;  // a port access of about 1 us at the board's clock
const uint32_t RTL_MAX_CYCLES = 1000000;
bool rtl_cycles_from_environment(uint32_t* cycles, char* error, int error_size);
// The line that ends a run: requests answered and the slowest answer, in
// clocks and in ns at the board's clock.
void rtl_peer_answers_line(const RtlPeer* peer, char* line, int size);
// Copies the pins into the form of the simulated peer, which the trace and
// waveform recorders read.
void rtl_peer_show(const RtlPeer* peer, Peer* shown);

// Called after each change of the pins, for a recorder; may be null.
typedef void (*RtlPinsChanged)(const RtlPeer* peer);
// One cycle of a port's EPP machine on the pins (sim/epp_cycle.h), each
// look at BUSY `clocks_per_look` clocks; false when it timed out.
bool rtl_peer_epp_cycle(RtlPeer* peer, bool write, uint8_t* value, uint32_t clocks_per_look,
                        RtlPinsChanged pins_changed);
