/*
 * Turns the command line and the VEXLOR_PORT variable into one DoctorOptions, and holds the help
 * text. A single pass sets the flags and only points at the port name, which is measured and
 * copied at the end, so a name that a later --port replaces is not checked. Conflicts between
 * options also wait until the pass is over. Each refusal leaves one line in the caller's buffer,
 * and the return value tells the caller whether the usage should follow it.
 */
#include "doctor/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The exit statuses quoted here are constants elsewhere (3 in main.cpp, 4 in options.h): change
// them together.
const char* const DOCTOR_USAGE =
    "Usage: vexlor-doctor [--port PORT] [--json] [--link] [--loopback]\n"
    "       vexlor-doctor --measure [--port PORT] [--json]\n"
    "Tells whether this PC can run the Vexlor link, and if not, what to do.\n"
    "It changes nothing on the system and leaves the request line (pin 14) alone\n"
    "unless --link, --loopback or --measure is given.\n"
    "\n"
    "  --port PORT  the port: a ppdev device such as /dev/parport1 (Linux) or a\n"
    "               hexadecimal base address such as D010 (Windows); default\n"
    "               VEXLOR_PORT, else /dev/parport0 or 378\n"
    "  --json       print the findings as JSON\n"
    "  --link       run one -process round with the peer in each link mode the\n"
    "               port offers (the handshake, and EPP where offered)\n"
    "  --loopback   with a loopback plug on the port instead of the peer, walk\n"
    "               every line the plug joins and name each broken or shorted one\n"
    "               by its pin. The plug joins pin 1 to 13, 2 to 15, 14 to 12,\n"
    "               16 to 10 and 17 to 11 (the usual parallel loopback plug)\n"
    "  --measure    instead of the checks: the time of one status read, control\n"
    "               write and data write, and of a byte each way in the handshake\n"
    "               and in EPP mode where the port offers it, through the port\n"
    "               layer the link runs on; it needs the peer (a loopback plug:\n"
    "               the accesses only), and with --json it prints a report to share\n"
    "\n"
    "Each finding is a line: ok, warning or problem, what was seen and, for\n"
    "the others, what to do. Exit status: 0 all fine, 1 a warning at worst,\n"
    "2 a problem, 3 a bad command line, 4 the findings could not be written;\n"
    "with --measure 0 measured, 2 not.\n";


int parse_options(int argc, char** argv, const char* default_port, DoctorOptions* options, bool* help, char* error,
                   int error_size)
{
    memset(options, 0, sizeof *options);
    *help = false;
    const char* environment = getenv("VEXLOR_PORT");
    // A variable set to nothing counts as unset, so the default applies.
    bool set = environment != nullptr && *environment != '\0';
    const char* port = set ? environment : default_port;
    const char* port_from = "VEXLOR_PORT";
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (strcmp(argument, "--json") == 0) {
            options->json = true;
        } else if (strcmp(argument, "--link") == 0) {
            options->link = true;
        } else if (strcmp(argument, "--loopback") == 0) {
            options->loopback = true;
        } else if (strcmp(argument, "--measure") == 0) {
            options->measure = true;
        } else if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
            *help = true;
        } else if (strcmp(argument, "--port") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
            // The next argument is taken whatever it looks like: `--port --json` names a port
            // called --json and leaves JSON off.
            port = argv[++i];
            port_from = "--port";
        } else if (strncmp(argument, "--port=", 7) == 0 && argument[7] != '\0') {
            port = argument + 7;
            port_from = "--port";
        } else {
            // A --port with its value absent or empty also lands here, hence the second wording.
            // The argument is cut at 60 characters to keep the line short.
            snprintf(error, static_cast<size_t>(error_size), "vexlor-doctor: %.60s %s\n", argument,
                     strncmp(argument, "--port", 6) == 0 ? "needs a port name" : "is not an option");
            return OPTIONS_BAD;
        }
    }
    // Checked after the loop, so the order of the options does not matter; --help does not lift
    // the refusal.
    if (options->measure && (options->link || options->loopback)) {
        snprintf(error, static_cast<size_t>(error_size),
                 "vexlor-doctor: --measure runs instead of the checks: give it without %s\n",
                 options->link ? "--link" : "--loopback");
        return OPTIONS_BAD;
    }
    // No path the system takes is as long.
    size_t length = strlen(port);
    // Equal is too long as well, for the terminator needs a byte: with a size of 4096, 4095 bytes
    // fit and 4096 do not.
    if (length >= sizeof options->port) {
        snprintf(error, static_cast<size_t>(error_size),
                 "vexlor-doctor: %s: the port name is too long (%lu bytes; a path has at most %d): name the port's "
                 "node or address\n",
                 port_from, static_cast<unsigned long>(length), PORT_NAME_SIZE - 1);
        return OPTIONS_REFUSED;
    }
    memcpy(options->port, port, length + 1);
    return OPTIONS_TAKEN;
}
