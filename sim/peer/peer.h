// A model of the peer at the far end of the port. It sees only what the
// pins carry: the four control lines, the data lines (and who drives them),
// and it drives BUSY, read by the host as status bit 7 (inverted).
#pragma once

#include "port/registers.h"

#include <cstdint>

const int PEER_ANSWER_PROCESS = 0;   // processes a count-prefixed packet
const int PEER_ANSWER_LOOPBACK = 1;  // returns what it received
const int PEER_ANSWER_BYTES = 2;     // returns a fixed list, over and over

const int PEER_LIST_CAPACITY = 256;
const int PEER_QUEUE_CAPACITY = 4096;
const int PEER_RECEIVED_KEPT = 1024;
const int PEER_TRACE_CAPACITY = 8192;
const int64_t PEER_NEVER_STALL = -1;
const uint32_t PEER_DEFAULT_BASE = DEFAULT_BASE;

// The port's own chip between the host's accesses and the pins.
const int PORT_CHIP_EPP = 0;    // no ECR: the lines turn round and EPP cycles run (a port set to EPP)
const int PORT_CHIP_ECP = 1;    // an ECR, whose mode decides both (a port set to ECP, a PCI card's chip)
const int PORT_CHIP_ALIAS = 2;  // as PORT_CHIP_EPP, on a card that decodes 10 address bits only
// An ECP chip's ECR sits at base + 0x402 unless `ecr_address` says otherwise.
const uint32_t PORT_ECR_BESIDE_BASE = 0xFFFFFFFF;
// Mode 000 with the chip's interrupts off and its FIFO empty: what an ECP
// chip holds when no program has set it.
const uint8_t PORT_ECR_DEFAULT = ECR_DEFAULT;

// Where a stalling peer stops, once `stall_after` transfers are complete.
const int PEER_STALL_ANSWER = 0;   // never answers the raised request
const int PEER_STALL_READY = 1;    // stays busy: status bit 7 never reads 1 again
const int PEER_STALL_RELEASE = 2;  // answers, but never gets ready after the release

// How a faulty peer breaks the handshake, once, in the first transfer after
// `fault_after` complete ones where it can (a logic analyzer's test pieces).
const int PEER_FAULT_NONE = 0;
const int PEER_FAULT_UNASKED = 1;  // raises BUSY with no request raised, lowers it at the next status read
const int PEER_FAULT_EARLY = 2;    // answers, then lowers BUSY before the request is released
const int PEER_FAULT_DATA = 3;     // changes its byte while the host reads it (a peer-to-host transfer)
const int PEER_FAULT_BUSY = 4;     // turns busy right after the host saw it ready, ignores the request

struct PeerConfig {
    int answer;
    uint8_t list[PEER_LIST_CAPACITY];
    int list_length;
    uint32_t latency;      // status reads that still see the old BUSY level
    int64_t stall_after;   // completed transfers before it stalls
    int stall_at;          // PEER_STALL_ANSWER, _READY or _RELEASE
    uint32_t base;         // I/O address of the data register; status and control follow
    int fault;             // PEER_FAULT_NONE, _UNASKED, _EARLY, _DATA or _BUSY
    int64_t fault_after;   // complete transfers before the fault
    int chip;              // PORT_CHIP_EPP, _ECP or _ALIAS
    uint32_t ecr_address;  // the ECP chip's ECR, or PORT_ECR_BESIDE_BASE
    uint8_t ecr_start;     // the ECR's value when the run begins
    int queue_capacity;    // answers the queue keeps, 1 to PEER_QUEUE_CAPACITY (a smaller peer's)
};

struct PortAccess {
    bool write;
    uint32_t port;
    uint8_t value;
};

struct Peer {
    PeerConfig config;

    // Lines the host drives.
    uint8_t control;
    uint8_t host_data;

    // The peer's side of the handshake.
    bool ready;            // BUSY low: status bit 7 reads 1
    bool change_due;       // ready flips after `reads_left` more status reads
    uint32_t reads_left;
    bool answered;         // has brought ready to 0 for the raised request
    bool driving;          // peer drives the data lines
    uint8_t peer_data;
    uint8_t noise;
    // The port's EPP time-out flag, status bit 0: the port's own, not the
    // peer's, kept with the port's other state the host reads here. Set
    // by the port's EPP machine, cleared by a write to the status register.
    bool epp_timeout;
    // The ECP chip's extended control register, as written (bits 1-0 read
    // as the FIFO's state).
    uint8_t ecr;
    bool stalled;          // the host now waits for something that never comes

    // The fault, if one is configured.
    bool fault_done;
    bool wrote_since_ready;  // the host has written the port since the peer got ready
    bool unasked_pulse;      // BUSY raised with no request, until the next status read
    bool letting_go;         // answered, lowers BUSY at the next status read
    bool ignoring_request;   // busy when the request came: waits for its release
    bool refused;            // the raised request does not count: waits for its release

    // What crossed the link.
    int64_t transfers;
    int64_t received_count;
    uint8_t received[PEER_RECEIVED_KEPT];
    uint8_t last_received;
    int64_t sent_count;
    int64_t protocol_errors;

    // Answer generation.
    uint8_t queue[PEER_QUEUE_CAPACITY];
    int queue_head;
    int queue_length;
    uint8_t packet[PEER_LIST_CAPACITY];
    int packet_length;
    int list_next;

    // Every port access; the first PEER_TRACE_CAPACITY are kept.
    int64_t access_count;
    PortAccess trace[PEER_TRACE_CAPACITY];
};

void peer_default_config(PeerConfig* config);
void peer_reset(Peer* peer, const PeerConfig* config);
void peer_write(Peer* peer, uint32_t port, uint8_t value);
uint8_t peer_read(Peer* peer, uint32_t port);

// Whether the data lines are turned to input at the host (control bit 5).
bool peer_host_reads_lines(const Peer* peer);
