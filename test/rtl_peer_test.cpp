// The Verilated peer at its pins, clock by clock: what the request filter
// lets through and when the peer lets go of the data lines.
#include "link/link.h"
#include "sim/rtl_peer.h"

#include <gtest/gtest.h>

static RtlPeer peer;

static void set_lines(uint8_t control, uint8_t data, uint32_t cycles)
{
    peer.control = control;
    peer.host_data = data;
    rtl_peer_run(&peer, cycles);
}

// Sends one byte with the request held for `request_cycles` clocks; the
// peer's answer comes within the synchronizer and filter delay.
static void send_with_request(uint8_t value, uint32_t request_cycles)
{
    set_lines(CTL_SEND, value, 20);
    set_lines(CTL_SEND_REQ, value, request_cycles);
    set_lines(CTL_SEND, value, 40);
}

TEST(RtlPeer, RequestShorterThanTheFilterStartsNothing)
{
    for (uint32_t cycles = 1; cycles < RTL_FILTER_CLOCKS; ++cycles) {
        rtl_peer_reset(&peer);
        send_with_request(0x5A, cycles);
        EXPECT_FALSE(peer.busy) << cycles << " clocks";
        EXPECT_EQ(peer.received_count, 0) << cycles << " clocks";
    }
    // As long as the filter: the byte is taken, and the release seen.
    rtl_peer_reset(&peer);
    send_with_request(0x5A, RTL_FILTER_CLOCKS);
    ASSERT_EQ(peer.received_count, 1);
    EXPECT_EQ(peer.received[0], 0x5A);
    EXPECT_FALSE(peer.busy);
}

TEST(RtlPeer, GlitchOnTheReleaseDoesNotEndTheTransfer)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_SEND, 0x11, 20);
    set_lines(CTL_SEND_REQ, 0x11, 40);
    ASSERT_TRUE(peer.busy);
    set_lines(CTL_SEND, 0x11, RTL_FILTER_CLOCKS - 1);
    set_lines(CTL_SEND_REQ, 0x11, 40);
    EXPECT_TRUE(peer.busy);
    set_lines(CTL_SEND, 0x11, 40);
    EXPECT_FALSE(peer.busy);
    EXPECT_EQ(peer.received_count, 1);
}

TEST(RtlPeer, DrivesTheLinesOnlyWhileInitIsHigh)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_RECEIVE, 0, 20);
    EXPECT_FALSE(peer.driving);
    set_lines(CTL_RECEIVE_REQ, 0, 40);
    ASSERT_TRUE(peer.busy);
    EXPECT_TRUE(peer.driving);
    EXPECT_EQ(rtl_peer_lines(&peer), 0x00);  // nothing queued
    // INIT falls while the request is still raised: the lines are let go
    // within the synchronizer's delay.
    set_lines(CTL_RECEIVE_REQ & ~0x04, 0, 3);
    EXPECT_FALSE(peer.driving);
    EXPECT_EQ(peer.clash_cycles, 0);
}

TEST(RtlPeer, HostDrivingIntoThePeerIsCounted)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_RECEIVE, 0, 20);
    set_lines(CTL_RECEIVE_REQ, 0, 40);
    ASSERT_TRUE(peer.driving);
    // The host turns its drivers on while the peer still drives.
    set_lines(CTL_RECEIVE_REQ & ~0x20, 0x33, 1);
    EXPECT_GT(peer.clash_cycles, 0);
}
