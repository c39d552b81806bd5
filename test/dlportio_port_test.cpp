// The Windows port layer against the simulated peer standing in for the
// library's two functions: the registers at 378 unless VEXLOR_PORT moves
// them, and a bad address refused. Also the address syntax it shares with
// the simulator's VEXLOR_SIM_BASE.
#include "link/epp.h"
#include "link/link.h"
#include "link/port_address.h"
#include "platform/dlportio_port.h"
#include "sim/epp_cycle.h"
#include "sim/sim_port.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// An access the peer cannot see would leave the handshake waiting for ever.
static Peer* peer_at(PortAddress port)
{
    Peer* peer = sim_peer();
    if (port - peer->config.base > 4) {
        fprintf(stderr, "access to %x, outside the peer's registers at %x\n", static_cast<unsigned>(port),
                static_cast<unsigned>(peer->config.base));
        abort();
    }
    return peer;
}

// The library's calls as the port sees them, status as its bit 0 only
// ("r d011 0", "w d011 1"): in EPP mode the time-out flag.
static std::string dll_calls;

static void log_dll_call(char kind, PortAddress port, PortByte value)
{
    char line[32];
    bool status = port == sim_peer()->config.base + 1;
    snprintf(line, sizeof line, status ? "%c %03x %x\n" : "%c %03x %02x\n", kind, static_cast<unsigned>(port),
             status ? value & 1u : value);
    dll_calls += line;
}

// A port in EPP mode: its EPP data register runs a cycle on the pins.
extern "C" void dll_write_port_uchar(PortAddress port, PortByte value)
{
    Peer* peer = peer_at(port);
    log_dll_call('w', port, value);
    if (port == peer->config.base + 4) {
        if (!epp_cycle_write(peer, value, nullptr)) peer->epp_timeout = true;
    } else {
        peer_write(peer, port, value);
    }
}

extern "C" PortByte dll_read_port_uchar(PortAddress port)
{
    Peer* peer = peer_at(port);
    PortByte value;
    if (port == peer->config.base + 4) {
        if (!epp_cycle_read(peer, &value, nullptr)) peer->epp_timeout = true;
    } else {
        value = peer_read(peer, port);
    }
    log_dll_call('r', port, value);
    return value;
}

namespace {

// Every access as "w 37a 01", status reads as "r 379" (their other bits
// wander), data reads as "r 378 5a".
std::string accesses(const Peer* peer)
{
    std::string text;
    char line[32];
    for (int64_t i = 0; i < peer->access_count && i < PEER_TRACE_CAPACITY; ++i) {
        const PortAccess& a = peer->trace[i];
        if (!a.write && a.port == peer->config.base + 1)
            snprintf(line, sizeof line, "r %03x\n", a.port);
        else
            snprintf(line, sizeof line, "%c %03x %02x\n", a.write ? 'w' : 'r', a.port, a.value);
        text += line;
    }
    return text;
}

// One write and one read of a byte, with the peer at `base`.
std::string exchange(const char* port_variable, uint32_t base)
{
    if (port_variable != nullptr)
        setenv("VEXLOR_PORT", port_variable, 1);
    else
        unsetenv("VEXLOR_PORT");
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_LOOPBACK;
    config.base = base;
    sim_configure(&config);
    port_prepare(true);
    send_byte(0x5A);
    EXPECT_EQ(receive_byte(), 0x5A);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
    return accesses(sim_peer());
}

const char* const AT_378 =
    "w 37a 01\nw 378 5a\nr 379\nw 37a 03\nr 379\nw 37a 01\nr 379\n"
    "w 37a 24\nr 379\nw 37a 26\nr 379\nr 378 5a\nw 37a 24\nr 379\n";

TEST(DlportioPort, RegistersAreAt378UnlessMoved)
{
    EXPECT_EQ(exchange(nullptr, 0x378), AT_378);
    EXPECT_EQ(exchange("", 0x378), AT_378);
    EXPECT_EQ(exchange("0x378", 0x378), AT_378);
}

TEST(DlportioPort, VexlorPortMovesEveryAccess)
{
    EXPECT_EQ(exchange("0xD010", 0xD010),
              "w d012 01\nw d010 5a\nr d011\nw d012 03\nr d011\nw d012 01\nr d011\n"
              "w d012 24\nr d011\nw d012 26\nr d011\nr d010 5a\nw d012 24\nr d011\n");
    // Below 378 as well.
    EXPECT_EQ(exchange("278", 0x278),
              "w 27a 01\nw 278 5a\nr 279\nw 27a 03\nr 279\nw 27a 01\nr 279\n"
              "w 27a 24\nr 279\nw 27a 26\nr 279\nr 278 5a\nw 27a 24\nr 279\n");
    unsetenv("VEXLOR_PORT");
}

// In EPP mode each byte is one call on the EPP data register and one on
// status, moved with the others; a time-out flag left set is cleared the
// ways real chips need: two status reads, bit 0 written as 1, then as 0.
TEST(DlportioPort, EppCyclesAreTwoCallsAByteAtTheMovedRegisters)
{
    struct Case {
        const char* name;
        bool stale_flag;
        const char* calls;
    };
    const Case cases[] = {
        {"flag clear", false,
         "w d012 04\nr d011 0\nw d014 5a\nr d011 0\nw d014 5b\nr d011 0\n"
         "w d012 24\nr d014 5a\nr d011 0\nr d014 5b\nr d011 0\n"},
        {"flag left set", true,
         "w d012 04\nr d011 1\nr d011 1\nr d011 1\nw d011 1\nw d011 0\nr d011 0\n"
         "w d014 5a\nr d011 0\nw d014 5b\nr d011 0\n"
         "w d012 24\nr d014 5a\nr d011 0\nr d014 5b\nr d011 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("VEXLOR_PORT", "D010", 1);
        PeerConfig config;
        peer_default_config(&config);
        config.answer = PEER_ANSWER_LOOPBACK;
        config.base = 0xD010;
        sim_configure(&config);
        sim_peer()->epp_timeout = c.stale_flag;
        link_mode = LINK_EPP;
        port_prepare(true);
        epp_control_reset();
        dll_calls.clear();
        send_byte(0x5A);
        send_byte(0x5B);
        EXPECT_EQ(receive_byte(), 0x5A);
        EXPECT_EQ(receive_byte(), 0x5B);
        link_mode = LINK_HANDSHAKE;
        EXPECT_EQ(dll_calls, c.calls);
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
        unsetenv("VEXLOR_PORT");
    }
}

TEST(DlportioPortDeathTest, BadAddressEndsWithStatusTwo)
{
    setenv("VEXLOR_PORT", "FFFE", 1);
    EXPECT_EXIT(port_prepare(false), testing::ExitedWithCode(2),
                "^Vexlor: VEXLOR_PORT=FFFE is not an I/O port address \\(set it to the port's base address in "
                "hexadecimal, 0 to FFFD, as Device Manager shows it on the port's Resources tab");
    unsetenv("VEXLOR_PORT");
}

TEST(PortAddress, Syntax)
{
    struct Case {
        const char* text;
        bool valid;
        uint32_t address;
    };
    const Case cases[] = {
        {"378", true, 0x378},     {"0x378", true, 0x378},   {"0XD010", true, 0xD010}, {"e800", true, 0xE800},
        {"0000378", true, 0x378}, {"0", true, 0},           {"FFFD", true, 0xFFFD},   {"0xfffd", true, 0xFFFD},
        {"", false, 0},           {"0x", false, 0},         {"0X", false, 0},         {"x378", false, 0},
        {"FFFE", false, 0},       {"10000", false, 0},      {"100000378", false, 0},  {"378x", false, 0},
        {" 378", false, 0},       {"378 ", false, 0},       {"-1", false, 0},         {"+378", false, 0},
        {"0x0x378", false, 0},    {"378h", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 7;
        EXPECT_EQ(parse_port_address(c.text, &address), c.valid);
        EXPECT_EQ(address, c.valid ? c.address : 7u);
    }
}

TEST(PortAddress, PlacesTheSimulatedPeer)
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

}  // namespace
