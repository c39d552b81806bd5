// The Windows port layer over DlPortIO.dll. Each access adds the port's
// base address (VEXLOR_PORT, 378 when unset) to the register it is given
// and passes the call on to the library, whose two functions the program
// imports under the names below (backends/dlportio.def).
#pragma once

#include "port/port_ops.h"

#include <cstdint>

#if defined(_WIN32)
#define DLL_API __stdcall
typedef unsigned long DllAddress;  // ULONG
#else
#define DLL_API
typedef uint32_t DllAddress;
#endif

extern "C" {
void DLL_API dll_write_port_uchar(DllAddress port, unsigned char value);
unsigned char DLL_API dll_read_port_uchar(DllAddress port);
}

// base_text as VEXLOR_PORT gives it (null or "": 378), ecr_text as
// VEXLOR_ECR (null or "": looked for beside the base; "none": left
// alone). A bad value is refused before any call into the library.
bool dlportio_open(const char* base_text, const char* ecr_text, const PortHost* host, void** port);
extern const PortOps DLPORTIO_OPS;

// Between backends/dlportio.cpp and backends/dlportio_ecr.cpp.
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
    DllAddress shift;  // from the registers at 0x378 to the port's
    DlportioEcr ecr;
};

// Reads ecr_text for a port at `base`; false, with the stop recorded, on
// a bad value.
bool ecr_from_text(DlportioPort* port, const char* ecr_text, uint32_t base);
// Finds the ECR and sets the mode the link needs: PS/2 for the handshake,
// EPP in the port's EPP mode. False, with the stop recorded, where
// ecr_text named an address at which no ECR answers. The registers are
// moved to the base by then.
bool ecr_take(DlportioPort* port, const char* ecr_text);
// The value found, back in the ECR; nothing when none was taken.
void ecr_put_back(DlportioPort* port);
