// vexlor-rtl: the Verilated reference peer, its clocks per access from
// VEXLOR_RTL_CYCLES and VEXLOR_RTL_SEED, with the files the environment
// names.
#include "backends/rtl.h"
#include "cli/command.h"
#include "lib/name.h"
#include "lib/open.h"

#include <cstdio>

const char* const PROGRAM_NAME = "vexlor-rtl";

static RtlSettings rtl_settings;

bool program_settings()
{
    char error[300];
    if (rtl_settings_from_environment(&rtl_settings, error, sizeof error)) return true;
    fprintf(stderr, "%s: %s\n", PROGRAM_NAME, error);
    fflush(stderr);
    return false;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_RTL, nullptr, nullptr, nullptr, nullptr, &rtl_settings, true, nullptr, nullptr, nullptr};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING, true};
    return library_open(&opening, &options, link);
}
