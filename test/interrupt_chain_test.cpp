// vexlor_chain_interrupt against the shared library: the program's own
// handler still runs, with what it was given, the library's call under way
// is interrupted and the next call on its link runs, a signal while no
// call runs ends no later call, and it loses none the program asked for
// itself.
// SIGUSR1 stands for the program's signal.
#include "lib/vexlor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

volatile sig_atomic_t plain_runs = 0;
volatile sig_atomic_t other_runs = 0;
volatile sig_atomic_t info_runs = 0;
volatile sig_atomic_t info_value = 0;
volatile sig_atomic_t info_had_context = 0;

void plain_handler(int)
{
    plain_runs = plain_runs + 1;
}

void other_handler(int)
{
    other_runs = other_runs + 1;
}

void info_handler(int, siginfo_t* info, void* context)
{
    info_runs = info_runs + 1;
    info_value = info->si_value.sival_int;
    info_had_context = context != nullptr;
}

void set_handler(int signal_number, void (*handler)(int), int flags)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = flags;
    ASSERT_EQ(sigaction(signal_number, &action, nullptr), 0);
}

struct sigaction current(int signal_number)
{
    struct sigaction action;
    sigaction(signal_number, nullptr, &action);
    return action;
}

// The status of a call on a peer that never answers, bounded at 300 ms,
// while `send` raises the signal from another thread: VEXLOR_INTERRUPTED
// where the chain ended it, VEXLOR_TIMED_OUT where nothing did.
int call_while(void (*send)())
{
    vexlor_link link;
    if (vexlor_open("sim:loopback:stall_after=0:stall_at=answer", VEXLOR_MODE_HANDSHAKE, 300, &link) != VEXLOR_OK)
        return VEXLOR_BAD_LINK;
    std::thread sender([send] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send();
    });
    int status = vexlor_write_byte(link, 0x41);
    sender.join();
    vexlor_close(link);
    vexlor_interrupt(0);
    return status;
}

void send_usr1()
{
    kill(getpid(), SIGUSR1);
}

void queue_usr1()
{
    union sigval value;
    value.sival_int = 1234;
    sigqueue(getpid(), SIGUSR1, value);
}

// Whether a signal that came while no call ran ends the next call.
bool interrupt_pending()
{
    vexlor_link link;
    if (vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 1000, &link) != VEXLOR_OK) return false;
    int status = vexlor_write_byte(link, 0x41);
    vexlor_close(link);
    return status == VEXLOR_INTERRUPTED;
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plain_runs = other_runs = info_runs = info_value = info_had_context = 0;
        vexlor_interrupt(0);
    }
    void TearDown() override { set_handler(SIGUSR1, SIG_DFL, 0); }
};

TEST_F(ChainTest, SignalsThatCannotBeHandledAreRefused)
{
    for (int signal_number : {0, -1, 65, 1000, SIGKILL, SIGSTOP}) {
        EXPECT_EQ(vexlor_chain_interrupt(signal_number), VEXLOR_BAD_ARGUMENT) << signal_number;
    }
}

TEST_F(ChainTest, IgnoredAndSystemSignalsAreLeftAlone)
{
    for (void (*handler)(int) : {SIG_IGN, SIG_DFL}) {
        set_handler(SIGUSR1, handler, 0);
        EXPECT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
        struct sigaction after = current(SIGUSR1);
        EXPECT_EQ(after.sa_flags & SA_SIGINFO, 0);
        EXPECT_EQ(after.sa_handler, handler);
    }
    set_handler(SIGUSR1, SIG_IGN, 0);
    EXPECT_EQ(call_while(send_usr1), VEXLOR_TIMED_OUT);
}

TEST_F(ChainTest, PlainHandlerRunsOnceAndTheLibraryIsInterrupted)
{
    set_handler(SIGUSR1, plain_handler, SA_RESTART);
    ASSERT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
    // Again, while chained: nothing changes, the handler still runs once.
    ASSERT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
    EXPECT_TRUE(current(SIGUSR1).sa_flags & SA_RESTART);
    EXPECT_EQ(call_while(send_usr1), VEXLOR_INTERRUPTED);
    EXPECT_EQ(plain_runs, 1);
    // Between calls the signal is the program's alone.
    raise(SIGUSR1);
    EXPECT_EQ(plain_runs, 2);
    EXPECT_FALSE(interrupt_pending());
}

TEST_F(ChainTest, SiginfoHandlerGetsItsInformation)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = info_handler;
    action.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
    ASSERT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
    EXPECT_EQ(call_while(queue_usr1), VEXLOR_INTERRUPTED);
    EXPECT_EQ(info_runs, 1);
    EXPECT_EQ(info_value, 1234);
    EXPECT_TRUE(info_had_context);
}

TEST_F(ChainTest, HandlerReplacedByTheProgramIsChainedAgain)
{
    set_handler(SIGUSR1, plain_handler, 0);
    ASSERT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
    // The program's new handler takes the chain's place.
    set_handler(SIGUSR1, other_handler, 0);
    EXPECT_EQ(call_while(send_usr1), VEXLOR_TIMED_OUT);
    EXPECT_EQ(other_runs, 1);

    ASSERT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
    EXPECT_EQ(call_while(send_usr1), VEXLOR_INTERRUPTED);
    EXPECT_EQ(other_runs, 2);
    EXPECT_EQ(plain_runs, 0);
}

// A program whose handler only counts Ctrl-C, and which has a Stop
// button of its own (vexlor_interrupt): Ctrl-C ends the call under way
// and the next call on the link runs; a Stop pressed while no call runs
// ends the next call, also when Ctrl-C comes before that call.
TEST_F(ChainTest, CtrlCAndAStopButtonEachEndWhatTheyShould)
{
    set_handler(SIGUSR1, plain_handler, SA_RESTART);
    ASSERT_EQ(vexlor_chain_interrupt(SIGUSR1), VEXLOR_OK);
    vexlor_link link;
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 1000, &link), VEXLOR_OK);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send_usr1();
    });
    EXPECT_EQ(vexlor_debug(link), VEXLOR_INTERRUPTED);
    sender.join();
    EXPECT_EQ(plain_runs, 1);
    EXPECT_EQ(vexlor_write_byte(link, 0x41), VEXLOR_OK);

    vexlor_interrupt(SIGINT);
    raise(SIGUSR1);
    EXPECT_EQ(plain_runs, 2);
    EXPECT_EQ(vexlor_write_byte(link, 0x42), VEXLOR_INTERRUPTED);
    EXPECT_EQ(vexlor_write_byte(link, 0x43), VEXLOR_OK);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

}  // namespace
