// The port operations served by the simulated peer, for vexlor-sim, the
// test DLL and the tests in process.
#pragma once

#include "sim/peer.h"

// The peer behind the port operations. Configured from the environment at
// the first port access unless sim_configure came first.
Peer* sim_peer();
void sim_configure(const PeerConfig* config);

// Reads VEXLOR_SIM_PEER, VEXLOR_SIM_LATENCY and VEXLOR_SIM_STALL_AFTER.
// On a bad value writes the reason to `error` and returns false.
bool sim_config_from_environment(PeerConfig* config, char* error, int error_size);
