#include "backends/rtl.h"

#include "backends/rtl_model.h"
#include "port/registers.h"
#include "sim/peer/peer.h"
#include "sim/peer/peer_config.h"
#include "sim/port/sim_port.h"
#include "sim/record/handshake_report.h"
#include "sim/record/record_file.h"
#include "sim/record/vcd_file.h"
#include "sim/rtl/rtl_trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int64_t MAX_SEED = 1000000000000000000LL;
static const char* const PROGRAM = "vexlor-rtl";

struct RtlLink {
    bool in_use;
    PortHost host;
    RtlPeer peer;
    RtlSettings settings;
    uint64_t jitter_state;
    bool recorded;  // the trace and waveform files record the pins
    Peer shown;     // the pins in the form the waveform file reads
    FILE* received_file;
    int64_t received_written;
    bool epp_timed_out;
    int64_t accesses;
    bool violation_reported;
    RtlModelFile file;  // the user's model, when one was named
    bool end_reported;  // the design ended itself, and the run was stopped
};

// The Verilated model is one of the process.
static RtlLink the_link;
// Taken by the link that has the_link: the process has one Verilated model.
static std::atomic<bool> the_link_taken{false};

bool rtl_settings_from_environment(RtlSettings* settings, char* error, int size)
{
    settings->jittered = false;
    settings->seed = 0;
    settings->model = getenv("VEXLOR_RTL_PEER");
    if (!rtl_cycles_from_environment(&settings->cycles_per_access, error, size)) return false;
    const char* seed = getenv("VEXLOR_RTL_SEED");
    if (seed != nullptr && *seed != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(seed, MAX_SEED, &value)) {
            snprintf(error, static_cast<size_t>(size), "VEXLOR_RTL_SEED=%.40s is not a seed (a decimal number up to 10^18)",
                     seed);
            return false;
        }
        settings->jittered = true;
        settings->seed = static_cast<uint64_t>(value);
    }
    return true;
}

static bool refuse(const PortHost* host, const char* line)
{
    run_stop(host->stop, STOP_FAILED, line);
    return false;
}

// The recorders, each refused when its file cannot be written; those
// already open are closed again.
static bool open_recorders(RtlLink* link)
{
    char line[STOP_LINE_SIZE];
    const char* received = getenv("VEXLOR_RTL_RECEIVED");
    if (received != nullptr && *received != '\0') {
        link->received_file = record_file_open(received);
        if (link->received_file == nullptr) {
            snprintf(line, sizeof line, "%s: cannot write %.200s: %s (check VEXLOR_RTL_RECEIVED)\n", PROGRAM, received,
                     strerror(errno));
            return refuse(&link->host, line);
        }
    }
    // The trace starts where the pin waveform does, after the reset.
    char error[300];
    if (!rtl_trace_from_environment(link->peer.model, error, sizeof error)) {
        snprintf(line, sizeof line, "%s: %s\n", PROGRAM, error);
        return refuse(&link->host, line);
    }
    int opened = sim_recorders_open(&link->shown, STATUS_REG, error, sizeof error);
    if (opened == RECORDER_FAILED) {
        rtl_trace_finish();
        snprintf(line, sizeof line, "%s\n", error);
        return refuse(&link->host, line);
    }
    link->recorded = opened == RECORDER_ON;
    return true;
}

// What the design printed, as a note of the link's.
static void print_line(void* user, const char* text)
{
    RtlLink* link = static_cast<RtlLink*>(user);
    if (link->host.note == nullptr) return;
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: %.48s printed: %.300s", PROGRAM, link->peer.model->top, text);
    link->host.note(link->host.user, line);
}

bool rtl_open(const RtlSettings* settings, bool recorders, const PortHost* host, void** opened)
{
    RtlLink* link = &the_link;
    bool expected = false;
    if (!the_link_taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: cannot open the Verilated peer: it is the process's one and another link "
                 "has it open (close that link first)\n", PROGRAM);
        return refuse(host, line);
    }
    *link = RtlLink();
    link->host = *host;
    link->settings = *settings;
    link->jitter_state = settings->seed * 2 + 1;  // never 0, which the generator would keep
    const PeerModel* model = reference_peer_model();
    if (settings->model != nullptr && settings->model[0] != '\0') {
        char error[STOP_LINE_SIZE - 40];
        if (!rtl_model_load(settings->model, &link->file, error, sizeof error)) {
            the_link_taken.store(false, std::memory_order_release);
            char line[STOP_LINE_SIZE];
            snprintf(line, sizeof line, "%s: %s\n", host->program, error);
            return refuse(host, line);
        }
        model = link->file.model;
    }
    link->settings.model = nullptr;  // the caller's text, not kept
    rtl_peer_start(&link->peer, model, print_line, link);
    if (link->peer.ended) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: the peer's design ended itself in its reset: %.300s\n", PROGRAM,
                 model->ended());
        rtl_model_unload(&link->file);
        the_link_taken.store(false, std::memory_order_release);
        return refuse(host, line);
    }
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&link->shown, &config);
    rtl_peer_show(&link->peer, &link->shown);
    if (recorders && !open_recorders(link)) {
        if (link->received_file != nullptr) fclose(link->received_file);
        link->received_file = nullptr;
        rtl_model_unload(&link->file);
        the_link_taken.store(false, std::memory_order_release);
        return false;
    }
    link->in_use = true;
    *opened = link;
    return true;
}

const RtlPeer* rtl_link_peer(void* opened)
{
    return &static_cast<RtlLink*>(opened)->peer;
}

// From cycles/2 to 3*cycles/2, so that the host's edges meet the peer's
// clock at every phase of its synchronizers and filter.
static uint32_t next_cycles(RtlLink* link)
{
    uint32_t cycles_per_access = link->settings.cycles_per_access;
    if (!link->settings.jittered) return cycles_per_access;
    uint64_t state = link->jitter_state;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    link->jitter_state = state;
    uint32_t cycles = cycles_per_access / 2 + static_cast<uint32_t>(state % (cycles_per_access + 1));
    return cycles > 0 ? cycles : 1;
}

// A design that ended itself ($stop, $finish, an assertion) stops the
// run, with what it said; the link's later calls fail the same way.
static void check_ended(RtlLink* link)
{
    if (!link->peer.ended) return;
    char where[160] = "";
    if (!link->end_reported && link->host.where != nullptr) link->host.where(link->host.user, where, sizeof where);
    link->end_reported = true;
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: the peer's design ended itself at clock %lld%s%s: %.300s\n", PROGRAM,
             static_cast<long long>(link->peer.cycles), where[0] != '\0' ? ", " : "", where,
             link->peer.model->ended());
    run_stop(link->host.stop, STOP_FAILED, line);
}

static void run_access(RtlLink* link)
{
    uint32_t cycles = next_cycles(link);
    rtl_trace_pace(cycles);
    rtl_peer_run(&link->peer, cycles);
    check_ended(link);
}

static void access_done(RtlLink* link, bool write, uint32_t port, uint8_t value)
{
    RtlPeer* peer = &link->peer;
    ++link->accesses;
    if (peer->monitor.total > 0 && !link->violation_reported) {
        link->violation_reported = true;
        if (link->host.note != nullptr) {
            char at[80];
            snprintf(at, sizeof at, "clock %lld (port access %lld)", static_cast<long long>(peer->first_violation_cycle),
                     static_cast<long long>(link->accesses));
            char where[160] = "";
            if (link->host.where != nullptr) link->host.where(link->host.user, where, sizeof where);
            char line[STOP_LINE_SIZE];
            first_violation_line(line, sizeof line, PROGRAM, at, where, peer->first_rule);
            link->host.note(link->host.user, line);
        }
    }
    // A transfer takes several accesses: one access brings at most one byte.
    if (link->received_file != nullptr) {
        for (; link->received_written < peer->received_count; ++link->received_written)
            fprintf(link->received_file, "%02x\n", static_cast<unsigned>(peer->last_received));
    }
    rtl_trace_step();
    if (!link->recorded) return;
    rtl_peer_show(peer, &link->shown);
    sim_record(&link->shown, write, port, value);
}

// Each step of an EPP cycle shows in the waveform; the trace keeps the
// program's one access. The model is the process's: so is the link.
static void cycle_pins_changed(const RtlPeer* pins)
{
    rtl_peer_show(pins, &the_link.shown);
    vcd_file_record(&the_link.shown);
}

// The port's EPP machine runs the cycle on the pins; a cycle the peer did
// not answer sets the flag, until the program writes the status register.
static void epp_cycle(RtlLink* link, bool write, uint8_t* value)
{
    if (!rtl_peer_epp_cycle(&link->peer, write, value, next_cycles(link), link->recorded ? cycle_pins_changed : nullptr))
        link->epp_timed_out = true;
    check_ended(link);
}

static void rtl_write(void* opened, uint32_t reg, uint8_t value)
{
    RtlLink* link = static_cast<RtlLink*>(opened);
    if (reg == EPP_DATA_REG) {
        uint8_t byte = value;
        epp_cycle(link, true, &byte);
        access_done(link, true, reg, value);
        return;
    }
    if (reg == STATUS_REG) link->epp_timed_out = false;
    if (reg == DATA_REG)
        link->peer.host_data = value;
    else if (reg == CONTROL_REG)
        link->peer.control = value & CTL_PIN_BITS;  // bits 4, 6 and 7 reach no pin
    run_access(link);
    access_done(link, true, reg, value);
}

static uint8_t rtl_read(void* opened, uint32_t reg)
{
    RtlLink* link = static_cast<RtlLink*>(opened);
    uint8_t value = 0xFF;
    if (reg == EPP_DATA_REG) {
        epp_cycle(link, false, &value);
        access_done(link, false, reg, value);
        return value;
    }
    run_access(link);
    if (reg == DATA_REG)
        value = rtl_peer_lines(&link->peer);
    else if (reg == STATUS_REG)
        value = static_cast<uint8_t>((link->peer.busy ? 0x00 : STATUS_READY) | STATUS_UNWIRED |
                                     (link->epp_timed_out ? STATUS_EPP_TIMEOUT : 0));
    else if (reg == CONTROL_REG)
        value = link->peer.control;
    access_done(link, false, reg, value);
    return value;
}

// The modelled peer can always drive the data lines, and its port has an
// EPP mode.
static void begin(void*, bool)
{
}

static bool handshake_broken(void* opened)
{
    return static_cast<RtlLink*>(opened)->peer.monitor.total > 0;
}

static void note(const RtlLink* link, const char* line)
{
    if (link->host.note != nullptr) link->host.note(link->host.user, line);
}

// The recordings are written out, then the closing lines.
static void close_link(void* opened)
{
    RtlLink* link = static_cast<RtlLink*>(opened);
    if (link->received_file != nullptr) {
        fclose(link->received_file);
        link->received_file = nullptr;
    }
    if (link->recorded) sim_recorders_finish();
    rtl_trace_finish();
    char line[STOP_LINE_SIZE];
    // Host and peer driving the data lines at once would harm real
    // hardware: said once, before how fast the peer answered.
    if (link->peer.clash_cycles > 0) {
        snprintf(line, sizeof line, "%s: host and peer drove the data lines together for %lld clocks", PROGRAM,
                 static_cast<long long>(link->peer.clash_cycles));
        note(link, line);
    }
    char answers[200];
    rtl_peer_answers_line(&link->peer, answers, sizeof answers);
    snprintf(line, sizeof line, "%s: %s", PROGRAM, answers);
    note(link, line);
    if (violation_counts_line(line, sizeof line, PROGRAM, &link->peer.monitor)) note(link, line);
    rtl_model_unload(&link->file);
    link->in_use = false;
    the_link_taken.store(false, std::memory_order_release);
}

// No block transfer: the link makes one access to the EPP data register
// and one status read a byte, each a whole cycle on the peer's pins.
const PortOps RTL_OPS = {"rtl", rtl_write, rtl_read, nullptr, begin, handshake_broken, close_link, nullptr};
