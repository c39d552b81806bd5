/*
 * Runs an AVR's firmware in a simulated chip and lets a program reach it as if through a parallel
 * port. Settings come from the environment; avr_open then claims the one static link, starts the
 * chip and gives the pin link pointers into the chip's state. Port accesses enter the pin link
 * through AVR_OPS and come back here through PIN_OPS, with the AvrLink as `user`. Closing goes the
 * other way round and frees the link for the next open last.
 */
#include "backends/avr.h"

#include "backends/pin_link.h"
#include "sim/avr/avr_vcd.h"
#include "sim/peer/peer.h"
#include "sim/port/sim_port.h"
#include "sim/record/vcd_file.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// pin_link_start makes its generator's state from seed * 2 + 1: at this limit 2 * 10^18 + 1, which
// fits 64 bits, so no two seeds share a state.
static const int64_t MAX_SEED = 1000000000000000000LL;
static const char* const PROGRAM = "vexlor-avr";

struct AvrLink {
    PinLink pins;  // what the port layers over a model's pins share
    AvrPeer peer;
    AvrSettings settings;
    bool halt_reported;
};

static AvrLink the_link;
// Whoever turns this true owns the_link. The release at a close pairs with the acquire at the next
// open, which thus sees the last owner's writes finished.
static std::atomic<bool> the_link_taken{false};

bool avr_settings_from_environment(const char* firmware, AvrSettings* settings, char* error, int size)
{
    memset(settings, 0, sizeof *settings);
    snprintf(settings->firmware, sizeof settings->firmware, "%s", firmware != nullptr ? firmware : "");
    const char* mcu = getenv("VEXLOR_AVR_MCU");
    if (mcu == nullptr || *mcu == '\0') mcu = "atmega328p";
    // A name that leaves no room for its terminator is refused, as a cut one could name another
    // chip.
    if (strlen(mcu) >= sizeof settings->mcu) {
        snprintf(error, static_cast<size_t>(size),
                 "VEXLOR_AVR_MCU=%.40s... is not a chip simavr knows (set it to the chip's name in lower case, such "
                 "as atmega328p)",
                 mcu);
        return false;
    }
    snprintf(settings->mcu, sizeof settings->mcu, "%s", mcu);
    settings->hz = AVR_DEFAULT_HZ;
    const char* hz = getenv("VEXLOR_AVR_HZ");
    if (hz != nullptr && *hz != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(hz, AVR_MAX_HZ, &value) || value < AVR_MIN_HZ) {
            snprintf(error, static_cast<size_t>(size),
                     "VEXLOR_AVR_HZ=%.40s is not a clock in Hz from 1000 to 32000000 (such as 16000000 for an Uno "
                     "or 8000000 for a 3.3 V Pro Mini)",
                     hz);
            return false;
        }
        settings->hz = static_cast<uint32_t>(value);
    }
    const char* seed = getenv("VEXLOR_AVR_SEED");
    if (seed != nullptr && *seed != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(seed, MAX_SEED, &value)) {
            snprintf(error, static_cast<size_t>(size), "VEXLOR_AVR_SEED=%.40s is not a seed (a decimal number up to 10^18)",
                     seed);
            return false;
        }
        // A flag of its own, so that seed 0 still turns jitter on. With 16 clocks an access,
        // jitter gives 8 to 24.
        settings->jittered = true;
        settings->seed = static_cast<uint64_t>(value);
    }
    return true;
}

static bool trace_start(void*, char* error, int size)
{
    return avr_vcd_from_environment(error, size);
}

static void run(void* user, uint32_t cycles)
{
    avr_peer_run(&static_cast<AvrLink*>(user)->peer, cycles);
}

// The callback gets no `user`, so it reaches the_link directly, which holds only while there is
// one link. It records pin changes inside an EPP cycle; access_done records just once an access.
static void cycle_pins_changed(const AvrPeer* pins)
{
    avr_peer_show(pins, &the_link.pins.shown);
    vcd_file_record(&the_link.pins.shown);
}

static bool epp_cycle(void* user, bool write, uint8_t* value, uint32_t clocks, bool recorded)
{
    AvrPeer* peer = &static_cast<AvrLink*>(user)->peer;
    return avr_peer_epp_cycle(peer, write, value, clocks, recorded ? cycle_pins_changed : nullptr);
}

// A firmware that stopped answers nothing more: the run ends here.
static void checked(void* user)
{
    AvrLink* link = static_cast<AvrLink*>(user);
    // This runs after every access, so the flag keeps a halted chip from being reported again.
    if (link->peer.halted == AVR_RUNNING || link->halt_reported) return;
    link->halt_reported = true;
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: %s (run the firmware under simavr's gdb to see why)\n", PROGRAM,
             link->peer.halt_text);
    run_stop(link->pins.host.stop, STOP_FAILED, line);
}

static uint8_t lines(void* user)
{
    return avr_peer_lines(&static_cast<AvrLink*>(user)->peer);
}

static void show(void* user, Peer* shown)
{
    avr_peer_show(&static_cast<AvrLink*>(user)->peer, shown);
}

static void answers_line(void* user, char* line, int size)
{
    avr_peer_answers_line(&static_cast<AvrLink*>(user)->peer, line, size);
}

static const PinLinkOps PIN_OPS = {PROGRAM, "host and chip", "VEXLOR_AVR_RECEIVED", trace_start, avr_vcd_finish,
                                   run, epp_cycle, checked, lines, show, answers_line};

bool avr_open(const AvrSettings* settings, bool recorders, const PortHost* host, void** opened)
{
    AvrLink* link = &the_link;
    bool expected = false;
    if (!the_link_taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: cannot open the simulated AVR: the process runs one at a time and another "
                 "link has it open (close that link first)\n", PROGRAM);
        return pin_link_refuse(host, line);
    }
    *link = AvrLink();
    link->settings = *settings;
    char error[400];
    if (!avr_peer_start(&link->peer, settings->firmware, settings->mcu, settings->hz, error, sizeof error)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: %s\n", PROGRAM, error);
        the_link_taken.store(false, std::memory_order_release);
        return pin_link_refuse(host, line);
    }
    AvrPeer* peer = &link->peer;
    // These point into the chip's state, which must therefore stay where it is until the close.
    // The struct itself is copied.
    PinPeer pins = {&peer->control, &peer->host_data, &peer->busy, &peer->clash_cycles, &peer->received_count,
                    &peer->last_received, &peer->monitor, &peer->first_violation_cycle, &peer->first_rule};
    // A failure here has already recorded its stop, so only the chip and the claim are undone.
    if (!pin_link_start(&link->pins, &PIN_OPS, link, &pins, host, avr_cycles_per_access(settings->hz),
                        settings->jittered, settings->seed, recorders, getenv("VEXLOR_AVR_RECEIVED"))) {
        avr_peer_stop(&link->peer);
        the_link_taken.store(false, std::memory_order_release);
        return false;
    }
    *opened = &link->pins;
    return true;
}

const AvrPeer* avr_link_peer(void* opened)
{
    return &static_cast<AvrLink*>(static_cast<PinLink*>(opened)->user)->peer;
}

static void close_link(void* opened)
{
    AvrLink* link = static_cast<AvrLink*>(static_cast<PinLink*>(opened)->user);
    // First, because its closing lines still read the chip's counters and answers.
    pin_link_close(&link->pins);
    avr_peer_stop(&link->peer);
    the_link_taken.store(false, std::memory_order_release);
}

const PortOps AVR_OPS = {"avr", pin_link_write, pin_link_read, nullptr, pin_link_begin,
                         pin_link_handshake_broken, close_link, nullptr};
