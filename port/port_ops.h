// One port layer behind one small table of operations, chosen at run time
// when a link is opened: ppdev, the port-I/O DLL, the simulated port, the
// Verilated peer. Above the table nothing can tell which layer runs; each
// layer's quirks (register placement, polarity, how its kernel or library
// reports a failure) stay in its own file.
#pragma once

#include <cstdint>

// Why a run stopped before its command was done.
const int STOP_NONE = 0;
const int STOP_INTERRUPTED = 1;  // an interrupt arrived during a wait
const int STOP_TIMED_OUT = 2;    // a wait outlasted the link's bound
const int STOP_FAILED = 3;       // the port failed, or in EPP mode the peer did

const int STOP_LINE_SIZE = 512;

// How a run stopped, and the one line (with its "\n") that reports it;
// the first stop is kept, as what follows it is its consequence.
struct RunStop {
    int reason;  // STOP_NONE while the run goes on
    char line[STOP_LINE_SIZE];
};
void run_stop(RunStop* stop, int reason, const char* line);

const int PORT_MODE_HANDSHAKE = 0;  // the software handshake, access by access
const int PORT_MODE_EPP = 1;        // the port's EPP mode

// What the link gives the layer it opens.
struct PortHost {
    RunStop* stop;  // where the layer records its port failing (STOP_FAILED)
    // A line for a person, without its "\n" (a broken handshake, a
    // simulator's closing counts); the layer prints nothing itself.
    void (*note)(void* user, const char* line);
    void* user;
    // Where the link's run stands, for a line that reports a finding of
    // the layer's ("in rl, byte 2 of 8 (peer to host)", "in +41, before
    // its first byte"): written into `text`, given the same `user`.
    void (*where)(void* user, char* text, int size);
    // Whether the call under way was interrupted (vexlor_interrupt), given
    // the same `user`: a layer that waits on something other than the peer
    // (a claim of the port another program holds) looks at it while it
    // waits, and then gives up at once.
    bool (*interrupted)(void* user);
    int mode;             // PORT_MODE_HANDSHAKE or PORT_MODE_EPP
    const char* program;  // how messages name the program, such as "vexlor"
    // How the program's user asks for EPP mode, for advice that names it
    // ("VEXLOR_MODE=epp"); null where the caller chose the mode itself.
    const char* mode_setting;
};

// Advice to leave EPP mode, as the caller can follow it: "run without
// VEXLOR_MODE=epp", or "open the link in handshake mode".
void advise_without_epp(const PortHost* host, char* text, int size);

// `port` is the layer's own record of this link, from its open function.
struct PortOps {
    const char* kind;
    // `reg` is a register as port/registers.h names it (DATA_REG to
    // EPP_DATA_REG); the layer moves it to its port.
    void (*write)(void* port, uint32_t reg, uint8_t value);
    uint8_t (*read)(void* port, uint32_t reg);
    // EPP write cycles for a block, in order, as far as the peer answers:
    // returns how many the port confirmed (the cycle that timed out, if
    // any, leaves status bit 0 set). Null where the layer has no block
    // transfer: the link then makes one EPP data access and one status
    // read a byte. The control register already holds CTL_EPP_WRITE.
    int32_t (*epp_write)(void* port, const uint8_t* bytes, int32_t count);
    // Before each command's first access: a layer refuses what its port
    // cannot do for the command (records the stop).
    void (*begin)(void* port, bool reads_from_peer);
    // Whether the peer broke the handshake so far, where the layer sees
    // the pins; false on a real port.
    bool (*handshake_broken)(void* port);
    // With the port already idle: puts back what the link changed on it,
    // writes out what it records and its closing notes, releases the
    // port. The record is free again afterwards.
    void (*close)(void* port);
    // EPP read cycles into `bytes`, as far as the peer answers: returns
    // how many the port confirmed, and writes those alone (the cycle that
    // timed out, if any, leaves status bit 0 set). Null where the layer
    // has no block transfer: one EPP data access and one status read a
    // byte. The control register already holds CTL_EPP_READ. Last in the
    // table, so that a row that leaves it out has none.
    int32_t (*epp_read)(void* port, uint8_t* bytes, int32_t count);
};

// How many links of each layer may be open at once.
const int PORT_RECORDS_MAX = 8;
