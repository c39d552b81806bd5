// The command forms, their values, and the argument parser.
#pragma once

#include "lib/vexlor.h"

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

// A setting in the environment has a value the program cannot use, or
// the port failed (the library's VEXLOR_PORT_ERROR).
const int EXIT_BAD_SETTING = 2;
const int EXIT_LINK_FAILED = 2;
// A wait on the peer outlasted VEXLOR_TIMEOUT.
const int EXIT_TIMED_OUT = 4;
// The peer broke the handshake (where the port layer watches the pins) in
// a run that would otherwise have ended with 0: any other status tells
// more of what went wrong.
const int EXIT_HANDSHAKE_BROKEN = 5;

// The program's own settings and port (one file for each program): reads
// its settings from the environment and opens its link through the
// library. PROGRAM_NAME is how its messages name it.
extern const char* const PROGRAM_NAME;
// How the programs' users ask for EPP mode, named in the port's advice.
const char* const MODE_SETTING = "VEXLOR_MODE=epp";
// False, after the one line on standard error that says why, for a
// setting the program cannot use.
bool program_settings();
int program_open(int mode, uint32_t timeout_ms, vexlor_link* link);

// Reads VEXLOR_TIMEOUT and VEXLOR_MODE and the program's own settings,
// opens the link, runs one parsed command through the library, prints
// what it gives and closes the link; returns the exit status, or ends the
// process when the run stopped (end_stopped_run).
int run_command(CommandKind kind, const CommandArgs* args);
// The commands that print.
void run_process(vexlor_link link);
void run_timing(vexlor_link link);
void run_debug(vexlor_link link);

// The one end of a run that the library reports stopped (`status`: an
// interrupt, the bound, the port or the peer failing), also when the
// interrupt came after its last wait: the port is idle already; closes
// the link, which lets the port layer put back what it changed and write
// out its recordings, writes out what was printed, reports the stop in
// one line on standard error and ends as the platform ends an interrupted
// program, with EXIT_TIMED_OUT, or with EXIT_LINK_FAILED (3,
// EXIT_OUTPUT_LOST, when the output could not be written).
[[noreturn]] void end_stopped_run(vexlor_link link, int status);

// The command came to its end (lib/open.h library_command_done), also
// where the run stopped afterwards: its values are whole and are printed.
bool command_done(vexlor_link link, int status);

// The end of a run: whether the peer broke the handshake is kept for the
// exit status, and the link is closed (the port layer puts back what it
// changed and writes out its recordings and closing notes).
void end_run(vexlor_link link);

// What the commands print.
void print_timing_line(uint32_t elapsed_ms);
void print_process_heading();
void print_process_table(const vexlor_process_result* result);

// `status`, or EXIT_HANDSHAKE_BROKEN for 0 when the peer broke the
// handshake in the run.
int with_handshake_status(int status);

// The line of the port layer for a person, on standard error.
void print_note(void* user, const char* line);

// The line of the open that failed, the output written out, and the
// status: EXIT_BAD_SETTING for what the library refused, else
// EXIT_LINK_FAILED; an open interrupted while it waited for the port ends
// as an interrupted run does.
[[noreturn]] void end_failed_open(int status);

// Ends the process. A separate link unit so that the fuzzer and the tests
// can catch the exit instead of dying.
[[noreturn]] void end_process(int status);
