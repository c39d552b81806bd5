#include "sim/port/sim_port.h"

#include "sim/port/epp_cycle.h"
#include "sim/port/port_chip.h"
#include "sim/record/record_file.h"
#include "sim/record/trace_file.h"
#include "sim/record/vcd_file.h"

#include <cstdio>
#include <cstdlib>

static HandshakePins pins_of(const Peer* peer)
{
    HandshakePins pins = {peer->control, !peer->ready, peer->driving, peer->peer_data};
    return pins;
}

void sim_port_reset(SimPort* port, const PeerConfig* config)
{
    peer_reset(&port->peer, config);
    HandshakePins pins = pins_of(&port->peer);
    monitor_begin(&port->monitor, &pins);
    port->host_accesses = 0;
    port->recording = false;
    // A chip with an ECR or one that decodes fewer address bits stands
    // between the accesses and the pins.
    port->direct = config->chip == PORT_CHIP_EPP;
    port->violation_seen = nullptr;
    port->user = nullptr;
}

void sim_port_watch(SimPort* port)
{
    HandshakePins pins = pins_of(&port->peer);
    int64_t before = port->monitor.total;
    int rule = monitor_step(&port->monitor, &pins);
    if (rule != HANDSHAKE_KEPT && before == 0 && port->violation_seen != nullptr)
        port->violation_seen(port->user, rule);
}

int sim_port_recorders_open(SimPort* port, char* error, int error_size)
{
    int opened = sim_recorders_open(&port->peer, port->peer.config.base + STATUS_OFFSET, error, error_size);
    if (opened == RECORDER_ON) {
        port->recording = true;
        port->direct = false;
    }
    return opened;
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

// Each step of an EPP cycle goes to the monitor; the waveform shows each
// change of the control lines, a time step each, when the port records.
static void epp_step(void* context, const Peer*, bool control)
{
    SimPort* port = static_cast<SimPort*>(context);
    sim_port_watch(port);
    if (control && port->recording) vcd_file_record(&port->peer);
}

void sim_port_recorded_write(SimPort* port, uint32_t address, uint8_t value)
{
    EppWatch watch = {epp_step, port};
    port_chip_write(&port->peer, address, value, &watch);
    sim_port_watch(port);
    if (port->recording) sim_record(&port->peer, true, address, value);
}

uint8_t sim_port_recorded_read(SimPort* port, uint32_t address)
{
    EppWatch watch = {epp_step, port};
    uint8_t value = port_chip_read(&port->peer, address, &watch);
    sim_port_watch(port);
    if (port->recording) sim_record(&port->peer, false, address, value);
    return value;
}
