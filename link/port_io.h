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

// A block of bytes by EPP write cycles, in order, as far as the peer
// answers: returns how many the port confirmed. The cycle that timed out,
// if any, is the last one made (its byte is never tried again) and leaves
// status bit 0 set for the link to clear. Chosen at link time like the two
// operations above: through ppdev one write() for the block, whose count
// is the kernel's check of every byte; elsewhere one access to the EPP data
// register and one status read a byte (link/epp_each.cpp). The control
// register already holds CTL_EPP_WRITE and the time-out flag is clear.
int32_t port_epp_write(const uint8_t* bytes, int32_t count);

// Called once by the entry before its first port access, with whether the
// command reads from the peer, so that a platform layer can refuse a port
// it cannot use before any byte moves. Not a call into the library: the
// Windows layer makes no set-up call to the DLL. The link mode (link/epp.h)
// is chosen before: a layer whose port cannot run it refuses it here.
void port_prepare(bool reads_from_peer);

// Called once at every end of a run that port_prepare began, whatever
// ended it (the command done, an interrupt, a time-out bound, a port
// failure), after the port is back at idle: the platform layer puts back
// what it changed on the port for the run and writes out what it records.
// It prints nothing on standard output and does not end the process.
void port_finish();

// Whether the peer broke the handshake in this run, as a layer that sees
// the pins checks it (sim/handshake_monitor.h); false where the layer
// cannot see them (a real port). Asked by the entry after port_finish.
bool port_handshake_broken();
