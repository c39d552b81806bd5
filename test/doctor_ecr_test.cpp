// The doctor's look for an ECP port's ECR through the port-I/O DLL's two
// functions, a stand-in port chip behind them that records every address
// reached: where it looks (a board's port beside its base, a card's only
// where VEXLOR_ECR names it), the finding that says which VEXLOR_ECR to
// set, the mode found put back, and which modes offer EPP.
#include "doctor/ecr_check.h"
#include "port/registers.h"
#include "sim/port/port_chip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Peer chip;
std::vector<uint32_t> reached;

void chip_write(DllAddress port, unsigned char value)
{
    reached.push_back(port);
    port_chip_write(&chip, port, value, nullptr);
}

unsigned char chip_read(DllAddress port)
{
    reached.push_back(port);
    return port_chip_read(&chip, port, nullptr);
}

const DlportioCalls CHIP = {chip_write, chip_read};

struct Case {
    const char* name;
    int chip;
    uint32_t base;
    uint32_t chip_ecr;    // PORT_ECR_BESIDE_BASE: base + 402
    uint8_t ecr_start;
    const char* named;    // VEXLOR_ECR
    uint32_t may_reach;   // the one address beyond base to base + 7 the look may reach; 0 none
    int level;
    bool present;
    bool offers_epp;
    const char* what;  // how the finding begins
    const char* next;  // a part of what to do; "" none
};

const uint32_t BESIDE = PORT_ECR_BESIDE_BASE;

TEST(DoctorEcr, WhereItLooksWhatItFindsAndWhatItPutsBack)
{
    const char* const SET_ECR =
        "if the port is on a card, set VEXLOR_ECR to the first address of the second I/O range on the port's "
        "Resources tab in Device Manager plus 2, e.g. VEXLOR_ECR=D002 for D000 - D007, and run the doctor again; "
        "VEXLOR_ECR=none leaves the port's mode as it is";
    const Case cases[] = {
        {"board, standard mode", PORT_CHIP_ECP, 0x378, BESIDE, 0x15, nullptr, 0x77A, LEVEL_OK, true, true,
         "an extended control register answers at 77A: mode 000, standard (Vexlor.exe sets PS/2 or EPP", ""},
        {"board, PS/2 mode", PORT_CHIP_ECP, 0x278, BESIDE, 0x35, "", 0x67A, LEVEL_OK, true, true,
         "an extended control register answers at 67A: mode 001, PS/2", ""},
        {"board, EPP mode", PORT_CHIP_ECP, 0x378, BESIDE, 0x95, nullptr, 0x77A, LEVEL_OK, true, true,
         "an extended control register answers at 77A: mode 100, EPP (", ""},
        // The firmware's ECP without EPP: the chip may run no EPP cycle.
        {"board, ECP FIFO mode", PORT_CHIP_ECP, 0x378, BESIDE, 0x75, nullptr, 0x77A, LEVEL_OK, true, false,
         "an extended control register answers at 77A: mode 011, ECP FIFO, not one the firmware leaves a port set "
         "to ECP+EPP in: EPP mode is not tried (Vexlor.exe sets PS/2 for its run and puts it back; for "
         "VEXLOR_MODE=epp set the port to ECP+EPP or EPP in the BIOS setup)",
         ""},
        {"board, parallel-port FIFO mode", PORT_CHIP_ECP, 0x3BC, BESIDE, 0x55, nullptr, 0x7BE, LEVEL_OK, true, false,
         "an extended control register answers at 7BE: mode 010, parallel-port FIFO, not one", ""},
        {"board without an ECR", PORT_CHIP_EPP, 0x378, BESIDE, 0, nullptr, 0x77A, LEVEL_OK, false, false,
         "no extended control register at 77A (it reads ff)", ""},
        // A card: base + 402 is another device's, left untouched.
        {"card, not named", PORT_CHIP_ECP, 0xD010, BESIDE, 0x15, nullptr, 0, LEVEL_WARNING, false, false,
         "the port at D010 is not a board's port at 378, 278 or 3BC: its extended control register, if it has one, "
         "is not looked for unless VEXLOR_ECR names it",
         SET_ECR},
        {"card, its second range named", PORT_CHIP_ECP, 0xD010, 0xD002, 0x15, "d002", 0xD002, LEVEL_OK, true, true,
         "an extended control register answers at D002: mode 000, standard", ""},
        {"card, ECP FIFO mode named", PORT_CHIP_ECP, 0xD010, 0xD002, 0x75, "D002", 0xD002, LEVEL_OK, true, false,
         "an extended control register answers at D002: mode 011, ECP FIFO", ""},
        {"card, nothing where named", PORT_CHIP_EPP, 0xD010, BESIDE, 0, "C002", 0xC002, LEVEL_PROBLEM, false, false,
         "no extended control register at C002", "second I/O range"},
        {"left alone", PORT_CHIP_ECP, 0xD010, 0xD002, 0x15, "none", 0, LEVEL_OK, false, false,
         "VEXLOR_ECR=none: the port's mode is left as it is", ""},
        {"not an address", PORT_CHIP_ECP, 0x378, BESIDE, 0x15, "zz", 0, LEVEL_PROBLEM, false, false,
         "VEXLOR_ECR=zz is not an I/O port address or none", "hexadecimal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerConfig config;
        peer_default_config(&config);
        config.base = c.base;
        config.chip = c.chip;
        config.ecr_address = c.chip_ecr;
        config.ecr_start = c.ecr_start;
        peer_reset(&chip, &config);
        reached.clear();
        static Findings findings;
        findings.count = 0;
        EcrState ecr;
        check_ecr(&CHIP, c.base, c.named, &ecr, &findings);
        ASSERT_EQ(findings.count, 1);
        const Finding& finding = findings.list[0];
        EXPECT_STREQ(finding.check, "ecr");
        EXPECT_EQ(finding.level, c.level);
        EXPECT_EQ(std::string(finding.what).compare(0, strlen(c.what), c.what), 0) << finding.what;
        if (*c.next != '\0') EXPECT_NE(strstr(finding.next, c.next), nullptr) << finding.next;
        EXPECT_EQ(ecr.present, c.present);
        EXPECT_EQ(ecr_offers_epp(&ecr), c.offers_epp);
        put_back_ecr(&CHIP, &ecr);
        bool reached_ecr = false;
        for (uint32_t address : reached) {
            if (address == c.may_reach && c.may_reach != 0) {
                reached_ecr = true;
                continue;
            }
            EXPECT_TRUE(address >= c.base && address <= c.base + 7) << std::hex << address;
        }
        EXPECT_EQ(reached_ecr, c.may_reach != 0);
        // The chip's mode and control register as found.
        if (c.chip == PORT_CHIP_ECP) EXPECT_EQ(chip.ecr | 1, c.ecr_start | 1);
    }
}

}  // namespace
