// simavr's library, loaded when the first chip starts: libvexlor and the
// programs run without it, and only an AVR link needs it installed. The
// calls are those of simavr 1.6 (libsimavr.so.2), by their headers' types.
#pragma once

#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>
#include <simavr/sim_vcd_file.h>

struct SimavrCalls {
    decltype(&::avr_make_mcu_by_name) make_mcu_by_name;
    decltype(&::avr_init) init;
    decltype(&::avr_load_firmware) load_firmware;
    decltype(&::elf_read_firmware) read_firmware;
    decltype(&::avr_run) run;
    decltype(&::avr_terminate) terminate;
    decltype(&::avr_io_getirq) io_getirq;
    decltype(&::avr_iomem_getirq) iomem_getirq;
    decltype(&::avr_irq_register_notify) irq_register_notify;
    decltype(&::avr_raise_irq) raise_irq;
    decltype(&::avr_global_logger_set) global_logger_set;
    decltype(&::avr_vcd_init) vcd_init;
    decltype(&::avr_vcd_add_signal) vcd_add_signal;
    decltype(&::avr_vcd_start) vcd_start;
    decltype(&::avr_vcd_stop) vcd_stop;
    decltype(&::avr_vcd_close) vcd_close;
};

// The calls, or null with the reason in `error` (the library is not
// installed, or lacks a call).
const SimavrCalls* simavr_calls(char* error, int error_size);
