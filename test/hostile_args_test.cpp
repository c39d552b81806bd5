// Hostile command lines through vexlor-sim as a user starts it: the longest
// arguments the kernel passes, a megabyte of arguments, bytes 0x80-0xFF and
// a thousand arguments. Each gives its documented outcome, and nothing
// appears on standard error, where a sanitizer or a crash would report.
//
// Linux passes no single argument longer than 32 pages (131072 bytes with
// its terminator), so the one-megabyte argument goes to the parser in
// process instead.

#include "cli/command.h"
#include "test/capture.h"
#include "test/exit_seam.h"
#include "test/sim_run.h"
#include "test/usage_text.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string BYTE_ERROR = std::string(USAGE) + "Error: The value exceeds a byte\n";
const std::string WORD_ERROR = std::string(USAGE) + "Error: The value exceeds a word\n";

const size_t LONGEST = 131071;  // the kernel's limit for one argument, less its terminator
const int RUN_TIMEOUT_MS = 60000;

struct HostileRun {
    SimRun run;
    std::string sent;  // bytes written to the data register, as "41 00 ..."
    bool port_touched;
};

// The peer answers 0x5A to every read.
HostileRun run_hostile(const std::vector<std::string>& args)
{
    HostileRun hostile;
    hostile.run = run_sim(args, {"VEXLOR_SIM_PEER=bytes:5a", "VEXLOR_SIM_TRACE=@trace"}, RUN_TIMEOUT_MS);
    // The trace file only comes into being at the first port access.
    hostile.port_touched = hostile.run.files.count("trace") != 0;
    std::istringstream trace(run_file(hostile.run, "trace"));
    std::string line;
    while (std::getline(trace, line))
        if (line.compare(0, 6, "w 378 ") == 0) hostile.sent += (hostile.sent.empty() ? "" : " ") + line.substr(6);
    return hostile;
}

std::vector<std::string> repeated(const std::string& arg, int count)
{
    return std::vector<std::string>(static_cast<size_t>(count), arg);
}

std::string high_bytes()
{
    std::string text;
    for (int c = 0x80; c <= 0xFF; ++c) text += static_cast<char>(c);
    return text;
}

struct HostileCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    const char* sent;
};

std::vector<HostileCase> hostile_cases()
{
    const std::string ones(LONGEST - 1, '1');
    // Exactly one megabyte of argument text, terminators included.
    std::vector<std::string> megabyte = repeated(std::string(LONGEST, 'x'), 8);
    megabyte[0].replace(0, 2, "rb");
    std::vector<std::string> megabyte_of_values = repeated(std::string(LONGEST, '1'), 8);
    std::vector<std::string> rb_and_more = repeated("12", 1000);
    rb_and_more[0] = "rb";
    return {
        // Only the last eight digits count: 0x11111111 is over a byte.
        {"plus and the longest run of 1", {"+" + ones}, 1, BYTE_ERROR, ""},
        {"w and the longest run of 1", {"w" + ones}, 1, WORD_ERROR, ""},
        {"plus, zeros, 41", {"+" + std::string(LONGEST - 3, '0') + "41"}, 0, "", "41"},
        {"plus and the longest run of f is -1", {"+" + std::string(LONGEST - 1, 'f')}, 0, "", "ff"},
        {"plus, d, zeros, 255", {"+d" + std::string(LONGEST - 5, '0') + "255"}, 0, "", "ff"},
        {"two longest values",
         {"12", std::string(LONGEST - 2, '1') + "34"},
         0,
         "",
         "00 00 00 12 11 11 11 34"},
        {"a megabyte after rb", megabyte, 0, "< 5a\n", ""},
        {"a megabyte of values", megabyte_of_values, 1, USAGE, ""},
        {"1000 arguments 12", repeated("12", 1000), 1, USAGE, ""},
        {"rb and 999 arguments", rb_and_more, 0, "< 5a\n", ""},
        {"1000 empty arguments", repeated("", 1000), 1, USAGE, ""},
        // Bytes 0x80-0xFF are never digits, not even those that are one
        // with the top bit cleared (0xB1 '1', 0xC1 'A', 0xE6 'f').
        {"all high bytes alone", {high_bytes()}, 1, USAGE, ""},
        {"all high bytes twice", {high_bytes(), high_bytes()}, 0, "", "00 00 00 00 00 00 00 00"},
        {"plus 4 and 0xB1", {"+4\xB1"}, 0, "", "04"},
        {"w 1 then 0xC1 0xE6", {"w1\xC1\xE6"}, 0, "", "00 01"},
        {"plus d, no-break space, 5", {"+d\xA0" "5"}, 0, "", "00"},
        {"longs after high bytes", {"\xFF" "12", "3\xB4"}, 0, "", "00 00 00 00 00 00 00 03"},
        {"-process and 0xFF", {"-process\xFF"}, 1, USAGE, ""},
        {"r and 0xE2", {"r\xE2"}, 0, "< 5a5a5a5a\n< 5a5a5a5a\n", ""},
    };
}

TEST(HostileArguments, GiveTheDocumentedOutcomeThroughTheProgram)
{
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        HostileRun hostile = run_hostile(c.args);
        const SimRun& run = hostile.run;
        ASSERT_TRUE(run.finished) << "still running after " << RUN_TIMEOUT_MS << " ms";
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(hostile.sent, c.sent);
        // The usage exit comes before any port access.
        EXPECT_EQ(hostile.port_touched, c.status == 0);
    }
}

struct ParseRun {
    const char* text;
    CommandArgs out;
    CommandKind kind;
};

void parse_one(void* context)
{
    ParseRun* run = static_cast<ParseRun*>(context);
    run->kind = parse_command_line(1, &run->text, &run->out);
}

TEST(HostileArguments, MegabyteArgumentInProcess)
{
    const std::string ones(1 << 20, '1');
    struct {
        std::string text;
        int status;
        std::string out;
        CommandKind kind;
        uint32_t value;
    } cases[] = {
        {"+" + ones, 1, BYTE_ERROR, CMD_NONE, 0},
        {"w" + ones, 1, WORD_ERROR, CMD_NONE, 0},
        {"+" + ones + "x", 1, BYTE_ERROR, CMD_NONE, 0},
        {"w" + std::string(1 << 20, 'F'), -1, "", CMD_WRITE_WORD, 0xFFFF},
        {"+d" + std::string(1 << 20, '0') + "7", -1, "", CMD_WRITE_BYTE, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 3) + "... (" + std::to_string(c.text.size()) + " bytes)");
        ParseRun run = {c.text.c_str(), {7, 7, 7, 7}, CMD_NONE};
        begin_capture();
        EXPECT_EQ(catch_exit(parse_one, &run), c.status);
        EXPECT_EQ(end_capture(), c.out);
        if (c.status == -1) {
            EXPECT_EQ(run.kind, c.kind);
            EXPECT_EQ(static_cast<uint32_t>(c.kind == CMD_WRITE_BYTE ? run.out.byte : run.out.word), c.value);
        }
    }
}

}  // namespace
