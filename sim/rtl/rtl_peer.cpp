#include "sim/rtl/rtl_peer.h"

#include "port/registers.h"

#include "sim/peer/peer.h"
#include "sim/rtl/rtl_trace.h"

#include <cstdio>
#include <cstring>

static const uint32_t RESET_CYCLES = 4;

static bool host_drives(const RtlPeer* peer)
{
    return (peer->control & CTL_BIT_LINES_INPUT) == 0;
}

// One evaluation; false once the design ended itself.
static bool evaluate(RtlPeer* peer)
{
    if (peer->model->eval(&peer->pins) != 0) return true;
    peer->ended = true;
    return false;
}

static void clock_once(RtlPeer* peer, PeerModelPins* top)
{
    // The lines carry the host's byte while it drives them, otherwise the
    // peer's or, with nobody driving, the pull-ups' FF.
    if (host_drives(peer))
        top->d_in = peer->host_data;
    else
        top->d_in = top->d_oe ? top->d_out : 0xFF;
    bool was_driving = top->d_oe != 0;
    bool was_busy = top->busy != 0;
    top->clk = 0;
    if (!evaluate(peer)) return;
    if (rtl_tracing) rtl_trace_dump();
    top->clk = 1;
    if (!evaluate(peer)) return;
    if (rtl_tracing) rtl_trace_dump();
    ++peer->cycles;
    if (top->d_oe && host_drives(peer)) ++peer->clash_cycles;
    if (top->d_oe && !was_driving) ++peer->drive_starts;
    if (top->busy && !was_busy && peer->request_raised >= 0) {
        ++peer->answers;
        int64_t clocks = peer->cycles - peer->request_raised;
        if (clocks > peer->slowest_answer) peer->slowest_answer = clocks;
    }
    HandshakePins pins = {peer->control, top->busy != 0, top->d_oe != 0, top->d_out};
    int64_t before = peer->monitor.total;
    int rule = monitor_step(&peer->monitor, &pins);
    if (rule != HANDSHAKE_KEPT && before == 0) {
        peer->first_violation_cycle = peer->cycles;
        peer->first_rule = rule;
    }
    // Any peer is known by its pins alone: it has taken the host's byte
    // when it answers a request with nSTROBE low.
    if (top->busy && !was_busy && !top->nstrobe && host_drives(peer)) {
        if (peer->received_count < RTL_RECEIVED_KEPT) peer->received[peer->received_count] = top->d_in;
        peer->last_received = top->d_in;
        ++peer->received_count;
    }
}

void rtl_peer_run(RtlPeer* peer, uint32_t cycles)
{
    PeerModelPins* top = &peer->pins;
    uint8_t control = peer->control;
    // nSTROBE, nAUTOFD and nSELECT IN are inverted on the cable, INIT is not.
    top->nstrobe = (control & CTL_BIT_STROBE) ? 0 : 1;
    uint8_t nautofd = (control & CTL_BIT_REQUEST) ? 0 : 1;
    if (nautofd == 0 && top->nautofd != 0) peer->request_raised = peer->cycles;
    if (nautofd != 0) peer->request_raised = -1;
    top->nautofd = nautofd;
    top->init = (control & CTL_BIT_INIT) ? 1 : 0;
    top->nselect_in = (control & CTL_BIT_SELECT_IN) ? 0 : 1;
    for (uint32_t i = 0; i < cycles && !peer->ended; ++i) clock_once(peer, top);
    peer->busy = top->busy != 0;
    peer->driving = top->d_oe != 0;
    peer->peer_data = top->d_out;
}

void rtl_peer_reset(RtlPeer* peer)
{
    rtl_peer_start(peer, reference_peer_model(), nullptr, nullptr);
}

void rtl_peer_start(RtlPeer* peer, const PeerModel* model, PeerModelPrint print, void* user)
{
    memset(peer, 0, sizeof *peer);
    peer->model = model;
    model->start(print, user);
    PeerModelPins* top = &peer->pins;
    top->rst = 1;
    rtl_peer_run(peer, RESET_CYCLES);
    top->rst = 0;
    peer->cycles = 0;
    peer->clash_cycles = 0;
    peer->drive_starts = 0;
    peer->answers = 0;
    peer->slowest_answer = 0;
    peer->request_raised = -1;
    HandshakePins pins = {peer->control, peer->busy, peer->driving, peer->peer_data};
    monitor_begin(&peer->monitor, &pins);
}

// The answer's time at the reference peer's clock on the board; a user's
// peer has no clock known here: its answers are told in clocks alone.
static void append_board_time(const RtlPeer* peer, int64_t clocks, char* text, int size)
{
    if (peer->model != reference_peer_model()) return;
    snprintf(text, static_cast<size_t>(size), " (%lld ns at the board's %u MHz)",
             static_cast<long long>((clocks * 1000000 + RTL_CLOCK_KHZ / 2) / RTL_CLOCK_KHZ), RTL_CLOCK_KHZ / 1000);
}

void rtl_peer_answers_line(const RtlPeer* peer, char* line, int size)
{
    if (peer->answers == 0) {
        snprintf(line, size, "no request answered");
        return;
    }
    int length = snprintf(line, size, "%lld request%s answered, the slowest in %lld clocks",
                          static_cast<long long>(peer->answers), peer->answers == 1 ? "" : "s",
                          static_cast<long long>(peer->slowest_answer));
    if (length < 0 || length >= size) return;
    append_board_time(peer, peer->slowest_answer, line + length, size - length);
}

uint8_t rtl_peer_lines(const RtlPeer* peer)
{
    if (host_drives(peer)) return peer->host_data;
    return peer->driving ? peer->peer_data : 0xFF;
}

void rtl_peer_show(const RtlPeer* peer, Peer* shown)
{
    shown->control = peer->control;
    shown->host_data = peer->host_data;
    shown->ready = !peer->busy;
    shown->driving = peer->driving;
    shown->peer_data = peer->peer_data;
}
