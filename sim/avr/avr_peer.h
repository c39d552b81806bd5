// A peer's AVR firmware run by simavr, at the level of the chip's pins:
// the reference firmware (peer/avr/) or the user's own. The host's side is
// given as the port's registers and reaches the chip's pins as the
// firmware's wiring joins them to the DB-25; each run advances the chip's
// clock.
#pragma once

#include "sim/record/handshake_monitor.h"

#include <cstdint>

struct Peer;

const int AVR_RECEIVED_KEPT = 1024;
const int AVR_MCU_NAME_SIZE = 32;
const int AVR_PATH_SIZE = 1024;
const uint32_t AVR_DEFAULT_HZ = 16000000;
const uint32_t AVR_MIN_HZ = 1000;
const uint32_t AVR_MAX_HZ = 32000000;
// A real port access lasts about a microsecond.
const uint32_t AVR_ACCESS_NS = 1000;

// Where the chip stopped running the firmware, beside running.
const int AVR_RUNNING = 0;
const int AVR_CRASHED = 1;         // simavr stopped it: a jump outside the flash, a bad instruction
const int AVR_SLEPT = 2;           // asleep with its interrupts off: nothing wakes it
const int AVR_STACK_OVERFLOW = 3;  // the stack grew into the firmware's variables

// One line of the DB-25 on a pin of the chip.
struct AvrWire {
    int db25_pin;
    char port;  // 'B', 'C', ...
    int bit;
};

// The lines the handshake needs, each where the firmware has it.
struct AvrWiring {
    AvrWire nstrobe, nautofd, init, nselect_in, busy;
    AvrWire data[8];
    bool from_firmware;  // the firmware's ELF file named it; else the reference wiring
};

struct AvrPeer {
    // The host's registers: control bits 0-3 and 5 reach pins.
    uint8_t control;
    uint8_t host_data;

    // The chip's pins after the last step.
    bool busy;
    bool driving;       // any data line an output
    uint8_t peer_data;  // what the chip drives on the data lines (undriven ones read 1)

    int64_t cycles;        // clocks since the run began
    int64_t clash_cycles;  // clocks at which host and chip both drove the data lines

    int64_t answers;
    int64_t slowest_answer;
    int64_t request_raised;  // the clock count when nAUTOFD fell, or -1 while it is high

    int64_t received_count;
    uint8_t received[AVR_RECEIVED_KEPT];
    uint8_t last_received;

    HandshakeMonitor monitor;
    int64_t first_violation_cycle;
    int first_rule;

    int halted;  // AVR_RUNNING or why the firmware stopped
    char halt_text[300];
    uint32_t hz;
    AvrWiring wiring;
};

// Loads `path` into a fresh chip `mcu` at `hz` and runs it out of reset
// for a moment. False with the reason in `error` (a file that is not
// there or is not an AVR ELF, a chip simavr does not know, a firmware that
// stops before its first port access), nothing touched then.
bool avr_peer_start(AvrPeer* peer, const char* path, const char* mcu, uint32_t hz, char* error, int error_size);
// Puts the registers on the pins and runs `cycles` clocks (less if the
// firmware stops: `halted` says so).
void avr_peer_run(AvrPeer* peer, uint32_t cycles);
// The data register as the host reads it.
uint8_t avr_peer_lines(const AvrPeer* peer);
// "N requests answered, the slowest in C clocks (T ns at the chip's M MHz);
// the chip ran K clocks".
void avr_peer_answers_line(const AvrPeer* peer, char* line, int size);
void avr_peer_show(const AvrPeer* peer, Peer* shown);
// Frees the chip.
void avr_peer_stop(AvrPeer* peer);
// The chip's clocks a real port access lasts at `hz`, at least 1.
uint32_t avr_cycles_per_access(uint32_t hz);

typedef void (*AvrPinsChanged)(const AvrPeer* peer);
// One cycle of a port's EPP machine on the pins (sim/port/epp_cycle.h).
bool avr_peer_epp_cycle(AvrPeer* peer, bool write, uint8_t* value, uint32_t clocks_per_look,
                        AvrPinsChanged pins_changed);
