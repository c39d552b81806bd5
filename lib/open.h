// How the library's own programs open their link: each with the settings
// it read from its environment, passed on as they were written, so that
// the port layer's messages name them as the user gave them. Not part of
// the C interface (lib/vexlor.h); vexlor_open comes here too, by name.
#pragma once

#include "lib/vexlor.h"
#include "sim/peer/peer.h"

#include <cstdint>

struct RtlSettings;
struct DlportioCalls;
struct DlportioWords;

// Which port layer, and what it is opened with.
struct Opening {
    int backend;            // BACKEND_* (lib/name.h)
    const char* path;       // ppdev: the device
    const char* base_text;  // the DLL: VEXLOR_PORT as written (null or "": 378)
    const char* ecr_text;   // the DLL: VEXLOR_ECR as written (null or "": beside the base)
    const PeerConfig* peer;     // the simulated peer
    const RtlSettings* rtl;     // the Verilated peer
    bool recorders;  // the simulators also open the files the environment names
    // The DLL: its two functions as the program has them (null: the port
    // layer loads the DLL itself), and how the layer's lines name the
    // settings and advise (null: as the parts of a link name).
    const DlportioCalls* dll;
    const DlportioWords* words;
    // ppdev: the program's setting that named the device (VEXLOR_PORT),
    // which the advice of a failed open names; null from vexlor_open,
    // whose caller gave the path itself.
    const char* port_setting;
};

struct LinkOptions {
    int mode;             // VEXLOR_MODE_HANDSHAKE or VEXLOR_MODE_EPP
    uint32_t timeout_ms;  // 0: no bound
    const char* program;  // how the port layer's messages name the program
    vexlor_note_fn note;  // lines for a person, also those of the opening
    void* user;
    const char* mode_setting;  // how the program's user asks for EPP mode ("VEXLOR_MODE=epp"), for advice
    // -debug's pauses last their whole second (the program's own walk,
    // which an interrupt ends at its next wait); a library call's pauses
    // end within DEBUG_PAUSE_SLICE_MS of an interrupt.
    bool whole_pauses;
};

// As vexlor_open, with the layer chosen by `opening`.
int library_open(const Opening* opening, const LinkOptions* options, vexlor_link* link);

// Whether the last command on `link` came to its end before any stop:
// all its bytes moved, its values are whole, also where the run stopped
// afterwards, as the port was left idle (a peer in EPP mode that stays
// busy after the last read), or an interrupt came after its last wait.
bool library_command_done(vexlor_link link);

// Asks the port layer now whether it can run the next command (reading
// from the peer or not), as that command's own start would: a program
// that prints before the command's first byte asks first, so that a port
// that refuses the command shows nothing of it. VEXLOR_PORT_ERROR, with
// the message, where it refuses; the next command, if it is such a one,
// does not ask again.
int library_ready(vexlor_link link, bool reads_from_peer);
