#include "cli/command.h"
#include "cli/output.h"
#include "link/epp.h"
#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/stop.h"
#include "routines/routines.h"

#include <cstdio>
#include <cstdlib>

// Most significant byte first.
static void put_long(uint32_t value, uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

static uint32_t receive_long()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | receive_byte();
    return value;
}

static bool reads_from_peer(CommandKind kind)
{
    return kind == CMD_READ_BYTE || kind == CMD_READ_WORD || kind == CMD_READ_LONGS ||
           kind == CMD_PROCESS;
}

// The command as the report of a stopped wait names it, with its values
// as they go to the peer, and the bytes it moves each way.
static void begin_progress(CommandKind kind, const CommandArgs* args)
{
    char text[PROGRESS_COMMAND_SIZE];
    int32_t sent = 0;
    int32_t received = 0;
    switch (kind) {
    case CMD_WRITE_BYTE:
        snprintf(text, sizeof text, "+%02x", static_cast<unsigned>(args->byte));
        sent = 1;
        break;
    case CMD_WRITE_WORD:
        snprintf(text, sizeof text, "w%04x", static_cast<unsigned>(args->word));
        sent = 2;
        break;
    case CMD_WRITE_LONGS:
        snprintf(text, sizeof text, "%08x %08x", static_cast<unsigned>(args->long1),
                 static_cast<unsigned>(args->long2));
        sent = 8;
        break;
    case CMD_READ_BYTE:
        snprintf(text, sizeof text, "rb");
        received = 1;
        break;
    case CMD_READ_WORD:
        snprintf(text, sizeof text, "rw");
        received = 2;
        break;
    case CMD_READ_LONGS:
        snprintf(text, sizeof text, "rl");
        received = 8;
        break;
    case CMD_PROCESS:
        snprintf(text, sizeof text, "-process");
        sent = PROCESS_PACKET_LENGTH;
        received = PROCESS_PACKET_LENGTH;
        break;
    case CMD_DEBUG:
        snprintf(text, sizeof text, "-debug");
        sent = 1;
        break;
    case CMD_TIMING:
        snprintf(text, sizeof text, "-timing");
        sent = TIMING_BYTE_COUNT;
        break;
    case CMD_NONE:
        text[0] = '\0';
        break;
    }
    progress_begin(text, sent, received);
}

// Read before the port is touched: a bad value ends the run with nothing done.
static bool bound_from_environment()
{
    const char* text = getenv("VEXLOR_TIMEOUT");
    link_progress.bound_ms = 0;
    if (text == nullptr || *text == '\0') return true;
    if (parse_timeout(text, &link_progress.bound_ms)) return true;
    fprintf(stderr,
            "vexlor: VEXLOR_TIMEOUT=%.40s is not a time in seconds (set it to a decimal number above 0 and at "
            "most %u, such as 2 or 0.5, or leave it unset to wait for the peer without a bound)\n",
            text, static_cast<unsigned>(TIMEOUT_MAX_SECONDS));
    fflush(stderr);
    return false;
}

// Before the port is opened: a mode the program does not know must not
// leave the user guessing which one ran.
static bool mode_from_environment()
{
    const char* text = getenv("VEXLOR_MODE");
    if (parse_link_mode(text, &link_mode)) return true;
    char line[300];
    snprintf(line, sizeof line,
             "vexlor: VEXLOR_MODE=%.40s is not a link mode (set it to epp for the port's EPP mode, or leave it unset "
             "or empty for the software handshake)\n",
             text);
    fputs(line, stderr);
    fflush(stderr);
    return false;
}

int run_command(CommandKind kind, const CommandArgs* args)
{
    if (!bound_from_environment() || !mode_from_environment()) return EXIT_BAD_SETTING;
    begin_progress(kind, args);
    port_prepare(reads_from_peer(kind));
    // A port the platform layer refused: nothing has moved yet.
    if (link_stopped()) end_stopped_run();
    // After the claim: an interrupt while the port is being claimed still
    // ends the program at once.
    stop_watch_start();
    reset_control();
    // Nothing of the command once the first reset has failed: not even
    // what it prints before its first byte.
    if (link_stopped()) kind = CMD_NONE;
    switch (kind) {
    case CMD_WRITE_BYTE:
        send_byte(args->byte);
        break;
    case CMD_WRITE_WORD: {
        uint8_t bytes[2] = {static_cast<uint8_t>(args->word >> 8), static_cast<uint8_t>(args->word & 0xFF)};
        send_bytes(bytes, 2);
        break;
    }
    case CMD_WRITE_LONGS: {
        uint8_t bytes[8];
        put_long(args->long1, bytes);
        put_long(args->long2, bytes + 4);
        send_bytes(bytes, 8);
        break;
    }
    // A value is printed once all of it has come: a read cut short by a
    // stop prints nothing.
    case CMD_READ_BYTE: {
        unsigned value = receive_byte();
        if (!link_stopped()) out_print("< %02x\n", value);
        break;
    }
    case CMD_READ_WORD: {
        unsigned high = receive_byte();
        unsigned low = receive_byte();
        if (!link_stopped()) out_print("< %04x\n", high * 256u + low);
        break;
    }
    case CMD_READ_LONGS:
        // The first value is out before the fifth byte is asked for.
        for (int i = 0; i < 2; ++i) {
            unsigned value = static_cast<unsigned>(receive_long());
            if (!link_stopped()) out_print("< %08x\n", value);
        }
        break;
    case CMD_PROCESS:
        run_process();
        break;
    case CMD_DEBUG:
        run_debug();
        break;
    case CMD_TIMING:
        run_timing();
        break;
    case CMD_NONE:
        break;
    }
    reset_control();
    progress_end();
    // An interrupt after the last wait: the command is done and the port
    // idle, but the program still ends as an interrupted one.
    if (link_stopped() || link_stop_signal != 0) end_stopped_run();
    port_finish();
    stop_watch_end();
    return 0;
}
