// The Windows port layer against the simulated peer standing in for the
// library's two functions: the registers at 378 unless VEXLOR_PORT moves
// them, a bad address refused, and the ECP port's mode register set for
// the run and put back at its end. Also the address syntax it shares with
// the simulator's VEXLOR_SIM_BASE.
#include "cli/command.h"
#include "link/epp.h"
#include "link/link.h"
#include "port/port_address.h"
#include "link/progress.h"
#include "platform/dlportio_port.h"
#include "sim/port/port_chip.h"
#include "sim/port/sim_port.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// The port's registers, where the program looks for an ECR (base + 402)
// and where the chip has its ECR: an access anywhere else would reach
// another device on a real PC (and the peer cannot see it).
static Peer* peer_at(PortAddress port)
{
    Peer* peer = sim_peer();
    if (port - peer->config.base > 4 && port != peer->config.base + 0x402 &&
        port != port_chip_ecr_address(&peer->config)) {
        fprintf(stderr, "access to %x, outside the peer's registers at %x\n", static_cast<unsigned>(port),
                static_cast<unsigned>(peer->config.base));
        abort();
    }
    return peer;
}

// Set where no call may reach the library: one ends the process with
// status 3, which a test that expects 2 sees.
static bool calls_refused = false;
// Set where a test sees the ECR's writes on standard error, from a
// process that ends.
static bool ecr_writes_shown = false;

static void check_call(PortAddress port, PortByte value, bool write)
{
    if (calls_refused) {
        fputs("a call into the library\n", stderr);
        _Exit(3);
    }
    if (ecr_writes_shown && write && port == port_chip_ecr_address(&sim_peer()->config))
        fprintf(stderr, "ECR %02x\n", static_cast<unsigned>(value));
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

// The port's chip as the simulated libraries have it: its EPP data
// register runs a cycle on the pins, where the chip's mode lets it.
extern "C" void dll_write_port_uchar(PortAddress port, PortByte value)
{
    check_call(port, value, true);
    Peer* peer = peer_at(port);
    log_dll_call('w', port, value);
    port_chip_write(peer, port, value, nullptr);
}

extern "C" PortByte dll_read_port_uchar(PortAddress port)
{
    check_call(port, 0, false);
    Peer* peer = peer_at(port);
    PortByte value = port_chip_read(peer, port, nullptr);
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

// Each run begins with the look for an ECR at base + 402, where this
// port has none: the control register holds the idle value for it.
const char* const AT_378 =
    "w 37a 00\nr 77a ff\n"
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
              "w d012 00\nr d412 ff\n"
              "w d012 01\nw d010 5a\nr d011\nw d012 03\nr d011\nw d012 01\nr d011\n"
              "w d012 24\nr d011\nw d012 26\nr d011\nr d010 5a\nw d012 24\nr d011\n");
    // Below 378 as well.
    EXPECT_EQ(exchange("278", 0x278),
              "w 27a 00\nr 67a ff\n"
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

void set_or_unset(const char* name, const char* value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// The port's chip (a peer that answers c3 to reads) and the settings of a
// run: VEXLOR_PORT and VEXLOR_ECR, unset where null.
Peer* use_port(int chip, uint32_t base, uint32_t chip_ecr, uint8_t ecr_start, const char* port, const char* ecr)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_BYTES;
    config.list[0] = 0xC3;
    config.list_length = 1;
    config.base = base;
    config.chip = chip;
    config.ecr_address = chip_ecr;
    config.ecr_start = ecr_start;
    sim_configure(&config);
    set_or_unset("VEXLOR_PORT", port);
    set_or_unset("VEXLOR_ECR", ecr);
    return sim_peer();
}

void unset_settings()
{
    unsetenv("VEXLOR_PORT");
    unsetenv("VEXLOR_ECR");
    link_mode = LINK_HANDSHAKE;
}

const uint32_t BESIDE = PORT_ECR_BESIDE_BASE;

// The ECR found (bits 1-0 read 01: the FIFO empty) is tried with the PS/2
// mode, which the handshake needs, EPP mode follows for EPP, and the
// value found goes back at the end; where no ECR answers, nothing but the
// look is done.
TEST(DlportioEcr, TakenForTheRunAndPutBack)
{
    struct Case {
        const char* name;
        int chip;
        uint8_t ecr_start;
        uint32_t base;
        const char* port;  // VEXLOR_PORT
        const char* ecr;   // VEXLOR_ECR
        uint32_t chip_ecr;
        int mode;
        const char* taken;     // the library's calls before the run
        uint8_t during;        // the ECR as it reads during the run, on an ECP chip
        const char* put_back;  // the calls at its end
    };
    const Case cases[] = {
        {"no ECR", PORT_CHIP_EPP, 0, 0x378, nullptr, nullptr, BESIDE, LINK_HANDSHAKE, "w 37a 00\nr 77a ff\n", 0, ""},
        {"standard mode, handshake", PORT_CHIP_ECP, 0x15, 0x378, nullptr, nullptr, BESIDE, LINK_HANDSHAKE,
         "w 37a 00\nr 77a 15\nw 77a 34\nr 77a 35\n", 0x35, "w 77a 15\n"},
        {"standard mode, EPP", PORT_CHIP_ECP, 0x15, 0x378, nullptr, nullptr, BESIDE, LINK_EPP,
         "w 37a 00\nr 77a 15\nw 77a 34\nr 77a 35\nw 77a 94\n", 0x95, "w 77a 15\n"},
        // From one of the FIFO and EPP modes to another only by way of PS/2.
        {"ECP mode, EPP", PORT_CHIP_ECP, 0x75, 0x378, nullptr, nullptr, BESIDE, LINK_EPP,
         "w 37a 00\nr 77a 75\nw 77a 34\nr 77a 35\nw 77a 94\n", 0x95, "w 77a 34\nw 77a 75\n"},
        {"PS/2 mode already", PORT_CHIP_ECP, 0x35, 0x378, nullptr, nullptr, BESIDE, LINK_HANDSHAKE,
         "w 37a 00\nr 77a 35\nw 77a 34\nr 77a 35\n", 0x35, ""},
        // Base + 402 is the control register again, whose bits 1-0 read 00.
        {"card decoding 10 address bits", PORT_CHIP_ALIAS, 0, 0x378, nullptr, nullptr, BESIDE, LINK_EPP,
         "w 37a 00\nr 77a 00\n", 0, ""},
        {"card's second range named", PORT_CHIP_ECP, 0x15, 0xD010, "D010", "d002", 0xD002, LINK_HANDSHAKE,
         "w d012 00\nr d002 15\nw d002 34\nr d002 35\n", 0x35, "w d002 15\n"},
        {"card's second range not named", PORT_CHIP_ECP, 0x15, 0xD010, "D010", nullptr, 0xD002, LINK_HANDSHAKE,
         "w d012 00\nr d412 ff\n", 0x15, ""},
        {"left alone", PORT_CHIP_ECP, 0x15, 0x378, nullptr, "none", BESIDE, LINK_EPP, "", 0x15, ""},
        {"3BC, handshake", PORT_CHIP_ECP, 0x15, 0x3BC, "3BC", nullptr, BESIDE, LINK_HANDSHAKE,
         "w 3be 00\nr 7be 15\nw 7be 34\nr 7be 35\n", 0x35, "w 7be 15\n"},
        // Base + 402 past FFFF: the library would wrap it round to the
        // bottom of the I/O space.
        {"no address past FFFF", PORT_CHIP_EPP, 0, 0xFFFD, "FFFD", nullptr, BESIDE, LINK_HANDSHAKE, "", 0, ""},
        {"no address past FFFF, EPP", PORT_CHIP_EPP, 0, 0xFFFB, "FFFB", nullptr, BESIDE, LINK_EPP, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(c.chip, c.base, c.chip_ecr, c.ecr_start, c.port, c.ecr);
        link_mode = c.mode;
        dll_calls.clear();
        port_prepare(true);
        EXPECT_EQ(dll_calls, c.taken);
        if (c.chip == PORT_CHIP_ECP) EXPECT_EQ(peer->ecr | 1, c.during);
        // The peer saw nothing but the idle value.
        for (int64_t i = 0; i < peer->access_count; ++i)
            if (peer->trace[i].write) EXPECT_EQ(peer->trace[i].value, CTL_IDLE);
        dll_calls.clear();
        port_finish();
        EXPECT_EQ(dll_calls, c.put_back);
        if (c.chip == PORT_CHIP_ECP) EXPECT_EQ(peer->ecr | 1, c.ecr_start);
        dll_calls.clear();
        port_finish();
        EXPECT_EQ(dll_calls, "");
        unset_settings();
    }
}

// An ECP port in the standard mode drives the data lines whatever control
// bit 5 says and runs no EPP cycle: left so (VEXLOR_ECR=none), a read
// returns the host's own byte while the peer drives c3 against it, and
// EPP bytes never reach the peer while every cycle seems confirmed.
// Set for the run, both work.
TEST(DlportioEcr, StandardModeLosesReadsAndEppBytesUntilSet)
{
    struct Case {
        const char* name;
        const char* ecr;
        int mode;
        uint8_t read;
        int64_t peer_took;
    };
    const Case cases[] = {
        {"handshake, left in standard mode", "none", LINK_HANDSHAKE, 0x5A, 1},
        {"handshake, PS/2 mode set", nullptr, LINK_HANDSHAKE, 0xC3, 1},
        {"EPP, left in standard mode", "none", LINK_EPP, 0xFF, 0},
        {"EPP, EPP mode set", nullptr, LINK_EPP, 0xC3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT, nullptr, c.ecr);
        link_mode = c.mode;
        port_prepare(true);
        reset_control();
        send_byte(0x5A);
        EXPECT_EQ(receive_byte(), c.read);
        reset_control();
        port_finish();
        EXPECT_EQ(peer->received_count, c.peer_took);
        EXPECT_FALSE(peer->epp_timeout);
        EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
        unset_settings();
    }
}

TEST(DlportioEcrDeathTest, BadValueRefusedBeforeAnyCall)
{
    const char* const values[] = {"x", "0x", "10000", "0x1FFFF", "NONE", "None", "none ", "d002 ", " d002", "-1", "D0O2"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT, nullptr, value);
        calls_refused = true;
        EXPECT_EXIT(port_prepare(true), testing::ExitedWithCode(2),
                    "^Vexlor: VEXLOR_ECR=" + std::string(value) +
                        " is not an I/O port address or none \\(set it to the address of the port's extended control "
                        "register in hexadecimal, 0 to FFFF: on a port card it is the first address of the second I/O "
                        "range on the port's Resources tab in Device Manager plus 2, e\\.g\\. VEXLOR_ECR=D002 for D000 - "
                        "D007; VEXLOR_ECR=none leaves the port's mode as it is; unset, it is looked for at the port's "
                        "base address \\+ 402\\)\n$");
        calls_refused = false;
        unset_settings();
    }
}

// Named, the ECR must answer: a run that would go on in the wrong mode is
// refused after the look, before any byte moves.
TEST(DlportioEcrDeathTest, NamedAddressWithoutAnEcrRefused)
{
    struct Case {
        const char* name;
        int chip;
        const char* ecr;
        uint32_t chip_ecr;
        const char* reads;
    };
    const Case cases[] = {
        {"nothing there", PORT_CHIP_EPP, "D002", 0xD002, "0xff"},
        {"the control register of a card decoding 10 address bits", PORT_CHIP_ALIAS, "77a", BESIDE, "0x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_port(c.chip, 0x378, c.chip_ecr, PORT_ECR_DEFAULT, nullptr, c.ecr);
        EXPECT_EXIT(port_prepare(true), testing::ExitedWithCode(2),
                    "^Vexlor: no extended control register answers at VEXLOR_ECR=" + std::string(c.ecr) + " \\(it reads " +
                        c.reads + ", not an ECR's empty FIFO; on a port card it is the first address of the second I/O "
                        "range on the port's Resources tab in Device Manager plus 2, e\\.g\\. VEXLOR_ECR=D002 for D000 - "
                        "D007; VEXLOR_ECR=none leaves the port's mode as it is\\)\n$");
        unset_settings();
    }
}

// EPP cycles use base + 3 and base + 4: at 3BC that is the VGA
// controller, past FFFB beyond the I/O space (through a library with a
// 16-bit port number, the DMA controller at 0).
TEST(DlportioPortDeathTest, EppModeRefusesBasesWithoutEppRegisters)
{
    struct Case {
        const char* port;
        const char* line;
    };
    const Case cases[] = {
        {"3BC", "^Vexlor: VEXLOR_PORT=3BC is a port without EPP mode, which VEXLOR_MODE=epp needs: its base \\+ 4 is "
                "3C0, the VGA controller's \\(set the port to 378 or 278 in the BIOS setup and VEXLOR_PORT to match, or "
                "run without VEXLOR_MODE=epp\\)\n$"},
        {"0x03bc", "^Vexlor: VEXLOR_PORT=0x03bc is a port without EPP mode"},
        {"FFFC", "^Vexlor: VEXLOR_PORT=FFFC leaves no room for the EPP registers at base \\+ 3 and base \\+ 4, which "
                 "VEXLOR_MODE=epp needs: they would pass FFFF, the end of the I/O space \\(set it to the port's base "
                 "address as Device Manager shows it, at most FFFB in EPP mode, or run without VEXLOR_MODE=epp\\)\n$"},
        {"0xfffd", "^Vexlor: VEXLOR_PORT=0xfffd leaves no room for the EPP registers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        use_port(PORT_CHIP_EPP, 0x378, BESIDE, PORT_ECR_DEFAULT, c.port, nullptr);
        link_mode = LINK_EPP;
        calls_refused = true;
        EXPECT_EXIT(port_prepare(true), testing::ExitedWithCode(2), c.line);
        calls_refused = false;
        unset_settings();
    }
}

// Whatever ends the run, the ECR gets its value back after the port is at
// idle and before the report: the writes to it show on standard error.
TEST(DlportioEcrDeathTest, PutBackAtEveryEndOfARun)
{
    struct Case {
        const char* name;
        const char* mode;     // VEXLOR_MODE
        const char* timeout;  // VEXLOR_TIMEOUT
        bool stalls;
        CommandKind command;
        testing::ExitedWithCode status;
        const char* standard_error;
    };
    const Case cases[] = {
        {"command done", nullptr, nullptr, false, CMD_WRITE_BYTE, testing::ExitedWithCode(0),
         "^ECR 34\nECR 15\n$"},
        {"time-out bound", nullptr, "0.05", true, CMD_READ_BYTE, testing::ExitedWithCode(EXIT_TIMED_OUT),
         "^ECR 34\nECR 15\nvexlor: timed out in rb, "},
        {"EPP time-out", "epp", nullptr, true, CMD_WRITE_BYTE, testing::ExitedWithCode(2),
         "^ECR 34\nECR 94\nECR 15\nvexlor: the peer did not answer within the port's EPP time-out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT, nullptr, nullptr);
        if (c.stalls) peer->config.stall_after = 0;
        set_or_unset("VEXLOR_MODE", c.mode);
        set_or_unset("VEXLOR_TIMEOUT", c.timeout);
        ecr_writes_shown = true;
        CommandArgs args = {0, 0, 0, 0x41};
        EXPECT_EXIT(exit(run_command(c.command, &args)), c.status, c.standard_error);
        ecr_writes_shown = false;
        unsetenv("VEXLOR_MODE");
        unsetenv("VEXLOR_TIMEOUT");
        unset_settings();
    }
    use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT, nullptr, nullptr);
    ecr_writes_shown = true;
    CommandArgs args = {0, 0, 0, 0};
    EXPECT_EXIT(
        {
            link_stop_signal = SIGINT;
            run_command(CMD_READ_BYTE, &args);
        },
        testing::KilledBySignal(SIGINT), "^ECR 34\nECR 15\nvexlor: interrupted in rb, ");
    ecr_writes_shown = false;
    unset_settings();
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

// The simulated port's chip: none with an ECR unless asked for, the ECR
// placed only where there is one.
TEST(PortChip, ChosenBySimulatorSettings)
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
