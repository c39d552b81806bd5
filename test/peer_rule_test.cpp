// The C++ peer model's rule for what counts as a request, in port
// accesses: the kernel's IEEE 1284 negotiation changes nSELECT IN in the
// very write that raises the request, ours set the lines a write before;
// the direction comes from nSTROBE.
#include "link/link.h"
#include "sim/peer/peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const uint8_t HOST_BYTE = 0x5A;
const uint8_t REQUEST_BIT = 0x02;

void fresh(Peer* peer)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_BYTES;
    config.list[0] = 0xC3;
    config.list_length = 1;
    peer_reset(peer, &config);
}

const int NO_REQUEST = 0;
const int TAKES = 1;  // the peer takes the host's byte
const int GIVES = 2;  // the peer drives its byte on the lines

TEST(PeerRule, WhatARaisedRequestMeans)
{
    const struct {
        const char* name;
        uint8_t lines;    // written a port access before the request
        uint8_t request;  // the write that raises nAUTOFD
        int outcome;
    } cases[] = {
        {"send", CTL_SEND, CTL_SEND_REQ, TAKES},
        {"walk-through", CTL_DEBUG, CTL_DEBUG_REQ, TAKES},
        {"receive", CTL_RECEIVE, CTL_RECEIVE_REQ, GIVES},
        // The port's EPP machine lowers nSTROBE with nAUTOFD under 0x04.
        {"EPP write", 0x04, 0x07, TAKES},
        {"EPP read", 0x24, 0x26, GIVES},
        // IEEE 1284 negotiation: nSELECT IN rises with the request.
        {"negotiation", 0x0C, 0x06, NO_REQUEST},
        {"negotiation, lines reversed", 0x2C, 0x26, NO_REQUEST},
        // Its termination: INIT high and nSELECT IN low.
        {"termination", 0x0C, 0x0E, NO_REQUEST},
        {"INIT raised with the request", CTL_IDLE, CTL_RECEIVE_REQ, NO_REQUEST},
        {"INIT dropped with the request", CTL_RECEIVE, CTL_SEND_REQ, NO_REQUEST},
        {"nSTROBE high, INIT low", CTL_IDLE, 0x02, NO_REQUEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        fresh(&peer);
        peer_write(&peer, CONTROL_REG, c.lines & ~0x20);
        peer_write(&peer, DATA_REG, HOST_BYTE);
        peer_write(&peer, CONTROL_REG, c.lines);
        peer_read(&peer, STATUS_REG);
        peer_write(&peer, CONTROL_REG, c.request);
        bool busy = (peer_read(&peer, STATUS_REG) & STATUS_READY) == 0;
        EXPECT_EQ(busy, c.outcome != NO_REQUEST);
        EXPECT_EQ(peer.received_count, c.outcome == TAKES ? 1 : 0);
        EXPECT_EQ(peer.driving, c.outcome == GIVES);
        if (c.outcome == GIVES) EXPECT_EQ(peer_read(&peer, DATA_REG), 0xC3);
        peer_write(&peer, CONTROL_REG, c.request & ~REQUEST_BIT);
        EXPECT_NE(peer_read(&peer, STATUS_REG) & STATUS_READY, 0);
        EXPECT_FALSE(peer.driving);
        // The next transfer of ours goes through as if nothing happened.
        peer_write(&peer, CONTROL_REG, CTL_SEND);
        peer_write(&peer, CONTROL_REG, CTL_SEND_REQ);
        peer_write(&peer, CONTROL_REG, CTL_SEND);
        EXPECT_EQ(peer.received_count, c.outcome == TAKES ? 2 : 1);
        EXPECT_EQ(peer.protocol_errors, 0);
    }
}

TEST(PeerRule, LinesMovedUnderAPendingRequestCancelIt)
{
    // A slow peer: the answer is due two status reads after the request.
    Peer peer;
    PeerConfig config;
    peer_default_config(&config);
    config.latency = 2;
    peer_reset(&peer, &config);
    peer_write(&peer, CONTROL_REG, CTL_RECEIVE);
    peer_write(&peer, CONTROL_REG, CTL_RECEIVE_REQ);
    peer_write(&peer, CONTROL_REG, CTL_RECEIVE_REQ | 0x08);  // nSELECT IN falls
    for (int i = 0; i < 4; ++i) EXPECT_NE(peer_read(&peer, STATUS_REG) & STATUS_READY, 0);
    EXPECT_FALSE(peer.driving);
    EXPECT_EQ(peer.sent_count, 0);
}

TEST(PeerRule, LetsGoOfTheLinesWhenAnyReceiveLineChanges)
{
    const struct {
        const char* line;
        uint8_t control;
    } cases[] = {{"nSTROBE low", 0x27}, {"INIT low", 0x22}, {"nSELECT IN low", 0x2E}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Peer peer;
        fresh(&peer);
        peer_write(&peer, CONTROL_REG, CTL_RECEIVE);
        peer_write(&peer, CONTROL_REG, CTL_RECEIVE_REQ);
        ASSERT_TRUE(peer.driving);
        peer_write(&peer, CONTROL_REG, c.control);
        EXPECT_FALSE(peer.driving);
    }
}

// Bytes sent with the model's own port accesses; CTL_IDLE between them
// where the text has a '|'.
std::string answers_after(const char* script, int reads)
{
    Peer peer;
    PeerConfig config;
    peer_default_config(&config);
    peer_reset(&peer, &config);
    for (const char* p = script; *p; ++p) {
        if (*p == '|') {
            peer_write(&peer, CONTROL_REG, CTL_IDLE);
            continue;
        }
        if (*p == ' ') continue;
        unsigned value = 0;
        sscanf(p, "%2x", &value);
        ++p;
        peer_write(&peer, CONTROL_REG, CTL_SEND);
        peer_write(&peer, DATA_REG, static_cast<uint8_t>(value));
        peer_write(&peer, CONTROL_REG, CTL_SEND_REQ);
        peer_write(&peer, CONTROL_REG, CTL_SEND);
    }
    std::string text;
    for (int i = 0; i < reads; ++i) {
        peer_write(&peer, CONTROL_REG, CTL_RECEIVE);
        peer_write(&peer, CONTROL_REG, CTL_RECEIVE_REQ);
        char digits[3];
        snprintf(digits, sizeof digits, "%02x", peer_read(&peer, DATA_REG));
        text += digits;
        peer_write(&peer, CONTROL_REG, CTL_RECEIVE);
    }
    return text;
}

TEST(PeerRule, IdleLinesStartANewPacket)
{
    const struct {
        const char* script;
        const char* answers;
    } cases[] = {
        // A stray byte from an earlier command (+41) does not shift the
        // framing of the next packet.
        {"| 41 | | 02 10 20 |", "02141c"},
        // A packet cut short by an interrupted command.
        {"| 03 01 | | 01 07 |", "0107"},
        // Within a command nothing is dropped.
        {"| 02 10 20 |", "02141c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(answers_after(c.script, static_cast<int>(std::string(c.answers).size() / 2)), c.answers);
    }
}

}  // namespace
