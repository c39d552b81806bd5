#include "backends/rtl.h"

#include "backends/pin_link.h"
#include "backends/rtl_model.h"
#include "sim/peer/peer.h"
#include "sim/port/sim_port.h"
#include "sim/record/vcd_file.h"
#include "sim/rtl/rtl_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int64_t MAX_SEED = 1000000000000000000LL;
static const char* const PROGRAM = "vexlor-rtl";

struct RtlLink {
    PinLink pins;  // what the port layers over a model's pins share
    RtlPeer peer;
    RtlSettings settings;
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

// What the design printed, as a note of the link's.
static void print_line(void* user, const char* text)
{
    RtlLink* link = static_cast<RtlLink*>(user);
    if (link->pins.host.note == nullptr) return;
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: %.48s printed: %.300s", PROGRAM, link->peer.model->top, text);
    link->pins.host.note(link->pins.host.user, line);
}

static bool trace_start(void* user, char* error, int size)
{
    return rtl_trace_from_environment(static_cast<RtlLink*>(user)->peer.model, error, size);
}

// A design that ended itself ($stop, $finish, an assertion) stops the
// run, with what it said; the link's later calls fail the same way.
static void check_ended(RtlLink* link)
{
    if (!link->peer.ended) return;
    const PortHost* host = &link->pins.host;
    char where[160] = "";
    if (!link->end_reported && host->where != nullptr) host->where(host->user, where, sizeof where);
    link->end_reported = true;
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: the peer's design ended itself at clock %lld%s%s: %.300s\n", PROGRAM,
             static_cast<long long>(link->peer.cycles), where[0] != '\0' ? ", " : "", where,
             link->peer.model->ended());
    run_stop(host->stop, STOP_FAILED, line);
}

static void run(void* user, uint32_t cycles)
{
    RtlLink* link = static_cast<RtlLink*>(user);
    rtl_trace_pace(cycles);
    rtl_peer_run(&link->peer, cycles);
    check_ended(link);
}

// Each step of an EPP cycle shows in the waveform; the trace keeps the
// program's one access. The model is the process's: so is the link.
static void cycle_pins_changed(const RtlPeer* pins)
{
    rtl_peer_show(pins, &the_link.pins.shown);
    vcd_file_record(&the_link.pins.shown);
}

static bool epp_cycle(void* user, bool write, uint8_t* value, uint32_t clocks, bool recorded)
{
    RtlLink* link = static_cast<RtlLink*>(user);
    bool answered = rtl_peer_epp_cycle(&link->peer, write, value, clocks, recorded ? cycle_pins_changed : nullptr);
    check_ended(link);
    return answered;
}

static void checked(void*)
{
    rtl_trace_step();
}

static uint8_t lines(void* user)
{
    return rtl_peer_lines(&static_cast<RtlLink*>(user)->peer);
}

static void show(void* user, Peer* shown)
{
    rtl_peer_show(&static_cast<RtlLink*>(user)->peer, shown);
}

static void answers_line(void* user, char* line, int size)
{
    rtl_peer_answers_line(&static_cast<RtlLink*>(user)->peer, line, size);
}

static const PinLinkOps PIN_OPS = {PROGRAM, "host and peer", "VEXLOR_RTL_RECEIVED", trace_start, rtl_trace_finish,
                                   run, epp_cycle, checked, lines, show, answers_line};

bool rtl_open(const RtlSettings* settings, bool recorders, const PortHost* host, void** opened)
{
    RtlLink* link = &the_link;
    bool expected = false;
    if (!the_link_taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: cannot open the Verilated peer: it is the process's one and another link "
                 "has it open (close that link first)\n", PROGRAM);
        return pin_link_refuse(host, line);
    }
    *link = RtlLink();
    link->pins.host = *host;  // for what the design prints in its reset
    link->settings = *settings;
    const PeerModel* model = reference_peer_model();
    if (settings->model != nullptr && settings->model[0] != '\0') {
        char error[STOP_LINE_SIZE - 40];
        if (!rtl_model_load(settings->model, &link->file, error, sizeof error)) {
            the_link_taken.store(false, std::memory_order_release);
            char line[STOP_LINE_SIZE];
            snprintf(line, sizeof line, "%s: %s\n", host->program, error);
            return pin_link_refuse(host, line);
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
        return pin_link_refuse(host, line);
    }
    RtlPeer* peer = &link->peer;
    PinPeer pins = {&peer->control, &peer->host_data, &peer->busy, &peer->clash_cycles, &peer->received_count,
                    &peer->last_received, &peer->monitor, &peer->first_violation_cycle, &peer->first_rule};
    if (!pin_link_start(&link->pins, &PIN_OPS, link, &pins, host, settings->cycles_per_access, settings->jittered,
                        settings->seed, recorders, getenv("VEXLOR_RTL_RECEIVED"))) {
        rtl_model_unload(&link->file);
        the_link_taken.store(false, std::memory_order_release);
        return false;
    }
    *opened = &link->pins;
    return true;
}

const RtlPeer* rtl_link_peer(void* opened)
{
    return &static_cast<RtlLink*>(static_cast<PinLink*>(opened)->user)->peer;
}

static void close_link(void* opened)
{
    RtlLink* link = static_cast<RtlLink*>(static_cast<PinLink*>(opened)->user);
    pin_link_close(&link->pins);
    rtl_model_unload(&link->file);
    the_link_taken.store(false, std::memory_order_release);
}

// No block transfer: the link makes one access to the EPP data register
// and one status read a byte, each a whole cycle on the peer's pins.
const PortOps RTL_OPS = {"rtl", pin_link_write, pin_link_read, nullptr, pin_link_begin,
                         pin_link_handshake_broken, close_link, nullptr};
