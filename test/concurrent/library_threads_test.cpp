// Threads that each open, use and close their own links through the C
// interface at the same time, as a test bench's workers do; built under
// ThreadSanitizer. Each link's bytes must come back on that link only, and
// each thread's failed open must be told to that thread.
#include "lib/vexlor.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const int THREADS = 4;
const int ROUNDS = 1500;

std::atomic<int> failures{0};

void fail(int thread, int round, const char* what, int status)
{
    if (failures.fetch_add(1) < 10) fprintf(stderr, "thread %d, round %d: %s (status %d)\n", thread, round, what, status);
}

// Opens `name`, waiting while the pool is full (other threads hold links).
int open_link(const char* name, vexlor_link* link)
{
    for (;;) {
        int status = vexlor_open(name, VEXLOR_MODE_HANDSHAKE, 2000, link);
        if (status != VEXLOR_NO_LINK_FREE) return status;
        std::this_thread::yield();
    }
}

// One round: two loopback links of this thread's own, each given values no
// other thread sends, read back in between the other's traffic.
void round_trip(int thread, int round)
{
    vexlor_link links[2];
    for (vexlor_link& link : links) {
        int status = open_link("sim:loopback", &link);
        if (status != VEXLOR_OK) return fail(thread, round, vexlor_message(-1), status);
    }
    uint8_t mine[2] = {static_cast<uint8_t>(thread * 50 + round % 25), static_cast<uint8_t>(thread * 50 + 25 + round % 25)};
    for (int i = 0; i < 2; ++i) {
        int status = vexlor_write_byte(links[i], mine[i]);
        if (status != VEXLOR_OK) fail(thread, round, "write_byte", status);
    }
    for (int i = 1; i >= 0; --i) {
        uint8_t value = 0;
        int status = vexlor_read_byte(links[i], &value);
        if (status != VEXLOR_OK || value != mine[i]) fail(thread, round, "a byte crossed to another link", status);
    }
    vexlor_link stale = links[0];
    for (vexlor_link link : links) {
        int status = vexlor_close(link);
        if (status != VEXLOR_OK) fail(thread, round, "close", status);
    }
    if (vexlor_write_byte(stale, 1) != VEXLOR_BAD_LINK) fail(thread, round, "a closed handle reached a link", 0);
    // A failed open's line is this thread's own.
    char name[40];
    snprintf(name, sizeof name, "nothing-%d", thread);
    vexlor_link none;
    if (vexlor_open(name, VEXLOR_MODE_HANDSHAKE, 0, &none) != VEXLOR_BAD_ARGUMENT ||
        strstr(vexlor_message(-1), name) == nullptr)
        fail(thread, round, "another thread's open message", 0);
}

}  // namespace

int main()
{
    std::thread threads[THREADS];
    for (int t = 0; t < THREADS; ++t)
        threads[t] = std::thread([t] {
            for (int round = 0; round < ROUNDS && failures.load() == 0; ++round) round_trip(t, round);
        });
    for (std::thread& thread : threads) thread.join();
    if (failures.load() != 0) return 1;
    printf("%d threads, %d rounds each: every byte on its own link\n", THREADS, ROUNDS);
    return 0;
}
