// The Verilated peer as a port layer (vexlor-rtl, the library's "rtl"
// links): the reference peer, or a model file of the user's own
// (VEXLOR_RTL_PEER, "rtl:PATH"). Each access lasts a number of the peer's
// clocks, as a real port access lasts about a microsecond. The peer's
// model is the process's own: one link at a time.
#pragma once

#include "port/port_ops.h"
#include "sim/rtl/rtl_peer.h"

#include <cstdint>

struct RtlSettings {
    uint32_t cycles_per_access;  // VEXLOR_RTL_CYCLES
    bool jittered;               // VEXLOR_RTL_SEED given: each access lasts from cycles/2 to 3*cycles/2
    uint64_t seed;
    const char* model;           // VEXLOR_RTL_PEER: a model file; null or "" for the reference peer
};

// VEXLOR_RTL_CYCLES, VEXLOR_RTL_SEED and VEXLOR_RTL_PEER. On a bad value writes the reason
// (which the program prints after its name and ": ") to `error` and
// returns false.
bool rtl_settings_from_environment(RtlSettings* settings, char* error, int size);

// `recorders`: also the files the environment names: the trace and the
// waveform of the port's pins (VEXLOR_SIM_TRACE, VEXLOR_SIM_VCD), the
// peer's own clock by clock (rtl_trace.h), the bytes it took
// (VEXLOR_RTL_RECEIVED).
bool rtl_open(const RtlSettings* settings, bool recorders, const PortHost* host, void** port);
extern const PortOps RTL_OPS;

// The Verilated peer behind a link of this layer, for what it took.
const RtlPeer* rtl_link_peer(void* port);
