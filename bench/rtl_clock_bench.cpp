// Peer clocks per second of CPU time of one Verilated model of the
// reference peer, driven at its pins as vexlor-rtl drives it: packets of 8
// samples sent and their 9 answers read through the handshake, each port
// access RTL_DEFAULT_CYCLES clocks. Built once for each model (peer.v, and
// the VHDL through GHDL): bench/peer_model_speed.py sets them side by side.
#include "port/registers.h"
#include "sim/rtl/rtl_peer.h"

#include <benchmark/benchmark.h>

static void access(RtlPeer* peer, uint8_t control, uint8_t data, uint32_t accesses)
{
    peer->control = control;
    peer->host_data = data;
    rtl_peer_run(peer, accesses * RTL_DEFAULT_CYCLES);
}

// The link's steps: the lines set, the request raised until BUSY has had
// time to rise (two status reads), released until it has fallen.
static void send(RtlPeer* peer, uint8_t value)
{
    access(peer, CTL_SEND, value, 1);
    access(peer, CTL_SEND_REQ, value, 2);
    access(peer, CTL_SEND, value, 2);
}

static uint8_t receive(RtlPeer* peer)
{
    access(peer, CTL_RECEIVE, 0, 1);
    access(peer, CTL_RECEIVE_REQ, 0, 2);
    uint8_t value = rtl_peer_lines(peer);
    access(peer, CTL_RECEIVE, 0, 2);
    return value;
}

static void peer_clocks(benchmark::State& state)
{
    static RtlPeer peer;
    rtl_peer_reset(&peer);
    const int SAMPLES = 8;
    uint8_t sample = 0;
    int64_t answers = 0;
    for (auto _ : state) {
        send(&peer, SAMPLES);
        for (int i = 0; i < SAMPLES; ++i) send(&peer, sample++);
        for (int i = 0; i <= SAMPLES; ++i) answers += receive(&peer) == 0 ? 0 : 1;
    }
    // A model that stopped answering would be fast and wrong.
    if (peer.received_count != static_cast<int64_t>(state.iterations()) * (SAMPLES + 1) || peer.monitor.total != 0 ||
        answers == 0)
        state.SkipWithError("the peer did not take every byte, or broke the handshake");
    state.counters["clocks/s"] = benchmark::Counter(static_cast<double>(peer.cycles), benchmark::Counter::kIsRate);
}

BENCHMARK(peer_clocks)->Name("peer_clocks/" VEXLOR_BENCH_MODEL);

BENCHMARK_MAIN();
