// Vexlor.exe: the port-I/O DLL at VEXLOR_PORT's base (378 when unset),
// with the ECR VEXLOR_ECR places. The texts go to the port layer as the
// user wrote them, with the program's words for them: its messages name
// the variables so. The DLL's two functions are the program's imports
// (backends/dlportio.def), handed to the layer.
#include "backends/dlportio.h"
#include "cli/command.h"
#include "cli/dlportio_words.h"
#include "lib/name.h"
#include "lib/open.h"

#include <cstdlib>

const char* const PROGRAM_NAME = "Vexlor";

// Under local names, which the import library binds to the DLL's plain
// export names.
extern "C" {
void DLL_API dll_write_port_uchar(DllAddress port, unsigned char value);
unsigned char DLL_API dll_read_port_uchar(DllAddress port);
}

static const DlportioCalls IMPORTED = {dll_write_port_uchar, dll_read_port_uchar};

bool program_settings()
{
    return true;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_DLPORTIO, nullptr, getenv("VEXLOR_PORT"), getenv("VEXLOR_ECR"), nullptr, nullptr,
                       false, &IMPORTED, &PROGRAM_DLPORTIO_WORDS, nullptr};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING, true};
    return library_open(&opening, &options, link);
}
