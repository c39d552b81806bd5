// The test DLL's exports: the port-I/O library's two functions over the
// process's one simulated port, for the Windows program under Wine. The
// port is ULONG here; sim/port/sim_port_ushort.cpp has the 16-bit one.
#include "sim/port/sim_port.h"

#include <windows.h>

extern "C" __declspec(dllexport) void __stdcall DlPortWritePortUchar(unsigned long port, unsigned char value)
{
    sim_port_write(static_cast<uint32_t>(port), value);
}

extern "C" __declspec(dllexport) unsigned char __stdcall DlPortReadPortUchar(unsigned long port)
{
    return sim_port_read(static_cast<uint32_t>(port));
}

// The program that loads the library has its own port layer
// (backends/dlportio.cpp), which sees no pins and reports nothing of them,
// and never asks the library to finish: the library writes its recordings
// out when the process unloads it, at every end of the process, an
// interrupted one included.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) sim_recorders_finish();
    return TRUE;
}
