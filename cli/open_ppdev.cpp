// vexlor on Linux: the ppdev device VEXLOR_PORT names, /dev/parport0 when
// it is unset or empty.
#include "cli/command.h"
#include "lib/name.h"
#include "lib/open.h"

#include <cstdlib>

const char* const PROGRAM_NAME = "vexlor";

bool program_settings()
{
    return true;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_PPDEV, getenv("VEXLOR_PORT"), nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr,
                       "VEXLOR_PORT"};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING, true};
    return library_open(&opening, &options, link);
}
