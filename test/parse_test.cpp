/*
 * Feeds argument lists to the command-line parser and checks what comes back, with one table for
 * the lists it accepts or answers with CMD_NONE and one for those that end the program. Each case
 * goes through run_parse under catch_exit, which gives -1 when the parser returned and the exit
 * status otherwise, while the capture around it collects what was printed. The number helpers are
 * then called directly for their edge values.
 */
#include "cli/command.h"
#include "sim/port/sim_port.h"
#include "test/capture.h"
#include "test/exit_seam.h"
#include "test/usage_text.h"

#include <gtest/gtest.h>

namespace {


struct ParseCase {
    // Entries a case does not fill are null; count alone tells the parser how many to look at.
    const char* args[3];
    int count;
    CommandKind kind;
    uint32_t long1, long2;
    uint16_t word;
    uint8_t byte;
};

// A value keeps its low 32 bits, so 123456789 in hex becomes 0x23456789. A leading lower-case d
// means decimal, so "dead" has no digits after it and gives 0. "+FFFFFFFF" is -1 as a signed value
// and passes as 0xFF, like "+d-1". In the last row the literal is split because "\xC11" would be
// read as one longer hex escape.
const ParseCase PARSE_CASES[] = {
    {{""}, 1, CMD_NONE, 0, 0, 0, 0},
    {{"-process"}, 1, CMD_PROCESS, 0, 0, 0, 0},
    {{"-debug"}, 1, CMD_DEBUG, 0, 0, 0, 0},
    {{"-timing"}, 1, CMD_TIMING, 0, 0, 0, 0},
    {{"-process", "x"}, 2, CMD_NONE, 0, 0, 0, 0},
    {{"-Process"}, 1, CMD_NONE, 0, 0, 0, 0},
    {{"-timingx"}, 1, CMD_NONE, 0, 0, 0, 0},
    {{"-"}, 1, CMD_NONE, 0, 0, 0, 0},
    {{"rb", "x", "y"}, 3, CMD_READ_BYTE, 0, 0, 0, 0},
    {{"rw"}, 1, CMD_READ_WORD, 0, 0, 0, 0},
    {{"rl"}, 1, CMD_READ_LONGS, 0, 0, 0, 0},
    {{"r"}, 1, CMD_READ_LONGS, 0, 0, 0, 0},
    {{"RB"}, 1, CMD_READ_LONGS, 0, 0, 0, 0},
    {{"Rb"}, 1, CMD_READ_BYTE, 0, 0, 0, 0},
    {{"rq"}, 1, CMD_READ_LONGS, 0, 0, 0, 0},
    {{"W1a2"}, 1, CMD_NONE, 0, 0, 0, 0},
    {{"+"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0x00},
    {{"+41"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0x41},
    {{"+ff"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0xFF},
    {{"+d255"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0xFF},
    {{"+12zz"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0x12},
    {{"+d-1"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0xFF},
    {{"+FFFFFFFF"}, 1, CMD_WRITE_BYTE, 0, 0, 0, 0xFF},
    {{"+100", "x"}, 2, CMD_NONE, 0, 0, 0, 0},
    {{"w1a2"}, 1, CMD_WRITE_WORD, 0, 0, 0x1A2, 0},
    {{"wffff"}, 1, CMD_WRITE_WORD, 0, 0, 0xFFFF, 0},
    {{"wd65535"}, 1, CMD_WRITE_WORD, 0, 0, 0xFFFF, 0},
    {{"wd-2"}, 1, CMD_WRITE_WORD, 0, 0, 0xFFFE, 0},
    {{"w"}, 1, CMD_WRITE_WORD, 0, 0, 0, 0},
    {{"w1", "2"}, 2, CMD_NONE, 0, 0, 0, 0},
    {{"12", "34"}, 2, CMD_WRITE_LONGS, 0x12, 0x34, 0, 0},
    {{"102", "d16"}, 2, CMD_WRITE_LONGS, 0x102, 16, 0, 0},
    {{"d10", "d20"}, 2, CMD_WRITE_LONGS, 10, 20, 0, 0},
    {{"dead", "1"}, 2, CMD_WRITE_LONGS, 0, 1, 0, 0},
    {{"123456789", "fFfFfFfF"}, 2, CMD_WRITE_LONGS, 0x23456789, 0xFFFFFFFF, 0, 0},
    {{"d4294967295", "d4294967296"}, 2, CMD_WRITE_LONGS, 0xFFFFFFFF, 0, 0, 0},
    {{"d \t-5", "d+7x"}, 2, CMD_WRITE_LONGS, 0xFFFFFFFB, 7, 0, 0},
    {{"x1", "2"}, 2, CMD_WRITE_LONGS, 0, 2, 0, 0},
    {{"12", "34", "56"}, 3, CMD_NONE, 0, 0, 0, 0},
    {{"12"}, 1, CMD_NONE, 0, 0, 0, 0},
    {{"\xC1" "1", "\xE9"}, 2, CMD_WRITE_LONGS, 0, 0, 0, 0},
};

// Carries the arguments in and the results out through the single void pointer that catch_exit
// hands to its callback.
struct ParseRun {
    const char* const* args;
    int count;
    CommandArgs out;
    CommandKind kind;
};

void run_parse(void* context)
{
    ParseRun* run = static_cast<ParseRun*>(context);
    run->kind = parse_command_line(run->count, run->args, &run->out);
}

TEST(Parser, RecognisesEachFormAndItsValues)
{
    for (const ParseCase& c : PARSE_CASES) {
        // The sevens show up any field the parser leaves unset: the table expects 0 in the fields
        // a form does not use.
        ParseRun run = {c.args, c.count, {7, 7, 7, 7}, CMD_NONE};
        SCOPED_TRACE(std::string(c.args[0]) + " (" + std::to_string(c.count) + " arguments)");
        begin_capture();
        ASSERT_EQ(catch_exit(run_parse, &run), -1);
        EXPECT_EQ(end_capture(), "");
        EXPECT_EQ(run.kind, c.kind);
        EXPECT_EQ(run.out.long1, c.long1);
        EXPECT_EQ(run.out.long2, c.long2);
        EXPECT_EQ(run.out.word, c.word);
        EXPECT_EQ(run.out.byte, c.byte);
    }
}

struct ExitCase {
    const char* args[2];
    int count;
    const char* message;  // the line after the usage text, or null
};

// The first values past each limit, 0x100 and 0x10000, in both notations. "+7fffffff" is the
// largest positive value, where the negative "+FFFFFFFF" is accepted.
const ExitCase EXIT_CASES[] = {
    {{nullptr}, 0, nullptr},
    {{"+100"}, 1, "Error: The value exceeds a byte\n"},
    {{"+d256"}, 1, "Error: The value exceeds a byte\n"},
    {{"+7fffffff"}, 1, "Error: The value exceeds a byte\n"},
    {{"w10000"}, 1, "Error: The value exceeds a word\n"},
    {{"wd65536"}, 1, "Error: The value exceeds a word\n"},
};

TEST(Parser, EndsWithUsageAndStatusOneWithoutTouchingThePort)
{
    PeerConfig config;
    peer_default_config(&config);
    // Done once before the loop, so the access count checked at the end covers all the cases
    // together.
    sim_configure(&config);
    for (const ExitCase& c : EXIT_CASES) {
        // With no arguments args[0] is null and cannot serve as the trace text.
        SCOPED_TRACE(c.count ? c.args[0] : "no arguments");
        ParseRun run = {c.args, c.count, {7, 7, 7, 7}, CMD_NONE};
        begin_capture();
        EXPECT_EQ(catch_exit(run_parse, &run), 1);
        std::string expected = std::string(USAGE) + (c.message ? c.message : "");
        EXPECT_EQ(end_capture(), expected);
    }
    EXPECT_EQ(sim_peer()->access_count, 0);
}

TEST(Parser, NumberNotations)
{
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
    EXPECT_EQ(hex_digit_value(static_cast<char>(0xB0)), -1);  // would be '0' if masked to 7 bits
    EXPECT_EQ(parse_hex(""), 0);
    // Nine digits: the leading A is shifted out of the 32 bits, and the rest is negative as an
    // int32_t.
    EXPECT_EQ(parse_hex("ABCDEF012"), static_cast<int32_t>(0xBCDEF012));
    EXPECT_EQ(parse_decimal("2147483648"), INT32_MIN);
    // The digits alone already wrap to INT32_MIN, and negating that modulo 2^32 gives the same
    // value.
    EXPECT_EQ(parse_decimal("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_decimal("\n\v\f\r 12"), 12);
    // Only one sign is taken; the second is not a digit, so the number ends before it starts.
    EXPECT_EQ(parse_decimal("+-1"), 0);
    // The remainder is 99999999999 - 23 * 4294967296 = 1215752191, which fits an int32_t.
    EXPECT_EQ(parse_decimal("99999999999"), static_cast<int32_t>(99999999999LL % 4294967296LL));
    EXPECT_EQ(parse_number("d12"), 12);
    // An upper-case D is a hex digit, not the decimal mark.
    EXPECT_EQ(parse_number("D12"), 0xD12);
}

}  // namespace
