// Register map, control values and the byte handshake with the peer.
#pragma once

#include <cstdint>

const uint32_t DATA_REG = 0x378;
const uint32_t STATUS_REG = 0x379;
const uint32_t CONTROL_REG = 0x37A;

const uint8_t STATUS_READY = 0x80;

// Whole values only: no control bit is ever changed on its own.
// Bit 0 STROBE, bit 1 AUTOFD (the request line), bit 2 INIT,
// bit 3 SELECT IN, bit 5 data lines to input.
const uint8_t CTL_IDLE = 0x00;
const uint8_t CTL_SEND = 0x01;
const uint8_t CTL_SEND_REQ = 0x03;
const uint8_t CTL_RECEIVE = 0x24;
const uint8_t CTL_RECEIVE_REQ = 0x26;
const uint8_t CTL_DEBUG = 0x09;
const uint8_t CTL_DEBUG_REQ = 0x0B;
// The bits a run that stops half-way takes back one by one.
const uint8_t CTL_BIT_REQUEST = 0x02;
const uint8_t CTL_BIT_INIT = 0x04;
const uint8_t CTL_BIT_LINES_INPUT = 0x20;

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
