// Test port-I/O libraries for the Windows doctor, one a way a library on
// a user's PC behaves, chosen by compile definitions:
//   DRIVER_QUERY=1 or 0  exports IsInpOutDriverOpen, which says 1 (its
//                        driver open) or 0 (not open: its calls reach nothing)
//   UNREACHED            says nothing of its driver, and its calls reach
//                        nothing: reads give 00, writes are dropped
//   NO_PORT_CALLS        exports neither port function
//   STANDALONE           no simulated port behind it: built for the other
//                        bitness, which the doctor cannot load
// Otherwise the port functions reach the process's simulated port.
#include <windows.h>

#if defined(STANDALONE)
static void port_write(unsigned long, unsigned char)
{
}
static unsigned char port_read(unsigned long)
{
    return 0xFF;
}
#else
#include "sim/port/sim_port.h"
static void port_write(unsigned long port, unsigned char value)
{
    sim_port_write(static_cast<uint32_t>(port), value);
}
static unsigned char port_read(unsigned long port)
{
    return sim_port_read(static_cast<uint32_t>(port));
}
#endif

#if defined(UNREACHED) || (defined(DRIVER_QUERY) && DRIVER_QUERY == 0)
static const bool REACHED = false;
#else
static const bool REACHED = true;
#endif

#if !defined(NO_PORT_CALLS)
extern "C" __declspec(dllexport) void __stdcall DlPortWritePortUchar(unsigned long port, unsigned char value)
{
    if (REACHED) port_write(port, value);
}

extern "C" __declspec(dllexport) unsigned char __stdcall DlPortReadPortUchar(unsigned long port)
{
    return REACHED ? port_read(port) : 0x00;
}
#else
extern "C" __declspec(dllexport) unsigned char __stdcall ReadPortByte(unsigned long port)
{
    return port_read(port);
}
#endif

#if defined(DRIVER_QUERY)
extern "C" __declspec(dllexport) BOOL __stdcall IsInpOutDriverOpen(void)
{
    return DRIVER_QUERY;
}
#endif
