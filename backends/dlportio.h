// The Windows port layer over DlPortIO.dll. Each access adds the port's
// base address (378 when none is given) to the register it is given and
// passes the call on to the library's two functions, which the caller
// hands over at the open: a program its imports, the doctor the
// functions it loaded itself, a test a stand-in. Given none, the layer
// loads the library itself (Windows only).
#pragma once

#include "port/port_ops.h"
#include "port/record_pool.h"

#include <cstdint>

#if defined(_WIN32)
#define DLL_API __stdcall
typedef unsigned long DllAddress;  // ULONG
#else
#define DLL_API
typedef uint32_t DllAddress;
#endif

// DlPortWritePortUchar and DlPortReadPortUchar.
struct DlportioCalls {
    void(DLL_API* write)(DllAddress port, unsigned char value);
    unsigned char(DLL_API* read)(DllAddress port);
};

// How the layer's lines name the settings its caller gave it, and what
// they advise: a program names its environment variables, the library
// the parts of its link name (DLPORTIO_NAME_WORDS). Each advice is the
// text in the line's parentheses, or the part of it the field says.
struct DlportioWords {
    const char* port;  // before the base as given: "VEXLOR_PORT="
    const char* ecr;   // before the ECR's address as given: "VEXLOR_ECR="
    const char* epp;   // what asks for EPP mode: "VEXLOR_MODE=epp"
    const char* bad_port;
    // A port at 3BC, without EPP mode: how to move it, then how to run
    // without EPP mode ("set the port to 378 ... to match", "run without
    // VEXLOR_MODE=epp").
    const char* move_port;
    const char* without_epp;
    const char* port_too_high;  // a base past FFFB in EPP mode, before without_epp
    const char* bad_ecr;        // before ecr_where
    // Where a card has its ECR and how to leave the mode alone.
    const char* ecr_where;
    // After bad_ecr and ecr_where: where the ECR is looked for when none is
    // named, on a board's port (378, 278, 3BC) and elsewhere.
    const char* ecr_unnamed_board;
    const char* ecr_unnamed_card;
};

// The lines of a library opened by name ("D010:ecr=D002").
extern const DlportioWords DLPORTIO_NAME_WORDS;

// What the layer is opened with.
struct DlportioSettings {
    const char* base_text;        // null or "": 378
    const char* ecr_text;         // null or "": base + 402 at 378, 278 and 3BC, else none; "none": left alone
    const DlportioCalls* calls;   // null: the layer loads DlPortIO.dll
    const DlportioWords* words;   // null: DLPORTIO_NAME_WORDS
};

// A bad setting is refused before any call into the library, and so is
// a base (or a named ECR) that another link of this process holds.
bool dlportio_open(const DlportioSettings* settings, const PortHost* host, void** port);
extern const PortOps DLPORTIO_OPS;

// The ISA bases of a board's port, whose ECR, if any, is at base + 402.
bool dlportio_board_base(uint32_t base);

// Between the files of the layer.
struct DlportioEcr {
    int choice;  // where the ECR is looked for, if at all
    uint32_t address;
    bool taken;     // the ECR's value has changed and is to be put back
    uint8_t found;  // its value before the run
    uint8_t written;
};

struct DlportioPort {
    bool in_use;
    PortHost host;
    DlportioCalls calls;
    const DlportioWords* words;
    void* library;     // the DLL the layer loaded itself, else null
    uint32_t base;
    DllAddress shift;  // from the registers at 0x378 to the port's
    DlportioEcr ecr;
};

// Reads ecr_text for a port at `base`; false, with the stop recorded, on
// a bad value. Touches no port.
bool ecr_from_text(DlportioPort* port, const char* ecr_text, uint32_t base);
// Whether the ECR is to be looked for at all.
bool ecr_looked_for(const DlportioPort* port);
// Finds the ECR and sets the mode the link needs: PS/2 for the handshake,
// EPP in the port's EPP mode. False, with the stop recorded, where
// ecr_text named an address at which no ECR answers. The registers are
// moved to the base by then.
bool ecr_take(DlportioPort* port, const char* ecr_text);
// The value found, back in the ECR; nothing when none was taken.
void ecr_put_back(DlportioPort* port);

// The library loaded by the layer itself (backends/dlportio_load.cpp):
// false, with the stop recorded, where it cannot be.
bool dlportio_load(DlportioPort* port);
void dlportio_unload(DlportioPort* port);
