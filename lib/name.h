// The name a link is opened by, turned into what the library opens: a
// pure function, checked before any port is touched.
#pragma once

#include "sim/peer/peer.h"

const int BACKEND_PPDEV = 0;     // a ppdev device, by its path
const int BACKEND_DLPORTIO = 1;  // the port-I/O DLL, at a base address
const int BACKEND_SIM = 2;       // the simulated peer
const int BACKEND_RTL = 3;       // the Verilated reference peer
const int BACKEND_AVR = 4;       // an AVR's firmware under simavr, by its ELF file

struct LinkName {
    int backend;
    const char* text;  // the path, the model file ("rtl:PATH"), the firmware ("avr:PATH") or the base address, as the name gave it
    PeerConfig peer;   // BACKEND_SIM: the peer the name chose
    // BACKEND_DLPORTIO: the base address as the name gave it, without its
    // ":ecr=" part, and that part's value (null where it has none).
    char base[24];
    const char* ecr;
};

// "sim", "sim:process", "sim:loopback", "sim:bytes:HH,HH,...", "rtl",
// "rtl:PATH" (a peer model file), "avr:PATH.elf", a
// path (it has a "/") or a hexadecimal base address, which ":ecr=HHHH"
// or ":ecr=none" may follow. False for anything else, with the line
// (without "\n") that gives the syntax in `error`.
bool parse_link_name(const char* name, LinkName* parsed, char* error, int size);
