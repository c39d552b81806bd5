// The simulated peer's faults: each breaks the handshake once, where asked,
// as the host's port accesses see it, and the link goes on afterwards.
#include "link/link.h"
#include "sim/port/sim_port.h"
#include "test/trace_text.h"

#include "test/sim_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct FaultCase {
    int fault;
    bool receive;  // two peer-to-host bytes, else two host-to-peer bytes
    const char* trace;
    const char* bytes;  // what the host read, or what the peer took
    int64_t protocol_errors;
};

// The fault comes in the second transfer (fault_after 1).
const FaultCase FAULT_CASES[] = {
    // A BUSY pulse before the second transfer's ready: one more status read.
    {PEER_FAULT_UNASKED, false, "C01 D01 S1 C03 S0 C01 S1 C01 Da2 S0 S1 C03 S0 C01 S1", "01a2", 0},
    // Ready again at the read that saw the answer, still driving its byte:
    // the host reads it from a peer that is no longer answering.
    {PEER_FAULT_EARLY, true, "C24 S1 C26 S0 dab C24 S1 C24 S1 C26 S0 dcd C24 S1", "abcd", 1},
    {PEER_FAULT_EARLY, false, "C01 D01 S1 C03 S0 C01 S1 C01 Da2 S1 C03 S0 C01 S1", "01a2", 0},
    // The host reads its byte before the lines change.
    {PEER_FAULT_DATA, true, "C24 S1 C26 S0 dab C24 S1 C24 S1 C26 S0 dcd C24 S1", "abcd", 0},
    // Busy under the request: the host takes BUSY high for the answer and
    // reads floating lines; the byte it sends is never taken.
    {PEER_FAULT_BUSY, true, "C24 S1 C26 S0 dab C24 S1 C24 S1 C26 S0 dff C24 S1", "abff", 2},
    {PEER_FAULT_BUSY, false, "C01 D01 S1 C03 S0 C01 S1 C01 Da2 S1 C03 S0 C01 S1", "01", 1},
};

std::string hex(const uint8_t* bytes, int64_t count)
{
    std::string text;
    char digits[3];
    for (int64_t i = 0; i < count; ++i) {
        snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

TEST(PeerFault, EachBreaksTheHandshakeOnceAndTheLinkGoesOn)
{
    for (const FaultCase& c : FAULT_CASES) {
        SCOPED_TRACE(testing::Message() << "fault " << c.fault << (c.receive ? " receiving" : " sending"));
        PeerConfig config;
        peer_default_config(&config);
        config.answer = PEER_ANSWER_BYTES;
        config.list[0] = 0xAB;
        config.list[1] = 0xCD;
        config.list_length = 2;
        config.fault = c.fault;
        config.fault_after = 1;
        sim_configure(&config);
        test_link_reset();
        uint8_t bytes[2];
        if (c.receive) {
            bytes[0] = receive_byte(&test_link);
            bytes[1] = receive_byte(&test_link);
        } else {
            send_byte(&test_link, 0x01);
            send_byte(&test_link, 0xA2);
        }
        const Peer* peer = sim_peer();
        EXPECT_EQ(trace_text(peer), c.trace);
        EXPECT_EQ(c.receive ? hex(bytes, 2) : hex(peer->received, peer->received_count), c.bytes);
        EXPECT_EQ(peer->protocol_errors, c.protocol_errors);
        // Once only: the next transfers keep to the handshake.
        int64_t accesses = peer->access_count;
        send_byte(&test_link, 0x5A);
        receive_byte(&test_link);
        EXPECT_EQ(peer->access_count - accesses, 14);
        EXPECT_EQ(peer->protocol_errors, c.protocol_errors);
        EXPECT_TRUE(peer->ready);
    }
}

// setenv is POSIX only; an empty value removes the variable under Windows,
// which the simulator takes as unset all the same.
void set_variable(const char* name, const char* value)
{
#if defined(_WIN32)
    std::string assignment = std::string(name) + "=" + value;
    _putenv(assignment.c_str());
#else
    setenv(name, value, 1);
#endif
}

TEST(PeerFault, NamedInTheEnvironment)
{
    const struct {
        const char* fault;
        const char* after;
        bool accepted;
        int expected;
    } cases[] = {
        {"unasked", "", true, PEER_FAULT_UNASKED}, {"early", "3", true, PEER_FAULT_EARLY},
        {"data", "0", true, PEER_FAULT_DATA},      {"busy", "12", true, PEER_FAULT_BUSY},
        {"", "", true, PEER_FAULT_NONE},           {"late", "", false, 0},
        {"busy", "x1", false, 0},                  {"Busy", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " after " + c.after);
        set_variable("VEXLOR_SIM_FAULT", c.fault);
        set_variable("VEXLOR_SIM_FAULT_AFTER", c.after);
        PeerConfig config;
        char error[200] = "";
        EXPECT_EQ(sim_config_from_environment(&config, error, sizeof error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_EQ(config.fault, c.expected);
            EXPECT_EQ(config.fault_after, *c.after ? atoll(c.after) : 0);
        } else {
            EXPECT_NE(std::string(error).find("VEXLOR_SIM_FAULT"), std::string::npos) << error;
        }
    }
    set_variable("VEXLOR_SIM_FAULT", "");
    set_variable("VEXLOR_SIM_FAULT_AFTER", "");
}

}  // namespace
