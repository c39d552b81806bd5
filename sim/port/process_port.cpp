// The process's one simulated port, configured from the environment at its
// first use: what the test DLL exports its two functions over, and what
// the tests drive in process. Not part of the library, whose simulated
// links each have their own port and never end the process; a setting
// the DLL cannot use ends the process, the only way a DLL has to say so.
#include "sim/port/sim_port.h"

#include "sim/record/record_file.h"

#include <cstdio>
#include <cstdlib>

static SimPort process_port;
static bool configured = false;

static void configure_from_environment()
{
    PeerConfig config;
    char error[300];
    if (!sim_config_from_environment(&config, error, sizeof error)) {
        fprintf(stderr, "vexlor-sim: %s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    sim_configure(&config);
    if (sim_port_recorders_open(&process_port, error, sizeof error) == RECORDER_FAILED) {
        fprintf(stderr, "%s\n", error);
        fflush(stderr);
        _Exit(2);
    }
}

void sim_configure(const PeerConfig* config)
{
    sim_port_reset(&process_port, config);
    configured = true;
}

SimPort* sim_process_port()
{
    if (!configured) configure_from_environment();
    return &process_port;
}

Peer* sim_peer()
{
    return &sim_process_port()->peer;
}
