// The library's table of port layers, swapped at link time for one that
// opens every simulated link over the tests' own table (test/sim_link.h):
// the library then runs against the in-process peer whose trace the tests
// read. Any other layer fails to open as an absent one does.
#include "lib/backends.h"
#include "lib/name.h"
#include "sim/port/sim_port.h"
#include "test/sim_link.h"

#include <cstdio>

bool backend_open(const Opening* opening, const PortHost* host, const PortOps** ops, void** port)
{
    if (opening->backend != BACKEND_SIM) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: no such port in the tests\n", host->program);
        run_stop(host->stop, STOP_FAILED, line);
        return false;
    }
    if (opening->peer != nullptr) sim_configure(opening->peer);
    ++sim_test_opens;
    *ops = &SIM_TEST_OPS;
    *port = nullptr;
    return true;
}

// The program the dispatch tests run: vexlor-sim's front end on the peer
// the test configured.
#include "cli/command.h"
#include "lib/open.h"

const char* const PROGRAM_NAME = "vexlor-sim";

bool program_settings()
{
    return true;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_SIM, nullptr, nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr, nullptr};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING, true};
    return library_open(&opening, &options, link);
}
