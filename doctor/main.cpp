// vexlor-doctor: whether this PC can run the link, and what to do if not.
#include "doctor/checks.h"
#include "doctor/findings.h"
#include "doctor/interrupt.h"
#include "doctor/measure.h"
#include "doctor/options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static const int STATUS_BAD_ARGUMENTS = 3;

// Static, so the path-sized port buffer in the options stays off the stack and both objects start
// zeroed.
static Findings findings;
static DoctorOptions options;

int main(int argc, char** argv)
{
    bool help = false;
    char error[300];
    int taken = parse_options(argc, argv, DEFAULT_PORT, &options, &help, error, sizeof error);
    if (taken == OPTIONS_REFUSED) {
        fputs(error, stderr);
        return STATUS_BAD_SETTING;
    }
    if (taken != OPTIONS_TAKEN) {
        fputs(error, stderr);
        fputs(DOCTOR_USAGE, stderr);
        return STATUS_BAD_ARGUMENTS;
    }
    if (help) {
        fputs(DOCTOR_USAGE, stdout);
        // Buffered text may fail only at the flush, and an earlier failed write shows only in
        // ferror, so success needs both.
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : STATUS_CANNOT_WRITE;
    }
    catch_interrupt();
    if (options.measure) return run_measure(&options);
    run_checks(&options, &findings);
    // Asked before printing: a stopped run may hold only part of the findings, whose worst level
    // would pass for a full verdict.
    if (doctor_interrupted()) {
        fprintf(stderr, "vexlor-doctor: %s: interrupted: the checks stopped, the port is left as it was found\n",
                options.port);
        return STATUS_INTERRUPTED;
    }
    bool written = options.json ? print_findings_json(&findings) : print_findings(&findings);
    if (!written) {
        // Saved at once, since a later library call may change errno.
        int error = errno;
        fprintf(stderr, "vexlor-doctor: cannot write the findings to standard output: %s\n", strerror(error));
        return STATUS_CANNOT_WRITE;
    }
    return worst_level(&findings);
}
