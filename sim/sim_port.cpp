#include "link/port_io.h"
#include "sim/sim_port.h"

#include <cstdio>

#if defined(SIM_DLL)
#include <windows.h>
#define PORT_EXPORT __declspec(dllexport)
#else
#define PORT_EXPORT
#endif

extern "C" PORT_EXPORT void PORT_API DlPortWritePortUchar(PortAddress port, PortByte value)
{
    sim_port_write(static_cast<uint32_t>(port), value);
}

extern "C" PORT_EXPORT PortByte PORT_API DlPortReadPortUchar(PortAddress port)
{
    return sim_port_read(static_cast<uint32_t>(port));
}

#if !defined(SIM_DLL)
#include "link/progress.h"

// Where the link stood when the peer first broke the handshake: the
// access under way and the byte as the link's progress has it.
static void report_violation(int rule)
{
    const LinkProgress* progress = &link_progress;
    char where[160];
    bool sending = progress->direction == DIRECTION_TO_PEER;
    int32_t done = sending ? progress->sent : progress->received;
    if (done == 0)
        snprintf(where, sizeof where, "in %.40s, before its first byte", progress->command);
    else
        snprintf(where, sizeof where, "in %.40s, byte %ld of %ld (%s)", progress->command, static_cast<long>(done),
                 static_cast<long>(sending ? progress->sent_total : progress->received_total),
                 sending ? "host to peer" : "peer to host");
    fprintf(stderr, "vexlor-sim: the peer broke the handshake at port access %lld, %s: %s\n",
            static_cast<long long>(sim_host_accesses + 1), where, monitor_rule_text(rule));
    fflush(stderr);
}

// The simulated peer can always drive the data lines.
void port_prepare(bool)
{
    sim_violation_seen = report_violation;
}

void port_finish()
{
    sim_recorders_finish();
    if (sim_monitor.total == 0) return;
    fprintf(stderr, "vexlor-sim: the peer broke the handshake %lld time%s:", static_cast<long long>(sim_monitor.total),
            sim_monitor.total == 1 ? "" : "s");
    for (int rule = 0; rule < HANDSHAKE_RULES; ++rule)
        fprintf(stderr, "%s %s %lld", rule == 0 ? "" : ",", monitor_rule_name(rule),
                static_cast<long long>(sim_monitor.counts[rule]));
    fputc('\n', stderr);
    fflush(stderr);
}

bool port_handshake_broken()
{
    return sim_monitor.total > 0;
}
#else
void port_prepare(bool)
{
}

void port_finish()
{
    sim_recorders_finish();
}

bool port_handshake_broken()
{
    return false;
}
#endif

#if defined(SIM_DLL)
// The program that loads the library never calls port_finish in it: the
// library writes its recordings out when the process unloads it, at every
// end of the process, an interrupted one included.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) sim_recorders_finish();
    return TRUE;
}
#endif
