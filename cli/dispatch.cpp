#include "cli/command.h"
#include "cli/output.h"
#include "link/epp.h"
#include "link/link.h"
#include "link/port_io.h"
#include "routines/routines.h"

#include <cstdio>
#include <cstdlib>

static void send_long(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        send_byte(static_cast<uint8_t>(value >> shift));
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

// Before the port is opened: a mode the program does not know must not
// leave the user guessing which one ran.
static void choose_link_mode()
{
    const char* text = getenv("VEXLOR_MODE");
    if (parse_link_mode(text, &link_mode)) return;
    char line[300];
    snprintf(line, sizeof line,
             "vexlor: VEXLOR_MODE=%.40s is not a link mode (set it to epp for the port's EPP mode, or leave it unset "
             "or empty for the software handshake)\n",
             text);
    fputs(line, stderr);
    fflush(stderr);
    _Exit(2);
}

int run_command(CommandKind kind, const CommandArgs* args)
{
    choose_link_mode();
    port_prepare(reads_from_peer(kind));
    reset_control();
    switch (kind) {
    case CMD_WRITE_BYTE:
        send_byte(args->byte);
        break;
    case CMD_WRITE_WORD:
        send_byte(static_cast<uint8_t>(args->word >> 8));
        send_byte(static_cast<uint8_t>(args->word & 0xFF));
        break;
    case CMD_WRITE_LONGS:
        send_long(args->long1);
        send_long(args->long2);
        break;
    case CMD_READ_BYTE:
        out_print("< %02x\n", static_cast<unsigned>(receive_byte()));
        break;
    case CMD_READ_WORD: {
        unsigned high = receive_byte();
        unsigned low = receive_byte();
        out_print("< %04x\n", high * 256u + low);
        break;
    }
    case CMD_READ_LONGS:
        // The first value is out before the fifth byte is asked for.
        out_print("< %08x\n", static_cast<unsigned>(receive_long()));
        out_print("< %08x\n", static_cast<unsigned>(receive_long()));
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
    return 0;
}
