// The doctor's findings from what it reads: a loopback plug's lines
// walked through a stand-in plug (whole, a wire broken, two lines
// shorted, no plug), the peer's BUSY at the link's idle with a plug, a
// peer and nothing on the port, the system's files from a fixture tree
// and its users and groups from a stand-in user database.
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
    // When false, no input is driven and read_status shows all five pins high.
    bool present;
    // Counts the wires as out[] in read_status does: 0 is pin 1 to 13, 1 is 2 to 15, 2 is 14 to
    // 12, 3 is 16 to 10, 4 is 17 to 11.
    int broken;          // wire index, -1 none
    // Only the first entry is tested for -1, so set both or neither.
    int shorted[2];      // wire indexes, -1 none
    uint8_t data;
    uint8_t control;
    // The direction of the data lines: while true, read_data gives 0xFF instead of the byte last
    // written.
    bool input;
};

// The port functions below ignore their context argument and share this one plug, so a test must
// set it up before it hands them to a check.
FakePlug plug;
bool peer_ready = false;  // a peer in place of the plug, BUSY low whatever the lines do

// These functions stand in for a port's operations. They all return true, so what a check does
// when the port itself fails is not exercised here.
bool write_data(void*, uint8_t value) { plug.data = value; return true; }
bool read_data(void*, uint8_t* value) { *value = plug.input ? 0xFF : plug.data; return true; }
bool write_control(void*, uint8_t lines) { plug.control = lines; return true; }
bool set_input(void*, bool input) { plug.input = input; return true; }

// Works out the level of each output pin, applies a short, passes the levels over the wires to the
// input pins, and turns those into the bits of the status register.
bool read_status(void*, uint8_t* value)
{
    // BUSY is inverted in the register: bit 7 set means the pin is low. 0xFF is thus a ready peer
    // with the other inputs high.
    if (peer_ready) {
        *value = 0xFF;
        return true;
    }
    // Control bits 0, 1 and 3 are inverted by the port, so a set bit drives its pin low; bit 2 and
    // the data bits are not. Control 0x0C thus gives pins 1, 14 and 16 high and pin 17 low.
    bool out[5] = {(plug.control & 1) == 0, (plug.data & 1) != 0, (plug.control & 2) == 0, (plug.control & 4) != 0,
                   (plug.control & 8) == 0};
    if (plug.shorted[0] >= 0) {
        // Holds the level both pins end up at: high only when both outputs are high, as one low
        // output pulls the other down.
        bool low = out[plug.shorted[0]] && out[plug.shorted[1]];
        out[plug.shorted[0]] = out[plug.shorted[1]] = low;
    }
    // The status bit each wire ends at, in the order of out[]: SELECT, nERROR, PAPER END, nACK,
    // BUSY.
    const uint8_t bits[5] = {0x10, 0x08, 0x20, 0x40, 0x80};
    // The three lowest bits belong to none of the five wires and are given as set; they are part
    // of the status values 37 and 7f expected below.
    uint8_t status = 0x07;
    for (int wire = 0; wire < 5; ++wire) {
        // An input that nothing drives reads high, so a cut wire looks like a pin stuck high.
        bool high = !plug.present || wire == plug.broken || out[wire];
        // Wire 4 is BUSY, whose bit is set when its pin is low. With no plug all pins are high, so
        // four bits are set and bit 7 is not: 0x07 + 0x78 = 0x7F.
        if (high != (wire == 4)) status |= bits[wire];
    }
    *value = status;
    return true;
}

// Runs the loopback check on one plug and gives its findings as text. It also checks, for each
// plug, that both registers are left as they were found.
std::string walk(FakePlug setup)
{
    plug = setup;
    // These replace the data and control of setup, so the zeros in the cases below have no effect.
    // Neither value is zero, so a check that merely cleared the registers would be noticed.
    plug.data = 0x5A;
    plug.control = 0x0C;
    DoctorPort port = {nullptr, write_data, read_data, read_status, write_control, set_input, "/dev/parport0", ""};
    static Findings findings;
    findings.count = 0;
    check_loopback(&port, 0x0C, &findings);
    EXPECT_EQ(plug.control, 0x0C) << "the control lines get their value back";
    EXPECT_EQ(plug.data, 0x5A) << "the data register gets its value back";
    std::string text;
    // Anything other than ok is shown as "problem" here, a warning included; all_findings tells
    // the three apart.
    for (int i = 0; i < findings.count; ++i)
        text += std::string(findings.list[i].level == LEVEL_OK ? "ok: " : "problem: ") + findings.list[i].what + "\n";
    return text;
}

// Each fault must give one finding with the pins by number, and no others. Without a plug all five
// wires look cut, yet that has to be told as a missing plug and not as five faults.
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

// BUSY is judged with the lines at the link's idle (00), not as the claim
// left them (0C: nSELECT IN low, which a plug joins to BUSY); a plug is
// told from a peer, and the lines get their value back.
TEST(DoctorPeer, BusyAtTheLinksIdle)
{
    struct Case {
        const char* name;
        bool plug;
        bool peer;
        const char* finding;
    };
    const Case cases[] = {
        {"a loopback plug", true, false,
         "warning: /dev/parport0: a loopback plug is on the port: run --loopback to check it (BUSY, pin 11, follows "
         "nSELECT IN, pin 17; status 37 at idle)\n"},
        {"a peer", false, true, "ok: /dev/parport0: the peer is ready (BUSY, pin 11, low; status ff)\n"},
        {"nothing", false, false,
         "warning: /dev/parport0: BUSY (pin 11) is high and so is every other status input (status 7f): as with no "
         "peer or one not powered, or a peer that is busy; the port cannot tell these apart\n"},
    };
    for (const Case& c : cases) {
        // D0 is low in 0x5A. At control 00 the plug then gives pins 1, 14 and 17 high and pin 16
        // low: 0x10 and 0x20 are set, BUSY is high and so its bit clear, which makes 0x37.
        plug = {c.plug, -1, {-1, -1}, 0x5A, 0x0C, false};
        peer_ready = c.peer;
        DoctorPort port = {nullptr, write_data, read_data, read_status, write_control, set_input, "/dev/parport0", ""};
        static Findings findings;
        findings.count = 0;
        check_peer(&port, 0x0C, &findings);
        // Stops here on an empty list, before list[0] is read as if it were a finding.
        ASSERT_EQ(findings.count, 1) << c.name;
        const char* names[] = {"ok", "warning", "problem"};
        EXPECT_EQ(std::string(names[findings.list[0].level]) + ": " + findings.list[0].what + "\n", c.finding)
            << c.name;
        EXPECT_EQ(plug.control, 0x0C) << c.name << ": the control lines get their value back";
    }
    // The flag is global: left set, it would make read_status ignore the plug in later tests.
    peer_ready = false;
}

// A fixture tree standing for /proc, /sys and /dev.
struct Tree {
    char root[64];
};

// Makes the folders above the file as needed and replaces a file already there, which
// ModulesFromProcOrBuiltIn uses to change proc/modules halfway. The path goes to the shell in
// single quotes, so it must not contain one.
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

// Leaves out the findings' advice; a test that cares about it looks at next itself.
std::string all_findings(const Findings& findings)
{
    const char* names[] = {"ok", "warning", "problem"};
    std::string text;
    for (int i = 0; i < findings.count; ++i)
        text += std::string(names[findings.list[i].level]) + ": " + findings.list[i].what + "\n";
    return text;
}

// Gives each test an empty tree, findings with no entries and a zeroed state. The tests write
// files with put, run one check and compare the whole text, so an extra finding fails as surely as
// a missing one.
class DoctorSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        snprintf(tree.root, sizeof tree.root, "/tmp/doctor_test.XXXXXX");
        ASSERT_NE(mkdtemp(tree.root), nullptr);
        proc = std::string(tree.root) + "/proc";
        sys = std::string(tree.root) + "/sys";
        dev = std::string(tree.root) + "/dev";
        // Borrows the buffers of proc, sys and dev, which must stay unchanged while roots is in
        // use.
        roots = {proc.c_str(), sys.c_str(), dev.c_str(), nullptr, nullptr};
        findings.count = 0;
        memset(&state, 0, sizeof state);
    }
    void TearDown() override
    {
        std::string command = std::string("rm -rf ") + tree.root;
        system(command.c_str());
    }
    Tree tree;
    std::string proc, sys, dev;
    SystemRoots roots;
    Findings findings;
    SystemState state;
};

// The files hold decimal numbers and the findings hex: 888 is 0x378, 53264 is 0xd010. A second
// range of 0 is left out, and IRQ -1 means polled.
TEST_F(DoctorSystem, PortsInOrderWithWhoHoldsThem)
{
    // parport1 is written before parport0, yet the findings must come in the order of the port
    // numbers.
    put(tree, "proc/sys/dev/parport/parport1/base-addr", "53264\t53248\n");
    put(tree, "proc/sys/dev/parport/parport1/irq", "-1\n");
    put(tree, "proc/sys/dev/parport/parport1/modes", "PCSPP,TRISTATE\n");
    put(tree, "proc/sys/dev/parport/parport1/devices/active", "vexlor\n");
    put(tree, "proc/sys/dev/parport/parport0/base-addr", "888\t0\n");
    put(tree, "proc/sys/dev/parport/parport0/irq", "7\n");
    put(tree, "proc/sys/dev/parport/parport0/modes", "PCSPP,TRISTATE,EPP\n");
    put(tree, "proc/sys/dev/parport/parport0/devices/active", "none\n");
    // The folder devices/lp is what registers lp on the port; the file "active" beside it only
    // names the holder.
    put(tree, "proc/sys/dev/parport/parport0/devices/lp/timeslice", "200\n");
    // "default" stands next to the ports but is not one: the count below stays 2.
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
    // ppdev_extra comes first, so a search by prefix would wrongly find ppdev in it.
    put(tree, "proc/modules", "ppdev_extra 1 0 - Live 0x0\nparport_pc 45056 0 - Live 0x0\nlp 20480 0 - Live 0x0\n");
    // The file is there only to create the folder sys/module/ppdev.
    put(tree, "sys/module/ppdev/parameters/x", "");
    check_modules(&roots, &state, &findings);
    EXPECT_TRUE(state.parport_pc);
    EXPECT_TRUE(state.ppdev);  // built in: only /sys/module knows it
    EXPECT_TRUE(state.lp);
    findings.count = 0;
    put(tree, "proc/modules", "ppdev_extra 1 0 - Live 0x0\n");
    system((std::string("rm -rf ") + sys).c_str());
    // state still says that all three modules are there, so check_modules has to set its answers
    // to false too, not only to true.
    check_modules(&roots, &state, &findings);
    EXPECT_FALSE(state.ppdev) << "a module whose name begins with ppdev is not ppdev";
    EXPECT_FALSE(state.parport_pc);
    EXPECT_EQ(worst_level(&findings), LEVEL_PROBLEM);
}

// A user database as the name service would answer: ben's primary group
// is lp, ana is a member of it, user 1002 has no entry (an LDAP user the
// lookup cannot see), group 42 no name.
struct FakeUser {
    unsigned uid;
    const char* name;
    unsigned primary;
};
const FakeUser USERS[] = {{0, "root", 0}, {1000, "ana", 1000}, {1001, "ben", 7}};

// For an unknown user it returns false and leaves name and primary untouched, so a caller may use
// them only after true.
bool fake_user(unsigned uid, char* name, int size, unsigned* primary)
{
    for (const FakeUser& user : USERS) {
        if (user.uid != uid) continue;
        snprintf(name, static_cast<size_t>(size), "%s", user.name);
        *primary = user.primary;
        return true;
    }
    return false;
}

// Returns false for a group without a name, such as 42, which the findings then show by its
// number.
bool fake_group(unsigned gid, char* name, int size)
{
    const char* found = gid == 0 ? "root" : gid == 7 ? "lp" : gid == 1000 ? "ana" : nullptr;
    if (found != nullptr) snprintf(name, static_cast<size_t>(size), "%s", found);
    return found != nullptr;
}

// Answers from the user database, not from the groups the process runs with; the difference
// between the two is what the "not yet" findings are about.
bool fake_member(const char* name, unsigned primary, unsigned gid)
{
    return primary == gid || (gid == 7 && (strcmp(name, "ana") == 0 || strcmp(name, "cid") == 0));
}

const AccountLookup FAKE_ACCOUNTS = {fake_user, fake_group, fake_member};

// Sets the groups of this process against those in the user database. Ana is in lp by the database
// only, so she has to log in again; where the process has group 7 already, the reason must be the
// mode or something else.
TEST_F(DoctorSystem, WhyTheNodeCannotBeOpened)
{
    struct Case {
        // The full st_mode in octal: 020000 marks a character device, 0660 are the permissions.
        unsigned mode;
        unsigned gid;
        unsigned uid;
        // Only the first group_count entries count; the 0 that fills the second place is not
        // membership of root's group.
        unsigned groups[2];
        int group_count;
        const char* finding;
        const char* next;  // null: not looked at
    };
    const Case cases[] = {
        {020660, 7, 1000, {1000, 0}, 1,
         "problem: /dev/parport0: user ana is in group lp, which may open it, but this login session is not yet\n",
         nullptr},
        {020660, 7, 1001, {1001, 0}, 1,  // lp is ben's primary group
         "problem: /dev/parport0: user ben is in group lp, which may open it, but this login session is not yet\n",
         nullptr},
        {020660, 7, 1002, {1002, 0}, 1,
         "problem: /dev/parport0: user ID 1002 may not open it: it is not in group lp, which may, and it has no "
         "name in the user database ('getent passwd 1002' finds none)\n",
         "a group takes a user by its login name: run the doctor as a user that has one, and add that user with "
         "'sudo usermod -aG lp NAME', then log in again; or give user ID 1002 a name where the users are kept: "
         "/etc/passwd, LDAP or sssd"},
        {020660, 42, 1000, {1000, 0}, 1,
         "problem: /dev/parport0: user ana may not open it: it is not in group 42, which may\n",
         "add your user to the group: 'sudo usermod -aG 42 ana', then log in again"},
        {020600, 7, 1000, {1000, 7}, 2,
         "problem: /dev/parport0: user ana may not open it: only its owner may (mode 0600)\n", nullptr},
        {020660, 7, 1000, {1000, 7}, 2,
         "problem: /dev/parport0: user ana may not open it, although this process is in group lp\n", nullptr},
    };
    for (const Case& c : cases) {
        findings.count = 0;
        explain_access(&FAKE_ACCOUNTS, "/dev/parport0", c.mode, c.gid, c.uid, c.groups, c.group_count, &findings);
        EXPECT_EQ(all_findings(findings), c.finding);
        // The advice is compared only when there is exactly one finding; any other count has
        // already failed above.
        if (c.next != nullptr && findings.count == 1) EXPECT_STREQ(findings.list[0].next, c.next);
    }
    char owner[200];
    // Neither ID has a name, so both appear as numbers, and the device type is dropped from the
    // mode: 020660 becomes 0660.
    describe_owner(&FAKE_ACCOUNTS, 1002, 42, 020660, owner, sizeof owner);
    EXPECT_STREQ(owner, "1002:42, mode 0660");
}

// A node there that no driver answers: what to load, from what was seen.
TEST_F(DoctorSystem, ANodeNoDriverAnswers)
{
    struct Case {
        int kernel;
        bool ppdev;
        bool modules_known;
        // The nodes ppdev has made, in the form ppdev_nodes gives them; empty when there are none.
        const char* nodes;
        const char* advice;
    };
    // Without parallel-port support, loading ppdev must not be advised. With modules_known false
    // the advice turns into an "if", because ppdev may be loaded unseen.
    const Case cases[] = {
        {KERNEL_HAS_PARPORT, false, true, "",
         "'modprobe ppdev' loads ppdev, the driver that answers it; ppdev in /etc/modules loads it at boot"},
        {KERNEL_HAS_PARPORT, false, false, "",
         "if ppdev is not loaded, 'modprobe ppdev' loads the driver that answers it"},
        {KERNEL_HAS_PARPORT, true, true, "/dev/parport0",
         "ppdev is loaded, but this node is not one of its own (made by hand with another number?): ppdev has "
         "/dev/parport0; name one with --port or VEXLOR_PORT"},
        {KERNEL_NO_PARPORT, false, true, "",
         "this kernel has no parallel-port support: a kernel with parallel-port support, or the simulators "
         "vexlor-sim and vexlor-rtl"},
    };
    for (const Case& c : cases) {
        state.kernel = c.kernel;
        state.ppdev = c.ppdev;
        state.modules_known = c.modules_known;
        char advice[FINDING_TEXT_SIZE];
        node_unanswered_advice(&state, c.nodes, advice, sizeof advice);
        EXPECT_STREQ(advice, c.advice);
    }
}

// The entries are plain files, so the check has to go by name: lp0 is reported and hiddev0 is
// passed over.
TEST_F(DoctorSystem, UsbPrinterAdaptersCannotRunTheLink)
{
    put(tree, "dev/usb/lp0", "");
    put(tree, "dev/usb/hiddev0", "");
    check_usb_printers(&roots, &findings);
    EXPECT_EQ(all_findings(findings), "warning: " + dev + "/usb/lp0 is a USB printer adapter: it only prints, and "
                                      "cannot run the link\n");
}

TEST_F(DoctorSystem, NodesPpdevHasMade)
{
    char text[200];
    // With no sys/class/ppdev in the tree the result is an empty text, not an error.
    ppdev_nodes(&roots, text, sizeof text);
    EXPECT_STREQ(text, "");
    // Written as 2 before 0 to show that the list is sorted. The names are given under /dev
    // itself, not under the fixture's dev folder.
    put(tree, "sys/class/ppdev/parport2/dev", "99:2\n");
    put(tree, "sys/class/ppdev/parport0/dev", "99:0\n");
    ppdev_nodes(&roots, text, sizeof text);
    EXPECT_STREQ(text, "/dev/parport0, /dev/parport2");
}

}  // namespace
