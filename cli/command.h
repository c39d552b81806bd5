// The command forms, their values, and the argument parser.
#pragma once

#include <cstdint>

enum CommandKind {
    CMD_NONE = 0,
    CMD_WRITE_BYTE = 1,
    CMD_WRITE_WORD = 2,
    CMD_WRITE_LONGS = 3,
    CMD_READ_BYTE = 4,
    CMD_READ_WORD = 5,
    CMD_READ_LONGS = 6,
    CMD_PROCESS = 7,
    CMD_DEBUG = 8,
    CMD_TIMING = 9,
};

struct CommandArgs {
    uint32_t long1;
    uint32_t long2;
    uint16_t word;
    uint8_t byte;
};

// Does not return when there are no arguments or a value is out of range.
CommandKind parse_command_line(int count, const char* const* arguments, CommandArgs* out);

// message may be null. Never returns.
[[noreturn]] void print_usage_and_exit(const char* message);

int32_t parse_number(const char* text);
int32_t parse_hex(const char* text);
int32_t parse_decimal(const char* text);
int hex_digit_value(char c);

// A setting in the environment has a value the program cannot use.
const int EXIT_BAD_SETTING = 2;

// Runs one parsed command between the two control resets; returns the exit status.
int run_command(CommandKind kind, const CommandArgs* args);

// The one end of a run that stopped before its command was done
// (link/progress.h: an interrupt, the bound, the port or the peer
// failing), or that was interrupted after its last wait: leaves the port
// idle, lets the platform layer put back what it changed and write out
// its recordings (port_finish), writes out what was printed, reports the
// stop in one line on standard error and ends as the platform ends an
// interrupted program, with EXIT_TIMED_OUT, or with EXIT_LINK_FAILED (3,
// EXIT_OUTPUT_LOST, when the output could not be written), or else with
// with_handshake_status(0).
[[noreturn]] void end_stopped_run();

// Exit status of a run in which the peer broke the handshake (where the
// port layer watches the pins) and that would otherwise have ended with 0:
// any other status tells more of what went wrong.
const int EXIT_HANDSHAKE_BROKEN = 5;
int with_handshake_status(int status);

// Ends the process. A separate link unit so that the fuzzer and the tests
// can catch the exit instead of dying.
[[noreturn]] void end_process(int status);
