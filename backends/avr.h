// An AVR's firmware run by simavr as a port layer (vexlor-avr, the
// library's "avr:PATH.elf" links). Each access lasts as many of the chip's
// clocks as a real port access (about 1 us) lasts at its clock. One link
// at a time: simavr's logger is the process's.
#pragma once

#include "port/port_ops.h"
#include "sim/avr/avr_peer.h"

#include <cstdint>

struct AvrSettings {
    char firmware[AVR_PATH_SIZE];
    char mcu[AVR_MCU_NAME_SIZE];  // VEXLOR_AVR_MCU
    uint32_t hz;                  // VEXLOR_AVR_HZ
    bool jittered;                // VEXLOR_AVR_SEED given: each access lasts from 1/2 to 3/2 of its clocks
    uint64_t seed;
};

// VEXLOR_AVR_MCU, VEXLOR_AVR_HZ and VEXLOR_AVR_SEED, with `firmware` as the
// firmware's path. On a bad value writes the reason (which the program
// prints after its name and ": ") to `error` and returns false.
bool avr_settings_from_environment(const char* firmware, AvrSettings* settings, char* error, int size);

// `recorders`: also the files the environment names: the trace and the
// waveform of the port's pins (VEXLOR_SIM_TRACE, VEXLOR_SIM_VCD), the
// chip's own pins and registers (VEXLOR_AVR_VCD), the bytes the firmware
// took (VEXLOR_AVR_RECEIVED).
bool avr_open(const AvrSettings* settings, bool recorders, const PortHost* host, void** port);
extern const PortOps AVR_OPS;

// The chip behind a link of this layer, for what it took.
const AvrPeer* avr_link_peer(void* port);
