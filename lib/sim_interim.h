// Until the simulated port's own layer (backends/sim.h) is here: the
// process's one simulated port (sim/port/sim_port.h) behind the table,
// opened once at a time. The same open function and table names.
#pragma once

#include "port/port_ops.h"
#include "sim/peer/peer.h"

bool sim_open(const PeerConfig* config, bool recorders, const PortHost* host, void** port);
extern const PortOps SIM_OPS;
