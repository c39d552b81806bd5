/*
 * Keeps one peer in static storage: sim_peer hands out the same address every time, and
 * sim_configure resets that peer in place.
 */
#include "sim/sim_port.h"

#include "sim/trace_file.h"
#include "sim/vcd_file.h"

#include <cstdio>
#include <cstdlib>

static Peer peer;
static bool configured = false;

void sim_configure(const PeerConfig* config)
{
    peer_reset(&peer, config);
    configured = true;
}

static void configure_from_environment()
{
    PeerConfig config;
    char error[200];
    if (!sim_config_from_environment(&config, error, sizeof error)) {
        fprintf(stderr, "vexlor-sim: %s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    // The peer is reset before vcd_file_open receives it.
    sim_configure(&config);
    trace_file_open();
    vcd_file_open(&peer);
}

Peer* sim_peer()
{
    if (!configured) configure_from_environment();
    return &peer;
}
