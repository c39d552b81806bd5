// The port's own chip between the host's accesses and the peer's pins.
// An access to the EPP data register (base + 4) runs a whole cycle. On an
// ECP chip the mode in its extended control register (ECR) decides
// whether it does, and whether control bit 5 turns the data lines round
// at all; a card that decodes 10 address bits only takes base + 0x400
// and on for its registers again.
#pragma once

#include "sim/port/epp_cycle.h"
#include "sim/peer/peer.h"

// Where an ECP chip's ECR answers: the configured address, or base + 0x402.
uint32_t port_chip_ecr_address(const PeerConfig* config);

// One host access each. `watch` follows each step of an EPP cycle; it
// may be null.
void port_chip_write(Peer* peer, uint32_t port, uint8_t value, const EppWatch* watch);
uint8_t port_chip_read(Peer* peer, uint32_t port, const EppWatch* watch);
