// The port's registers as the doctor found them, for the modes that hand
// the port to the link library (--link, --measure): read before the
// library opens it, written back after it let go, whatever way the mode
// ended (done, refused, interrupted). The library leaves the port idle
// with its own last byte on the data lines; the doctor promises the port
// as found.
#pragma once

#include "backends/dlportio.h"

#include <cstdint>

struct PortKeeper {
    bool kept;           // the registers were read: put_port_back writes them
    int handle;          // Linux: the node, open and not claimed while the library uses the port
    uint32_t base;       // Windows: the port's base address
    DlportioCalls calls;
    void* library;       // Windows: DlPortIO.dll, loaded for the keeper's own accesses
    uint8_t data;
    uint8_t control;
};

// Reads the data register and the control register of `port` (the name
// as the doctor was given it); nothing kept where the port cannot be
// reached (a simulator's name, a node that cannot be opened or claimed):
// the library then says why or runs without a port.
void keep_port(const char* port, PortKeeper* keeper);
void put_port_back(PortKeeper* keeper);
