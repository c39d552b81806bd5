#include "link/port_io.h"
#include "sim/sim_port.h"
#include "sim/trace_file.h"
#include "sim/vcd_file.h"

#if defined(SIM_DLL)
#define PORT_EXPORT __declspec(dllexport)
#else
#define PORT_EXPORT
#endif

extern "C" PORT_EXPORT void PORT_API DlPortWritePortUchar(PortAddress port, PortByte value)
{
    Peer* peer = sim_peer();
    peer_write(peer, static_cast<uint32_t>(port), value);
    trace_file_record(peer, true, static_cast<uint32_t>(port), value);
    vcd_file_record(peer);
}

extern "C" PORT_EXPORT PortByte PORT_API DlPortReadPortUchar(PortAddress port)
{
    Peer* peer = sim_peer();
    uint8_t value = peer_read(peer, static_cast<uint32_t>(port));
    trace_file_record(peer, false, static_cast<uint32_t>(port), value);
    vcd_file_record(peer);
    return value;
}
