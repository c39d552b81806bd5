// The doctor's command line.
#pragma once

#include <climits>

// Any path the system takes names a port.
#ifdef PATH_MAX
const int PORT_NAME_SIZE = PATH_MAX;
#else
const int PORT_NAME_SIZE = 4096;
#endif
// A setting the doctor cannot use (a port name longer than any path) is
// a problem, as a port that is not there would be: one line, not the usage.
const int STATUS_BAD_SETTING = 2;
// Not one of the findings' 0, 1, 2: a script must not take an unwritten
// report for a verdict.
const int STATUS_CANNOT_WRITE = 4;

struct DoctorOptions {
    bool json;       // --json: the findings as JSON
    bool link;       // --link: a -process round through the library in each link mode the port offers
    bool loopback;   // --loopback: a loopback plug on the port, every line it joins walked
    bool measure;    // --measure: the cost of a port access and of a byte of the link (doctor/measure.h)
    char port[PORT_NAME_SIZE];  // --port, else VEXLOR_PORT, else the platform's default
};

const int OPTIONS_TAKEN = 0;
const int OPTIONS_BAD = 1;      // an argument the doctor does not know: the line, then the usage
const int OPTIONS_REFUSED = 2;  // a port name no system takes: the line alone

// One of OPTIONS_*, with a line in `error` where not taken; `help` set
// for --help. `default_port` is the platform's.
int parse_options(int argc, char** argv, const char* default_port, DoctorOptions* options, bool* help, char* error,
                  int error_size);

// The help text, which names the loopback plug's wiring.
extern const char* const DOCTOR_USAGE;
