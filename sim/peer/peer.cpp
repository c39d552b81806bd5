#include "sim/peer/peer.h"

#include "port/registers.h"

#include <cstring>

// The control lines between commands: nSTROBE high, nAUTOFD high, INIT
// low, nSELECT IN high.
static const uint8_t IDLE_PINS = 0x00;

void peer_default_config(PeerConfig* config)
{
    memset(config, 0, sizeof *config);
    config->answer = PEER_ANSWER_PROCESS;
    config->stall_after = PEER_NEVER_STALL;
    config->base = PEER_DEFAULT_BASE;
    config->fault = PEER_FAULT_NONE;
    config->chip = PORT_CHIP_EPP;
    config->ecr_address = PORT_ECR_BESIDE_BASE;
    config->ecr_start = PORT_ECR_DEFAULT;
    config->queue_capacity = PEER_QUEUE_CAPACITY;
}

void peer_reset(Peer* peer, const PeerConfig* config)
{
    memset(peer, 0, sizeof *peer);
    peer->config = *config;
    peer->ready = true;
    peer->ecr = config->ecr_start;
}

bool peer_host_reads_lines(const Peer* peer)
{
    return (peer->control & CTL_BIT_LINES_INPUT) != 0;
}

// nSTROBE low: the host hands the peer a byte, whatever INIT and
// nSELECT IN say (a send, the walk-through, an EPP write).
static bool host_talks(uint8_t control)
{
    return (control & CTL_BIT_STROBE) != 0;
}

// nSTROBE, INIT and nSELECT IN high: the only lines under which the peer
// may drive the data lines (a receive, an EPP read).
static bool host_listens(uint8_t control)
{
    return (control & (CTL_BIT_STROBE | CTL_BIT_INIT | CTL_BIT_SELECT_IN)) == CTL_BIT_INIT;
}

static int queue_capacity(const Peer* peer)
{
    int capacity = peer->config.queue_capacity;
    return capacity > 0 && capacity <= PEER_QUEUE_CAPACITY ? capacity : PEER_QUEUE_CAPACITY;
}

static void enqueue(Peer* peer, uint8_t value)
{
    int capacity = queue_capacity(peer);
    int tail = (peer->queue_head + peer->queue_length) % capacity;
    peer->queue[tail] = value;
    if (peer->queue_length < capacity)
        ++peer->queue_length;
    else
        peer->queue_head = (peer->queue_head + 1) % capacity;  // keeps the newest
}

// The peer's own version of the processing: each sample moves halfway
// towards the mean, the half step rounded towards the sample.
static void answer_packet(Peer* peer)
{
    int count = peer->packet[0];
    int sum = 0;
    for (int i = 1; i <= count; ++i) sum += peer->packet[i];
    int mean = count > 0 ? (sum / count) & 0xFF : 0;
    enqueue(peer, peer->packet[0]);
    for (int i = 1; i <= count; ++i) {
        int x = peer->packet[i];
        int moved = x <= mean ? x + (mean - x) / 2 : mean + (x - mean + 1) / 2;
        enqueue(peer, static_cast<uint8_t>(moved));
    }
}

static void take_byte(Peer* peer, uint8_t value)
{
    if (peer->received_count < PEER_RECEIVED_KEPT) peer->received[peer->received_count] = value;
    peer->last_received = value;
    ++peer->received_count;
    if (peer->config.answer == PEER_ANSWER_LOOPBACK) {
        enqueue(peer, value);
    } else if (peer->config.answer == PEER_ANSWER_PROCESS) {
        peer->packet[peer->packet_length++] = value;
        if (peer->packet_length == peer->packet[0] + 1) {
            answer_packet(peer);
            peer->packet_length = 0;
        }
    }
}

static uint8_t next_answer(Peer* peer)
{
    if (peer->config.answer == PEER_ANSWER_BYTES) {
        if (peer->config.list_length == 0) return 0x00;
        uint8_t value = peer->config.list[peer->list_next];
        peer->list_next = (peer->list_next + 1) % peer->config.list_length;
        return value;
    }
    if (peer->queue_length == 0) return 0x00;
    uint8_t value = peer->queue[peer->queue_head];
    peer->queue_head = (peer->queue_head + 1) % queue_capacity(peer);
    --peer->queue_length;
    return value;
}

// BUSY changes when the due status reads have passed. At that moment the
// peer takes or puts the byte (request raised) or lets go of the lines.
static void apply_change(Peer* peer)
{
    peer->change_due = false;
    if (peer->ready) {
        peer->ready = false;
        peer->answered = true;
        if (!host_talks(peer->control)) {
            peer->peer_data = next_answer(peer);
            peer->driving = true;
            ++peer->sent_count;
        } else {
            take_byte(peer, peer->host_data);
        }
    } else {
        peer->ready = true;
        peer->answered = false;
        peer->driving = false;
        peer->wrote_since_ready = false;
        ++peer->transfers;
    }
}

static void schedule_change(Peer* peer)
{
    peer->change_due = true;
    peer->reads_left = peer->config.latency;
    if (peer->reads_left == 0) apply_change(peer);
}

static bool stall_due(const Peer* peer, int phase)
{
    return peer->config.stall_at == phase && peer->config.stall_after >= 0 &&
           peer->transfers >= peer->config.stall_after;
}

static bool fault_due(const Peer* peer, int fault)
{
    return peer->config.fault == fault && !peer->fault_done && peer->transfers >= peer->config.fault_after;
}

// The end of a transfer the peer already let go of, or never took.
static void release_after_fault(Peer* peer)
{
    peer->ready = true;
    peer->answered = false;
    peer->driving = false;
    peer->letting_go = false;
    peer->ignoring_request = false;
    peer->wrote_since_ready = false;
    ++peer->transfers;
}

static void control_changed(Peer* peer, uint8_t old_control)
{
    bool was_raised = (old_control & CTL_BIT_REQUEST) != 0;
    bool raised = (peer->control & CTL_BIT_REQUEST) != 0;
    if (raised == was_raised) {
        // INIT or nSELECT IN moving under a request not yet answered: it
        // no longer counts.
        if (raised && peer->change_due && peer->ready &&
            ((old_control ^ peer->control) & (CTL_BIT_INIT | CTL_BIT_SELECT_IN))) {
            peer->change_due = false;
            peer->refused = true;
        }
        return;
    }
    if (raised) {
        // The kernel's IEEE 1284 negotiation raises the request in the same
        // write that changes nSELECT IN; ours set the lines an access
        // before. Nor is nSTROBE high without INIT high and nSELECT IN high
        // a request.
        bool lines_moved = ((old_control ^ peer->control) & (CTL_BIT_INIT | CTL_BIT_SELECT_IN)) != 0;
        if (lines_moved || (!host_talks(peer->control) && !host_listens(peer->control))) {
            peer->refused = true;
            return;
        }
        // A request is only valid towards a ready peer.
        if (!peer->ready || peer->change_due) {
            ++peer->protocol_errors;
            peer->ignoring_request = !peer->ready;
            return;
        }
        if (stall_due(peer, PEER_STALL_ANSWER)) {
            peer->stalled = true;
            return;
        }
        if (fault_due(peer, PEER_FAULT_EARLY)) {
            // Answers at once so that the answer shows before it lets go.
            peer->fault_done = true;
            peer->letting_go = true;
            apply_change(peer);
            return;
        }
        schedule_change(peer);
    } else {
        if (peer->refused) {
            peer->refused = false;
            return;
        }
        if (peer->stalled) return;
        if (peer->ignoring_request || (peer->answered && peer->ready)) {
            release_after_fault(peer);
            return;
        }
        if (!peer->answered || peer->change_due) {
            ++peer->protocol_errors;  // released before the peer answered
            return;
        }
        if (stall_due(peer, PEER_STALL_RELEASE)) {
            peer->stalled = true;
            return;
        }
        schedule_change(peer);
    }
}

static void record(Peer* peer, bool write, uint32_t port, uint8_t value)
{
    if (peer->access_count < PEER_TRACE_CAPACITY) {
        PortAccess* entry = &peer->trace[peer->access_count];
        entry->write = write;
        entry->port = port;
        entry->value = value;
    }
    ++peer->access_count;
}

void peer_write(Peer* peer, uint32_t port, uint8_t value)
{
    record(peer, true, port, value);
    peer->wrote_since_ready = true;
    if (fault_due(peer, PEER_FAULT_UNASKED) && peer->ready && !peer->change_due && !peer->answered &&
        !(peer->control & CTL_BIT_REQUEST)) {
        peer->fault_done = true;
        peer->unasked_pulse = true;
        peer->ready = false;
    }
    if (port == peer->config.base) {
        peer->host_data = value;
    } else if (port == peer->config.base + 1) {
        peer->epp_timeout = false;
    } else if (port == peer->config.base + 2) {
        uint8_t old_control = peer->control;
        // Bits 4, 6 and 7 reach no pin.
        peer->control = value & 0x2F;
        // Held busy from the start of the next transfer, not earlier: the
        // host must still see the ready that ends the last complete one.
        if (stall_due(peer, PEER_STALL_READY) && peer->ready && !peer->change_due && !peer->answered)
            peer->ready = false;
        if (peer_host_reads_lines(peer) && !(old_control & CTL_BIT_LINES_INPUT) && peer->driving)
            ++peer->protocol_errors;
        control_changed(peer, old_control);
        // The lines belong to the host as soon as they leave the receive's
        // levels.
        if (!host_listens(peer->control)) peer->driving = false;
        // The host's idle lines come only between commands: whatever a
        // command left of a packet is dropped.
        if ((peer->control & CTL_LINES) == IDLE_PINS && peer->ready && !peer->change_due && !peer->answered)
            peer->packet_length = 0;
    }
}

// What a faulty peer does once the host has read the status register.
static void status_read_by_faulty_peer(Peer* peer, uint8_t value)
{
    if (peer->unasked_pulse || peer->letting_go) {
        peer->unasked_pulse = false;
        peer->letting_go = false;
        peer->ready = true;  // a peer that lets go early still drives its byte until the release
        return;
    }
    // A ready seen after the host wrote the port is the one a request follows.
    if ((value & 0x80) && fault_due(peer, PEER_FAULT_BUSY) && !(peer->control & CTL_BIT_REQUEST) &&
        !peer->change_due && !peer->answered && peer->wrote_since_ready) {
        peer->fault_done = true;
        peer->ready = false;
    }
}

uint8_t peer_read(Peer* peer, uint32_t port)
{
    uint8_t value = 0xFF;
    if (port == peer->config.base) {
        if (!peer_host_reads_lines(peer)) {
            value = peer->host_data;  // the host's own latch
        } else {
            // Undriven lines float high. The byte is only valid while the
            // peer answers a raised request.
            value = peer->driving ? peer->peer_data : 0xFF;
            if (!peer->driving || peer->ready) ++peer->protocol_errors;
            if (peer->driving && fault_due(peer, PEER_FAULT_DATA)) {
                // The host has its byte; the lines change before the release.
                peer->fault_done = true;
                peer->peer_data = static_cast<uint8_t>(~peer->peer_data);
            }
        }
    } else if (port == peer->config.base + 1) {
        if (peer->change_due) {
            if (peer->reads_left == 0)
                apply_change(peer);
            else
                --peer->reads_left;
        }
        // Busy with no transfer under way: the host is held in its first wait.
        if (stall_due(peer, PEER_STALL_READY) && !peer->ready && !peer->answered && !peer->change_due)
            peer->stalled = true;
        // Bits 1-6 wander: a host must look at bit 7 only, and at bit 0,
        // the port's EPP time-out flag, only in EPP mode.
        peer->noise = static_cast<uint8_t>(peer->noise * 5u + 0x2B);
        value = static_cast<uint8_t>((peer->ready ? 0x80 : 0x00) | (peer->noise & 0x7E) | (peer->epp_timeout ? 1 : 0));
        status_read_by_faulty_peer(peer, value);
    } else if (port == peer->config.base + 2) {
        value = peer->control;
    }
    record(peer, false, port, value);
    return value;
}
