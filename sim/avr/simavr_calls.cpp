/*
 * Binds simavr's functions at run time into one shared table of pointers. The first request loads
 * the library and looks up each name; later ones get the same table or the same stored reason,
 * since a failed load is not tried again.
 */
#include "sim/avr/simavr_calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

static const char* const LIBRARY = "libsimavr.so.2";

static SimavrCalls calls;
static bool loaded;
static char load_error[300];
static std::once_flag load_once;

// The pointer type comes from the table's field, so each symbol takes the signature its header
// declares.
template <typename Call>
static bool find(void* library, const char* name, Call* call)
{
    *call = reinterpret_cast<Call>(dlsym(library, name));
    if (*call != nullptr) return true;
    snprintf(load_error, sizeof load_error, "%s has no %s (install simavr 1.6's library, libsimavr2)", LIBRARY, name);
    return false;
}

static void load()
{
    // RTLD_NOW resolves the library's own function references here, so a missing dependency fails
    // now and not in mid-run. The handle is never closed, which keeps the pointers valid.
    void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        snprintf(load_error, sizeof load_error, "cannot load simavr's library: %.200s (install it: apt install libsimavr2)",
                 reason != nullptr ? reason : LIBRARY);
        return;
    }
    // The chain stops at the first missing name, so load_error names that one and a partly filled
    // table is never handed out.
    loaded = find(library, "avr_make_mcu_by_name", &calls.make_mcu_by_name) && find(library, "avr_init", &calls.init) &&
             find(library, "avr_load_firmware", &calls.load_firmware) &&
             find(library, "elf_read_firmware", &calls.read_firmware) && find(library, "avr_run", &calls.run) &&
             find(library, "avr_terminate", &calls.terminate) && find(library, "avr_io_getirq", &calls.io_getirq) &&
             find(library, "avr_iomem_getirq", &calls.iomem_getirq) &&
             find(library, "avr_irq_register_notify", &calls.irq_register_notify) &&
             find(library, "avr_raise_irq", &calls.raise_irq) &&
             find(library, "avr_global_logger_set", &calls.global_logger_set) &&
             find(library, "avr_vcd_init", &calls.vcd_init) && find(library, "avr_vcd_add_signal", &calls.vcd_add_signal) &&
             find(library, "avr_vcd_start", &calls.vcd_start) && find(library, "avr_vcd_stop", &calls.vcd_stop) &&
             find(library, "avr_vcd_close", &calls.vcd_close);
}

const SimavrCalls* simavr_calls(char* error, int error_size)
{
    std::call_once(load_once, load);
    if (loaded) return &calls;
    snprintf(error, static_cast<size_t>(error_size), "%s", load_error);
    return nullptr;
}
