// The iCEBreaker's reset and the enable of the buffers between the FPGA
// and the port, Verilated on their own (the board's top needs the FPGA's
// pin primitives): the buffers stay off from configuration until the peer
// runs, and go off at the very clock edge that puts it back into reset.
#include "Vpeer_icebreaker_reset.h"

#include <gtest/gtest.h>

// Clock edges after configuration at which the peer sees its reset: 15,
// and one for the reset's own register.
static const int POWER_ON_CLOCKS = 16;

struct Board {
    Vpeer_icebreaker_reset* top;
    int edges;
    int edges_in_reset;    // clock edges at which the peer saw its reset
    int edges_enabled;     // clock edges after which the buffers were on
    int enabled_in_reset;  // buffers on after an edge at which the peer saw its reset
};

// One clock edge; the peer's registers take `rst` as it was before it,
// the enable is what the edge makes of it.
static void clock(Board* board)
{
    Vpeer_icebreaker_reset* top = board->top;
    top->clk = 0;
    top->eval();
    bool in_reset = top->rst != 0;
    top->clk = 1;
    top->eval();
    bool enabled = top->buffers_oe_n == 0;
    ++board->edges;
    if (in_reset) ++board->edges_in_reset;
    if (enabled) ++board->edges_enabled;
    if (enabled && in_reset) ++board->enabled_in_reset;
    // Off after every edge in reset, on after every edge out of it: the
    // peer's own output enable was cleared by the reset when they turn on.
    EXPECT_EQ(enabled, !in_reset) << "edge " << board->edges;
}

TEST(RtlBoard, BuffersStayOffUntilThePeerIsOutOfReset)
{
    Vpeer_icebreaker_reset top;
    Board board = {&top, 0, 0, 0, 0};
    top.button_n = 1;
    top.clock_locked = 1;
    top.clk = 0;
    top.eval();
    // As configuration leaves them, before any clock edge.
    EXPECT_EQ(top.buffers_oe_n, 1);
    EXPECT_EQ(top.rst, 1);
    for (int i = 0; i < POWER_ON_CLOCKS + 10; ++i) clock(&board);
    EXPECT_EQ(board.edges_in_reset, POWER_ON_CLOCKS);
    EXPECT_EQ(board.edges_enabled, 10);
    EXPECT_EQ(board.enabled_in_reset, 0);
}

TEST(RtlBoard, TheButtonOrALostLockTurnsTheBuffersOffWithTheReset)
{
    // Until the PLL has locked its clock is not to be trusted.
    {
        Vpeer_icebreaker_reset top;
        Board board = {&top, 0, 0, 0, 0};
        top.button_n = 1;
        top.clock_locked = 0;
        for (int i = 0; i < 2 * POWER_ON_CLOCKS; ++i) clock(&board);
        EXPECT_EQ(board.edges_enabled, 0);
        top.clock_locked = 1;
        for (int i = 0; i < 10; ++i) clock(&board);
        EXPECT_EQ(top.buffers_oe_n, 0);
    }
    for (bool button : {true, false}) {
        for (int held : {1, 2, 7}) {
            SCOPED_TRACE(testing::Message() << (button ? "button pressed" : "lock lost") << " for " << held
                                            << " clocks");
            Vpeer_icebreaker_reset top;
            Board board = {&top, 0, 0, 0, 0};
            top.button_n = 1;
            top.clock_locked = 1;
            for (int i = 0; i < POWER_ON_CLOCKS + 5; ++i) clock(&board);
            ASSERT_EQ(top.buffers_oe_n, 0);
            int before = board.edges_in_reset;
            (button ? top.button_n : top.clock_locked) = 0;
            for (int i = 0; i < held; ++i) clock(&board);
            (button ? top.button_n : top.clock_locked) = 1;
            for (int i = 0; i < 5; ++i) clock(&board);
            // Through the synchronizer: the reset lasts as long.
            EXPECT_EQ(board.edges_in_reset - before, held);
            EXPECT_EQ(top.buffers_oe_n, 0);
            EXPECT_EQ(board.enabled_in_reset, 0);
        }
    }
}
