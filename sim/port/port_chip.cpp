#include "sim/port/port_chip.h"

#include "port/registers.h"

// A card that decodes 10 address bits sees base + 0x400 as base.
static const uint32_t DECODED_ADDRESS_BITS = 0x3FF;

static const int ECR_MODE_SHIFT = 5;
static const int MODE_PS2 = 1;
static const int MODE_EPP = 4;
static const int MODE_FIRST_ADVANCED = 2;  // 010 to 111 use the FIFO or the EPP machine

// Nothing drives the bus for an access no register answers.
static const uint8_t UNDRIVEN = 0xFF;

uint32_t port_chip_ecr_address(const PeerConfig* config)
{
    return config->ecr_address != PORT_ECR_BESIDE_BASE ? config->ecr_address : config->base + ECR_OFFSET;
}

static int ecr_mode(const Peer* peer)
{
    return peer->ecr >> ECR_MODE_SHIFT;
}

// In the standard mode (000) and the FIFO modes the chip drives the data
// lines whatever control bit 5 says.
static bool lines_turn(const Peer* peer)
{
    if (peer->config.chip != PORT_CHIP_ECP) return true;
    int mode = ecr_mode(peer);
    return mode == MODE_PS2 || mode == MODE_EPP;
}

static bool epp_runs(const Peer* peer)
{
    return peer->config.chip != PORT_CHIP_ECP || ecr_mode(peer) == MODE_EPP;
}

static uint32_t decoded(const Peer* peer, uint32_t port)
{
    if (peer->config.chip != PORT_CHIP_ALIAS) return port;
    uint32_t offset = (port - peer->config.base) & DECODED_ADDRESS_BITS;
    return offset <= EPP_DATA_OFFSET ? peer->config.base + offset : port;
}

static bool is_ecr(const Peer* peer, uint32_t port)
{
    return peer->config.chip == PORT_CHIP_ECP && port == port_chip_ecr_address(&peer->config);
}

// A chip goes from one advanced mode to another only by way of 000 or
// 001; a direct change leaves the mode as it was. The lines take a new
// mode's direction at the next control write: the programs change modes
// only while the host drives them.
static void write_ecr(Peer* peer, uint8_t value)
{
    int from = ecr_mode(peer);
    int to = value >> ECR_MODE_SHIFT;
    if (from >= MODE_FIRST_ADVANCED && to >= MODE_FIRST_ADVANCED && from != to)
        value = static_cast<uint8_t>((value & ~ECR_MODE_BITS) | (peer->ecr & ECR_MODE_BITS));
    peer->ecr = static_cast<uint8_t>(value & ~ECR_FIFO_BITS);
}

void port_chip_write(Peer* peer, uint32_t port, uint8_t value, const EppWatch* watch)
{
    port = decoded(peer, port);
    uint32_t base = peer->config.base;
    if (is_ecr(peer, port)) {
        write_ecr(peer, value);
    } else if (port == base + EPP_DATA_OFFSET) {
        // Outside EPP mode: no cycle, no time-out flag, the byte is lost.
        if (epp_runs(peer) && !epp_cycle_write(peer, value, watch)) peer->epp_timeout = true;
    } else {
        if (port == base + CONTROL_OFFSET && !lines_turn(peer)) value = static_cast<uint8_t>(value & ~CTL_BIT_LINES_INPUT);
        peer_write(peer, port, value);
    }
}

uint8_t port_chip_read(Peer* peer, uint32_t port, const EppWatch* watch)
{
    port = decoded(peer, port);
    if (is_ecr(peer, port)) return static_cast<uint8_t>(peer->ecr | ECR_FIFO_EMPTY);
    if (port != peer->config.base + EPP_DATA_OFFSET) return peer_read(peer, port);
    uint8_t value = UNDRIVEN;
    if (epp_runs(peer) && !epp_cycle_read(peer, &value, watch)) peer->epp_timeout = true;
    return value;
}
