// Nanoseconds per byte through the program's layers (send_byte and
// receive_byte over the simulated port operations) and through a bare loop
// that makes the same seven register accesses on the same peer model.
// The peer answers at once, so what is measured is the host's own cost.
// The same link in EPP mode beside it, with the port accesses per byte of
// both (accesses/B: what the program makes, one call each into the
// library on Windows).
#include "link/epp.h"
#include "link/link.h"
#include "sim/peer/peer.h"
#include "sim/port/sim_port.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// The port operations the program calls: the simulated port's, counted.
static int64_t host_accesses = 0;

static void DlPortWritePortUchar(uint32_t port, uint8_t value)
{
    ++host_accesses;
    sim_port_write(port, value);
}

static uint8_t DlPortReadPortUchar(uint32_t port)
{
    ++host_accesses;
    return sim_port_read(port);
}

// The link reaches them through a layer's table, as every link does.
static void bench_write(void*, uint32_t reg, uint8_t value)
{
    DlPortWritePortUchar(reg, value);
}

static uint8_t bench_read(void*, uint32_t reg)
{
    return DlPortReadPortUchar(reg);
}

static const PortOps BENCH_OPS = {"bench", bench_write, bench_read, nullptr, nullptr, nullptr, nullptr, nullptr};
static Link bench_link;
static const bool bench_link_ready = (link_init(&bench_link, &BENCH_OPS, nullptr, PORT_MODE_HANDSHAKE, 0), true);

// A peer that answers at once and returns a fixed byte: the cheapest
// model, so that the layers' share shows at its largest.
static Peer* fresh_peer()
{
    host_accesses = 0;
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_BYTES;
    config.list[0] = 0x5A;
    config.list_length = 1;
    sim_configure(&config);
    return sim_peer();
}

// One iteration moves one byte, so the time shown is the time per byte.
// Port accesses per byte show that each variant does the work it should:
// the bare loop's on the peer model, the others' through the port
// operations. A run in which the peer saw the handshake broken measures
// nothing.
static void count_bytes(benchmark::State& state, int64_t accesses)
{
    const Peer* peer = sim_peer();
    if (peer->protocol_errors != 0) state.SkipWithError("the peer saw the handshake broken");
    state.SetBytesProcessed(state.iterations());
    state.counters["accesses/B"] = static_cast<double>(accesses) / static_cast<double>(state.iterations());
}

static void count_bytes(benchmark::State& state)
{
    count_bytes(state, host_accesses);
}

// The bare loop: the waits of the handshake written out on peer_read and
// peer_write, with no port operation and no link function between.
static void bare_wait(Peer* peer, uint8_t wanted)
{
    while ((peer_read(peer, STATUS_REG) & STATUS_READY) != wanted) {
    }
}

static void bare_send(Peer* peer, uint8_t value)
{
    peer_write(peer, CONTROL_REG, CTL_SEND);
    peer_write(peer, DATA_REG, value);
    bare_wait(peer, STATUS_READY);
    peer_write(peer, CONTROL_REG, CTL_SEND_REQ);
    bare_wait(peer, 0);
    peer_write(peer, CONTROL_REG, CTL_SEND);
    bare_wait(peer, STATUS_READY);
}

static uint8_t bare_receive(Peer* peer)
{
    peer_write(peer, CONTROL_REG, CTL_RECEIVE);
    bare_wait(peer, STATUS_READY);
    peer_write(peer, CONTROL_REG, CTL_RECEIVE_REQ);
    bare_wait(peer, 0);
    uint8_t value = peer_read(peer, DATA_REG);
    peer_write(peer, CONTROL_REG, CTL_RECEIVE);
    bare_wait(peer, STATUS_READY);
    return value;
}

// The same sequence through the port operations, without the link
// functions: separates the port layer's share from the link's.
static void port_wait(uint8_t wanted)
{
    while ((DlPortReadPortUchar(STATUS_REG) & STATUS_READY) != wanted) {
    }
}

static void port_send(uint8_t value)
{
    DlPortWritePortUchar(CONTROL_REG, CTL_SEND);
    DlPortWritePortUchar(DATA_REG, value);
    port_wait(STATUS_READY);
    DlPortWritePortUchar(CONTROL_REG, CTL_SEND_REQ);
    port_wait(0);
    DlPortWritePortUchar(CONTROL_REG, CTL_SEND);
    port_wait(STATUS_READY);
}

static uint8_t port_receive()
{
    DlPortWritePortUchar(CONTROL_REG, CTL_RECEIVE);
    port_wait(STATUS_READY);
    DlPortWritePortUchar(CONTROL_REG, CTL_RECEIVE_REQ);
    port_wait(0);
    uint8_t value = DlPortReadPortUchar(DATA_REG);
    DlPortWritePortUchar(CONTROL_REG, CTL_RECEIVE);
    port_wait(STATUS_READY);
    return value;
}

static void send_bare(benchmark::State& state)
{
    Peer* peer = fresh_peer();
    uint8_t value = 0;
    for (auto _ : state) bare_send(peer, value++);
    count_bytes(state, peer->access_count);
}

static void send_port(benchmark::State& state)
{
    fresh_peer();
    uint8_t value = 0;
    for (auto _ : state) port_send(value++);
    count_bytes(state);
}

static void send_link(benchmark::State& state)
{
    fresh_peer();
    uint8_t value = 0;
    for (auto _ : state) send_byte(&bench_link, value++);
    count_bytes(state);
}

static void receive_bare(benchmark::State& state)
{
    Peer* peer = fresh_peer();
    for (auto _ : state) benchmark::DoNotOptimize(bare_receive(peer));
    count_bytes(state, peer->access_count);
}

static void receive_port(benchmark::State& state)
{
    fresh_peer();
    for (auto _ : state) benchmark::DoNotOptimize(port_receive());
    count_bytes(state);
}

static void receive_link(benchmark::State& state)
{
    fresh_peer();
    for (auto _ : state) benchmark::DoNotOptimize(receive_byte(&bench_link));
    count_bytes(state);
}

// The link in EPP mode: one access to the EPP data register and one
// status read a byte, the port's EPP machine (here the simulated port's)
// running the phases.
static void send_link_epp(benchmark::State& state)
{
    fresh_peer();
    bench_link.mode = PORT_MODE_EPP;
    reset_control(&bench_link);
    host_accesses = 0;
    uint8_t value = 0;
    for (auto _ : state) send_byte(&bench_link, value++);
    // The control value and the first check of the flag, once a command.
    count_bytes(state, host_accesses - 2);
    bench_link.mode = PORT_MODE_HANDSHAKE;
}

static void receive_link_epp(benchmark::State& state)
{
    fresh_peer();
    bench_link.mode = PORT_MODE_EPP;
    reset_control(&bench_link);
    host_accesses = 0;
    for (auto _ : state) benchmark::DoNotOptimize(receive_byte(&bench_link));
    count_bytes(state, host_accesses - 2);
    bench_link.mode = PORT_MODE_HANDSHAKE;
}

// Other programs on the machine only ever add time: over repetitions the
// minimum is the figure to compare.
static double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

BENCHMARK(send_bare)->ComputeStatistics("min", minimum);
BENCHMARK(send_port)->ComputeStatistics("min", minimum);
BENCHMARK(send_link)->ComputeStatistics("min", minimum);
BENCHMARK(receive_bare)->ComputeStatistics("min", minimum);
BENCHMARK(receive_port)->ComputeStatistics("min", minimum);
BENCHMARK(receive_link)->ComputeStatistics("min", minimum);
BENCHMARK(send_link_epp)->ComputeStatistics("min", minimum);
BENCHMARK(receive_link_epp)->ComputeStatistics("min", minimum);

BENCHMARK_MAIN();
