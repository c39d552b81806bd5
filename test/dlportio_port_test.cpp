// The Windows port layer through its table of operations, against the
// simulated peer standing in for the library's two functions: the
// registers at 378 unless the base moves them, a bad address refused as a
// recorded stop, and the ECP port's mode register set at the open and put
// back at the close. Also the address syntax.
#include "backends/dlportio.h"
#include "cli/dlportio_words.h"
#include "lib/name.h"
#include "lib/open.h"
#include "port/port_address.h"
#include "port/registers.h"
#include "sim/port/port_chip.h"

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The port's registers, where the program looks for an ECR (base + 402)
// and where the chip has its ECR: an access anywhere else would reach
// another device on a real PC (and the peer cannot see it).
static Peer the_peer;

static Peer* the_chip()
{
    return &the_peer;
}

static void configure_chip(const PeerConfig* config)
{
    peer_reset(&the_peer, config);
}

static Peer* peer_at(DllAddress port)
{
    Peer* peer = the_chip();
    if (port - peer->config.base > 4 && port != peer->config.base + 0x402 &&
        port != port_chip_ecr_address(&peer->config)) {
        fprintf(stderr, "access to %x, outside the peer's registers at %x\n", static_cast<unsigned>(port),
                static_cast<unsigned>(peer->config.base));
        abort();
    }
    return peer;
}

// The library's calls as the port sees them, status as its bit 0 only
// ("r d011 0", "w d011 1"): in EPP mode the time-out flag.
static std::string dll_calls;

static void log_dll_call(char kind, DllAddress port, unsigned char value)
{
    char line[32];
    bool status = port == the_chip()->config.base + 1;
    snprintf(line, sizeof line, status ? "%c %03x %x\n" : "%c %03x %02x\n", kind, static_cast<unsigned>(port),
             status ? value & 1u : value);
    dll_calls += line;
}

// The port's chip as the simulated libraries have it: its EPP data
// register runs a cycle on the pins, where the chip's mode lets it.
extern "C" void DLL_API dll_write_port_uchar(DllAddress port, unsigned char value)
{
    Peer* peer = peer_at(port);
    log_dll_call('w', port, value);
    port_chip_write(peer, port, value, nullptr);
}

extern "C" unsigned char DLL_API dll_read_port_uchar(DllAddress port)
{
    Peer* peer = peer_at(port);
    unsigned char value = port_chip_read(peer, port, nullptr);
    log_dll_call('r', port, value);
    return value;
}

// The two functions as the program hands them to the layer, with the
// program's words for its settings.
const DlportioCalls STAND_IN = {dll_write_port_uchar, dll_read_port_uchar};
const DlportioWords* const WORDS = &PROGRAM_DLPORTIO_WORDS;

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

struct Fixture {
    RunStop stop;
    PortHost host;
    void* port;
};

// Opens the layer with VEXLOR_PORT's and VEXLOR_ECR's texts: false, with
// the stop, where the open failed.
bool open_port(Fixture* f, const char* base_text, const char* ecr_text, int mode = PORT_MODE_HANDSHAKE)
{
    f->stop.reason = STOP_NONE;
    f->stop.line[0] = '\0';
    f->host = PortHost();
    f->host.stop = &f->stop;
    f->host.mode = mode;
    f->host.program = "Vexlor";
    f->port = nullptr;
    DlportioSettings settings = {base_text, ecr_text, &STAND_IN, WORDS};
    return dlportio_open(&settings, &f->host, &f->port);
}

void write_reg(Fixture* f, uint32_t reg, uint8_t value)
{
    DLPORTIO_OPS.write(f->port, reg, value);
}

uint8_t read_reg(Fixture* f, uint32_t reg)
{
    return DLPORTIO_OPS.read(f->port, reg);
}

// The link's transfers, register by register, each wait answered at its
// first status read.
void send_byte(Fixture* f, uint8_t value)
{
    write_reg(f, CONTROL_REG, CTL_SEND);
    write_reg(f, DATA_REG, value);
    read_reg(f, STATUS_REG);
    write_reg(f, CONTROL_REG, CTL_SEND_REQ);
    read_reg(f, STATUS_REG);
    write_reg(f, CONTROL_REG, CTL_SEND);
    read_reg(f, STATUS_REG);
}

uint8_t receive_byte(Fixture* f)
{
    write_reg(f, CONTROL_REG, CTL_RECEIVE);
    read_reg(f, STATUS_REG);
    write_reg(f, CONTROL_REG, CTL_RECEIVE_REQ);
    read_reg(f, STATUS_REG);
    uint8_t value = read_reg(f, DATA_REG);
    write_reg(f, CONTROL_REG, CTL_RECEIVE);
    read_reg(f, STATUS_REG);
    return value;
}

// One write and one read of a byte, with the peer at `base`.
std::string exchange(const char* base_text, uint32_t base)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_LOOPBACK;
    config.base = base;
    configure_chip(&config);
    Fixture f;
    EXPECT_TRUE(open_port(&f, base_text, nullptr));
    DLPORTIO_OPS.begin(f.port, true);
    send_byte(&f, 0x5A);
    EXPECT_EQ(receive_byte(&f), 0x5A);
    EXPECT_FALSE(DLPORTIO_OPS.handshake_broken(f.port));
    DLPORTIO_OPS.close(f.port);
    EXPECT_EQ(the_chip()->protocol_errors, 0);
    EXPECT_EQ(f.stop.reason, STOP_NONE);
    return accesses(the_chip());
}

// Each open begins with the look for an ECR at base + 402, where this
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

TEST(DlportioPort, TheBaseMovesEveryAccess)
{
    EXPECT_EQ(exchange("0xD010", 0xD010),
              "w d012 01\nw d010 5a\nr d011\nw d012 03\nr d011\nw d012 01\nr d011\n"
              "w d012 24\nr d011\nw d012 26\nr d011\nr d010 5a\nw d012 24\nr d011\n");
    // Below 378 as well.
    EXPECT_EQ(exchange("278", 0x278),
              "w 27a 00\nr 67a ff\n"
              "w 27a 01\nw 278 5a\nr 279\nw 27a 03\nr 279\nw 27a 01\nr 279\n"
              "w 27a 24\nr 279\nw 27a 26\nr 279\nr 278 5a\nw 27a 24\nr 279\n");
}

// In EPP mode each byte is one call on the EPP data register and one on
// status, moved with the others: the layer has no block transfer.
TEST(DlportioPort, EppCyclesAreTwoCallsAByteAtTheMovedRegisters)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_LOOPBACK;
    config.base = 0xD010;
    configure_chip(&config);
    Fixture f;
    ASSERT_TRUE(open_port(&f, "D010", nullptr, PORT_MODE_EPP));
    EXPECT_EQ(DLPORTIO_OPS.epp_write, nullptr);
    EXPECT_EQ(DLPORTIO_OPS.epp_read, nullptr);
    dll_calls.clear();
    write_reg(&f, CONTROL_REG, CTL_EPP_WRITE);
    write_reg(&f, EPP_DATA_REG, 0x5A);
    EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
    write_reg(&f, CONTROL_REG, CTL_EPP_READ);
    EXPECT_EQ(read_reg(&f, EPP_DATA_REG), 0x5A);
    EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
    DLPORTIO_OPS.close(f.port);
    EXPECT_EQ(dll_calls, "w d012 04\nw d014 5a\nr d011 0\nw d012 24\nr d014 5a\nr d011 0\n");
    EXPECT_EQ(the_chip()->protocol_errors, 0);
}

// A time-out flag left set from before is cleared the ways real chips
// need before the first cycle: two status reads, bit 0 written as 1, then
// as 0; a run through the library, the link's EPP bytes at the moved
// registers.
TEST(DlportioPort, AnEppFlagLeftSetIsClearedTheWaysRealChipsNeed)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_LOOPBACK;
    config.base = 0xD010;
    configure_chip(&config);
    Opening opening = {BACKEND_DLPORTIO, nullptr, "D010", nullptr, nullptr, nullptr, false, &STAND_IN, WORDS};
    LinkOptions options = {VEXLOR_MODE_EPP, 0, "Vexlor", nullptr, nullptr};
    vexlor_link link = -1;
    ASSERT_EQ(library_open(&opening, &options, &link), VEXLOR_OK) << vexlor_message(-1);
    the_chip()->epp_timeout = true;
    dll_calls.clear();
    EXPECT_EQ(vexlor_write_word(link, 0x5A5B), VEXLOR_OK) << vexlor_message(link);
    EXPECT_EQ(dll_calls, "w d012 00\nw d012 04\nr d011 1\nr d011 1\nr d011 1\nw d011 1\nw d011 0\nr d011 0\n"
                         "w d014 5a\nr d011 0\nw d014 5b\nr d011 0\nw d012 00\n");
    // Cleared once: the next run finds it clear.
    dll_calls.clear();
    uint16_t word = 0;
    EXPECT_EQ(vexlor_read_word(link, &word), VEXLOR_OK) << vexlor_message(link);
    EXPECT_EQ(word, 0x5A5B);
    EXPECT_EQ(dll_calls.find("w d011"), std::string::npos) << dll_calls;
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
    EXPECT_EQ(the_chip()->protocol_errors, 0);
}

// The port's chip (a peer that answers c3 to reads).
Peer* use_port(int chip, uint32_t base, uint32_t chip_ecr, uint8_t ecr_start)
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
    configure_chip(&config);
    return the_chip();
}

const uint32_t BESIDE = PORT_ECR_BESIDE_BASE;

// The ECR found (bits 1-0 read 01: the FIFO empty) is tried with the PS/2
// mode, which the handshake needs, EPP mode follows for EPP, and the
// value found goes back at the close; where no ECR answers, nothing but
// the look is done.
TEST(DlportioEcr, TakenAtOpenAndPutBackAtClose)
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
        const char* taken;     // the library's calls at the open
        uint8_t during;        // the ECR as it reads while open, on an ECP chip
        const char* put_back;  // the calls at the close
    };
    const int HANDSHAKE = PORT_MODE_HANDSHAKE;
    const int EPP = PORT_MODE_EPP;
    const Case cases[] = {
        {"no ECR", PORT_CHIP_EPP, 0, 0x378, nullptr, nullptr, BESIDE, HANDSHAKE, "w 37a 00\nr 77a ff\n", 0, ""},
        {"standard mode, handshake", PORT_CHIP_ECP, 0x15, 0x378, nullptr, nullptr, BESIDE, HANDSHAKE,
         "w 37a 00\nr 77a 15\nw 77a 34\nr 77a 35\n", 0x35, "w 77a 15\n"},
        {"standard mode, EPP", PORT_CHIP_ECP, 0x15, 0x378, nullptr, nullptr, BESIDE, EPP,
         "w 37a 00\nr 77a 15\nw 77a 34\nr 77a 35\nw 77a 94\n", 0x95, "w 77a 15\n"},
        // From one of the FIFO and EPP modes to another only by way of PS/2.
        {"ECP mode, EPP", PORT_CHIP_ECP, 0x75, 0x378, nullptr, nullptr, BESIDE, EPP,
         "w 37a 00\nr 77a 75\nw 77a 34\nr 77a 35\nw 77a 94\n", 0x95, "w 77a 34\nw 77a 75\n"},
        {"PS/2 mode already", PORT_CHIP_ECP, 0x35, 0x378, nullptr, nullptr, BESIDE, HANDSHAKE,
         "w 37a 00\nr 77a 35\nw 77a 34\nr 77a 35\n", 0x35, ""},
        // Base + 402 is the control register again, whose bits 1-0 read 00.
        {"card decoding 10 address bits", PORT_CHIP_ALIAS, 0, 0x378, nullptr, nullptr, BESIDE, EPP,
         "w 37a 00\nr 77a 00\n", 0, ""},
        {"card's second range named", PORT_CHIP_ECP, 0x15, 0xD010, "D010", "d002", 0xD002, HANDSHAKE,
         "w d012 00\nr d002 15\nw d002 34\nr d002 35\n", 0x35, "w d002 15\n"},
        {"card's second range not named", PORT_CHIP_ECP, 0x15, 0xD010, "D010", nullptr, 0xD002, HANDSHAKE, "", 0x15,
         ""},
        {"left alone", PORT_CHIP_ECP, 0x15, 0x378, nullptr, "none", BESIDE, EPP, "", 0x15, ""},
        {"3BC, handshake", PORT_CHIP_ECP, 0x15, 0x3BC, "3BC", nullptr, BESIDE, HANDSHAKE,
         "w 3be 00\nr 7be 15\nw 7be 34\nr 7be 35\n", 0x35, "w 7be 15\n"},
        // Base + 402 past FFFF: the library would wrap it round to the
        // bottom of the I/O space.
        {"no address past FFFF", PORT_CHIP_EPP, 0, 0xFFFD, "FFFD", nullptr, BESIDE, HANDSHAKE, "", 0, ""},
        {"no address past FFFF, EPP", PORT_CHIP_EPP, 0, 0xFFFB, "FFFB", nullptr, BESIDE, EPP, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(c.chip, c.base, c.chip_ecr, c.ecr_start);
        dll_calls.clear();
        Fixture f;
        ASSERT_TRUE(open_port(&f, c.port, c.ecr, c.mode));
        EXPECT_EQ(dll_calls, c.taken);
        if (c.chip == PORT_CHIP_ECP) EXPECT_EQ(peer->ecr | 1, c.during);
        // The peer saw nothing but the idle value.
        for (int64_t i = 0; i < peer->access_count; ++i)
            if (peer->trace[i].write) EXPECT_EQ(peer->trace[i].value, CTL_IDLE);
        dll_calls.clear();
        DLPORTIO_OPS.close(f.port);
        EXPECT_EQ(dll_calls, c.put_back);
        if (c.chip == PORT_CHIP_ECP) EXPECT_EQ(peer->ecr | 1, c.ecr_start);
        EXPECT_EQ(f.stop.reason, STOP_NONE);
    }
}

// An ECP port in the standard mode drives the data lines whatever control
// bit 5 says and runs no EPP cycle: left so (VEXLOR_ECR=none), a read
// returns the host's own byte while the peer drives c3 against it, and
// EPP bytes never reach the peer while every cycle seems confirmed.
// Set at the open, both work.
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
        {"handshake, left in standard mode", "none", PORT_MODE_HANDSHAKE, 0x5A, 1},
        {"handshake, PS/2 mode set", nullptr, PORT_MODE_HANDSHAKE, 0xC3, 1},
        {"EPP, left in standard mode", "none", PORT_MODE_EPP, 0xFF, 0},
        {"EPP, EPP mode set", nullptr, PORT_MODE_EPP, 0xC3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT);
        Fixture f;
        ASSERT_TRUE(open_port(&f, nullptr, c.ecr, c.mode));
        DLPORTIO_OPS.begin(f.port, true);
        write_reg(&f, CONTROL_REG, CTL_IDLE);
        if (c.mode == PORT_MODE_EPP) {
            write_reg(&f, CONTROL_REG, CTL_EPP_WRITE);
            write_reg(&f, EPP_DATA_REG, 0x5A);
            EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
            write_reg(&f, CONTROL_REG, CTL_EPP_READ);
            EXPECT_EQ(read_reg(&f, EPP_DATA_REG), c.read);
        } else {
            send_byte(&f, 0x5A);
            EXPECT_EQ(receive_byte(&f), c.read);
        }
        write_reg(&f, CONTROL_REG, CTL_IDLE);
        DLPORTIO_OPS.close(f.port);
        EXPECT_EQ(peer->received_count, c.peer_took);
        EXPECT_FALSE(peer->epp_timeout);
        EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
    }
}

// A setting that is refused is a recorded stop with the line the program
// prints, made before any call into the library, ending nothing; the
// library's open gives it as its port error (the program's status 2); no
// record is kept, so every record is still free afterwards.
// A port's base for each link a test opens at once.
const char* const OTHER_BASES[PORT_RECORDS_MAX] = {"378", "278", "D010", "D020", "D030", "D040", "D050", "D060"};

struct Refusal {
    const char* name;
    int chip;
    uint32_t chip_ecr;
    const char* port;  // VEXLOR_PORT
    const char* ecr;   // VEXLOR_ECR
    int mode;
    bool calls;        // the refusal comes after the look for the ECR
    std::string line;  // regular expression
};

const char* const ECR_ADVICE_RE =
    "on a port card it is the first address of the second I/O range on the port's Resources tab in Device Manager "
    "plus 2, e\\.g\\. VEXLOR_ECR=D002 for D000 - D007; VEXLOR_ECR=none leaves the port's mode as it is";

std::string bad_ecr(const char* value)
{
    return "^Vexlor: VEXLOR_ECR=" + std::string(value) +
           " is not an I/O port address or none \\(set it to the address of the port's extended control register in "
           "hexadecimal, 0 to FFFF: " +
           ECR_ADVICE_RE + "; unset, it is looked for at the port's base address \\+ 402\\)\n$";
}

std::string no_ecr(const char* value, const char* reads)
{
    return "^Vexlor: no extended control register answers at VEXLOR_ECR=" + std::string(value) + " \\(it reads " +
           reads + ", not an ECR's empty FIFO; " + ECR_ADVICE_RE + "\\)\n$";
}

TEST(DlportioPort, RefusedSettingsAreRecordedStops)
{
    const int EPP = PORT_MODE_EPP;
    const int HANDSHAKE = PORT_MODE_HANDSHAKE;
    std::vector<Refusal> cases = {
        {"bad address", PORT_CHIP_EPP, BESIDE, "FFFE", nullptr, HANDSHAKE, false,
         "^Vexlor: VEXLOR_PORT=FFFE is not an I/O port address \\(set it to the port's base address in hexadecimal, 0 "
         "to FFFD, as Device Manager shows it on the port's Resources tab, e\\.g\\. VEXLOR_PORT=D010; unset, the port "
         "is at 378\\)\n$"},
        // EPP cycles use base + 3 and base + 4: at 3BC that is the VGA
        // controller, past FFFB beyond the I/O space (through a library with
        // a 16-bit port number, the DMA controller at 0).
        {"3BC in EPP mode", PORT_CHIP_EPP, BESIDE, "3BC", nullptr, EPP, false,
         "^Vexlor: VEXLOR_PORT=3BC is a port without EPP mode, which VEXLOR_MODE=epp needs: its base \\+ 4 is 3C0, the "
         "VGA controller's \\(set the port to 378 or 278 in the BIOS setup and VEXLOR_PORT to match, or run without "
         "VEXLOR_MODE=epp\\)\n$"},
        {"3BC written otherwise", PORT_CHIP_EPP, BESIDE, "0x03bc", nullptr, EPP, false,
         "^Vexlor: VEXLOR_PORT=0x03bc is a port without EPP mode"},
        {"FFFC in EPP mode", PORT_CHIP_EPP, BESIDE, "FFFC", nullptr, EPP, false,
         "^Vexlor: VEXLOR_PORT=FFFC leaves no room for the EPP registers at base \\+ 3 and base \\+ 4, which "
         "VEXLOR_MODE=epp needs: they would pass FFFF, the end of the I/O space \\(set it to the port's base address "
         "as Device Manager shows it, at most FFFB in EPP mode, or run without VEXLOR_MODE=epp\\)\n$"},
        {"FFFD in EPP mode", PORT_CHIP_EPP, BESIDE, "0xfffd", nullptr, EPP, false,
         "^Vexlor: VEXLOR_PORT=0xfffd leaves no room for the EPP registers"},
    };
    for (const char* value : {"x", "0x", "10000", "0x1FFFF", "NONE", "None", "none ", "d002 ", " d002", "-1", "D0O2"})
        cases.push_back({value, PORT_CHIP_ECP, BESIDE, nullptr, value, HANDSHAKE, false, bad_ecr(value)});
    // Named, the ECR must answer: a run that would go on in the wrong mode
    // is refused after the look, before any byte moves.
    cases.push_back({"nothing at the ECR named", PORT_CHIP_EPP, 0xD002, nullptr, "D002", HANDSHAKE, true,
                     no_ecr("D002", "0xff")});
    cases.push_back({"the control register of a card decoding 10 address bits", PORT_CHIP_ALIAS, BESIDE, nullptr,
                     "77a", HANDSHAKE, true, no_ecr("77a", "0x00")});
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        use_port(c.chip, 0x378, c.chip_ecr, PORT_ECR_DEFAULT);
        dll_calls.clear();
        Fixture f;
        EXPECT_FALSE(open_port(&f, c.port, c.ecr, c.mode));
        EXPECT_EQ(f.stop.reason, STOP_FAILED);
        EXPECT_TRUE(testing::internal::RE::PartialMatch(f.stop.line, testing::internal::RE(c.line))) << f.stop.line;
        if (!c.calls) EXPECT_EQ(dll_calls, "");
        // Through the library's open: its port error, the same line without
        // its end, no link.
        use_port(c.chip, 0x378, c.chip_ecr, PORT_ECR_DEFAULT);
        dll_calls.clear();
        Opening opening = {BACKEND_DLPORTIO, nullptr, c.port, c.ecr, nullptr, nullptr, false, &STAND_IN, WORDS};
        LinkOptions options = {c.mode, 0, "Vexlor", nullptr, nullptr};
        vexlor_link link = 7;
        EXPECT_EQ(library_open(&opening, &options, &link), VEXLOR_PORT_ERROR);
        EXPECT_EQ(link, -1);
        EXPECT_EQ(std::string(vexlor_message(-1)) + "\n", f.stop.line);
        if (!c.calls) EXPECT_EQ(dll_calls, "");
    }
    // None kept a record (a link for each port, one cable each).
    use_port(PORT_CHIP_EPP, 0x378, BESIDE, PORT_ECR_DEFAULT);
    Fixture open[PORT_RECORDS_MAX];
    for (int i = 0; i < PORT_RECORDS_MAX; ++i) ASSERT_TRUE(open_port(&open[i], OTHER_BASES[i], "none"));
    for (Fixture& f : open) DLPORTIO_OPS.close(f.port);
}

// Each link has its own record, with its own ECR; when all are in use an
// open is refused, and a close frees its record again. Each link has a
// port of its own (the others left alone, as no peer is there).
TEST(DlportioPort, ARecordForEachLink)
{
    use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT);
    Fixture f[PORT_RECORDS_MAX + 1];
    for (int i = 0; i < PORT_RECORDS_MAX; ++i)
        ASSERT_TRUE(open_port(&f[i], i == 0 ? "378" : OTHER_BASES[i], i == 0 ? nullptr : "none"));
    EXPECT_FALSE(open_port(&f[PORT_RECORDS_MAX], "E000", "none"));
    EXPECT_STREQ(f[PORT_RECORDS_MAX].stop.line,
                 "Vexlor: cannot open the port: all 8 links of this process are in use (close one first)\n");
    // Only the first link took the ECR: only its close puts it back.
    dll_calls.clear();
    DLPORTIO_OPS.close(f[1].port);
    EXPECT_EQ(dll_calls, "");
    ASSERT_TRUE(open_port(&f[1], OTHER_BASES[1], "none"));
    for (int i = PORT_RECORDS_MAX - 1; i >= 0; --i) DLPORTIO_OPS.close(f[i].port);
    EXPECT_EQ(dll_calls, "w 77a 15\n");
}

// Whatever ends a run through the library, the port is back at idle
// before the close, and the close puts the ECR's value back: the ECR's
// writes are the last calls. (No call into the DLL can fail, so no run
// over it ends by a port failure.)
TEST(DlportioEcr, PutBackAtEveryEndOfARun)
{
    struct Case {
        const char* name;
        int mode;
        uint32_t timeout_ms;
        bool stalls;
        bool interrupted;
        int status;
        const char* message;  // how it begins, after the program's name
        const char* ecr_writes;
    };
    const int HANDSHAKE = VEXLOR_MODE_HANDSHAKE;
    const int EPP = VEXLOR_MODE_EPP;
    const Case cases[] = {
        {"command done", HANDSHAKE, 0, false, false, VEXLOR_OK, "", "w 77a 34\nw 77a 15\n"},
        {"interrupt", HANDSHAKE, 0, false, true, VEXLOR_INTERRUPTED, "interrupted in rb, ",
         "w 77a 34\nw 77a 15\n"},
        {"time-out bound", HANDSHAKE, 50, true, false, VEXLOR_TIMED_OUT, "timed out in rb, ",
         "w 77a 34\nw 77a 15\n"},
        {"EPP time-out", EPP, 0, true, false, VEXLOR_PORT_ERROR,
         "the peer did not answer within the port's EPP time-out", "w 77a 34\nw 77a 94\nw 77a 15\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT);
        if (c.stalls) peer->config.stall_after = 0;
        dll_calls.clear();
        Opening opening = {BACKEND_DLPORTIO, nullptr, nullptr, nullptr, nullptr, nullptr, false, &STAND_IN, WORDS};
        LinkOptions options = {c.mode, c.timeout_ms, "Vexlor", nullptr, nullptr};
        vexlor_link link = -1;
        ASSERT_EQ(library_open(&opening, &options, &link), VEXLOR_OK) << vexlor_message(-1);
        if (c.interrupted) vexlor_interrupt(SIGINT);
        uint8_t value = 0;
        EXPECT_EQ(vexlor_read_byte(link, &value), c.status);
        vexlor_interrupt(0);
        std::string message = vexlor_message(link);
        EXPECT_EQ(message.find(c.message), *c.message == '\0' ? 0u : message.find(':') + 2) << message;
        EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
        std::string ecr_writes;
        std::string last_control;
        for (size_t at = 0, end; (end = dll_calls.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string call = dll_calls.substr(at, end + 1 - at);
            if (call.compare(0, 5, "w 77a") == 0) ecr_writes += call;
            if (call.compare(0, 5, "w 37a") == 0) last_control = call;
        }
        EXPECT_EQ(ecr_writes, c.ecr_writes);
        EXPECT_EQ(last_control, "w 37a 00\n");
        EXPECT_EQ(dll_calls.substr(dll_calls.size() - 9), "w 77a 15\n") << dll_calls;
        EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
    }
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


// One cable, one link: a second open of a base this process holds, however
// it is written, is refused before any call into the library, and the ECR
// the first link took goes back once, at its close, to what the firmware
// left; afterwards the port opens again. An ECR that a link holds is
// refused to a link on another base that names it.
TEST(DlportioPort, ASecondLinkOnAPortIsRefused)
{
    struct Case {
        const char* name;
        const char* first;      // base, as given
        const char* first_ecr;  // as given
        const char* second;
        const char* second_ecr;
        int second_mode;
        const char* line;
    };
    const char* const HELD_378 =
        "Vexlor: cannot open the port at 378: another link of this process has it open (use the link already open, "
        "or close it first)\n";
    const Case cases[] = {
        {"default and written", nullptr, nullptr, "378", nullptr, PORT_MODE_EPP, HELD_378},
        {"0x and leading zeros", "0x378", nullptr, "0000378", nullptr, PORT_MODE_HANDSHAKE, HELD_378},
        {"ECR left alone the second time", "378", nullptr, "0X378", "none", PORT_MODE_EPP, HELD_378},
        {"a card, two spellings", "D010", "d002", "0xd010", "D002", PORT_MODE_EPP,
         "Vexlor: cannot open the port at D010: another link of this process has it open (use the link already "
         "open, or close it first)\n"},
        {"a card's ECR named for another base", "D010", "d002", "D020", "0xD002", PORT_MODE_HANDSHAKE,
         "Vexlor: cannot open the port at D020: its extended control register at D002 is that of the port at D010, "
         "which another link of this process has open (use the link already open, or close it first)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t base = 0x378;
        if (c.first != nullptr) parse_port_address(c.first, &base);
        uint32_t chip_ecr = BESIDE;
        if (c.first_ecr != nullptr) parse_io_address(c.first_ecr, 0xFFFF, &chip_ecr);
        Peer* peer = use_port(PORT_CHIP_ECP, base, chip_ecr, PORT_ECR_DEFAULT);
        Fixture first;
        ASSERT_TRUE(open_port(&first, c.first, c.first_ecr));
        EXPECT_EQ(peer->ecr | 1, 0x35);
        dll_calls.clear();
        Fixture second;
        EXPECT_FALSE(open_port(&second, c.second, c.second_ecr, c.second_mode));
        EXPECT_EQ(second.stop.reason, STOP_FAILED);
        EXPECT_STREQ(second.stop.line, c.line);
        EXPECT_EQ(dll_calls, "");
        EXPECT_EQ(peer->ecr | 1, 0x35);
        // The first link's run goes on in its mode; its close puts back the
        // firmware's value, once.
        DLPORTIO_OPS.close(first.port);
        char put_back[32];
        snprintf(put_back, sizeof put_back, "w %03x 15\n", static_cast<unsigned>(port_chip_ecr_address(&peer->config)));
        EXPECT_EQ(dll_calls, put_back);
        EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
        ASSERT_TRUE(open_port(&second, c.first, c.first_ecr));
        DLPORTIO_OPS.close(second.port);
    }
}

// The fault as a program of the library met it: two links on the port at
// 378, the second in EPP mode. The ECR went 15 -> 35 -> 95 -> 15 while the
// second link was still open; now the second open fails with the line, and
// the ECR goes 15 -> 35 -> 15.
TEST(DlportioEcr, PutBackOnceWhenASecondLinkIsTried)
{
    Peer* peer = use_port(PORT_CHIP_ECP, 0x378, BESIDE, PORT_ECR_DEFAULT);
    dll_calls.clear();
    Opening first_opening = {BACKEND_DLPORTIO, nullptr, nullptr, nullptr, nullptr, nullptr, false, &STAND_IN, WORDS};
    Opening second_opening = {BACKEND_DLPORTIO, nullptr, "0x378", nullptr, nullptr, nullptr, false, &STAND_IN, WORDS};
    LinkOptions handshake = {VEXLOR_MODE_HANDSHAKE, 0, "Vexlor", nullptr, nullptr};
    LinkOptions epp = {VEXLOR_MODE_EPP, 0, "Vexlor", nullptr, nullptr};
    vexlor_link first = -1;
    vexlor_link second = -1;
    ASSERT_EQ(library_open(&first_opening, &handshake, &first), VEXLOR_OK) << vexlor_message(-1);
    EXPECT_EQ(library_open(&second_opening, &epp, &second), VEXLOR_PORT_ERROR);
    EXPECT_EQ(second, -1);
    EXPECT_STREQ(vexlor_message(-1), "Vexlor: cannot open the port at 378: another link of this process has it open "
                                     "(use the link already open, or close it first)");
    EXPECT_EQ(peer->ecr | 1, 0x35);
    EXPECT_EQ(vexlor_close(first), VEXLOR_OK);
    std::string ecr_writes;
    for (size_t at = 0, end; (end = dll_calls.find('\n', at)) != std::string::npos; at = end + 1)
        if (dll_calls.compare(at, 5, "w 77a") == 0) ecr_writes += dll_calls.substr(at, end + 1 - at);
    EXPECT_EQ(ecr_writes, "w 77a 34\nw 77a 15\n");
    EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
}

// A port elsewhere than 378, 278 or 3BC is a card's, whose base + 402 is
// another device's I/O range: with no ECR named, a whole run in either
// mode touches nothing but the port's own registers, even where something
// would answer at base + 402; named, the card's ECR is set and put back.
TEST(DlportioEcr, NothingOutsideACardsRangeUnlessNamed)
{
    struct Case {
        const char* name;
        uint32_t base;
        const char* port;
        const char* ecr;
        uint32_t chip_ecr;
        int mode;
        uint32_t outside;  // the one address beyond the port's range it may reach, 0 none
    };
    const Case cases[] = {
        {"card, handshake", 0xD010, "D010", nullptr, BESIDE, VEXLOR_MODE_HANDSHAKE, 0},
        {"card, EPP", 0xD010, "0xd010", nullptr, BESIDE, VEXLOR_MODE_EPP, 0},
        {"below the board's bases", 0x200, "200", nullptr, BESIDE, VEXLOR_MODE_HANDSHAKE, 0},
        {"near the top of the I/O space", 0xFBF0, "FBF0", "", BESIDE, VEXLOR_MODE_EPP, 0},
        {"card, its ECR named", 0xD010, "D010", "D002", 0xD002, VEXLOR_MODE_EPP, 0xD002},
        {"board at 278", 0x278, "278", nullptr, BESIDE, VEXLOR_MODE_EPP, 0x67A},
        {"board at 3BC", 0x3BC, "3bc", nullptr, BESIDE, VEXLOR_MODE_HANDSHAKE, 0x7BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* peer = use_port(PORT_CHIP_ECP, c.base, c.chip_ecr, PORT_ECR_DEFAULT);
        peer->config.answer = PEER_ANSWER_LOOPBACK;
        dll_calls.clear();
        Opening opening = {BACKEND_DLPORTIO, nullptr, c.port, c.ecr, nullptr, nullptr, false, &STAND_IN, WORDS};
        LinkOptions options = {c.mode, 2000, "Vexlor", nullptr, nullptr};
        vexlor_link link = -1;
        ASSERT_EQ(library_open(&opening, &options, &link), VEXLOR_OK) << vexlor_message(-1);
        static vexlor_process_result result;
        const uint8_t samples[] = {0x01, 0x80, 0x5A};
        vexlor_process(link, samples, 3, &result);
        EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
        bool outside_reached = false;
        for (size_t at = 0, end; (end = dll_calls.find('\n', at)) != std::string::npos; at = end + 1) {
            uint32_t address = static_cast<uint32_t>(strtoul(dll_calls.c_str() + at + 2, nullptr, 16));
            if (address == c.outside && c.outside != 0) {
                outside_reached = true;
                continue;
            }
            EXPECT_TRUE(address >= c.base && address <= c.base + 4) << dll_calls.substr(at, end - at);
        }
        EXPECT_EQ(outside_reached, c.outside != 0);
        EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
    }
}

// The library's own name for a card's port, "D010:ecr=D002", as vexlor_open
// hands its parts to the layer: the ECR named is taken and put back, and
// the run works in EPP mode.
TEST(DlportioEcr, NamedInTheLinkName)
{
    Peer* peer = use_port(PORT_CHIP_ECP, 0xD010, 0xD002, PORT_ECR_DEFAULT);
    peer->config.answer = PEER_ANSWER_LOOPBACK;
    LinkName parsed;
    char error[VEXLOR_MESSAGE_SIZE];
    ASSERT_TRUE(parse_link_name("D010:ecr=d002", &parsed, error, sizeof error)) << error;
    Opening opening = {parsed.backend, nullptr, parsed.base, parsed.ecr, nullptr, nullptr, false, &STAND_IN, nullptr};
    LinkOptions options = {VEXLOR_MODE_EPP, 2000, "vexlor", nullptr, nullptr};
    vexlor_link link = -1;
    ASSERT_EQ(library_open(&opening, &options, &link), VEXLOR_OK) << vexlor_message(-1);
    EXPECT_EQ(peer->ecr | 1, 0x95);
    uint16_t word = 0;
    EXPECT_EQ(vexlor_write_word(link, 0x1234), VEXLOR_OK) << vexlor_message(link);
    EXPECT_EQ(vexlor_read_word(link, &word), VEXLOR_OK) << vexlor_message(link);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
    EXPECT_EQ(peer->ecr | 1, PORT_ECR_DEFAULT);
}

TEST(LinkName, BaseAddressWithItsEcr)
{
    struct Case {
        const char* name;
        bool valid;
        const char* base;
        const char* ecr;    // null: none in the name
        const char* error;  // how the refusal begins
    };
    const char* const NOT_A_NAME = "is not a link name";
    const char* const BAD_ECR = "is not an I/O port address or none (give the address of the port's extended "
                                "control register in hexadecimal, 0 to FFFF, as in D010:ecr=D002";
    const Case cases[] = {
        {"378", true, "378", nullptr, ""},
        {"0xD010", true, "0xD010", nullptr, ""},
        {"D010:ecr=D002", true, "D010", "D002", ""},
        {"0xd010:ecr=0xd002", true, "0xd010", "0xd002", ""},
        {"378:ecr=none", true, "378", "none", ""},
        {"D010:ecr=FFFF", true, "D010", "FFFF", ""},
        {"D010:ecr=10000", false, "", nullptr, BAD_ECR},
        {"D010:ecr=", false, "", nullptr, BAD_ECR},
        {"D010:ecr=zz", false, "", nullptr, BAD_ECR},
        {"D010:ecr=NONE", false, "", nullptr, BAD_ECR},
        {"D010:ecr=D002:x", false, "", nullptr, BAD_ECR},
        {"D010:", false, "", nullptr, NOT_A_NAME},
        {"D010:ECR=D002", false, "", nullptr, NOT_A_NAME},
        {"D010:base=D002", false, "", nullptr, NOT_A_NAME},
        {"FFFE:ecr=D002", false, "", nullptr, NOT_A_NAME},
        {":ecr=D002", false, "", nullptr, NOT_A_NAME},
        {"00000000000000000000000378:ecr=none", false, "", nullptr, NOT_A_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkName parsed;
        char error[VEXLOR_MESSAGE_SIZE] = "";
        ASSERT_EQ(parse_link_name(c.name, &parsed, error, sizeof error), c.valid) << error;
        if (c.valid) {
            EXPECT_EQ(parsed.backend, BACKEND_DLPORTIO);
            EXPECT_STREQ(parsed.base, c.base);
            EXPECT_STREQ(parsed.ecr, c.ecr);
        } else {
            EXPECT_NE(strstr(error, c.error), nullptr) << error;
            EXPECT_EQ(strstr(error, "VEXLOR_"), nullptr) << error;
        }
    }
}

// A library opened by name reads no environment: its lines name the parts
// of the name it was given, never a variable, and advise by the name.
TEST(DlportioPort, TheLibrarysLinesNameNoVariable)
{
    struct Case {
        const char* name;
        int chip;
        const char* port;
        const char* ecr;
        int mode;
        const char* line;
    };
    const Case cases[] = {
        {"3BC in EPP mode", PORT_CHIP_EPP, "3BC", nullptr, PORT_MODE_EPP,
         "vexlor: the base address 3BC is a port without EPP mode, which EPP mode needs: its base + 4 is 3C0, the "
         "VGA controller's (set the port to 378 or 278 in the BIOS setup and open it there, or open the link in the "
         "handshake mode)\n"},
        {"FFFC in EPP mode", PORT_CHIP_EPP, "FFFC", nullptr, PORT_MODE_EPP,
         "vexlor: the base address FFFC leaves no room for the EPP registers at base + 3 and base + 4, which EPP "
         "mode needs: they would pass FFFF, the end of the I/O space (give the port's base address as Device "
         "Manager shows it, at most FFFB in EPP mode, or open the link in the handshake mode)\n"},
        {"no ECR where named", PORT_CHIP_EPP, "378", "D002", PORT_MODE_HANDSHAKE,
         "vexlor: no extended control register answers at ecr=D002 (it reads 0xff, not an ECR's empty FIFO; on a "
         "port card it is the first address of the second I/O range on the port's Resources tab in Device Manager "
         "plus 2, e.g. ecr=D002 for D000 - D007; ecr=none leaves the port's mode as it is)\n"},
        {"bad ECR at a card", PORT_CHIP_EPP, "D010", "zz", PORT_MODE_HANDSHAKE,
         "vexlor: ecr=zz is not an I/O port address or none (give the address of the port's extended control "
         "register in hexadecimal, 0 to FFFF, as in D010:ecr=D002: on a port card it is the first address of the "
         "second I/O range on the port's Resources tab in Device Manager plus 2, e.g. ecr=D002 for D000 - D007; "
         "ecr=none leaves the port's mode as it is; without ecr=, none is looked for on a port elsewhere than 378, "
         "278 or 3BC)\n"},
        {"bad base", PORT_CHIP_EPP, "37g", nullptr, PORT_MODE_HANDSHAKE,
         "vexlor: the base address 37g is not an I/O port address (give the port's base address in hexadecimal, 0 "
         "to FFFD, as Device Manager shows it on the port's Resources tab, e.g. D010)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_port(c.chip, 0x378, 0xD002, PORT_ECR_DEFAULT);
        Fixture f;
        f.stop.reason = STOP_NONE;
        f.stop.line[0] = '\0';
        f.host = PortHost();
        f.host.stop = &f.stop;
        f.host.mode = c.mode;
        f.host.program = "vexlor";
        DlportioSettings settings = {c.port, c.ecr, &STAND_IN, nullptr};
        EXPECT_FALSE(dlportio_open(&settings, &f.host, &f.port));
        EXPECT_STREQ(f.stop.line, c.line);
        EXPECT_EQ(strstr(f.stop.line, "VEXLOR_"), nullptr);
    }
}

// Given no functions, the layer loads the DLL itself; there is none here.
TEST(DlportioPort, NoFunctionsGivenAndNoLibraryToLoad)
{
    Fixture f;
    f.stop.reason = STOP_NONE;
    f.stop.line[0] = '\0';
    f.host = PortHost();
    f.host.stop = &f.stop;
    f.host.program = "vexlor";
    dll_calls.clear();
    DlportioSettings settings = {"378", nullptr, nullptr, nullptr};
    EXPECT_FALSE(dlportio_open(&settings, &f.host, &f.port));
    EXPECT_EQ(f.stop.reason, STOP_FAILED);
#if defined(_WIN32)
    const std::string begins = "vexlor: cannot load the port-I/O library DlPortIO.dll: ";
#else
    const std::string begins = "vexlor: the port-I/O library DlPortIO.dll is Windows's: on this system no port-I/O "
                               "functions were given to the port layer";
#endif
    EXPECT_EQ(std::string(f.stop.line).compare(0, begins.size(), begins), 0) << f.stop.line;
    EXPECT_EQ(dll_calls, "");
    // Its record is free again: a port opens at that base.
    use_port(PORT_CHIP_EPP, 0x378, BESIDE, PORT_ECR_DEFAULT);
    Fixture g;
    ASSERT_TRUE(open_port(&g, "378", nullptr));
    DLPORTIO_OPS.close(g.port);
}

}  // namespace
