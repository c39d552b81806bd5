// The two port operations of the port-I/O library. Each platform layer
// defines them: on Windows a thin layer in front of the DLL's own two
// functions (it places the registers at the port's base address), ppdev
// on Linux, the simulated peer.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define PORT_API __stdcall
typedef unsigned long PortAddress;  // ULONG
#else
#define PORT_API
typedef uint32_t PortAddress;
#endif
typedef unsigned char PortByte;  // UCHAR

extern "C" {
void PORT_API DlPortWritePortUchar(PortAddress port, PortByte value);
PortByte PORT_API DlPortReadPortUchar(PortAddress port);
}

// Called once by the entry before its first port access, with whether the
// command reads from the peer, so that a platform layer can refuse a port
// it cannot use before any byte moves. Not a call into the library: the
// Windows layer makes no set-up call to the DLL. The link mode (link/epp.h)
// is chosen before: a layer whose port cannot run it refuses it here.
void port_prepare(bool reads_from_peer);
