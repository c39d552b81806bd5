#include "link/port_io.h"
#include "sim/record/handshake_report.h"
#include "sim/port/sim_port.h"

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
static void report_violation(int rule)
{
    char at[40];
    snprintf(at, sizeof at, "port access %lld", static_cast<long long>(sim_host_accesses + 1));
    report_first_violation("vexlor-sim", at, rule);
}

// The simulated peer can always drive the data lines.
void port_prepare(bool)
{
    sim_violation_seen = report_violation;
}

void port_finish()
{
    sim_recorders_finish();
    report_violation_counts("vexlor-sim", &sim_monitor);
}

bool port_handshake_broken()
{
    return sim_monitor.total > 0;
}
#else
// The DLL sees the pins but the program that loads it has its own port
// layer (platform/dlportio_port.cpp), which reports nothing of them.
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
