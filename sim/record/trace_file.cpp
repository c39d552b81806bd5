/*
 * Appends a line for each access to the trace, except that status reads are held back as a level
 * and a count until something ends the run. Without an open trace, recording and flushing do
 * nothing.
 */
#include "sim/record/trace_file.h"

#include "sim/record/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static FILE* trace = nullptr;
static int run_level = -1;  // bit 7 of the folded status reads, -1 for none
static long long run_length = 0;

static uint32_t status_port = 0;

static void write_folded_reads()
{
    if (run_level >= 0) fprintf(trace, "r %03x %d %lld\n", static_cast<unsigned>(status_port), run_level, run_length);
    run_level = -1;
    run_length = 0;
}

void trace_file_flush()
{
    if (trace == nullptr) return;
    // This ends the run, so reads of the same level after a flush start a new line with a count of
    // their own.
    write_folded_reads();
    fflush(trace);
}

int trace_file_open(uint32_t status, char* error, int error_size)
{
    status_port = status;
    const char* path = getenv("VEXLOR_SIM_TRACE");
    if (path == nullptr || *path == '\0') return RECORDER_OFF;
    trace = record_file_open(path);  // binary: the same bytes on every platform
    if (trace == nullptr) {
        snprintf(error, static_cast<size_t>(error_size), "vexlor-sim: cannot write the trace %s: %s (check VEXLOR_SIM_TRACE)",
                 path, strerror(errno));
        return RECORDER_FAILED;
    }
    return RECORDER_ON;
}

void trace_file_record(bool write, uint32_t port, uint8_t value)
{
    if (trace == nullptr) return;
    if (!write && port == status_port) {
        int level = value >> 7;
        // Status reads of 80, 90 and 10 hex give levels 1, 1, 0: the third writes out "1 2" and
        // starts a run of level 0.
        if (level != run_level) write_folded_reads();
        run_level = level;
        ++run_length;
    } else {
        // The run under way goes out first, to keep the lines in the order of the accesses.
        write_folded_reads();
        fprintf(trace, "%c %03x %02x\n", write ? 'w' : 'r', static_cast<unsigned>(port), static_cast<unsigned>(value));
    }
}
