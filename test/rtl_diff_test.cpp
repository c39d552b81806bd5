// The C++ peer model and the peer's Verilog are one description in two
// languages: the same streams of bytes sent and reads must get the same
// answers from both. The Verilog runs behind vexlor-rtl's own port
// operations, driven by the program's link, with the host's accesses at
// random phases of the peer's clock; the C++ model answers at once.
#include "link/link.h"
#include "sim/peer.h"
#include "sim/rtl_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

static Peer model;

static bool model_wait(int level)
{
    for (int reads = 0; reads < 10; ++reads)
        if (((peer_read(&model, STATUS_REG) & STATUS_READY) != 0) == (level != 0)) return true;
    return false;
}

static void model_send(uint8_t value)
{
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
    peer_write(&model, CONTROL_REG, CTL_RECEIVE);
    EXPECT_TRUE(model_wait(1));
    peer_write(&model, CONTROL_REG, CTL_RECEIVE_REQ);
    EXPECT_TRUE(model_wait(0));
    uint8_t value = peer_read(&model, DATA_REG);
    peer_write(&model, CONTROL_REG, CTL_RECEIVE);
    EXPECT_TRUE(model_wait(1));
    return value;
}

// One step of a stream: a byte sent, or a read (`read` true).
struct Step {
    bool read;
    uint8_t value;
};

// Both peers live for the whole test program: each stream continues from
// where the last one left them, which the C++ model follows as well.
static void expect_same_answers(const std::vector<Step>& stream, const std::string& name)
{
    int mismatches = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (!stream[i].read) {
            send_byte(stream[i].value);
            model_send(stream[i].value);
            continue;
        }
        int rtl = receive_byte();
        int cpp = model_receive();
        if (rtl != cpp && ++mismatches <= 5)
            ADD_FAILURE() << name << ", step " << i << ": the Verilog answered " << std::hex << rtl
                          << ", the C++ model " << cpp;
    }
    const RtlPeer* rtl = rtl_port_peer();
    EXPECT_EQ(rtl->received_count, model.received_count) << name;
    for (int64_t i = 0; i < rtl->received_count && i < RTL_RECEIVED_KEPT && i < PEER_RECEIVED_KEPT; ++i)
        ASSERT_EQ(rtl->received[i], model.received[i]) << name << ", byte " << i;
    EXPECT_EQ(rtl->clash_cycles, 0) << name;
    EXPECT_EQ(model.protocol_errors, 0) << name;
}

static std::vector<Step> sends(std::initializer_list<int> bytes)
{
    std::vector<Step> stream;
    for (int b : bytes) stream.push_back({false, static_cast<uint8_t>(b)});
    return stream;
}

static void add_reads(std::vector<Step>* stream, int count)
{
    for (int i = 0; i < count; ++i) stream->push_back({true, 0});
}

TEST(RtlDiff, Streams)
{
    // A slow peer clock, jittered: a request lasts a few accesses.
    setenv("VEXLOR_RTL_CYCLES", "7", 1);
    setenv("VEXLOR_RTL_SEED", "2024", 1);
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&model, &config);
    std::mt19937 random(9);
    auto byte = [&random](int limit) { return static_cast<uint8_t>(random() % static_cast<unsigned>(limit)); };

    // Reads with nothing queued, then the packet of -process and its answer.
    std::vector<Step> stream;
    add_reads(&stream, 3);
    std::vector<Step> packet = sends({0x0B, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55});
    stream.insert(stream.end(), packet.begin(), packet.end());
    add_reads(&stream, 14);
    expect_same_answers(stream, "process packet");

    // Edge packets: no samples, one, the largest count with the largest sum.
    stream = sends({0x00, 0x01, 0xFF, 0x02, 0x00, 0xFF});
    stream.push_back({false, 0xFF});
    for (int i = 0; i < 255; ++i) stream.push_back({false, 0xFF});
    stream.push_back({false, 0xFF});
    for (int i = 0; i < 255; ++i) stream.push_back({false, byte(256)});
    add_reads(&stream, 520);
    expect_same_answers(stream, "edge packets");

    // Random packets with short counts, reads in between at random.
    stream.clear();
    for (int p = 0; p < 150; ++p) {
        int count = byte(9);
        stream.push_back({false, static_cast<uint8_t>(count)});
        for (int i = 0; i < count; ++i) {
            stream.push_back({false, byte(256)});
            if (byte(4) == 0) add_reads(&stream, 1 + byte(3));
        }
    }
    add_reads(&stream, 60);
    expect_same_answers(stream, "random packets");

    // Any bytes at all, mixed with reads.
    stream.clear();
    for (int i = 0; i < 3000; ++i) stream.push_back({byte(3) == 0, byte(256)});
    expect_same_answers(stream, "random bytes");

    // More answers than the queue holds: both keep the newest 4096.
    stream.clear();
    for (int p = 0; p < 2100; ++p) {
        stream.push_back({false, 0x01});
        stream.push_back({false, static_cast<uint8_t>(p)});
    }
    add_reads(&stream, 4200);
    expect_same_answers(stream, "queue overflow");
}
