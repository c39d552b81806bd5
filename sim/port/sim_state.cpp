#include "sim/port/sim_port.h"

#include "sim/port/epp_cycle.h"
#include "sim/port/port_chip.h"
#include "sim/record/record_file.h"
#include "sim/record/trace_file.h"
#include "sim/record/vcd_file.h"

#include <cstdio>
#include <cstdlib>

static Peer peer;
static bool configured = false;
static bool recording = false;
Peer* sim_unrecorded_peer = nullptr;
HandshakeMonitor sim_monitor;
int64_t sim_host_accesses = 0;
void (*sim_violation_seen)(int rule) = nullptr;

static HandshakePins pins_of(const Peer* peer)
{
    HandshakePins pins = {peer->control, !peer->ready, peer->driving, peer->peer_data};
    return pins;
}

static const Peer* watched_peer = &peer;

void sim_watch_peer(const Peer* watched)
{
    watched_peer = watched;
    HandshakePins pins = pins_of(watched);
    monitor_begin(&sim_monitor, &pins);
}

void sim_watch(const Peer* watched)
{
    if (watched != watched_peer) return;
    HandshakePins pins = pins_of(watched);
    int64_t before = sim_monitor.total;
    int rule = monitor_step(&sim_monitor, &pins);
    if (rule != HANDSHAKE_KEPT && before == 0 && sim_violation_seen != nullptr) sim_violation_seen(rule);
}

void sim_configure(const PeerConfig* config)
{
    peer_reset(&peer, config);
    sim_watch_peer(&peer);
    sim_host_accesses = 0;
    configured = true;
    recording = false;
    // A chip with an ECR or one that decodes fewer address bits stands
    // between the accesses and the pins.
    sim_unrecorded_peer = config->chip == PORT_CHIP_EPP ? &peer : nullptr;
}

static void configure_from_environment()
{
    PeerConfig config;
    char error[200];
    if (!sim_config_from_environment(&config, error, sizeof error)) {
        fprintf(stderr, "vexlor-sim: %s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    sim_configure(&config);
    int opened = sim_recorders_open(&peer, peer.config.base + 1, error, sizeof error);
    if (opened == RECORDER_FAILED) {
        fprintf(stderr, "%s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    recording = opened == RECORDER_ON;
    if (recording) sim_unrecorded_peer = nullptr;
}

int sim_recorders_open(const Peer* peer, uint32_t status_port, char* error, int error_size)
{
    int tracing = trace_file_open(status_port, error, error_size);
    if (tracing == RECORDER_FAILED) return RECORDER_FAILED;
    int dumping = vcd_file_open(peer, error, error_size);
    if (dumping == RECORDER_FAILED) return RECORDER_FAILED;
    return tracing == RECORDER_ON || dumping == RECORDER_ON ? RECORDER_ON : RECORDER_OFF;
}

void sim_recorders_finish()
{
    trace_file_flush();
    vcd_file_flush();
}

Peer* sim_peer()
{
    if (!configured) configure_from_environment();
    return &peer;
}

void sim_record(const Peer* peer, bool write, uint32_t port, uint8_t value)
{
    static bool stall_flushed = false;
    trace_file_record(write, port, value);
    vcd_file_record(peer);
    // A stalled peer keeps the host polling until it is killed: what led
    // up to the stall must be on disk by then.
    if (peer->stalled && !stall_flushed) {
        stall_flushed = true;
        trace_file_flush();
        vcd_file_flush();
    }
}

// The waveform shows each phase of an EPP cycle, a time step each, when
// the recorders run.
static void epp_pins_changed(const Peer* changed)
{
    vcd_file_record(changed);
}

static EppPinsChanged epp_recorder()
{
    return recording ? epp_pins_changed : nullptr;
}

void sim_recorded_write(uint32_t port, uint8_t value)
{
    Peer* peer = sim_peer();
    port_chip_write(peer, port, value, epp_recorder());
    sim_watch(peer);
    sim_record(peer, true, port, value);
}

uint8_t sim_recorded_read(uint32_t port)
{
    Peer* peer = sim_peer();
    uint8_t value = port_chip_read(peer, port, epp_recorder());
    sim_watch(peer);
    sim_record(peer, false, port, value);
    return value;
}
