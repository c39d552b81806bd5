// The simulated port as a port layer, through its table of operations: a
// peer for each link, the handshake's findings as notes for the host,
// the recorders for one link at a time, and every refusal a recorded stop.
// Also the simulator's settings as the environment gives them.
#include "backends/sim.h"
#include "port/registers.h"
#include "sim/peer/peer_config.h"
#include "sim/port/port_chip.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Fixture {
    RunStop stop;
    std::string notes;
    PortHost host;
    void* port;
};

void take_note(void* user, const char* line)
{
    static_cast<Fixture*>(user)->notes += std::string(line) + "\n";
}

void tell_where(void*, char* text, int size)
{
    snprintf(text, static_cast<size_t>(size), "in test, byte 1 of 1 (host to peer)");
}

PeerConfig loopback(uint32_t base = PEER_DEFAULT_BASE)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_LOOPBACK;
    config.base = base;
    return config;
}

bool open_link(Fixture* f, const PeerConfig* config, bool recorders = false, int mode = PORT_MODE_HANDSHAKE)
{
    f->stop.reason = STOP_NONE;
    f->stop.line[0] = '\0';
    f->notes.clear();
    f->host = PortHost();
    f->host.stop = &f->stop;
    f->host.note = take_note;
    f->host.user = f;
    f->host.where = tell_where;
    f->host.mode = mode;
    f->host.program = "vexlor-sim";
    f->port = nullptr;
    return sim_open(config, recorders, &f->host, &f->port);
}

void write_reg(Fixture* f, uint32_t reg, uint8_t value)
{
    SIM_OPS.write(f->port, reg, value);
}

uint8_t read_reg(Fixture* f, uint32_t reg)
{
    return SIM_OPS.read(f->port, reg);
}

void wait_ready(Fixture* f, bool ready)
{
    for (int poll = 0; poll < 100; ++poll)
        if (((read_reg(f, STATUS_REG) & STATUS_READY) != 0) == ready) return;
    ADD_FAILURE() << "the peer did not answer";
}

void send_byte(Fixture* f, uint8_t value)
{
    write_reg(f, CONTROL_REG, CTL_SEND);
    write_reg(f, DATA_REG, value);
    wait_ready(f, true);
    write_reg(f, CONTROL_REG, CTL_SEND_REQ);
    wait_ready(f, false);
    write_reg(f, CONTROL_REG, CTL_SEND);
    wait_ready(f, true);
}

uint8_t receive_byte(Fixture* f)
{
    write_reg(f, CONTROL_REG, CTL_RECEIVE);
    wait_ready(f, true);
    write_reg(f, CONTROL_REG, CTL_RECEIVE_REQ);
    wait_ready(f, false);
    uint8_t value = read_reg(f, DATA_REG);
    write_reg(f, CONTROL_REG, CTL_RECEIVE);
    wait_ready(f, true);
    return value;
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each link its own peer: what one sends, the other never sees, and each
// reads back its own bytes.
TEST(SimBackend, TwoLinksDoNotShareAPeer)
{
    PeerConfig config = loopback();
    Fixture a;
    Fixture b;
    ASSERT_TRUE(open_link(&a, &config));
    ASSERT_TRUE(open_link(&b, &config));
    SIM_OPS.begin(a.port, true);
    SIM_OPS.begin(b.port, true);
    send_byte(&a, 0x11);
    send_byte(&b, 0x22);
    send_byte(&a, 0x33);
    EXPECT_EQ(receive_byte(&b), 0x22);
    EXPECT_EQ(receive_byte(&a), 0x11);
    EXPECT_EQ(receive_byte(&a), 0x33);
    const Peer* pa = &sim_link_port(a.port)->peer;
    const Peer* pb = &sim_link_port(b.port)->peer;
    EXPECT_NE(pa, pb);
    EXPECT_EQ(pa->received_count, 2);
    EXPECT_EQ(pb->received_count, 1);
    EXPECT_EQ(pb->received[0], 0x22);
    EXPECT_EQ(pa->protocol_errors + pb->protocol_errors, 0);
    EXPECT_FALSE(SIM_OPS.handshake_broken(a.port));
    EXPECT_FALSE(SIM_OPS.handshake_broken(b.port));
    SIM_OPS.close(a.port);
    SIM_OPS.close(b.port);
    EXPECT_EQ(a.notes + b.notes, "");
    EXPECT_EQ(a.stop.reason + b.stop.reason, STOP_NONE);
}

// The link names the registers at 378; the layer moves them to where the
// peer is (VEXLOR_SIM_BASE).
TEST(SimBackend, RegistersMoveToThePeersBase)
{
    PeerConfig config = loopback(0xD010);
    Fixture f;
    ASSERT_TRUE(open_link(&f, &config));
    send_byte(&f, 0x5A);
    EXPECT_EQ(receive_byte(&f), 0x5A);
    const Peer* peer = &sim_link_port(f.port)->peer;
    EXPECT_EQ(peer->trace[0].port, 0xD012u);
    EXPECT_EQ(peer->trace[1].port, 0xD010u);
    EXPECT_EQ(peer->protocol_errors, 0);
    SIM_OPS.close(f.port);
}

// In EPP mode each access to the EPP data register is a whole cycle on the
// pins, as the port's chip runs it; the layer has no block transfer.
TEST(SimBackend, EppDataRegisterRunsACycle)
{
    PeerConfig config = loopback();
    Fixture f;
    ASSERT_TRUE(open_link(&f, &config, false, PORT_MODE_EPP));
    EXPECT_EQ(SIM_OPS.epp_write, nullptr);
    EXPECT_EQ(SIM_OPS.epp_read, nullptr);
    write_reg(&f, CONTROL_REG, CTL_EPP_WRITE);
    write_reg(&f, EPP_DATA_REG, 0x41);
    EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
    write_reg(&f, CONTROL_REG, CTL_EPP_READ);
    EXPECT_EQ(read_reg(&f, EPP_DATA_REG), 0x41);
    EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
    EXPECT_EQ(sim_link_port(f.port)->peer.received_count, 1);
    EXPECT_FALSE(SIM_OPS.handshake_broken(f.port));
    SIM_OPS.close(f.port);
    EXPECT_EQ(f.notes, "");
}

// A peer that breaks the handshake: the first violation is a note at the
// access that broke it, where the link stood; the counts are one at the
// close; the layer tells the link that the handshake was broken.
TEST(SimBackend, ABrokenHandshakeIsNotedWhereItHappened)
{
    PeerConfig config = loopback();
    config.fault = PEER_FAULT_UNASKED;
    config.fault_after = 0;
    Fixture f;
    ASSERT_TRUE(open_link(&f, &config));
    Fixture other;
    PeerConfig kept = loopback();
    ASSERT_TRUE(open_link(&other, &kept));
    write_reg(&f, CONTROL_REG, CTL_SEND);
    write_reg(&f, DATA_REG, 0x5A);
    for (int i = 0; i < 4; ++i) read_reg(&f, STATUS_REG);
    send_byte(&other, 0x01);
    EXPECT_TRUE(SIM_OPS.handshake_broken(f.port));
    EXPECT_FALSE(SIM_OPS.handshake_broken(other.port));
    std::string first = f.notes;
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        first, "vexlor-sim: the peer broke the handshake at port access [0-9]+, in test, byte 1 of 1 \\(host to "
               "peer\\): [^\n]+\n"))
        << first;
    SIM_OPS.close(f.port);
    EXPECT_EQ(f.notes.substr(0, first.size()), first);
    EXPECT_EQ(f.notes.substr(first.size()),
              "vexlor-sim: the peer broke the handshake 1 time: busy without request 1, busy fell early 0, byte "
              "changed 0, data lines driven 0\n");
    SIM_OPS.close(other.port);
    EXPECT_EQ(other.notes, "");
    EXPECT_EQ(f.stop.reason, STOP_NONE);
}

// The recorders are the process's: the link opened with them records, and
// writes its trace out at its close; a second is refused while it is open.
TEST(SimBackend, OneLinkAtATimeRecords)
{
    std::string trace = testing::TempDir() + "vexlor_sim_backend_" + std::to_string(getpid()) + ".trace";
    setenv("VEXLOR_SIM_TRACE", trace.c_str(), 1);
    PeerConfig config = loopback();
    Fixture recorded;
    Fixture plain;
    Fixture second;
    ASSERT_TRUE(open_link(&recorded, &config, true));
    ASSERT_TRUE(open_link(&plain, &config));
    EXPECT_FALSE(open_link(&second, &config, true));
    EXPECT_EQ(second.stop.reason, STOP_FAILED);
    EXPECT_STREQ(second.stop.line, "vexlor-sim: cannot record a second simulated port: the trace and waveform files "
                                   "record one link at a time (close the one that records first)\n");
    write_reg(&plain, CONTROL_REG, CTL_DEBUG);
    write_reg(&recorded, CONTROL_REG, CTL_SEND);
    SIM_OPS.close(plain.port);
    SIM_OPS.close(recorded.port);
    EXPECT_EQ(file_text(trace), "w 37a 01\n");
    ASSERT_TRUE(open_link(&second, &config, true));
    SIM_OPS.close(second.port);
    unsetenv("VEXLOR_SIM_TRACE");
    unlink(trace.c_str());
}

// An open that fails records the stop with the line the program prints,
// ends nothing and keeps no record.
TEST(SimBackend, OpenFailuresAreRecordedStops)
{
    PeerConfig config = loopback();
    setenv("VEXLOR_SIM_TRACE", "/nonexistent/vexlor/trace", 1);
    Fixture f;
    EXPECT_FALSE(open_link(&f, &config, true));
    EXPECT_EQ(f.stop.reason, STOP_FAILED);
    EXPECT_STREQ(f.stop.line, "vexlor-sim: cannot write the trace /nonexistent/vexlor/trace: No such file or "
                              "directory (check VEXLOR_SIM_TRACE)\n");
    unsetenv("VEXLOR_SIM_TRACE");
    // None of the refusals kept a record: every one is free.
    Fixture open[PORT_RECORDS_MAX + 1];
    for (int i = 0; i < PORT_RECORDS_MAX; ++i) ASSERT_TRUE(open_link(&open[i], &config));
    EXPECT_FALSE(open_link(&open[PORT_RECORDS_MAX], &config));
    EXPECT_STREQ(open[PORT_RECORDS_MAX].stop.line,
                 "vexlor-sim: cannot open a simulated port: all 8 of this process are in use (close one first)\n");
    SIM_OPS.close(open[2].port);
    ASSERT_TRUE(open_link(&open[PORT_RECORDS_MAX], &config));
    for (int i = 0; i <= PORT_RECORDS_MAX; ++i)
        if (i != 2) SIM_OPS.close(open[i].port);
}

void set_or_unset(const char* name, const char* value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TEST(SimSettings, TheBasePlacesThePeer)
{
    PeerConfig config;
    char error[200] = "";
    setenv("VEXLOR_SIM_BASE", "0xD010", 1);
    EXPECT_TRUE(sim_config_from_environment(&config, error, sizeof error));
    EXPECT_EQ(config.base, 0xD010u);
    setenv("VEXLOR_SIM_BASE", "D01O", 1);
    EXPECT_FALSE(sim_config_from_environment(&config, error, sizeof error));
    EXPECT_STREQ(error, "VEXLOR_SIM_BASE=D01O is not an I/O port address (use hexadecimal, 0 to FFFD, e.g. D010)");
    unsetenv("VEXLOR_SIM_BASE");
    EXPECT_TRUE(sim_config_from_environment(&config, error, sizeof error));
    EXPECT_EQ(config.base, 0x378u);
}

// The simulated port's chip: none with an ECR unless asked for, the ECR
// placed only where there is one.
TEST(SimSettings, ThePortChip)
{
    struct Case {
        const char* chip;  // VEXLOR_SIM_CHIP, null unset
        const char* ecr;   // VEXLOR_SIM_ECR
        const char* error;
        int kind;
        uint32_t ecr_address;
    };
    const Case cases[] = {
        {nullptr, nullptr, "", PORT_CHIP_EPP, 0x77A},
        {"", "", "", PORT_CHIP_EPP, 0x77A},
        {"epp", nullptr, "", PORT_CHIP_EPP, 0x77A},
        {"ecp", nullptr, "", PORT_CHIP_ECP, 0x77A},
        {"ecp", "0xD002", "", PORT_CHIP_ECP, 0xD002},
        {"ecp", "FFFF", "", PORT_CHIP_ECP, 0xFFFF},
        {"alias", nullptr, "", PORT_CHIP_ALIAS, 0x77A},
        {"ECP", nullptr, "VEXLOR_SIM_CHIP=ECP is not a port chip (use epp, ecp or alias)", 0, 0},
        {"ecp", "10000", "VEXLOR_SIM_ECR=10000 is not an I/O port address (use hexadecimal, 0 to FFFF, e.g. D002)", 0, 0},
        {nullptr, "D002", "VEXLOR_SIM_ECR=D002 places the ECR of a chip that has none (set VEXLOR_SIM_CHIP=ecp)", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip ? c.chip : "unset") + ", " + (c.ecr ? c.ecr : "unset"));
        set_or_unset("VEXLOR_SIM_CHIP", c.chip);
        set_or_unset("VEXLOR_SIM_ECR", c.ecr);
        PeerConfig config;
        char error[200] = "";
        EXPECT_EQ(sim_config_from_environment(&config, error, sizeof error), *c.error == '\0');
        EXPECT_STREQ(error, c.error);
        if (*c.error == '\0') {
            EXPECT_EQ(config.chip, c.kind);
            EXPECT_EQ(port_chip_ecr_address(&config), c.ecr_address);
        }
    }
    unsetenv("VEXLOR_SIM_CHIP");
    unsetenv("VEXLOR_SIM_ECR");
}

}  // namespace
