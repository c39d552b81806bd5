// The byte handshake with the peer, over the registers of port/registers.h.
#pragma once

#include "port/registers.h"

#include <cstdint>

// Every control write goes through here, so that an interrupted run
// knows which lines to bring back to idle.
void set_control(uint8_t value);
void reset_control();
// level is 0 or 1; polls without pause until the peer gets there, an
// interrupt arrives or the wait outlasts VEXLOR_TIMEOUT (link/progress.h).
// False when the run has stopped: the caller then makes no further port
// access.
bool wait_for_status(int level);
// Once the run has stopped (link/progress.h) these do nothing; a byte
// received then is 0 and is not to be printed.
void send_byte(uint8_t value);
// Bytes that go to the peer one after another with nothing between them:
// with the handshake exactly send_byte for each, in EPP mode one block
// through the port (port_epp_write), which through ppdev is one call into
// the kernel for the whole block instead of one a byte.
void send_bytes(const uint8_t* bytes, int32_t count);
uint8_t receive_byte();
