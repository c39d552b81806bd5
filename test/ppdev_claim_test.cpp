// The ppdev layer's claim of a port another program holds, against the
// stand-in device (test/fake_device.h): bounded on any thread, whatever
// it blocks, with the program's own alarm and SIGALRM handler left alone;
// ended at once by an interrupt; never made for a device node another
// link of this process has open; and the pool of records shared safely
// by threads that open and close links at once.
#include "backends/ppdev.h"
#include "test/fake_device.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

const unsigned TEST_CLAIM_BOUND_MS = 300;
const long HELD_FOR_EVER_MS = 60000;
// Where a wait that does not end is the fault: far above what it takes.
const auto GENEROUS = std::chrono::milliseconds(3000);

const char* const HELD_LINE =
    "vexlor: cannot claim /dev/parport0: Device or resource busy (another program still holds the port after "
    "300 ms; stop it and try again)\n";
const char* const INTERRUPTED_LINE =
    "vexlor: the open of /dev/parport0 was interrupted while waiting for the port, which another program holds\n";

std::atomic<bool> interrupt_flag{false};

bool flag_interrupted(void*)
{
    return interrupt_flag.load();
}

struct Opener {
    RunStop stop;
    PortHost host;
    void* port;
    bool opened;
    Clock::duration took;
};

void fresh_device()
{
    fake_device_reset();
    PeerConfig config;
    peer_default_config(&config);
    fake_peer_configure(&config);
    ppdev_claim_timeout_ms = TEST_CLAIM_BOUND_MS;
    interrupt_flag = false;
}

void open_on(Opener* o, const char* path)
{
    o->stop.reason = STOP_NONE;
    o->stop.line[0] = '\0';
    o->host = PortHost();
    o->host.stop = &o->stop;
    o->host.interrupted = flag_interrupted;
    o->host.program = "vexlor";
    o->port = nullptr;
    Clock::time_point start = Clock::now();
    o->opened = ppdev_open(path, "VEXLOR_PORT", &o->host, &o->port);
    o->took = Clock::now() - start;
}

// The open from a thread of the test's that blocks every signal, as a
// library user's worker may.
void open_on_blocking_thread(Opener* o, const char* path)
{
    std::thread worker([o, path] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        open_on(o, path);
    });
    worker.join();
}

// The bound holds, and a holder that lets go within it gives the port, on
// a thread no signal of the program's reaches.
TEST(PpdevClaim, TheBoundHoldsOnAThreadThatBlocksEverySignal)
{
    struct Case {
        const char* name;
        long held_ms;
        bool opens;
        const char* log;
    };
    const Case cases[] = {
        {"held past the bound", HELD_FOR_EVER_MS, false, "/dev/parport0, CLAIM, close"},
        {"let go within the bound", 100, true, "/dev/parport0, CLAIM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device();
        fake_device.claim_held_ms = c.held_ms;
        Opener o;
        open_on_blocking_thread(&o, nullptr);
        EXPECT_EQ(o.opened, c.opens) << o.stop.line;
        EXPECT_STREQ(o.stop.line, c.opens ? "" : HELD_LINE);
        EXPECT_EQ(fake_device.log, c.log);
        // The stand-in's clock counts whole milliseconds.
        EXPECT_GE(o.took, std::chrono::milliseconds((c.opens ? c.held_ms : TEST_CLAIM_BOUND_MS) - 2));
        EXPECT_LT(o.took, GENEROUS);
        EXPECT_EQ(fake_device_claimed(), c.opens);
        if (o.opened) PPDEV_OPS.close(o.port);
        EXPECT_EQ(fake_device_openings(), 0);
    }
}

std::atomic<long long> alarm_at_ms{0};

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void on_program_alarm(int)
{
    alarm_at_ms = now_ms();
}

// The program's alarm() and SIGALRM handler are its own: an open that
// timed out and one that got the port neither cancel, move nor take
// them, and the alarm comes when the program set it for.
TEST(PpdevClaim, TheProgramsAlarmAndHandlerOutliveEveryOpen)
{
    struct sigaction mine;
    memset(&mine, 0, sizeof mine);
    mine.sa_handler = on_program_alarm;
    struct sigaction before;
    sigaction(SIGALRM, &mine, &before);
    alarm_at_ms = 0;
    long long set_at = now_ms();
    alarm(1);

    fresh_device();
    fake_device.claim_held_ms = HELD_FOR_EVER_MS;
    Opener timed_out;
    open_on(&timed_out, nullptr);
    EXPECT_STREQ(timed_out.stop.line, HELD_LINE);
    fresh_device();
    Opener claimed;
    open_on(&claimed, nullptr);
    ASSERT_TRUE(claimed.opened) << claimed.stop.line;
    PPDEV_OPS.close(claimed.port);

    struct sigaction now;
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, on_program_alarm);
    while (alarm_at_ms == 0 && now_ms() - set_at < 5000) usleep(5000);
    EXPECT_NE(alarm_at_ms, 0) << "the program's alarm never came";
    if (alarm_at_ms != 0) {
        EXPECT_GE(alarm_at_ms - set_at, 990);
        EXPECT_LT(alarm_at_ms - set_at, 3000);
    }
    alarm(0);
    sigaction(SIGALRM, &before, nullptr);
}

// An interrupt ends the wait at once, with nothing left claimed or open;
// the port is given again to the next open once the holder lets go.
TEST(PpdevClaim, AnInterruptEndsTheClaimsWaitAtOnce)
{
    fresh_device();
    ppdev_claim_timeout_ms = 5000;
    fake_device.claim_held_ms = 800;
    std::atomic<long long> interrupted_at{0};
    std::thread interrupter([&interrupted_at] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        interrupted_at = now_ms();
        interrupt_flag = true;
    });
    Opener o;
    open_on_blocking_thread(&o, nullptr);
    long long ended_at = now_ms();
    interrupter.join();
    EXPECT_FALSE(o.opened);
    EXPECT_EQ(o.stop.reason, STOP_INTERRUPTED);
    EXPECT_STREQ(o.stop.line, INTERRUPTED_LINE);
    EXPECT_LT(ended_at - interrupted_at, 1000);
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, close");
    EXPECT_EQ(fake_device_openings(), 0);
    EXPECT_FALSE(fake_device_claimed());

    // The holder lets go at 800 ms.
    interrupt_flag = false;
    Opener after;
    open_on(&after, nullptr);
    ASSERT_TRUE(after.opened) << after.stop.line;
    PPDEV_OPS.close(after.port);
}

// The device node decides, not the path: a second path to the node a link
// has open is refused at once, before a claim that would only wait for
// that link to let go.
TEST(PpdevClaim, ASecondLinkOnTheSameNodeIsRefusedBeforeAnyClaim)
{
    fresh_device();
    fake_device.link_path = "/run/vexlor-port";
    fake_device.link_target = "/dev/parport0";
    Opener first;
    open_on(&first, "/dev/parport0");
    ASSERT_TRUE(first.opened) << first.stop.line;
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"/run/vexlor-port",
         "vexlor: cannot open /run/vexlor-port: this process already has the port open on another link, as "
         "/dev/parport0 (use the link already open, or close it first)\n"},
        {"/dev/parport0",
         "vexlor: cannot open /dev/parport0: this process already has the port open on another link, as "
         "/dev/parport0 (use the link already open, or close it first)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fake_device.log.clear();
        Opener second;
        open_on(&second, c.path);
        EXPECT_FALSE(second.opened);
        EXPECT_EQ(second.stop.reason, STOP_FAILED);
        EXPECT_STREQ(second.stop.line, c.line);
        EXPECT_EQ(fake_device.log, std::string(c.path) + ", close");
        EXPECT_LT(second.took, std::chrono::milliseconds(TEST_CLAIM_BOUND_MS));
    }
    EXPECT_EQ(fake_device_openings(), 1);
    PPDEV_OPS.close(first.port);
    Opener again;
    open_on(&again, "/run/vexlor-port");
    EXPECT_TRUE(again.opened) << again.stop.line;
    if (again.opened) PPDEV_OPS.close(again.port);
}

const char* const POOL_FULL_END = "all 8 ppdev links of this process are in use; close one first)\n";

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Threads that open and close links at once, some on the same node and
// more than the pool holds: each link gets a record no other open link
// has, one node is never claimed by two links, every refusal says why,
// and every record comes back.
TEST(PpdevClaim, RecordsStayConsistentUnderThreadsOpeningAndClosing)
{
    fresh_device();
    fake_device.node_ports = true;
    // No claim waits here: a bound that a loaded machine cannot reach.
    ppdev_claim_timeout_ms = 30000;
    const int THREADS = 12;
    const int ROUNDS = 60;
    std::mutex held_lock;
    std::set<void*> held;
    std::atomic<int> opened{0};
    std::atomic<int> faults{0};
    std::vector<std::string> fault_lines(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            std::string path = "/dev/parport" + std::to_string(t % 10);
            for (int round = 0; round < ROUNDS; ++round) {
                Opener o;
                open_on(&o, path.c_str());
                if (!o.opened) {
                    std::string line = o.stop.line;
                    bool same_node = line.find("already has the port open on another link") != std::string::npos;
                    if (!same_node && !ends_with(line, POOL_FULL_END)) {
                        ++faults;
                        fault_lines[t] = line;
                    }
                    continue;
                }
                ++opened;
                PpdevPort* record = static_cast<PpdevPort*>(o.port);
                {
                    std::lock_guard<std::mutex> lock(held_lock);
                    if (!held.insert(o.port).second) ++faults;
                }
                if (!record->in_use || path != record->path) ++faults;
                std::this_thread::yield();
                {
                    std::lock_guard<std::mutex> lock(held_lock);
                    held.erase(o.port);
                }
                PPDEV_OPS.close(o.port);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults, 0);
    for (const std::string& line : fault_lines) EXPECT_EQ(line, "");
    EXPECT_GT(opened, 0);
    EXPECT_EQ(fake_device.shared_claims, 0);
    EXPECT_EQ(fake_device_openings(), 0);

    // Every record came back: the pool holds as many links as ever.
    Opener links[PORT_RECORDS_MAX + 1];
    for (int i = 0; i < PORT_RECORDS_MAX; ++i) {
        open_on(&links[i], ("/dev/parport" + std::to_string(i)).c_str());
        EXPECT_TRUE(links[i].opened) << links[i].stop.line;
    }
    open_on(&links[PORT_RECORDS_MAX], "/dev/parport9");
    EXPECT_FALSE(links[PORT_RECORDS_MAX].opened);
    EXPECT_TRUE(ends_with(links[PORT_RECORDS_MAX].stop.line, POOL_FULL_END)) << links[PORT_RECORDS_MAX].stop.line;
    for (int i = 0; i < PORT_RECORDS_MAX; ++i)
        if (links[i].opened) PPDEV_OPS.close(links[i].port);
}

}  // namespace
