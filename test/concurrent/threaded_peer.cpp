#include "test/concurrent/threaded_peer.h"

#include "link/link.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

ThreadedPeer threaded_peer;

static const uint32_t STROBE_BIT = 0x01;
static const uint32_t REQUEST_BIT = 0x02;
static const uint32_t INIT_BIT = 0x04;
static const uint32_t SELECT_IN_BIT = 0x08;
static const uint32_t DIRECTION_BIT = 0x20;
static const uint32_t NO_WRITE = 0xFFFFFFFFu;  // above every count of writes
static const int NOTES_KEPT = 8;
static std::atomic<const char*> notes[NOTES_KEPT];

static const int POWER_UP_MS = 2;
// Polls before a side sleeps until the other one changes its lines.
static const uint32_t PEER_POLLS = 4096;
static const uint32_t HOST_POLLS = 1024;
// The host holds a wait this long only if the peer lost a request.
static const int STUCK_SECONDS = 10;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");

uint8_t peer_byte(int64_t n)
{
    uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint8_t>(x >> 56);
}

static void note_violation(const char* what)
{
    int64_t index = threaded_peer.violations.fetch_add(1);
    if (index < NOTES_KEPT) notes[index].store(what);
}

std::vector<const char*> threaded_peer_violation_notes()
{
    std::vector<const char*> kept;
    for (int i = 0; i < NOTES_KEPT && i < threaded_peer.violations.load(); ++i) kept.push_back(notes[i].load());
    return kept;
}

// Sleeps while *word still holds `expected`; a wake that is missed costs
// at most a millisecond.
static void sleep_on(std::atomic<uint32_t>* word, uint32_t expected)
{
    timespec timeout{0, 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

static void wake(std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// xorshift64*: the delays repeat for a seed.
static uint64_t next_random(uint64_t* state)
{
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return *state * 0x2545F4914F6CDD1Dull;
}

static void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

static void phase_delay(ThreadedPeer* peer, uint64_t* rng)
{
    uint64_t r = next_random(rng);
    if (peer->config.long_delay_odds != 0 && (r >> 32) % peer->config.long_delay_odds == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(1 + r % 50));
        return;
    }
    uint64_t spins = r % (uint64_t(peer->config.max_delay_spins) + 1);
    for (uint64_t i = 0; i < spins && !peer->stop.load(std::memory_order_relaxed); ++i) cpu_relax();
}

static void set_ready(ThreadedPeer* peer, uint32_t level)
{
    peer->ready.store(level);
    if (peer->host_sleeping.load()) wake(&peer->ready);
}

// Polls until the request line reads `raised`; false when told to stop.
static bool wait_for_request(ThreadedPeer* peer, bool raised, uint32_t* control)
{
    for (uint32_t polls = 1;; ++polls) {
        uint32_t word = peer->control.load();
        if (((word & REQUEST_BIT) != 0) == raised) {
            *control = word;
            return true;
        }
        if (peer->stop.load()) return false;
        if (polls < PEER_POLLS) {
            cpu_relax();
            continue;
        }
        peer->peer_sleeping.store(true);
        if (peer->control.load() == word && !peer->stop.load()) sleep_on(&peer->control, word);
        peer->peer_sleeping.store(false);
    }
}

static void run_peer(ThreadedPeer* peer)
{
    // Busy for a while after power-up: the host's first wait must hold it.
    std::this_thread::sleep_for(std::chrono::milliseconds(POWER_UP_MS));
    set_ready(peer, 1);
    uint64_t rng = peer->config.seed | 1;
    for (;;) {
        uint32_t raise = 0;
        if (!wait_for_request(peer, true, &raise)) return;
        phase_delay(peer, &rng);
        // The direction comes from nSTROBE: low, the host hands over a
        // byte; high, with INIT high and nSELECT IN high, it takes one.
        uint32_t lines = peer->control.load();
        if (lines & STROBE_BIT) {
            peer->received.push_back(peer->host_data.load());
        } else if ((lines & (INIT_BIT | SELECT_IN_BIT)) == INIT_BIT) {
            peer->peer_data.store(peer_byte(peer->sent++));
            peer->driving.store(true);
        } else {
            note_violation("request raised under lines that are no transfer");
            if (!wait_for_request(peer, false, &raise)) return;
            continue;
        }
        peer->answered_write.store(raise >> 8);
        peer->in_transfer.store(true);
        set_ready(peer, 0);

        uint32_t release = 0;
        if (!wait_for_request(peer, false, &release)) return;
        phase_delay(peer, &rng);
        peer->driving.store(false);
        peer->in_transfer.store(false);
        peer->transfers.fetch_add(1);
        set_ready(peer, 1);
    }
}

void threaded_peer_start(const ThreadedPeerConfig& config)
{
    ThreadedPeer* peer = &threaded_peer;
    peer->config = config;
    peer->control.store(0);
    peer->host_data.store(0);
    peer->ready.store(0);
    peer->driving.store(false);
    peer->peer_data.store(0);
    peer->answered_write.store(NO_WRITE);
    peer->in_transfer.store(false);
    peer->peer_sleeping.store(false);
    peer->host_sleeping.store(false);
    peer->stop.store(false);
    peer->violations.store(0);
    peer->transfers.store(0);
    peer->received.clear();
    peer->received.reserve(1 << 17);
    peer->sent = 0;
    peer->thread = std::thread(run_peer, peer);
}

void threaded_peer_stop()
{
    threaded_peer.stop.store(true);
    wake(&threaded_peer.control);
    if (threaded_peer.thread.joinable()) threaded_peer.thread.join();
}

// The host's side of the pins. The checks run here, at the moment of each
// access, against what the peer has shown on its lines so far.

static void threaded_write(void*, uint32_t port, uint8_t value)
{
    ThreadedPeer* peer = &threaded_peer;
    uint32_t old = peer->control.load();  // only this thread writes it
    if (port == DATA_REG) {
        // The byte stays put from before the request until the peer is ready again.
        if ((old & REQUEST_BIT) || peer->in_transfer.load()) note_violation("data written during a transfer");
        // The lines are turned back to output first, then the byte goes on them.
        if (old & DIRECTION_BIT) note_violation("data written while the lines are turned to input");
        peer->host_data.store(value);
    } else if (port == CONTROL_REG) {
        bool was_raised = (old & REQUEST_BIT) != 0;
        bool raised = (value & REQUEST_BIT) != 0;
        if (raised && !was_raised && !peer->ready.load()) note_violation("request raised towards a busy peer");
        if (!raised && was_raised && peer->answered_write.load() != (old >> 8))
            note_violation("request released before the peer answered");
        if (!(value & DIRECTION_BIT) && peer->driving.load())
            note_violation("data lines turned to output while the peer drives them");
        peer->control.store((((old >> 8) + 1) << 8) | value);
        if (peer->peer_sleeping.load()) wake(&peer->control);
    }
}

static uint8_t read_status(ThreadedPeer* peer)
{
    static uint32_t last_level = 0;
    static uint32_t same_reads = 0;
    static uint8_t noise = 0;
    static std::chrono::steady_clock::time_point stuck_since;
    uint32_t level = peer->ready.load();
    if (level != last_level) {
        last_level = level;
        same_reads = 0;
    } else if (++same_reads % HOST_POLLS == 0) {
        auto now = std::chrono::steady_clock::now();
        if (same_reads == HOST_POLLS) stuck_since = now;
        if (now - stuck_since > std::chrono::seconds(STUCK_SECONDS)) {
            fprintf(stderr, "threaded peer: status bit 7 stuck at %u for %d s: a request was lost\n", level,
                    STUCK_SECONDS);
            abort();
        }
        peer->host_sleeping.store(true);
        if (peer->ready.load() == level) sleep_on(&peer->ready, level);
        peer->host_sleeping.store(false);
    }
    noise = static_cast<uint8_t>(noise * 5u + 0x2B);  // a host must look at bit 7 only
    return static_cast<uint8_t>((level ? 0x80 : 0x00) | (noise & 0x7F));
}

static uint8_t read_data(ThreadedPeer* peer)
{
    uint32_t control = peer->control.load();
    bool driving = peer->driving.load();
    // The answer is on the lines from the moment BUSY went high for the
    // request now raised until the host releases it.
    bool in_window = (control & REQUEST_BIT) && (control & DIRECTION_BIT) && driving && !peer->ready.load() &&
                     peer->answered_write.load() == (control >> 8);
    if (!in_window) note_violation("data lines read outside the peer's answer");
    if (!(control & DIRECTION_BIT)) return peer->host_data.load();
    return driving ? peer->peer_data.load() : 0xFF;  // undriven lines float high
}

static uint8_t threaded_read(void*, uint32_t port)
{
    ThreadedPeer* peer = &threaded_peer;
    if (port == STATUS_REG) return read_status(peer);
    if (port == DATA_REG) return read_data(peer);
    if (port == CONTROL_REG) return static_cast<uint8_t>(peer->control.load() & 0xFF);
    return 0xFF;
}

const PortOps THREADED_PEER_OPS = {"threaded", threaded_write, threaded_read, nullptr, nullptr, nullptr, nullptr, nullptr};
