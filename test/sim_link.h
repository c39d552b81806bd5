// A link over the in-process simulated peer (sim/port/sim_port.h), for the
// tests of the link, the routines and the library: a table of port
// operations of the tests' own, with every access going to sim_peer().
#pragma once

#include "link/link.h"

extern const PortOps SIM_TEST_OPS;

// The tests' link: test_link_reset makes it a fresh link over
// SIM_TEST_OPS, in `mode`, with waits bounded by `bound_ms`.
extern Link test_link;
void test_link_reset(int mode = PORT_MODE_HANDSHAKE, uint32_t bound_ms = 0);

// How often the library opened and closed a link over SIM_TEST_OPS
// (test/fake_backends.cpp).
extern int sim_test_opens;
extern int sim_test_closes;
