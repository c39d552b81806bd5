#include "backends/avr.h"

#include "port/registers.h"
#include "sim/avr/avr_vcd.h"
#include "sim/peer/peer.h"
#include "sim/peer/peer_config.h"
#include "sim/port/sim_port.h"
#include "sim/record/handshake_report.h"
#include "sim/record/record_file.h"
#include "sim/record/vcd_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const int64_t MAX_SEED = 1000000000000000000LL;
static const char* const PROGRAM = "vexlor-avr";

struct AvrLink {
    bool in_use;
    PortHost host;
    AvrPeer peer;
    AvrSettings settings;
    uint32_t cycles_per_access;
    uint64_t jitter_state;
    bool recorded;  // the trace and waveform files record the pins
    Peer shown;     // the pins in the form the waveform file reads
    FILE* received_file;
    int64_t received_written;
    bool epp_timed_out;
    int64_t accesses;
    bool violation_reported;
    bool halt_reported;
};

static AvrLink the_link;
static std::atomic<bool> the_link_taken{false};

bool avr_settings_from_environment(const char* firmware, AvrSettings* settings, char* error, int size)
{
    memset(settings, 0, sizeof *settings);
    snprintf(settings->firmware, sizeof settings->firmware, "%s", firmware != nullptr ? firmware : "");
    const char* mcu = getenv("VEXLOR_AVR_MCU");
    if (mcu == nullptr || *mcu == '\0') mcu = "atmega328p";
    if (strlen(mcu) >= sizeof settings->mcu) {
        snprintf(error, static_cast<size_t>(size),
                 "VEXLOR_AVR_MCU=%.40s... is not a chip simavr knows (set it to the chip's name in lower case, such "
                 "as atmega328p)",
                 mcu);
        return false;
    }
    snprintf(settings->mcu, sizeof settings->mcu, "%s", mcu);
    settings->hz = AVR_DEFAULT_HZ;
    const char* hz = getenv("VEXLOR_AVR_HZ");
    if (hz != nullptr && *hz != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(hz, AVR_MAX_HZ, &value) || value < AVR_MIN_HZ) {
            snprintf(error, static_cast<size_t>(size),
                     "VEXLOR_AVR_HZ=%.40s is not a clock in Hz from 1000 to 32000000 (such as 16000000 for an Uno "
                     "or 8000000 for a 3.3 V Pro Mini)",
                     hz);
            return false;
        }
        settings->hz = static_cast<uint32_t>(value);
    }
    const char* seed = getenv("VEXLOR_AVR_SEED");
    if (seed != nullptr && *seed != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(seed, MAX_SEED, &value)) {
            snprintf(error, static_cast<size_t>(size), "VEXLOR_AVR_SEED=%.40s is not a seed (a decimal number up to 10^18)",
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

static bool open_recorders(AvrLink* link)
{
    char line[STOP_LINE_SIZE];
    const char* received = getenv("VEXLOR_AVR_RECEIVED");
    if (received != nullptr && *received != '\0') {
        link->received_file = record_file_open(received);
        if (link->received_file == nullptr) {
            snprintf(line, sizeof line, "%s: cannot write %.200s: %s (check VEXLOR_AVR_RECEIVED)\n", PROGRAM, received,
                     strerror(errno));
            return refuse(&link->host, line);
        }
    }
    char error[300];
    if (!avr_vcd_from_environment(error, sizeof error)) {
        snprintf(line, sizeof line, "%s: %s\n", PROGRAM, error);
        return refuse(&link->host, line);
    }
    int opened = sim_recorders_open(&link->shown, STATUS_REG, error, sizeof error);
    if (opened == RECORDER_FAILED) {
        avr_vcd_finish();
        snprintf(line, sizeof line, "%s\n", error);
        return refuse(&link->host, line);
    }
    link->recorded = opened == RECORDER_ON;
    return true;
}

bool avr_open(const AvrSettings* settings, bool recorders, const PortHost* host, void** opened)
{
    AvrLink* link = &the_link;
    bool expected = false;
    if (!the_link_taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: cannot open the simulated AVR: the process runs one at a time and another "
                 "link has it open (close that link first)\n", PROGRAM);
        return refuse(host, line);
    }
    *link = AvrLink();
    link->host = *host;
    link->settings = *settings;
    link->cycles_per_access = avr_cycles_per_access(settings->hz);
    link->jitter_state = settings->seed * 2 + 1;
    char error[400];
    if (!avr_peer_start(&link->peer, settings->firmware, settings->mcu, settings->hz, error, sizeof error)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: %s\n", PROGRAM, error);
        the_link_taken.store(false, std::memory_order_release);
        return refuse(host, line);
    }
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&link->shown, &config);
    avr_peer_show(&link->peer, &link->shown);
    if (recorders && !open_recorders(link)) {
        if (link->received_file != nullptr) fclose(link->received_file);
        link->received_file = nullptr;
        avr_peer_stop(&link->peer);
        the_link_taken.store(false, std::memory_order_release);
        return false;
    }
    link->in_use = true;
    *opened = link;
    return true;
}

const AvrPeer* avr_link_peer(void* opened)
{
    return &static_cast<AvrLink*>(opened)->peer;
}

// From 1/2 to 3/2 of an access's clocks, so that the host's edges meet
// the firmware's polls at every phase.
static uint32_t next_cycles(AvrLink* link)
{
    uint32_t cycles_per_access = link->cycles_per_access;
    if (!link->settings.jittered) return cycles_per_access;
    uint64_t state = link->jitter_state;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    link->jitter_state = state;
    uint32_t cycles = cycles_per_access / 2 + static_cast<uint32_t>(state % (cycles_per_access + 1));
    return cycles > 0 ? cycles : 1;
}

static void access_done(AvrLink* link, bool write, uint32_t port, uint8_t value)
{
    AvrPeer* peer = &link->peer;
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
    // A firmware that stopped answers nothing more: the run ends here.
    if (peer->halted != AVR_RUNNING && !link->halt_reported) {
        link->halt_reported = true;
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: %s (run the firmware under simavr's gdb to see why)\n", PROGRAM,
                 peer->halt_text);
        run_stop(link->host.stop, STOP_FAILED, line);
    }
    if (link->received_file != nullptr) {
        for (; link->received_written < peer->received_count; ++link->received_written)
            fprintf(link->received_file, "%02x\n", static_cast<unsigned>(peer->last_received));
    }
    if (!link->recorded) return;
    avr_peer_show(peer, &link->shown);
    sim_record(&link->shown, write, port, value);
}

static void cycle_pins_changed(const AvrPeer* pins)
{
    avr_peer_show(pins, &the_link.shown);
    vcd_file_record(&the_link.shown);
}

static void epp_cycle(AvrLink* link, bool write, uint8_t* value)
{
    if (!avr_peer_epp_cycle(&link->peer, write, value, next_cycles(link), link->recorded ? cycle_pins_changed : nullptr))
        link->epp_timed_out = true;
}

static void avr_write(void* opened, uint32_t reg, uint8_t value)
{
    AvrLink* link = static_cast<AvrLink*>(opened);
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
    avr_peer_run(&link->peer, next_cycles(link));
    access_done(link, true, reg, value);
}

static uint8_t avr_read(void* opened, uint32_t reg)
{
    AvrLink* link = static_cast<AvrLink*>(opened);
    uint8_t value = 0xFF;
    if (reg == EPP_DATA_REG) {
        epp_cycle(link, false, &value);
        access_done(link, false, reg, value);
        return value;
    }
    avr_peer_run(&link->peer, next_cycles(link));
    if (reg == DATA_REG)
        value = avr_peer_lines(&link->peer);
    else if (reg == STATUS_REG)
        value = static_cast<uint8_t>((link->peer.busy ? 0x00 : STATUS_READY) | STATUS_UNWIRED |
                                     (link->epp_timed_out ? STATUS_EPP_TIMEOUT : 0));
    else if (reg == CONTROL_REG)
        value = link->peer.control;
    access_done(link, false, reg, value);
    return value;
}

static void begin(void*, bool)
{
}

static bool handshake_broken(void* opened)
{
    return static_cast<AvrLink*>(opened)->peer.monitor.total > 0;
}

static void note(const AvrLink* link, const char* line)
{
    if (link->host.note != nullptr) link->host.note(link->host.user, line);
}

static void close_link(void* opened)
{
    AvrLink* link = static_cast<AvrLink*>(opened);
    if (link->received_file != nullptr) {
        fclose(link->received_file);
        link->received_file = nullptr;
    }
    if (link->recorded) sim_recorders_finish();
    avr_vcd_finish();
    char line[STOP_LINE_SIZE];
    if (link->peer.clash_cycles > 0) {
        snprintf(line, sizeof line, "%s: host and chip drove the data lines together for %lld clocks", PROGRAM,
                 static_cast<long long>(link->peer.clash_cycles));
        note(link, line);
    }
    char answers[200];
    avr_peer_answers_line(&link->peer, answers, sizeof answers);
    snprintf(line, sizeof line, "%s: %s", PROGRAM, answers);
    note(link, line);
    if (violation_counts_line(line, sizeof line, PROGRAM, &link->peer.monitor)) note(link, line);
    avr_peer_stop(&link->peer);
    link->in_use = false;
    the_link_taken.store(false, std::memory_order_release);
}

const PortOps AVR_OPS = {"avr", avr_write, avr_read, nullptr, begin, handshake_broken, close_link, nullptr};
