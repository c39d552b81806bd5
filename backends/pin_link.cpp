#include "backends/pin_link.h"

#include "port/registers.h"
#include "sim/peer/peer_config.h"
#include "sim/port/sim_port.h"
#include "sim/record/handshake_report.h"
#include "sim/record/record_file.h"

#include <cerrno>
#include <cstring>

bool pin_link_refuse(const PortHost* host, const char* line)
{
    run_stop(host->stop, STOP_FAILED, line);
    return false;
}

// The recorders, each refused when its file cannot be written; those
// already open are closed again.
static bool open_recorders(PinLink* link, const char* received)
{
    const PinLinkOps* ops = link->ops;
    char line[STOP_LINE_SIZE];
    if (received != nullptr && *received != '\0') {
        link->received_file = record_file_open(received);
        if (link->received_file == nullptr) {
            snprintf(line, sizeof line, "%s: cannot write %.200s: %s (check %s)\n", ops->program, received,
                     strerror(errno), ops->received_variable);
            return pin_link_refuse(&link->host, line);
        }
    }
    // The trace starts where the pin waveform does, after the reset.
    char error[300];
    if (!ops->trace_start(link->user, error, sizeof error)) {
        snprintf(line, sizeof line, "%s: %s\n", ops->program, error);
        return pin_link_refuse(&link->host, line);
    }
    int opened = sim_recorders_open(&link->shown, STATUS_REG, error, sizeof error);
    if (opened == RECORDER_FAILED) {
        ops->trace_finish();
        snprintf(line, sizeof line, "%s\n", error);
        return pin_link_refuse(&link->host, line);
    }
    link->recorded = opened == RECORDER_ON;
    return true;
}

bool pin_link_start(PinLink* link, const PinLinkOps* ops, void* user, const PinPeer* peer, const PortHost* host,
                    uint32_t cycles_per_access, bool jittered, uint64_t seed, bool recorders, const char* received)
{
    *link = PinLink();
    link->ops = ops;
    link->user = user;
    link->peer = *peer;
    link->host = *host;
    link->cycles_per_access = cycles_per_access;
    link->jittered = jittered;
    link->jitter_state = seed * 2 + 1;  // never 0, which the generator would keep
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&link->shown, &config);
    ops->show(user, &link->shown);
    if (recorders && !open_recorders(link, received)) {
        if (link->received_file != nullptr) fclose(link->received_file);
        link->received_file = nullptr;
        return false;
    }
    return true;
}

// From 1/2 to 3/2 of an access's clocks, so that the host's edges meet
// the peer's clock at every phase of its synchronizers, filter or polls.
uint32_t pin_link_cycles(PinLink* link)
{
    uint32_t cycles_per_access = link->cycles_per_access;
    if (!link->jittered) return cycles_per_access;
    uint64_t state = link->jitter_state;
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    link->jitter_state = state;
    uint32_t cycles = cycles_per_access / 2 + static_cast<uint32_t>(state % (cycles_per_access + 1));
    return cycles > 0 ? cycles : 1;
}

void pin_link_note(const PinLink* link, const char* line)
{
    if (link->host.note != nullptr) link->host.note(link->host.user, line);
}

static void access_done(PinLink* link, bool write, uint32_t port, uint8_t value)
{
    const PinPeer* peer = &link->peer;
    ++link->accesses;
    if (peer->monitor->total > 0 && !link->violation_reported) {
        link->violation_reported = true;
        if (link->host.note != nullptr) {
            char at[80];
            snprintf(at, sizeof at, "clock %lld (port access %lld)", static_cast<long long>(*peer->first_violation_cycle),
                     static_cast<long long>(link->accesses));
            char where[160] = "";
            if (link->host.where != nullptr) link->host.where(link->host.user, where, sizeof where);
            char line[STOP_LINE_SIZE];
            first_violation_line(line, sizeof line, link->ops->program, at, where, *peer->first_rule);
            link->host.note(link->host.user, line);
        }
    }
    if (link->ops->checked != nullptr) link->ops->checked(link->user);
    // A transfer takes several accesses: one access brings at most one byte.
    if (link->received_file != nullptr) {
        for (; link->received_written < *peer->received_count; ++link->received_written)
            fprintf(link->received_file, "%02x\n", static_cast<unsigned>(*peer->last_received));
    }
    if (!link->recorded) return;
    link->ops->show(link->user, &link->shown);
    sim_record(&link->shown, write, port, value);
}

// The port's EPP machine runs the cycle on the pins; a cycle the peer did
// not answer sets the flag, until the program writes the status register.
static void epp_cycle(PinLink* link, bool write, uint8_t* value)
{
    if (!link->ops->epp_cycle(link->user, write, value, pin_link_cycles(link), link->recorded))
        link->epp_timed_out = true;
}

void pin_link_write(void* opened, uint32_t reg, uint8_t value)
{
    PinLink* link = static_cast<PinLink*>(opened);
    if (reg == EPP_DATA_REG) {
        uint8_t byte = value;
        epp_cycle(link, true, &byte);
        access_done(link, true, reg, value);
        return;
    }
    if (reg == STATUS_REG) link->epp_timed_out = false;
    if (reg == DATA_REG)
        *link->peer.host_data = value;
    else if (reg == CONTROL_REG)
        *link->peer.control = value & CTL_PIN_BITS;  // bits 4, 6 and 7 reach no pin
    link->ops->run(link->user, pin_link_cycles(link));
    access_done(link, true, reg, value);
}

uint8_t pin_link_read(void* opened, uint32_t reg)
{
    PinLink* link = static_cast<PinLink*>(opened);
    uint8_t value = 0xFF;
    if (reg == EPP_DATA_REG) {
        epp_cycle(link, false, &value);
        access_done(link, false, reg, value);
        return value;
    }
    link->ops->run(link->user, pin_link_cycles(link));
    if (reg == DATA_REG)
        value = link->ops->lines(link->user);
    else if (reg == STATUS_REG)
        value = static_cast<uint8_t>((*link->peer.busy ? 0x00 : STATUS_READY) | STATUS_UNWIRED |
                                     (link->epp_timed_out ? STATUS_EPP_TIMEOUT : 0));
    else if (reg == CONTROL_REG)
        value = *link->peer.control;
    access_done(link, false, reg, value);
    return value;
}

// The modelled peer can always drive the data lines, and its port has an
// EPP mode.
void pin_link_begin(void*, bool)
{
}

bool pin_link_handshake_broken(void* opened)
{
    return static_cast<PinLink*>(opened)->peer.monitor->total > 0;
}

void pin_link_close(PinLink* link)
{
    const PinLinkOps* ops = link->ops;
    if (link->received_file != nullptr) {
        fclose(link->received_file);
        link->received_file = nullptr;
    }
    if (link->recorded) sim_recorders_finish();
    ops->trace_finish();
    char line[STOP_LINE_SIZE];
    // Host and peer driving the data lines at once would harm real
    // hardware: said once, before how fast the peer answered.
    if (*link->peer.clash_cycles > 0) {
        snprintf(line, sizeof line, "%s: %s drove the data lines together for %lld clocks", ops->program, ops->both,
                 static_cast<long long>(*link->peer.clash_cycles));
        pin_link_note(link, line);
    }
    char answers[200];
    ops->answers_line(link->user, answers, sizeof answers);
    snprintf(line, sizeof line, "%s: %s", ops->program, answers);
    pin_link_note(link, line);
    if (violation_counts_line(line, sizeof line, ops->program, link->peer.monitor)) pin_link_note(link, line);
}
