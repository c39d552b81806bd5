// The doctor's command line.
#pragma once

const int PORT_NAME_SIZE = 256;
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

// False with a line in `error` for an argument the doctor does not know;
// `help` set for --help. `default_port` is the platform's.
bool parse_options(int argc, char** argv, const char* default_port, DoctorOptions* options, bool* help, char* error,
                   int error_size);

// The help text, which names the loopback plug's wiring.
extern const char* const DOCTOR_USAGE;
