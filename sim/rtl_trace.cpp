#include "sim/rtl_trace.h"

#include "Vpeer.h"
#include "sim/record_file.h"
#include "verilated_vcd_c.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

bool rtl_tracing = false;

static const uint64_t STEP_TIME = 1000000000;  // the pin waveform's step, 1 us, in fs
static const int ALL_LEVELS = 99;  // of the design's hierarchy

static uint64_t step_start = 0;
static uint64_t half_clock = STEP_TIME / 2;
static uint64_t edges_in_step = 0;
static uint64_t last_time = 0;

// Verilator writes through one of these; ours opens the file as the
// simulator's other recorders do, above the standard streams.
struct TraceFile : VerilatedVcdFile {
    FILE* file = nullptr;
    int open_error = 0;

    bool open(const std::string& name) override
    {
        file = record_file_open(name.c_str());
        open_error = errno;
        return file != nullptr;
    }
    void close() override
    {
        if (file != nullptr) fclose(file);
        file = nullptr;
    }
    ssize_t write(const char* bytes, ssize_t length) override
    {
        return ::write(fileno(file), bytes, static_cast<size_t>(length));
    }
};

static TraceFile trace_file;
static VerilatedVcdC* trace = nullptr;

bool rtl_trace_from_environment(char* error, int error_size)
{
    const char* path = getenv("VEXLOR_RTL_TRACE");
    if (path == nullptr || *path == '\0') return true;
    static VerilatedVcdC vcd(&trace_file);
    Verilated::traceEverOn(true);
    rtl_peer_model()->trace(&vcd, ALL_LEVELS);
    vcd.set_time_unit("1fs");
    vcd.set_time_resolution("1fs");
    vcd.open(path);
    if (!vcd.isOpen()) {
        snprintf(error, static_cast<size_t>(error_size), "cannot write the trace %.200s: %s (check VEXLOR_RTL_TRACE)",
                 path, strerror(trace_file.open_error));
        return false;
    }
    trace = &vcd;
    rtl_tracing = true;
    trace->dump(0);
    return true;
}

void rtl_trace_dump()
{
    uint64_t time = step_start + ++edges_in_step * half_clock;
    // More clocks than the pace allowed for: never by the callers, but the
    // times must still rise.
    if (time <= last_time) time = last_time + 1;
    trace->dump(time);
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
    trace->dump(end > last_time ? end : last_time + 1);
    trace->close();
}
