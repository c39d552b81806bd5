#include "cli/command.h"
#include "cli/output.h"
#include "cli/stop.h"
#include "link/epp.h"
#include "link/progress.h"

#include <cstdio>
#include <cstdlib>

// Read before the port is touched: a bad value ends the run with nothing done.
static bool bound_from_environment(uint32_t* bound_ms)
{
    const char* text = getenv("VEXLOR_TIMEOUT");
    *bound_ms = 0;
    if (text == nullptr || *text == '\0') return true;
    if (parse_timeout(text, bound_ms)) return true;
    fprintf(stderr,
            "vexlor: VEXLOR_TIMEOUT=%.40s is not a time in seconds (set it to a decimal number above 0 and at "
            "most %u, such as 2 or 0.5, or leave it unset to wait for the peer without a bound)\n",
            text, static_cast<unsigned>(TIMEOUT_MAX_SECONDS));
    fflush(stderr);
    return false;
}

// Before the port is opened: a mode the program does not know must not
// leave the user guessing which one ran.
static bool mode_from_environment(int* mode)
{
    const char* text = getenv("VEXLOR_MODE");
    if (parse_link_mode(text, mode)) return true;
    char line[300];
    snprintf(line, sizeof line,
             "vexlor: VEXLOR_MODE=%.40s is not a link mode (set it to epp for the port's EPP mode, or leave it unset "
             "or empty for the software handshake)\n",
             text);
    fputs(line, stderr);
    fflush(stderr);
    return false;
}

static void check(vexlor_link link, int status)
{
    if (status != VEXLOR_OK) end_stopped_run(link, status);
}

// A value is printed once all of it has come: a read cut short by a stop
// prints nothing.
static void run_read(vexlor_link link, CommandKind kind)
{
    int status = VEXLOR_OK;
    if (kind == CMD_READ_BYTE) {
        uint8_t value = 0;
        status = vexlor_read_byte(link, &value);
        if (command_done(link, status)) out_print("< %02x\n", static_cast<unsigned>(value));
    } else if (kind == CMD_READ_WORD) {
        uint16_t value = 0;
        status = vexlor_read_word(link, &value);
        if (command_done(link, status)) out_print("< %04x\n", static_cast<unsigned>(value));
    } else {
        uint32_t first = 0;
        uint32_t second = 0;
        status = vexlor_read_longs(link, &first, &second);
        bool done = command_done(link, status);
        // The first value is out once its four bytes came, before the run
        // stopped at the fifth or later.
        struct vexlor_stall stall;
        bool first_came = done || (vexlor_stall(link, &stall) == VEXLOR_OK && stall.direction == VEXLOR_FROM_PEER &&
                                   stall.byte > 4);
        if (first_came) out_print("< %08x\n", static_cast<unsigned>(first));
        if (done) out_print("< %08x\n", static_cast<unsigned>(second));
    }
    check(link, status);
}

int run_command(CommandKind kind, const CommandArgs* args)
{
    uint32_t bound_ms = 0;
    int mode = VEXLOR_MODE_HANDSHAKE;
    if (!bound_from_environment(&bound_ms) || !mode_from_environment(&mode) || !program_settings())
        return EXIT_BAD_SETTING;
    // Before the open: an interrupt while the port is being claimed (it may
    // wait for another program to let go) ends the open as it would a run.
    stop_watch_start();
    vexlor_link link = -1;
    int status = program_open(mode, bound_ms, &link);
    if (status != VEXLOR_OK) end_failed_open(status);
    switch (kind) {
    case CMD_WRITE_BYTE:
        check(link, vexlor_write_byte(link, args->byte));
        break;
    case CMD_WRITE_WORD:
        check(link, vexlor_write_word(link, args->word));
        break;
    case CMD_WRITE_LONGS:
        check(link, vexlor_write_longs(link, args->long1, args->long2));
        break;
    case CMD_READ_BYTE:
    case CMD_READ_WORD:
    case CMD_READ_LONGS:
        run_read(link, kind);
        break;
    case CMD_PROCESS:
        run_process(link);
        break;
    case CMD_DEBUG:
        run_debug(link);
        break;
    case CMD_TIMING:
        run_timing(link);
        break;
    case CMD_NONE:
        break;
    }
    end_run(link);
    stop_watch_end();
    return 0;
}
