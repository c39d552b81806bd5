// vexlor-sim: the simulated peer as its VEXLOR_SIM_* settings describe it,
// with the trace, waveform and received files they name.
#include "cli/command.h"
#include "lib/name.h"
#include "lib/open.h"
#include "sim/peer/peer_config.h"

#include <cstdio>

const char* const PROGRAM_NAME = "vexlor-sim";

static PeerConfig peer_config;

bool program_settings()
{
    char error[200];
    if (sim_config_from_environment(&peer_config, error, sizeof error)) return true;
    fprintf(stderr, "%s: %s\n", PROGRAM_NAME, error);
    fflush(stderr);
    return false;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_SIM, nullptr, nullptr, nullptr, &peer_config, nullptr, true, nullptr, nullptr, nullptr};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING, true};
    return library_open(&opening, &options, link);
}
