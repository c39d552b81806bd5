// The doctor on kernels without parallel-port support and where the
// module list cannot be read (fixture trees for /proc, /sys and
// /lib/modules), its JSON for any bytes, and a list longer than it keeps.
#include "doctor/findings.h"
#include "doctor/linux_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The finding's level is used as the index, unchecked: the words must stand in the numeric order
// of the LEVEL_ constants, and a further level would need its word here.
const char* const LEVEL_WORDS[] = {"ok", "warning", "problem"};

// Gives a line "level: what (next)" per finding, in list order. A finding without advice ends in
// "()", which is why the expected texts for ok findings do.
std::string lines_of(const Findings& findings)
{
    std::string text;
    for (int i = 0; i < findings.count; ++i)
        text += std::string(LEVEL_WORDS[findings.list[i].level]) + ": " + findings.list[i].what + " (" +
                findings.list[i].next + ")\n";
    return text;
}

// Each test gets a temporary tree of its own and fills it with put. The checks read that tree
// through roots, keep what they learnt in state and append their lines to findings;
// node_missing_advice then works from state, so it has to come after them.
class DoctorKernel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's name over the six X, so the template has to be written
        // afresh on each call: a second SetUp on the old name would fail.
        snprintf(root, sizeof root, "/tmp/doctor_kernel.XXXXXX");
        ASSERT_NE(mkdtemp(root), nullptr);
        proc = std::string(root) + "/proc";
        sys = std::string(root) + "/sys";
        modules = std::string(root) + "/lib/modules";
        // roots only borrows the strings' buffers: proc, sys and modules must not be changed after
        // this. The /dev given here does not exist, so nodes of the machine running the test
        // cannot show up in the results.
        roots = {proc.c_str(), sys.c_str(), "/nonexistent/dev", modules.c_str(), "6.1.0-test"};
        // NoSupportToldFromAModuleNotLoaded calls SetUp once per case, so findings and state from
        // the case before must go. Clearing bytes is right only while both are plain structs.
        memset(&findings, 0, sizeof findings);
        memset(&state, 0, sizeof state);
    }
    void TearDown() override { system((std::string("rm -rf ") + root).c_str()); }
    // A file (a path ending in /: a folder) under the root.
    void put(const std::string& path, const std::string& text = "")
    {
        std::string full = std::string(root) + "/" + path;
        bool folder = full.back() == '/';
        // For "proc/modules" this makes the folder proc and leaves the file to the code below; for
        // "proc/self/" it makes the whole path. The "/" put after root means rfind finds one in
        // any path.
        std::string command = "mkdir -p \"" + (folder ? full : full.substr(0, full.rfind('/'))) + "\"";
        // A failed ASSERT leaves put only; the calling test runs on with the failure recorded.
        ASSERT_EQ(system(command.c_str()), 0);
        if (folder) return;
        FILE* file = fopen(full.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // An empty text still leaves an empty file behind, which is enough where a check asks only
        // whether the file is there.
        fputs(text.c_str(), file);
        fclose(file);
    }
    char root[64];
    std::string proc, sys, modules;
    SystemRoots roots;
    Findings findings;
    SystemState state;
};

// Tells three answers apart: support there (a module to load, built in or loaded), no support, and
// cannot tell. The last is for a tree that lists modules in /proc but has no folder for the
// running kernel, as in a container.
TEST_F(DoctorKernel, NoSupportToldFromAModuleNotLoaded)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;  // under the root; "/" at the end: a folder
        int kernel;
        const char* port_finding;  // the start of the ports' finding, which follows the kernel
    };
    // The two beginnings exclude each other: after "parallel port" LOADABLE has a colon where NONE
    // has a comma, so a finding that claims too much cannot pass for the other.
    const char* const LOADABLE = "problem: the kernel knows no parallel port: ";
    const char* const NONE = "problem: the kernel knows no parallel port, and has no parallel-port support: ";
    // ppdev_other.ko must not count as ppdev, while the compressed parport_pc.ko.xz must count as
    // parport_pc.
    const Case cases[] = {
        {"no module support, nothing built in", {"proc/self/", "proc/filesystems"}, KERNEL_NO_PARPORT, NONE},
        {"modules, none of parport's",
         {"proc/self/", "proc/modules", "lib/modules/6.1.0-test/modules.builtin",
          "lib/modules/6.1.0-test/kernel/drivers/char/ppdev_other.ko"},
         KERNEL_NO_PARPORT, NONE},
        {"parport_pc there to load",
         {"proc/self/", "proc/modules", "lib/modules/6.1.0-test/kernel/drivers/parport/parport_pc.ko.xz"},
         KERNEL_HAS_PARPORT, LOADABLE},
        {"parport built in", {"proc/modules", "lib/modules/6.1.0-test/modules.builtin"}, KERNEL_HAS_PARPORT, LOADABLE},
        {"parport loaded", {"proc/modules", "sys/module/parport/"}, KERNEL_HAS_PARPORT, LOADABLE},
        {"a container: no modules folder", {"proc/self/", "proc/modules"}, KERNEL_CANNOT_TELL,
         "problem: the kernel knows no parallel port: "},
    };
    for (const Case& c : cases) {
        // The first round removes the still empty tree made before the test body; the tree of the
        // last round is left to the framework's own TearDown.
        TearDown();
        SetUp();
        // The case's name decides what modules.builtin holds: only with "built in" in the name
        // does it list parport.ko, otherwise it is empty. Renaming a case can therefore change its
        // fixture.
        for (const char* file : c.files)
            put(file, strstr(file, "builtin") != nullptr && strstr(c.name, "built in") != nullptr
                          ? "kernel/drivers/char/mem.ko\nkernel/drivers/parport/parport.ko\n"
                          : "");
        // The ports come first because findings are appended: the text is then expected to begin
        // with the ports' finding.
        check_ports(&roots, &state, &findings);
        check_modules(&roots, &state, &findings);
        EXPECT_EQ(state.kernel, c.kernel) << c.name;
        std::string text = lines_of(findings);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with port_finding.
        EXPECT_EQ(text.rfind(c.port_finding, 0), 0u) << c.name << "\n" << text;
        bool none = c.kernel == KERNEL_NO_PARPORT;
        // Both sides are bools, so this checks presence as well as absence. Where the kernel
        // cannot be judged, none is false: the modprobe advice must be there, and by the next
        // check the simulators too.
        EXPECT_EQ(text.find("modprobe parport_pc") == std::string::npos, none) << c.name << "\n" << text;
        EXPECT_EQ(text.find("vexlor-sim and vexlor-rtl") != std::string::npos, c.kernel != KERNEL_HAS_PARPORT)
            << c.name << "\n" << text;
        char advice[FINDING_TEXT_SIZE];
        node_missing_advice(&state, "", advice, sizeof advice);
        EXPECT_EQ(strstr(advice, "no parallel-port support") != nullptr, none) << c.name << ": " << advice;
    }
}

// With no proc/modules in the tree, a module not seen is not a module missing: the findings have
// to say "cannot be told" at level ok instead of reporting a problem.
TEST_F(DoctorKernel, ClaimsOnlyWhatItCouldRead)
{
    // A port known, the module list unreadable, ppdev built in.
    put("proc/sys/dev/parport/parport0/base-addr", "888\t0\n");
    put("lib/modules/6.1.0-test/modules.builtin", "kernel/drivers/char/ppdev.ko\n");
    check_ports(&roots, &state, &findings);
    // Drops the ports' findings from the text compared below but keeps state, which still holds
    // what check_ports learnt.
    findings.count = 0;
    check_modules(&roots, &state, &findings);
    EXPECT_FALSE(state.modules_known);
    EXPECT_TRUE(state.ppdev) << "built in, as modules.builtin says";
    EXPECT_EQ(lines_of(findings),
              "ok: whether parport_pc, the PC port driver, is loaded cannot be told (" + proc +
                  "/modules cannot be read: No such file or directory), but the kernel knows a port ()\n"
                  "ok: ppdev, through which vexlor reaches the port, is loaded ()\n"
                  "ok: whether lp, the printer driver, is loaded cannot be told (" + proc +
                  "/modules cannot be read: No such file or directory); where it is, the ports above name it ()\n");
    char advice[FINDING_TEXT_SIZE];
    // Set by hand to reach the case where ppdev was not seen and, with modules_known still false,
    // not ruled out either: the advice must then begin with "if".
    state.ppdev = false;
    node_missing_advice(&state, "", advice, sizeof advice);
    EXPECT_STREQ(advice, "if ppdev is not loaded, 'modprobe ppdev' loads the driver that makes the node");
}

std::string json_of(const Findings& findings)
{
    FILE* file = tmpfile();
    EXPECT_TRUE(write_findings_json(file, &findings));
    // C requires a reposition between writing and reading the same stream; it also takes the
    // reading back to the first byte.
    rewind(file);
    std::string text;
    // c is an int so that a byte 0xFF in the output is not taken for EOF.
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) text += static_cast<char>(c);
    fclose(file);
    return text;
}

TEST(DoctorJson, AnyBytesGiveValidJson)
{
    struct Case {
        const char* name;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {"plain", "/dev/parport0", "\"/dev/parport0\""},
        {"quote, backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"control characters", "a\x01\n\x1b\x7f", "\"a\\u0001\\u000a\\u001b\\u007f\""},
        {"UTF-8 kept", "p\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"p\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"a Latin-1 byte", "port\xe9", "\"port\\ufffd\""},
        {"a stray continuation", "\x80x", "\"\\ufffdx\""},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"cut short", "\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"0xFF", "\xff\xfe", "\"\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) {
        static Findings findings;
        memset(&findings, 0, sizeof findings);
        // The text goes in as an argument to "%s", so a percent sign in it could not act as a
        // format. The null advice comes out as an empty "next".
        add_finding(&findings, "node", LEVEL_OK, nullptr, "%s", c.text);
        std::string want = std::string("{\"status\": 0, \"findings\": [\n  {\"check\": \"node\", \"level\": \"ok\", "
                                       "\"what\": ") + c.json + ", \"next\": \"\"}\n], \"left_out\": 0}\n";
        EXPECT_EQ(json_of(findings), want) << c.name;
    }
}

// Trace for 64 places, filled with ok 0 to ok 63: warning 1 pushes out ok 63, the problem ok 62,
// "ok late" is itself refused, and warning 2 pushes out ok 61.
TEST(DoctorFindings, AFullListKeepsTheWorst)
{
    static Findings findings;
    memset(&findings, 0, sizeof findings);
    for (int i = 0; i < FINDINGS_MAX; ++i) add_finding(&findings, "port", LEVEL_OK, nullptr, "ok %d", i);
    add_finding(&findings, "a", LEVEL_WARNING, "w", "warning 1");
    add_finding(&findings, "b", LEVEL_PROBLEM, "p", "problem");
    add_finding(&findings, "c", LEVEL_OK, nullptr, "ok late");
    add_finding(&findings, "d", LEVEL_WARNING, "w", "warning 2");
    ASSERT_EQ(findings.count, FINDINGS_MAX);
    // Counts the findings pushed out and the one refused alike: 3 + 1.
    EXPECT_EQ(findings.left_out, 4);
    EXPECT_EQ(worst_level(&findings), LEVEL_PROBLEM);
    // The latest of the least severe go; the order of the rest stays.
    EXPECT_STREQ(findings.list[0].what, "ok 0");
    // Index 64 - 4 = 60 still holds ok 60; the three newcomers follow in the order they were
    // added.
    EXPECT_STREQ(findings.list[FINDINGS_MAX - 4].what, "ok 60");
    EXPECT_STREQ(findings.list[FINDINGS_MAX - 3].what, "warning 1");
    EXPECT_STREQ(findings.list[FINDINGS_MAX - 2].what, "problem");
    EXPECT_STREQ(findings.list[FINDINGS_MAX - 1].what, "warning 2");
    // Full of problems, a warning is what is left out.
    memset(&findings, 0, sizeof findings);
    for (int i = 0; i < FINDINGS_MAX; ++i) add_finding(&findings, "port", LEVEL_PROBLEM, "p", "problem %d", i);
    add_finding(&findings, "a", LEVEL_WARNING, "w", "warning");
    EXPECT_EQ(findings.left_out, 1);
    // The newcomer is the least severe of all here, so the list stays as it was, down to its last
    // entry.
    EXPECT_STREQ(findings.list[FINDINGS_MAX - 1].what, "problem 63");
    std::string json = json_of(findings);
    EXPECT_NE(json.find("\n], \"left_out\": 1}\n"), std::string::npos) << json;
}

}  // namespace
