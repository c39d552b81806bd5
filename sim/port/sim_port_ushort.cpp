// The port operations as the libraries for 64-bit Windows export them:
// the same names and calling convention, the port a 16-bit USHORT. On
// 32-bit x86 the argument still takes a 4-byte stack slot, so a program
// built for the 32-bit ULONG signature calls either kind alike.
#include "sim/port/sim_port.h"

#include <windows.h>

extern "C" __declspec(dllexport) void __stdcall DlPortWritePortUchar(unsigned short port, unsigned char value)
{
    sim_port_write(port, value);
}

extern "C" __declspec(dllexport) unsigned char __stdcall DlPortReadPortUchar(unsigned short port)
{
    return sim_port_read(port);
}

// As the other test library: its recordings are written out when the
// process unloads it.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) sim_recorders_finish();
    return TRUE;
}
