#include "sim/rtl/rtl_trace.h"

#include "sim/record/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool rtl_tracing = false;

static const uint64_t STEP_TIME = 1000000000;  // the pin waveform's step, 1 us, in fs

static uint64_t step_start = 0;
static uint64_t half_clock = STEP_TIME / 2;
static uint64_t edges_in_step = 0;
static uint64_t last_time = 0;

// Verilator opens the file itself, at the lowest free descriptor: with a
// standard stream closed, that would be the stream's, and the program's
// output would land in the trace. The free ones below 3 are held while it
// opens.
static const int FIRST_FREE_FD = 3;

static int hold_standard_descriptors(int* held)
{
    int count = 0;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return count;
        if (fd >= FIRST_FREE_FD) {
            close(fd);
            return count;
        }
        held[count++] = fd;
    }
}

static const PeerModel* traced = nullptr;

bool rtl_trace_from_environment(const PeerModel* model, char* error, int error_size)
{
    const char* path = getenv("VEXLOR_RTL_TRACE");
    if (path == nullptr || *path == '\0') return true;
    // Opened once here for the reason of a failure, which Verilator does
    // not give.
    FILE* file = record_file_open(path);
    if (file == nullptr) {
        snprintf(error, static_cast<size_t>(error_size), "cannot write the trace %.200s: %s (check VEXLOR_RTL_TRACE)",
                 path, strerror(errno));
        return false;
    }
    fclose(file);
    int held[FIRST_FREE_FD];
    int count = hold_standard_descriptors(held);
    errno = 0;
    int opened = model->trace_open(path);
    int open_error = errno;
    for (int i = 0; i < count; ++i) close(held[i]);
    if (opened == 0) {
        snprintf(error, static_cast<size_t>(error_size), "cannot write the trace %.200s: %s (check VEXLOR_RTL_TRACE)",
                 path, strerror(open_error));
        return false;
    }
    traced = model;
    rtl_tracing = true;
    traced->trace_dump(0);
    return true;
}

void rtl_trace_dump()
{
    uint64_t time = step_start + ++edges_in_step * half_clock;
    // More clocks than the pace allowed for: never by the callers, but the
    // times must still rise.
    if (time <= last_time) time = last_time + 1;
    traced->trace_dump(time);
    last_time = time;
}

void rtl_trace_set_pace(uint32_t clocks)
{
    half_clock = STEP_TIME / (2 * static_cast<uint64_t>(clocks > 0 ? clocks : 1));
}

void rtl_trace_next_step()
{
    step_start += STEP_TIME;
    edges_in_step = 0;
}

// The last levels hold for a step, as in the pin waveform.
void rtl_trace_finish()
{
    if (!rtl_tracing) return;
    rtl_tracing = false;
    uint64_t end = step_start + STEP_TIME;
    traced->trace_dump(end > last_time ? end : last_time + 1);
    traced->trace_close();
}
