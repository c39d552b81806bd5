#include "link/port_io.h"
#include "sim/sim_port.h"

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

// The simulated peer can always drive the data lines.
void port_prepare(bool)
{
}

void port_finish()
{
    sim_recorders_finish();
}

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
