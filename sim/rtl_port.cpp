// The port operations served by the Verilated peer, for vexlor-rtl. Each
// access lasts a number of the peer's clocks, as a real port access lasts
// about a microsecond, and is recorded by the simulator's trace and
// waveform files.
#include "link/epp.h"
#include "link/link.h"
#include "link/port_io.h"
#include "sim/record/handshake_report.h"
#include "sim/peer/peer.h"
#include "sim/record/record_file.h"
#include "sim/rtl_port.h"
#include "sim/rtl/rtl_trace.h"
#include "sim/port/sim_port.h"
#include "sim/record/vcd_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int64_t MAX_SEED = 1000000000000000000LL;
// Status bits 1-6 are not wired to the peer; open inputs read 1. Bit 0 is
// the port's own EPP time-out flag.
static const uint8_t UNWIRED_STATUS = 0x7E;

static RtlPeer peer;
static bool started = false;
static uint32_t cycles_per_access = RTL_DEFAULT_CYCLES;
static bool jittered = false;
static uint64_t jitter_state = 0;
static bool recorded = false;
static Peer shown;  // the pins in the form the waveform file reads
static FILE* received_file = nullptr;
static int64_t received_written = 0;
static bool epp_timed_out = false;
static int64_t accesses = 0;
static bool violation_reported = false;

[[noreturn]] static void refuse(const char* name, const char* value, const char* what)
{
    fprintf(stderr, "vexlor-rtl: %s=%.40s is not %s\n", name, value, what);
    fflush(stderr);
    _Exit(2);
}

// A recorder whose file cannot be written ends the run before it begins.
static bool recorders_open(const Peer* shown_peer, uint32_t status_port)
{
    char error[300];
    int opened = sim_recorders_open(shown_peer, status_port, error, sizeof error);
    if (opened == RECORDER_FAILED) {
        fprintf(stderr, "%s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    return opened == RECORDER_ON;
}

static void read_environment()
{
    char error[200];
    if (!rtl_cycles_from_environment(&cycles_per_access, error, sizeof error)) {
        fprintf(stderr, "vexlor-rtl: %s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    const char* seed = getenv("VEXLOR_RTL_SEED");
    if (seed != nullptr && *seed != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(seed, MAX_SEED, &value))
            refuse("VEXLOR_RTL_SEED", seed, "a seed (a decimal number up to 10^18)");
        jittered = true;
        jitter_state = static_cast<uint64_t>(value) * 2 + 1;  // never 0, which the generator would keep
    }
    const char* received = getenv("VEXLOR_RTL_RECEIVED");
    if (received != nullptr && *received != '\0') {
        received_file = record_file_open(received);
        if (received_file == nullptr) {
            fprintf(stderr, "vexlor-rtl: cannot write %s: %s (check VEXLOR_RTL_RECEIVED)\n", received,
                    strerror(errno));
            fflush(stderr);
            _Exit(2);
        }
    }
}


static void start()
{
    started = true;
    read_environment();
    rtl_peer_reset(&peer);
    // The trace starts where the pin waveform does, after the reset.
    char error[300];
    if (!rtl_trace_from_environment(error, sizeof error)) {
        fprintf(stderr, "vexlor-rtl: %s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&shown, &config);
    rtl_peer_show(&peer, &shown);
    recorded = recorders_open(&shown, STATUS_REG);
}

// From cycles/2 to 3*cycles/2, so that the host's edges meet the peer's
// clock at every phase of its synchronizers and filter.
static uint32_t next_cycles()
{
    if (!jittered) return cycles_per_access;
    jitter_state ^= jitter_state << 13;
    jitter_state ^= jitter_state >> 7;
    jitter_state ^= jitter_state << 17;
    uint32_t cycles = cycles_per_access / 2 + static_cast<uint32_t>(jitter_state % (cycles_per_access + 1));
    return cycles > 0 ? cycles : 1;
}

static void run_access()
{
    uint32_t cycles = next_cycles();
    rtl_trace_pace(cycles);
    rtl_peer_run(&peer, cycles);
}

static void access_done(bool write, uint32_t port, uint8_t value)
{
    ++accesses;
    if (peer.monitor.total > 0 && !violation_reported) {
        violation_reported = true;
        char at[80];
        snprintf(at, sizeof at, "clock %lld (port access %lld)", static_cast<long long>(peer.first_violation_cycle),
                 static_cast<long long>(accesses));
        report_first_violation("vexlor-rtl", at, peer.first_rule);
    }
    // A transfer takes several accesses: one access brings at most one byte.
    if (received_file != nullptr) {
        for (; received_written < peer.received_count; ++received_written)
            fprintf(received_file, "%02x\n", static_cast<unsigned>(peer.last_received));
    }
    rtl_trace_step();
    if (!recorded) return;
    rtl_peer_show(&peer, &shown);
    sim_record(&shown, write, port, value);
}

// Each step of an EPP cycle shows in the waveform; the trace keeps the
// program's one access.
static void cycle_pins_changed(const RtlPeer* pins)
{
    rtl_peer_show(pins, &shown);
    vcd_file_record(&shown);
}

// The port's EPP machine runs the cycle on the pins; a cycle the peer did
// not answer sets the flag, until the program writes the status register.
static void epp_cycle(bool write, uint8_t* value)
{
    if (!rtl_peer_epp_cycle(&peer, write, value, next_cycles(), recorded ? cycle_pins_changed : nullptr))
        epp_timed_out = true;
}

extern "C" void PORT_API DlPortWritePortUchar(PortAddress port, PortByte value)
{
    if (!started) start();
    if (port == EPP_DATA_REG) {
        uint8_t byte = value;
        epp_cycle(true, &byte);
        access_done(true, static_cast<uint32_t>(port), value);
        return;
    }
    if (port == STATUS_REG) epp_timed_out = false;
    if (port == DATA_REG)
        peer.host_data = value;
    else if (port == CONTROL_REG)
        peer.control = value & 0x2F;  // bits 4, 6 and 7 reach no pin
    run_access();
    access_done(true, static_cast<uint32_t>(port), value);
}

extern "C" PortByte PORT_API DlPortReadPortUchar(PortAddress port)
{
    if (!started) start();
    uint8_t value = 0xFF;
    if (port == EPP_DATA_REG) {
        epp_cycle(false, &value);
        access_done(false, static_cast<uint32_t>(port), value);
        return value;
    }
    run_access();
    if (port == DATA_REG)
        value = rtl_peer_lines(&peer);
    else if (port == STATUS_REG)
        value = static_cast<uint8_t>((peer.busy ? 0x00 : 0x80) | UNWIRED_STATUS | (epp_timed_out ? STATUS_EPP_TIMEOUT : 0));
    else if (port == CONTROL_REG)
        value = peer.control;
    access_done(false, static_cast<uint32_t>(port), value);
    return value;
}

const RtlPeer* rtl_port_peer()
{
    return &peer;
}

// The modelled peer can always drive the data lines, and its port has an
// EPP mode.
void port_prepare(bool)
{
}

// The recordings are written out at every end of a run, and host and peer
// driving the data lines at once, which would harm real hardware, is said
// once then.
void port_finish()
{
    if (!started) return;
    if (received_file != nullptr) fflush(received_file);
    sim_recorders_finish();
    rtl_trace_finish();
    // Host and peer driving the data lines at once would harm real
    // hardware: said once, before how fast the peer answered.
    if (peer.clash_cycles > 0)
        fprintf(stderr, "vexlor-rtl: host and peer drove the data lines together for %lld clocks\n",
                static_cast<long long>(peer.clash_cycles));
    char answers[200];
    rtl_peer_answers_line(&peer, answers, sizeof answers);
    fprintf(stderr, "vexlor-rtl: %s\n", answers);
    fflush(stderr);
    report_violation_counts("vexlor-rtl", &peer.monitor);
}

bool port_handshake_broken()
{
    return peer.monitor.total > 0;
}
