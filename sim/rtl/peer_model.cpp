// The Verilated design Vpeer behind the model table (peer_model.h). Built
// into vexlor-rtl for the reference peer, and by vexlor-peer-build into a
// model file of the user's own, where VL_USER_STOP, VL_USER_FINISH and
// VL_USER_FATAL leave $stop, $finish and fatal errors to this file and
// VL_PRINTF sends what the design prints here: the design is a guest in
// its host's process and neither ends it nor writes on its output.
#include "peer_model.h"
#include "peer_model_print.h"

#include "Vpeer.h"
#include "verilated.h"
#include "verilated_vcd_c.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#if !defined(VEXLOR_PEER_MODEL_TOP)
#define VEXLOR_PEER_MODEL_TOP "peer"
#endif

static const int ALL_LEVELS = 99;  // of the design's hierarchy
static const int ENDED_SIZE = 400;

// The model lives in storage of its own, made anew at each start: a
// design that ended itself may have stopped halfway through an evaluation.
alignas(Vpeer) static unsigned char model_storage[sizeof(Vpeer)];
static Vpeer* model = nullptr;
alignas(VerilatedVcdC) static unsigned char trace_storage[sizeof(VerilatedVcdC)];
static VerilatedVcdC* trace = nullptr;
static bool running = false;
static char ended_line[ENDED_SIZE];
static char printed[ENDED_SIZE];  // the design's last line, whole or not
static char last_line[ENDED_SIZE];
static PeerModelPrint print_line = nullptr;
static void* print_user = nullptr;

// What ends an evaluation from inside Verilator's runtime: thrown by the
// functions below and caught in model_eval, never beyond this file.
struct DesignEnded {
};

// Verilator's "%Error" and "%Fatal" lines, which end the design.
static bool ending_line(const char* line)
{
    return strstr(line, "%Error") != nullptr || strstr(line, "%Fatal") != nullptr;
}

[[maybe_unused]] static void end_design(const char* what, const char* filename, int linenum)
{
    // An assertion or $fatal prints its own message just before: it is
    // taken without its time stamp and "%".
    if (last_line[0] != '\0' && ending_line(last_line)) {
        const char* text = last_line;
        if (*text == '[') {
            const char* end = strstr(text, "] ");
            if (end != nullptr) text = end + 2;
        }
        if (*text == '%') ++text;
        snprintf(ended_line, sizeof ended_line, "%s", text);
    } else if (filename != nullptr && filename[0] != '\0') {
        snprintf(ended_line, sizeof ended_line, "%s at %s:%d", what, filename, linenum);
    } else {
        snprintf(ended_line, sizeof ended_line, "%s", what);
    }
    running = false;
    throw DesignEnded();
}

#if defined(VL_USER_STOP)
void vl_stop(const char* filename, int linenum, const char*) VL_MT_UNSAFE
{
    end_design("$stop", filename, linenum);
}
#endif
#if defined(VL_USER_FINISH)
void vl_finish(const char* filename, int linenum, const char*) VL_MT_UNSAFE
{
    end_design("$finish", filename, linenum);
}
#endif
#if defined(VL_USER_FATAL)
void vl_fatal(const char* filename, int linenum, const char*, const char* message) VL_MT_UNSAFE
{
    char what[ENDED_SIZE];
    snprintf(what, sizeof what, "Verilator: %s", message);
    last_line[0] = '\0';
    end_design(what, filename, linenum);
}
#endif

// VL_PRINTF: lines go to the host, whole; the last is kept for the
// message of an assertion or $fatal.
extern "C" int vexlor_peer_printf(const char* format, ...)
{
    char text[ENDED_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    for (const char* c = text; *c != '\0'; ++c) {
        size_t used = strlen(printed);
        if (*c != '\n') {
            if (used + 1 < sizeof printed) {
                printed[used] = *c;
                printed[used + 1] = '\0';
            }
            continue;
        }
        snprintf(last_line, sizeof last_line, "%s", printed);
        printed[0] = '\0';
        if (print_line != nullptr && !ending_line(last_line)) print_line(print_user, last_line);
    }
    return length;
}

static void model_trace_close();

static void model_start(PeerModelPrint print, void* user)
{
    model_trace_close();
    if (model != nullptr) model->~Vpeer();
    Verilated::threadContextp()->gotFinish(false);
    print_line = print;
    print_user = user;
    printed[0] = '\0';
    last_line[0] = '\0';
    ended_line[0] = '\0';
    model = new (model_storage) Vpeer;
    running = true;
}

static int model_eval(PeerModelPins* pins)
{
    if (!running) return 0;
    Vpeer* top = model;
    top->clk = pins->clk;
    top->rst = pins->rst;
    top->nstrobe = pins->nstrobe;
    top->nautofd = pins->nautofd;
    top->init = pins->init;
    top->nselect_in = pins->nselect_in;
    top->d_in = pins->d_in;
    try {
        top->eval();
    } catch (const DesignEnded&) {
        return 0;
    }
    pins->busy = top->busy;
    pins->d_oe = top->d_oe;
    pins->d_out = top->d_out;
    return 1;
}

static const char* model_ended()
{
    return ended_line;
}

// A trace of its own for each: the design it follows is made anew at
// each start.
static int model_trace_open(const char* path)
{
    if (trace != nullptr) return 1;
    Verilated::traceEverOn(true);
    VerilatedVcdC* vcd = new (trace_storage) VerilatedVcdC;
    model->trace(vcd, ALL_LEVELS);
    vcd->set_time_unit("1fs");
    vcd->set_time_resolution("1fs");
    vcd->open(path);
    if (!vcd->isOpen()) {
        vcd->~VerilatedVcdC();
        return 0;
    }
    trace = vcd;
    return 1;
}

static void model_trace_dump(uint64_t time)
{
    if (trace != nullptr) trace->dump(time);
}

static void model_trace_close()
{
    if (trace == nullptr) return;
    trace->close();
    trace->~VerilatedVcdC();
    trace = nullptr;
}

static const PeerModel MODEL = {PEER_MODEL_ABI,   PEER_MODEL_VEXLOR_VERSION, PEER_MODEL_MACHINE,   VEXLOR_PEER_MODEL_TOP,
                                model_start,      model_eval,        model_ended,      model_trace_open,
                                model_trace_dump, model_trace_close};

#if defined(VEXLOR_PEER_MODEL_FILE)
extern "C" __attribute__((visibility("default"))) const PeerModel* vexlor_peer_model()
{
    return &MODEL;
}
#else
const PeerModel* reference_peer_model()
{
    return &MODEL;
}
#endif
