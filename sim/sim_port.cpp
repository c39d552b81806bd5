#include "link/port_io.h"
#include "sim/sim_port.h"

#if defined(SIM_DLL)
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
}
