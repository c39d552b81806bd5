/*
 * Puts the process's one simulated port behind the PortOps table that links call. sim_open claims
 * the_sim, copies the caller's host and sets the address shift; the read and write entries add
 * that shift to the register. interim_begin hooks the violation reports in, and interim_close
 * gives the closing counts, unhooks them and frees the port for the next open.
 */
#include "lib/sim_interim.h"

#include "port/registers.h"
#include "sim/port/sim_port.h"

#include <cstdio>

struct InterimSim {
    bool in_use;
    PortHost host;
    // Unsigned sums wrap, so a base below the default works too: base 0x278 gives 0xFFFFFF00, and
    // register 0x378 plus that is 0x278.
    uint32_t shift;  // from the registers at 0x378 to the peer's base
};

static InterimSim the_sim;

static void interim_write(void* port, uint32_t reg, uint8_t value)
{
    sim_port_write(reg + static_cast<InterimSim*>(port)->shift, value);
}

static uint8_t interim_read(void* port, uint32_t reg)
{
    return sim_port_read(reg + static_cast<InterimSim*>(port)->shift);
}

static void report_violation(int rule)
{
    // The hook is given only a rule number, so the host comes from the static the_sim.
    const PortHost* host = &the_sim.host;
    char where[160] = "";
    if (host->where != nullptr) host->where(host->user, where, sizeof where);
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: the peer broke the handshake at port access %lld, %s: %s", host->program,
             static_cast<long long>(sim_host_accesses + 1), where, monitor_rule_text(rule));
    if (host->note != nullptr) host->note(host->user, line);
}

static void interim_begin(void*, bool)
{
    sim_violation_seen = report_violation;
}

static bool interim_handshake_broken(void*)
{
    return sim_monitor.total > 0;
}

static void interim_close(void* port)
{
    InterimSim* sim = static_cast<InterimSim*>(port);
    sim_recorders_finish();
    const HandshakeMonitor* monitor = &sim_monitor;
    if (monitor->total > 0 && sim->host.note != nullptr) {
        char line[STOP_LINE_SIZE];
        int length = snprintf(line, sizeof line, "%s: the peer broke the handshake %lld time%s:", sim->host.program,
                              static_cast<long long>(monitor->total), monitor->total == 1 ? "" : "s");
        // snprintf returns the length it wanted, so length can pass the buffer's end; this test
        // stops the loop before the size left would wrap.
        for (int rule = 0; rule < HANDSHAKE_RULES && length < static_cast<int>(sizeof line); ++rule)
            length += snprintf(line + length, sizeof line - static_cast<size_t>(length), "%s %s %lld",
                               rule == 0 ? "" : ",", monitor_rule_name(rule),
                               static_cast<long long>(monitor->counts[rule]));
        sim->host.note(sim->host.user, line);
    }
    sim_violation_seen = nullptr;
    // Cleared last: a note given above that tries to open the port again is still refused.
    sim->in_use = false;
}

const PortOps SIM_OPS = {
    "sim", interim_write, interim_read, nullptr, interim_begin, interim_handshake_broken, interim_close,
};

bool sim_open(const PeerConfig* config, bool recorders, const PortHost* host, void** port)
{
    if (the_sim.in_use) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: the simulated port is open already (close that link first)\n", host->program);
        // The refusal goes to the new caller's stop; the open link's copy in the_sim stays as it
        // was.
        run_stop(host->stop, STOP_FAILED, line);
        return false;
    }
    // With the recorders the port configures itself from the environment
    // at its first access, as vexlor-sim's settings are read there too.
    if (!recorders) sim_configure(config);
    the_sim.in_use = true;
    the_sim.host = *host;
    the_sim.shift = config->base - DEFAULT_BASE;
    *port = &the_sim;
    return true;
}
