// The C++ peer model and the peer's Verilog are one description in two
// languages: the same streams of bytes sent and reads must get the same
// answers from both. The Verilog runs behind vexlor-rtl's own port
// operations, driven by the program's link, with the host's accesses at
// random phases of the peer's clock; the C++ model answers at once.
// Built with DIFF_AVR, the same streams run against the reference AVR
// firmware behind vexlor-avr's port operations (AVR_FIRMWARE), the model's
// queue as small as the firmware's (AVR_QUEUE).
#if defined(DIFF_AVR)
#include "backends/avr.h"
#else
#include "backends/rtl.h"
#endif
#include "link/epp.h"
#include "link/progress.h"
#include "link/link.h"
#include "sim/port/epp_cycle.h"
#include "sim/peer/peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

static Peer model;
// The program's link over the Verilated peer's (or the AVR's) port layer.
static Link rtl_link;

#if defined(DIFF_AVR)
static const char* const OTHER = "the firmware";
static const int QUEUE_KEPT = AVR_QUEUE;
static const int IDLE_READS = 8;
static const int RECEIVED_KEPT = AVR_RECEIVED_KEPT;
static const AvrPeer* link_peer()
{
    return avr_link_peer(rtl_link.port);
}
#else
static const char* const OTHER = "the Verilog";
static const int QUEUE_KEPT = PEER_QUEUE_CAPACITY;
static const int IDLE_READS = 0;
static const int RECEIVED_KEPT = RTL_RECEIVED_KEPT;
static const RtlPeer* link_peer()
{
    return rtl_link_peer(rtl_link.port);
}
#endif

struct PinsSeen {
    int64_t received_count;
    const uint8_t* received;
    int kept;
    int64_t clash_cycles;
};
static PinsSeen pins_seen()
{
    const auto* peer = link_peer();
    return {peer->received_count, peer->received, RECEIVED_KEPT, peer->clash_cycles};
}

static bool model_wait(int level)
{
    for (int reads = 0; reads < 10; ++reads)
        if (((peer_read(&model, STATUS_REG) & STATUS_READY) != 0) == (level != 0)) return true;
    return false;
}

// In EPP mode the C++ model gets the port's EPP machine, as the Verilog
// gets it behind vexlor-rtl's port.
static void model_send(uint8_t value)
{
    if (rtl_link.mode == PORT_MODE_EPP) {
        peer_write(&model, CONTROL_REG, CTL_EPP_WRITE);
        ASSERT_TRUE(epp_cycle_write(&model, value, nullptr));
        return;
    }
    peer_write(&model, CONTROL_REG, CTL_SEND);
    peer_write(&model, DATA_REG, value);
    ASSERT_TRUE(model_wait(1));
    peer_write(&model, CONTROL_REG, CTL_SEND_REQ);
    ASSERT_TRUE(model_wait(0));
    peer_write(&model, CONTROL_REG, CTL_SEND);
    ASSERT_TRUE(model_wait(1));
}

static uint8_t model_receive()
{
    if (rtl_link.mode == PORT_MODE_EPP) {
        uint8_t value = 0xFF;
        peer_write(&model, CONTROL_REG, CTL_EPP_READ);
        EXPECT_TRUE(epp_cycle_read(&model, &value, nullptr));
        return value;
    }
    peer_write(&model, CONTROL_REG, CTL_RECEIVE);
    EXPECT_TRUE(model_wait(1));
    peer_write(&model, CONTROL_REG, CTL_RECEIVE_REQ);
    EXPECT_TRUE(model_wait(0));
    uint8_t value = peer_read(&model, DATA_REG);
    peer_write(&model, CONTROL_REG, CTL_RECEIVE);
    EXPECT_TRUE(model_wait(1));
    return value;
}

// One step of a stream: a byte sent, a read, the idle lines that end one
// command and start the next, or the kernel's probes of the port.
const int STEP_SEND = 0;
const int STEP_READ = 1;
const int STEP_IDLE = 2;
const int STEP_PROBE = 3;

struct Step {
    int kind;
    uint8_t value;
};

// A port access on both sides.
static void both_write(uint32_t port, uint8_t value)
{
    port_write(&rtl_link, port, value);
    peer_write(&model, port, value);
}

static void both_status_reads(int count)
{
    for (int i = 0; i < count; ++i) {
        port_read(&rtl_link, STATUS_REG);
        peer_read(&model, STATUS_REG);
    }
}

// What parport_pc, lp and CUPS do to the pins: the SPP and PS/2 checks, the
// IEEE 1284.3 daisy-chain commands and an IEEE 1284 negotiation, which
// raises the request in the write that raises nSELECT IN, then its
// termination with nSELECT IN low.
static void kernel_probe()
{
    both_write(CONTROL_REG, 0x0C);
    for (uint8_t b : {0xAA, 0x55}) {
        both_write(DATA_REG, b);
        EXPECT_EQ(port_read(&rtl_link, DATA_REG), b);
    }
    both_write(CONTROL_REG, 0x2C);
    // Nobody drives the reversed lines: the pull-ups' FF.
    EXPECT_EQ(port_read(&rtl_link, DATA_REG), 0xFF);
    both_write(CONTROL_REG, 0x0C);
    for (uint8_t b : {0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78, 0xFF}) both_write(DATA_REG, b);
    both_write(DATA_REG, 0x04);
    both_write(CONTROL_REG, 0x06);
    both_status_reads(6);
    both_write(CONTROL_REG, 0x07);
    both_write(CONTROL_REG, 0x04);
    both_write(CONTROL_REG, 0x0C);
    both_write(CONTROL_REG, 0x0E);
    both_status_reads(6);
    both_write(CONTROL_REG, 0x0C);
}

// Both peers live for the whole test program: each stream continues from
// where the last one left them, which the C++ model follows as well.
static void expect_same_answers(const std::vector<Step>& stream, const std::string& name)
{
    int mismatches = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i].kind == STEP_SEND) {
            send_byte(&rtl_link, stream[i].value);
            model_send(stream[i].value);
            continue;
        }
        if (stream[i].kind == STEP_IDLE) {
            reset_control(&rtl_link);
            peer_write(&model, CONTROL_REG, CTL_IDLE);
            // The firmware looks at the lines between steps of its work,
            // a few microseconds apart: between two commands (two runs of
            // a program, milliseconds apart) it sees the idle lines.
            if (IDLE_READS > 0) both_status_reads(IDLE_READS);
            continue;
        }
        // Writes past the link: in EPP mode its next byte writes the
        // control value again.
        if (stream[i].kind == STEP_PROBE) {
            kernel_probe();
            epp_control_reset(&rtl_link);
            continue;
        }
        int rtl = receive_byte(&rtl_link);
        int cpp = model_receive();
        if (rtl != cpp && ++mismatches <= 5)
            ADD_FAILURE() << name << ", step " << i << ": " << OTHER << " answered " << std::hex << rtl
                          << ", the C++ model " << cpp;
    }
    PinsSeen seen = pins_seen();
    EXPECT_EQ(seen.received_count, model.received_count) << name;
    for (int64_t i = 0; i < seen.received_count && i < seen.kept && i < PEER_RECEIVED_KEPT; ++i)
        ASSERT_EQ(seen.received[i], model.received[i]) << name << ", byte " << i;
    EXPECT_EQ(seen.clash_cycles, 0) << name;
    EXPECT_EQ(model.protocol_errors, 0) << name;
}

static std::vector<Step> sends(std::initializer_list<int> bytes)
{
    std::vector<Step> stream;
    for (int b : bytes) stream.push_back({STEP_SEND, static_cast<uint8_t>(b)});
    return stream;
}

static void add_reads(std::vector<Step>* stream, int count)
{
    for (int i = 0; i < count; ++i) stream->push_back({STEP_READ, 0});
}

// The streams, in the link mode set; both peers go on from where the
// last streams left them.
static void compare_streams(const std::string& mode)
{
    std::mt19937 random(9);
    auto byte = [&random](int limit) { return static_cast<uint8_t>(random() % static_cast<unsigned>(limit)); };

    // Reads with nothing queued, then the packet of -process and its answer.
    std::vector<Step> stream;
    add_reads(&stream, 3);
    std::vector<Step> packet = sends({0x0B, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55});
    stream.insert(stream.end(), packet.begin(), packet.end());
    add_reads(&stream, 14);
    expect_same_answers(stream, mode + ": process packet");

    // Edge packets: no samples, one, the largest count with the largest sum.
    stream = sends({0x00, 0x01, 0xFF, 0x02, 0x00, 0xFF});
    stream.push_back({STEP_SEND, 0xFF});
    for (int i = 0; i < 255; ++i) stream.push_back({STEP_SEND, 0xFF});
    stream.push_back({STEP_SEND, 0xFF});
    for (int i = 0; i < 255; ++i) stream.push_back({STEP_SEND, byte(256)});
    add_reads(&stream, 520);
    expect_same_answers(stream, mode + ": edge packets");

    // Random packets with short counts, reads in between at random.
    stream.clear();
    for (int p = 0; p < 150; ++p) {
        int count = byte(9);
        stream.push_back({STEP_SEND, static_cast<uint8_t>(count)});
        for (int i = 0; i < count; ++i) {
            stream.push_back({STEP_SEND, byte(256)});
            if (byte(4) == 0) add_reads(&stream, 1 + byte(3));
        }
    }
    add_reads(&stream, 60);
    expect_same_answers(stream, mode + ": random packets");

    // Any bytes at all, mixed with reads.
    stream.clear();
    for (int i = 0; i < 3000; ++i) stream.push_back({byte(3) == 0 ? STEP_READ : STEP_SEND, byte(256)});
    expect_same_answers(stream, mode + ": random bytes");

    // Commands in a row against one peer, as a user runs them: each ends
    // and starts with the idle lines, some leave a packet unfinished, and
    // the kernel probes the port between some of them. The answers left
    // over from the random bytes are read first, so that each command's
    // own answers are the ones compared.
    stream.clear();
    add_reads(&stream, model.queue_length);
    for (int command = 0; command < 300; ++command) {
        stream.push_back({STEP_IDLE, 0});
        int kind = byte(4);
        if (kind == 0) {
            stream.push_back({STEP_SEND, byte(256)});  // a stray byte, or a packet's start
        } else if (kind == 1) {
            add_reads(&stream, 1 + byte(4));
        } else {
            int count = byte(6);
            stream.push_back({STEP_SEND, static_cast<uint8_t>(count)});
            for (int i = 0; i < count; ++i) stream.push_back({STEP_SEND, byte(256)});
            add_reads(&stream, count + 1);
        }
        stream.push_back({STEP_IDLE, 0});
        if (byte(5) == 0) stream.push_back({STEP_PROBE, 0});
    }
    expect_same_answers(stream, mode + ": commands with the kernel's probes between them");

    // More answers than the queue holds: both keep the newest.
    stream.clear();
    int packets = QUEUE_KEPT / 2 + 52;
    for (int p = 0; p < packets; ++p) {
        stream.push_back({STEP_SEND, 0x01});
        stream.push_back({STEP_SEND, static_cast<uint8_t>(p)});
    }
    add_reads(&stream, 2 * packets);
    expect_same_answers(stream, mode + ": queue overflow");
}

#if defined(DIFF_AVR)
// Port accesses of 1/2 to 3/2 us at the chip's 16 MHz.
TEST(AvrDiff, Streams)
{
    unsetenv("VEXLOR_AVR_MCU");
    unsetenv("VEXLOR_AVR_HZ");
    setenv("VEXLOR_AVR_SEED", "2024", 1);
    AvrSettings settings;
    char error[300];
    ASSERT_TRUE(avr_settings_from_environment(AVR_FIRMWARE, &settings, error, sizeof error)) << error;
    // A firmware that stops answering fails the test, not hangs it.
    link_init(&rtl_link, &AVR_OPS, nullptr, PORT_MODE_HANDSHAKE, 20000);
    rtl_link.host.program = "avr_diff_tests";
    ASSERT_TRUE(avr_open(&settings, false, &rtl_link.host, &rtl_link.port)) << rtl_link.stop.line;
    PeerConfig config;
    peer_default_config(&config);
    config.queue_capacity = AVR_QUEUE;
    peer_reset(&model, &config);
    compare_streams("handshake");
    EXPECT_FALSE(link_stopped(&rtl_link)) << rtl_link.stop.line;
    AVR_OPS.close(rtl_link.port);
}
#else
TEST(RtlDiff, Streams)
{
    // Port accesses from the fastest port's 0.3 us to most of a
    // microsecond at the board's clock, jittered: a request lasts a few
    // accesses, and our lines are as close to their requests as they get.
    setenv("VEXLOR_RTL_CYCLES", "24", 1);
    setenv("VEXLOR_RTL_SEED", "2024", 1);
    RtlSettings settings;
    char error[300];
    ASSERT_TRUE(rtl_settings_from_environment(&settings, error, sizeof error)) << error;
    link_init(&rtl_link, &RTL_OPS, nullptr, PORT_MODE_HANDSHAKE, 0);
    rtl_link.host.program = "rtl_diff_tests";
    ASSERT_TRUE(rtl_open(&settings, false, &rtl_link.host, &rtl_link.port)) << rtl_link.stop.line;
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&model, &config);
    compare_streams("handshake");
    // The same streams through the port's EPP machine: direction from
    // nSTROBE, INIT high in both directions.
    rtl_link.mode = PORT_MODE_EPP;
    epp_control_reset(&rtl_link);
    compare_streams("EPP");
    EXPECT_FALSE(link_stopped(&rtl_link)) << rtl_link.stop.line;
    RTL_OPS.close(rtl_link.port);
}
#endif
