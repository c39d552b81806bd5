// The Verilated peer behind vexlor-rtl's port operations, for the tests
// that look at what it received.
#pragma once

#include "sim/rtl/rtl_peer.h"

const RtlPeer* rtl_port_peer();
