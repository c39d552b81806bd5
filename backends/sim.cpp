#include "backends/sim.h"

#include "port/record_pool.h"
#include "sim/record/handshake_report.h"

#include <cstdio>
#include <cstring>

struct SimLink {
    bool in_use;
    SimPort port;
    PortHost host;
    uint32_t shift;  // from the registers at 0x378 to the peer's base
};

static SimLink links[PORT_RECORDS_MAX];
static PoolLock links_lock = POOL_LOCK_INIT;  // over in_use
// The link the process's trace and waveform files record, if any.
static const SimLink* recorded_link = nullptr;

static const char* const PROGRAM = "vexlor-sim";

static bool refuse(const PortHost* host, const char* line)
{
    run_stop(host->stop, STOP_FAILED, line);
    return false;
}

static void give_back(SimLink* link)
{
    pool_lock(&links_lock);
    link->in_use = false;
    pool_unlock(&links_lock);
}

// Said where the link stood, at the access that broke the handshake.
static void violation_seen(void* user, int rule)
{
    SimLink* link = static_cast<SimLink*>(user);
    if (link->host.note == nullptr) return;
    char at[40];
    snprintf(at, sizeof at, "port access %lld", static_cast<long long>(link->port.host_accesses + 1));
    char where[160] = "";
    if (link->host.where != nullptr) link->host.where(link->host.user, where, sizeof where);
    char line[STOP_LINE_SIZE];
    first_violation_line(line, sizeof line, PROGRAM, at, where, rule);
    link->host.note(link->host.user, line);
}

bool sim_open(const PeerConfig* config, bool recorders, const PortHost* host, void** opened)
{
    SimLink* link = nullptr;
    pool_lock(&links_lock);
    for (SimLink& record : links)
        if (!record.in_use && link == nullptr) link = &record;
    if (link != nullptr) link->in_use = true;
    pool_unlock(&links_lock);
    char line[STOP_LINE_SIZE];
    if (link == nullptr) {
        snprintf(line, sizeof line, "%s: cannot open a simulated port: all %d of this process are in use (close one "
                 "first)\n", PROGRAM, PORT_RECORDS_MAX);
        return refuse(host, line);
    }
    sim_port_reset(&link->port, config);
    link->host = *host;
    link->shift = config->base - DATA_REG;
    if (recorders) {
        char error[300];
        if (recorded_link != nullptr) {
            snprintf(line, sizeof line, "%s: cannot record a second simulated port: the trace and waveform files "
                     "record one link at a time (close the one that records first)\n", PROGRAM);
            give_back(link);
            return refuse(host, line);
        }
        int state = sim_port_recorders_open(&link->port, error, sizeof error);
        if (state == RECORDER_FAILED) {
            snprintf(line, sizeof line, "%s\n", error);
            give_back(link);
            return refuse(host, line);
        }
        if (state == RECORDER_ON) recorded_link = link;
    }
    link->port.violation_seen = violation_seen;
    link->port.user = link;
    *opened = link;
    return true;
}

SimPort* sim_link_port(void* opened)
{
    return &static_cast<SimLink*>(opened)->port;
}

static void sim_write(void* opened, uint32_t reg, uint8_t value)
{
    SimLink* link = static_cast<SimLink*>(opened);
    sim_port_write(&link->port, reg + link->shift, value);
}

static uint8_t sim_read(void* opened, uint32_t reg)
{
    SimLink* link = static_cast<SimLink*>(opened);
    return sim_port_read(&link->port, reg + link->shift);
}

// The simulated peer can always drive the data lines, and its port has an
// EPP mode.
static void begin(void*, bool)
{
}

static bool handshake_broken(void* opened)
{
    return static_cast<SimLink*>(opened)->port.monitor.total > 0;
}

static void close_link(void* opened)
{
    SimLink* link = static_cast<SimLink*>(opened);
    if (recorded_link == link) {
        sim_recorders_finish();
        recorded_link = nullptr;
    }
    char line[STOP_LINE_SIZE];
    if (link->host.note != nullptr && violation_counts_line(line, sizeof line, PROGRAM, &link->port.monitor))
        link->host.note(link->host.user, line);
    give_back(link);
}

// No block transfer: the link makes one access to the EPP data register
// and one status read a byte, each a whole cycle on the model's pins.
const PortOps SIM_OPS = {"sim", sim_write, sim_read, nullptr, begin, handshake_broken, close_link, nullptr};
