// The link in the port's EPP mode: the port's own hardware runs the four
// phases of a byte for one access to its EPP data register, on the same
// pins as the software handshake (nAUTOFD the data strobe, BUSY the
// peer's nWAIT, nSTROBE low while the host writes, INIT held high). The
// registers and bits are port/registers.h's; what a run keeps between its
// bytes is the link's EppState.
#pragma once

#include "link/link.h"

#include <cstdint>

// Status reads the host gives a peer to report ready after a read cycle
// before it turns the lines back to output: about the port's own time-out.
const int EPP_READY_POLLS = 10;

// VEXLOR_MODE as the user gives it: unset or empty is the handshake,
// "epp" EPP; false for any other value.
bool parse_link_mode(const char* text, int* mode);

// Bytes by EPP cycles (count at least 1, the first byte already counted
// by progress_byte; a byte on its own is a block of one): the bytes up to
// the one that timed out are confirmed, none is tried twice. A cycle the
// peer did not answer stops the run (STOP_FAILED) with the line that
// counts the bytes confirmed.
void epp_send_bytes(Link* link, const uint8_t* bytes, int32_t count);
uint8_t epp_receive_byte(Link* link);
// The same for bytes read: those the peer answered go to `bytes`, in
// order; none after the cycle that timed out is tried or written.
void epp_receive_bytes(Link* link, uint8_t* bytes, int32_t count);

// The blocks of EPP writes and reads where the layer has none of its own
// (PortOps epp_write, epp_read null): one access to the EPP data register
// and one status read a byte, so that a time-out is seen at the byte it
// hit and nothing after it is tried. Return how many the port confirmed.
int32_t epp_write_each(Link* link, const uint8_t* bytes, int32_t count);
int32_t epp_read_each(Link* link, uint8_t* bytes, int32_t count);

// Before the idle value: after a read cycle, waits (bounded) for the peer
// to report ready, so that the lines turn back to output only once it has
// let go of them. False when it did not: the run has stopped, and the
// lines are left as they are.
bool epp_release_lines(Link* link);

// At every write of the idle value, which begins and ends a command: the
// control register is no longer what the EPP layer left there, and the
// time-out flag and the count of confirmed bytes start again.
void epp_control_reset(Link* link);

// Bytes the peer has answered in this run, both directions.
int64_t epp_confirmed_bytes(const Link* link);
