// Vexlor.exe: the port-I/O DLL at VEXLOR_PORT's base (378 when unset),
// with the ECR VEXLOR_ECR places. The texts go to the port layer as the
// user wrote them: its messages name them so.
#include "cli/command.h"
#include "lib/name.h"
#include "lib/open.h"

#include <cstdlib>

const char* const PROGRAM_NAME = "Vexlor";

bool program_settings()
{
    return true;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_DLPORTIO, nullptr, getenv("VEXLOR_PORT"), getenv("VEXLOR_ECR"),
                       nullptr, nullptr, false, nullptr};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING};
    return library_open(&opening, &options, link);
}
