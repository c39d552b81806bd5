// The doctor's findings from what it reads: a loopback plug's lines
// walked through a stand-in plug (whole, a wire broken, two lines
// shorted, no plug), and the system's files from a fixture tree.
#include "doctor/linux_system.h"
#include "doctor/port_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// A plug on a port, as pins: the wires out -> in, one of them cut, or
// two outputs shorted so that the lower level wins.
struct FakePlug {
    bool present;
    int broken;          // wire index, -1 none
    int shorted[2];      // wire indexes, -1 none
    uint8_t data;
    uint8_t control;
    bool input;
};

FakePlug plug;

bool write_data(void*, uint8_t value) { plug.data = value; return true; }
bool read_data(void*, uint8_t* value) { *value = plug.input ? 0xFF : plug.data; return true; }
bool write_control(void*, uint8_t lines) { plug.control = lines; return true; }
bool set_input(void*, bool input) { plug.input = input; return true; }

bool read_status(void*, uint8_t* value)
{
    bool out[5] = {(plug.control & 1) == 0, (plug.data & 1) != 0, (plug.control & 2) == 0, (plug.control & 4) != 0,
                   (plug.control & 8) == 0};
    if (plug.shorted[0] >= 0) {
        bool low = out[plug.shorted[0]] && out[plug.shorted[1]];
        out[plug.shorted[0]] = out[plug.shorted[1]] = low;
    }
    const uint8_t bits[5] = {0x10, 0x08, 0x20, 0x40, 0x80};
    uint8_t status = 0x07;
    for (int wire = 0; wire < 5; ++wire) {
        bool high = !plug.present || wire == plug.broken || out[wire];
        if (high != (wire == 4)) status |= bits[wire];
    }
    *value = status;
    return true;
}

std::string walk(FakePlug setup)
{
    plug = setup;
    plug.data = 0x5A;
    plug.control = 0x0C;
    DoctorPort port = {nullptr, write_data, read_data, read_status, write_control, set_input, "/dev/parport0", ""};
    static Findings findings;
    findings.count = 0;
    check_loopback(&port, 0x0C, &findings);
    EXPECT_EQ(plug.control, 0x0C) << "the control lines get their value back";
    EXPECT_EQ(plug.data, 0x5A) << "the data register gets its value back";
    std::string text;
    for (int i = 0; i < findings.count; ++i)
        text += std::string(findings.list[i].level == LEVEL_OK ? "ok: " : "problem: ") + findings.list[i].what + "\n";
    return text;
}

TEST(DoctorLoopback, NamesEachFaultByItsPins)
{
    struct Case {
        const char* name;
        FakePlug plug;
        const char* findings;
    };
    const Case cases[] = {
        {"whole", {true, -1, {-1, -1}, 0, 0, false},
         "ok: /dev/parport0: every line of the loopback plug reaches its input (pins 1-13, 2-15, 14-12, 16-10, 17-11)\n"},
        {"no plug", {false, -1, {-1, -1}, 0, 0, false},
         "problem: /dev/parport0: no status input follows any line: no loopback plug answers\n"},
        {"pin 17's wire cut", {true, 4, {-1, -1}, 0, 0, false},
         "problem: pin 17 (nSELECT IN) does not reach pin 11 (BUSY): pin 11 stays high whatever pin 17 does\n"},
        {"D0's wire cut", {true, 1, {-1, -1}, 0, 0, false},
         "problem: pin 2 (D0) does not reach pin 15 (nERROR): pin 15 stays high whatever pin 2 does\n"},
        {"pins 1 and 16 shorted", {true, -1, {0, 3}, 0, 0, false},
         "problem: pin 1 (nSTROBE) is shorted to pin 16 (nINIT): pin 13 (SELECT) follows both\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.plug), c.findings) << c.name;
}

// A fixture tree standing for /proc, /sys, /dev and /etc.
struct Tree {
    char root[64];
};

void put(const Tree& tree, const std::string& path, const std::string& text)
{
    std::string full = std::string(tree.root) + "/" + path;
    std::string command = "mkdir -p \"$(dirname '" + full + "')\"";
    ASSERT_EQ(system(command.c_str()), 0);
    FILE* file = fopen(full.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(text.c_str(), file);
    fclose(file);
}

std::string all_findings(const Findings& findings)
{
    const char* names[] = {"ok", "warning", "problem"};
    std::string text;
    for (int i = 0; i < findings.count; ++i)
        text += std::string(names[findings.list[i].level]) + ": " + findings.list[i].what + "\n";
    return text;
}

class DoctorSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        snprintf(tree.root, sizeof tree.root, "/tmp/doctor_test.XXXXXX");
        ASSERT_NE(mkdtemp(tree.root), nullptr);
        proc = std::string(tree.root) + "/proc";
        sys = std::string(tree.root) + "/sys";
        dev = std::string(tree.root) + "/dev";
        etc = std::string(tree.root) + "/etc";
        roots = {proc.c_str(), sys.c_str(), dev.c_str(), etc.c_str()};
        findings.count = 0;
        memset(&state, 0, sizeof state);
    }
    void TearDown() override
    {
        std::string command = std::string("rm -rf ") + tree.root;
        system(command.c_str());
    }
    Tree tree;
    std::string proc, sys, dev, etc;
    SystemRoots roots;
    Findings findings;
    SystemState state;
};

TEST_F(DoctorSystem, PortsInOrderWithWhoHoldsThem)
{
    put(tree, "proc/sys/dev/parport/parport1/base-addr", "53264\t53248\n");
    put(tree, "proc/sys/dev/parport/parport1/irq", "-1\n");
    put(tree, "proc/sys/dev/parport/parport1/modes", "PCSPP,TRISTATE\n");
    put(tree, "proc/sys/dev/parport/parport1/devices/active", "vexlor\n");
    put(tree, "proc/sys/dev/parport/parport0/base-addr", "888\t0\n");
    put(tree, "proc/sys/dev/parport/parport0/irq", "7\n");
    put(tree, "proc/sys/dev/parport/parport0/modes", "PCSPP,TRISTATE,EPP\n");
    put(tree, "proc/sys/dev/parport/parport0/devices/active", "none\n");
    put(tree, "proc/sys/dev/parport/parport0/devices/lp/timeslice", "200\n");
    put(tree, "proc/sys/dev/parport/default/timeslice", "200\n");
    check_ports(&roots, &state, &findings);
    EXPECT_EQ(state.ports, 2);
    EXPECT_EQ(all_findings(findings),
              "ok: parport0: base 0x378, IRQ 7, modes PCSPP,TRISTATE,EPP; registered: lp; held by: none\n"
              "warning: parport0: lp is registered on it: it takes the port while it prints, and it and printing "
              "services look for a printer with IEEE 1284 negotiations on the request line (pin 14)\n"
              "ok: parport1: base 0xd010, second range 0xd000, IRQ none (polled), modes PCSPP,TRISTATE; registered: "
              "none; held by: vexlor\n"
              "warning: parport1 is held right now by vexlor\n");
}

TEST_F(DoctorSystem, ModulesFromProcOrBuiltIn)
{
    put(tree, "proc/modules", "ppdev_extra 1 0 - Live 0x0\nparport_pc 45056 0 - Live 0x0\nlp 20480 0 - Live 0x0\n");
    put(tree, "sys/module/ppdev/parameters/x", "");
    check_modules(&roots, &state, &findings);
    EXPECT_TRUE(state.parport_pc);
    EXPECT_TRUE(state.ppdev);  // built in: only /sys/module knows it
    EXPECT_TRUE(state.lp);
    findings.count = 0;
    put(tree, "proc/modules", "ppdev_extra 1 0 - Live 0x0\n");
    system((std::string("rm -rf ") + sys).c_str());
    check_modules(&roots, &state, &findings);
    EXPECT_FALSE(state.ppdev) << "a module whose name begins with ppdev is not ppdev";
    EXPECT_FALSE(state.parport_pc);
    EXPECT_EQ(worst_level(&findings), LEVEL_PROBLEM);
}

TEST_F(DoctorSystem, WhyTheNodeCannotBeOpened)
{
    put(tree, "etc/passwd", "root:x:0:0::/root:/bin/sh\nana:x:1000:1000::/home/ana:/bin/sh\n"
                            "ben:x:1001:7::/home/ben:/bin/sh\n");
    put(tree, "etc/group", "root:x:0:\nlp:x:7:cid,ana\nana:x:1000:\n");
    struct Case {
        unsigned mode;
        unsigned uid;
        unsigned groups[2];
        int group_count;
        const char* finding;
    };
    const Case cases[] = {
        {020660, 1000, {1000, 0}, 1,
         "problem: /dev/parport0: user ana is in group lp, which may open it, but this login session is not yet\n"},
        {020660, 1001, {1001, 0}, 1,  // lp is ben's primary group
         "problem: /dev/parport0: user ben is in group lp, which may open it, but this login session is not yet\n"},
        {020660, 1002, {1002, 0}, 1,
         "problem: /dev/parport0: user 1002 may not open it: it is not in group lp, which may\n"},
        {020600, 1000, {1000, 7}, 2, "problem: /dev/parport0: user ana may not open it: only its owner may (mode 0600)\n"},
        {020660, 1000, {1000, 7}, 2,
         "problem: /dev/parport0: user ana may not open it, although this process is in group lp\n"},
    };
    for (const Case& c : cases) {
        findings.count = 0;
        explain_access(&roots, "/dev/parport0", c.mode, 7, c.uid, c.groups, c.group_count, &findings);
        EXPECT_EQ(all_findings(findings), c.finding);
    }
}

TEST_F(DoctorSystem, UsbPrinterAdaptersCannotRunTheLink)
{
    put(tree, "dev/usb/lp0", "");
    put(tree, "dev/usb/hiddev0", "");
    check_usb_printers(&roots, &findings);
    EXPECT_EQ(all_findings(findings), "warning: " + dev + "/usb/lp0 is a USB printer adapter: it only prints, and "
                                      "cannot run the link\n");
}

}  // namespace
