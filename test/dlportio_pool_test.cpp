// The port layer's pool of records with links opened and closed from
// several threads at once: never two links on one port, never one record
// for two links, and every record free again at the end.
#include "backends/dlportio.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace {

// With the ECR left alone and no command run, the layer calls neither.
void no_write(DllAddress, unsigned char)
{
    ADD_FAILURE() << "a call into the library";
}

unsigned char no_read(DllAddress)
{
    ADD_FAILURE() << "a call into the library";
    return 0xFF;
}

const DlportioCalls NO_CALLS = {no_write, no_read};
const int THREADS = 4;
const int ROUNDS = 2000;
const char* const BASES[] = {"D010", "0xd010", "D020", "E000"};
const uint32_t BASE_VALUES[] = {0xD010, 0xD010, 0xD020, 0xE000};

std::atomic<int> holders[3];  // links open on D010, D020, E000
std::atomic<int> opened;

int holder_index(uint32_t base)
{
    return base == 0xD010 ? 0 : base == 0xD020 ? 1 : 2;
}

void open_and_close(int thread)
{
    for (int round = 0; round < ROUNDS; ++round) {
        int which = (thread + round) % 4;
        RunStop stop = {STOP_NONE, ""};
        PortHost host = PortHost();
        host.stop = &stop;
        host.program = "Vexlor";
        void* port = nullptr;
        DlportioSettings settings = {BASES[which], "none", &NO_CALLS, nullptr};
        if (!dlportio_open(&settings, &host, &port)) {
            EXPECT_NE(strstr(stop.line, "another link of this process has it open"), nullptr) << stop.line;
            continue;
        }
        std::atomic<int>* holder = &holders[holder_index(BASE_VALUES[which])];
        EXPECT_EQ(holder->fetch_add(1), 0) << "two links on " << BASES[which];
        EXPECT_EQ(static_cast<DlportioPort*>(port)->base, BASE_VALUES[which]);
        ++opened;
        std::this_thread::yield();
        holder->fetch_sub(1);
        DLPORTIO_OPS.close(port);
    }
}

TEST(DlportioPool, LinksOpenedAndClosedFromSeveralThreads)
{
    std::thread threads[THREADS];
    for (int i = 0; i < THREADS; ++i) threads[i] = std::thread(open_and_close, i);
    for (std::thread& t : threads) t.join();
    EXPECT_GT(opened.load(), 0);
    // Every record is free: as many links as the pool holds open at once.
    const char* const all[PORT_RECORDS_MAX] = {"D010", "D020", "D030", "D040", "D050", "D060", "D070", "D080"};
    void* ports[PORT_RECORDS_MAX];
    RunStop stop = {STOP_NONE, ""};
    PortHost host = PortHost();
    host.stop = &stop;
    host.program = "Vexlor";
    for (int i = 0; i < PORT_RECORDS_MAX; ++i) {
        DlportioSettings settings = {all[i], "none", &NO_CALLS, nullptr};
        ASSERT_TRUE(dlportio_open(&settings, &host, &ports[i])) << stop.line;
    }
    for (void* port : ports) DLPORTIO_OPS.close(port);
}

}  // namespace
