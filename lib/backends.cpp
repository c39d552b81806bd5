/*
 * Turns the backend number in an Opening into a port layer: the caller gets the layer's operations
 * table and the port its open function makes. Which layers can be chosen is settled when the
 * library is built, by the VEXLOR_HAS_ macros that guard both the includes and the switch's cases.
 * A backend whose case is compiled out ends in a stop line that tells the user what to name
 * instead. Failures met here are recorded through run_stop on the host and returned as false.
 */
#include "lib/backends.h"

#include "lib/name.h"

#include <cstdio>

#if defined(VEXLOR_HAS_PPDEV)
#include "backends/ppdev.h"
#endif
#if defined(VEXLOR_HAS_DLPORTIO)
#include "backends/dlportio.h"
#endif
#if defined(VEXLOR_HAS_SIM)
#include "backends/sim.h"
#endif
#if defined(VEXLOR_HAS_RTL)
#include "backends/rtl.h"
#endif
#if defined(VEXLOR_HAS_AVR)
#include "backends/avr.h"
#endif

// Indexed by the BACKEND_ constants of lib/name.h, 0 to 4, so the order here must follow theirs.
static const char* const BACKEND_NAMES[] = {"a ppdev port", "the port-I/O DLL", "the simulated peer",
                                            "the Verilated peer (rtl)", "the simulated AVR (avr:)"};

static bool not_built(const Opening* opening, const PortHost* host)
{
    // The precisions in the formats below cap the user's text, so that a long path takes at most
    // 60 characters of this fixed buffer.
    char line[STOP_LINE_SIZE];
    // A name of the other platform's kind: a base address is the port-I/O
    // DLL's, on Windows; a device node is ppdev's, on Linux.
    if (opening->backend == BACKEND_DLPORTIO)
        snprintf(line, sizeof line,
                 "%s: %.40s is a port's base address, which names a port on Windows; on Linux name the port's "
                 "device node, such as /dev/parport0\n",
                 host->program,
                 opening->base_text != nullptr && opening->base_text[0] != '\0' ? opening->base_text : "378");
    else if (opening->backend == BACKEND_PPDEV)
        snprintf(line, sizeof line,
                 "%s: %.60s is a device path, which names a port on Linux; on Windows give the port's base "
                 "address in hexadecimal, such as 378\n",
                 host->program, opening->path != nullptr ? opening->path : "the device");
    else
        snprintf(line, sizeof line,
                 "%s: %s is not built into this library (open one of the ports this platform has, or build where "
                 "it is found)\n",
                 host->program, BACKEND_NAMES[opening->backend >= BACKEND_SIM && opening->backend <= BACKEND_AVR ? opening->backend : BACKEND_RTL]);
    run_stop(host->stop, STOP_FAILED, line);
    return false;
}

// The table is stored before the layer's open is tried, so a non-null *ops does not mean success;
// go by the return value.
bool backend_open(const Opening* opening, const PortHost* host, const PortOps** ops, void** port)
{
    switch (opening->backend) {
#if defined(VEXLOR_HAS_PPDEV)
    case BACKEND_PPDEV:
        *ops = &PPDEV_OPS;
        return ppdev_open(opening->path, opening->port_setting, host, port);
#endif
#if defined(VEXLOR_HAS_DLPORTIO)
    case BACKEND_DLPORTIO: {
        *ops = &DLPORTIO_OPS;
        DlportioSettings settings = {opening->base_text, opening->ecr_text, opening->dll, opening->words};
        return dlportio_open(&settings, host, port);
    }
#endif
#if defined(VEXLOR_HAS_SIM)
    case BACKEND_SIM: {
        *ops = &SIM_OPS;
        PeerConfig config;
        // Without a peer from the caller, the defaults stand in.
        if (opening->peer != nullptr)
            config = *opening->peer;
        else
            peer_default_config(&config);
        return sim_open(&config, opening->recorders, host, port);
    }
#endif
#if defined(VEXLOR_HAS_RTL)
    case BACKEND_RTL: {
        *ops = &RTL_OPS;
        // Settings handed over by the caller win outright: neither the environment nor the path is
        // looked at then.
        if (opening->rtl != nullptr) return rtl_open(opening->rtl, opening->recorders, host, port);
        RtlSettings settings;
        // Shorter than the line by 40, which leaves room for the colon, space, newline, terminator
        // and a program name of up to 37 characters.
        char error[STOP_LINE_SIZE - 40];
        if (!rtl_settings_from_environment(&settings, error, sizeof error)) {
            char line[STOP_LINE_SIZE];
            snprintf(line, sizeof line, "%s: %s\n", host->program, error);
            run_stop(host->stop, STOP_FAILED, line);
            return false;
        }
        // Must follow the reading of the environment, so that a model named in the link replaces
        // the one set there; a null path keeps it.
        if (opening->path != nullptr) settings.model = opening->path;  // "rtl:PATH"
        return rtl_open(&settings, opening->recorders, host, port);
    }
#endif
#if defined(VEXLOR_HAS_AVR)
    case BACKEND_AVR: {
        // The chip's settings come from the environment, as a program's do.
        *ops = &AVR_OPS;
        AvrSettings settings;
        char error[STOP_LINE_SIZE - 40];
        if (!avr_settings_from_environment(opening->path, &settings, error, sizeof error)) {
            char line[STOP_LINE_SIZE];
            snprintf(line, sizeof line, "%s: %s\n", host->program, error);
            run_stop(host->stop, STOP_FAILED, line);
            return false;
        }
        return avr_open(&settings, opening->recorders, host, port);
    }
#endif
    default:
        return not_built(opening, host);
    }
}
