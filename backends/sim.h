// The simulated port as a port layer: the peer model behind a port's chip,
// in the process, one for each link (vexlor-sim, the library's "sim"
// links). It sees the pins, so it tells when the peer breaks the
// handshake.
#pragma once

#include "port/port_ops.h"
#include "sim/peer/peer.h"
#include "sim/port/sim_port.h"

// `recorders`: also the trace and waveform files the environment names
// (VEXLOR_SIM_TRACE, VEXLOR_SIM_VCD), which record one link at a time.
bool sim_open(const PeerConfig* config, bool recorders, const PortHost* host, void** port);
extern const PortOps SIM_OPS;

// The simulated port behind a link of this layer, for what its peer took.
SimPort* sim_link_port(void* port);
