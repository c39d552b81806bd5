/*
 * Runs an AVR firmware in simavr as the peer on the parallel link and turns its port pins into
 * line levels, answer times and handshake checks. avr_peer_start loads and wires the chip and lets
 * it set itself up; each avr_peer_run then puts the host's lines on the input pins, steps
 * instructions and looks at the pins again after a PORT or DDR write. simavr's callbacks leave
 * their news in the static the_chip, so there is one chip at a time. A recording is opened after
 * the start and finished before avr_peer_stop frees the chip.
 */
#include "sim/avr/avr_peer.h"

#include "peer/avr/wiring.h"
#include "port/registers.h"
#include "sim/avr/avr_vcd.h"
#include "sim/avr/avr_wiring.h"
#include "sim/peer/peer.h"

#include "sim/avr/simavr_calls.h"

#include <simavr/avr_ioport.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The chip's state beside what the port layer reads: simavr's own, and
// the pins as the firmware last set them.
struct AvrPorts {
    uint8_t port[3];  // PORTB, PORTC, PORTD as written
    // A set bit makes the pin an output; on an input pin the PORT bit only chooses the pull-up.
    uint8_t ddr[3];
};

struct AvrChip {
    avr_t* avr;
    AvrPorts ports;
    bool pins_changed;  // a PORT or DDR register was written since the last look
    uint16_t stack_floor;  // the end of the firmware's variables
    // simavr's handles for raising each pin, by port (0 is B) and bit.
    avr_irq_t* input[3][8];
    uint8_t input_level[3];  // what the lines put on the chip's input pins, as last raised
    avr_flashaddr_t last_pc;  // where the last instruction run began
};

// simavr's instances are independent, but its logger is one of the
// process: the chip that runs now takes its lines.
static AvrChip the_chip;
// Time given to the firmware's set-up: at 16 MHz, 16000000 * 2000 / 1000000 = 32000 clocks.
static const uint32_t AVR_START_US = 2000;
static const SimavrCalls* simavr;
// The first complaint since avr_peer_start cleared it, quoted in the error and crash texts.
static char last_log[200];

static void keep_log(avr_t*, const int level, const char* format, va_list ap)
{
    // simavr numbers its chattier levels higher, so traces and debug lines are dropped here.
    if (level > LOG_WARNING) return;
    char text[200];
    vsnprintf(text, sizeof text, format, ap);
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = '\0';
    // The first line tells what went wrong; those after it, what simavr did about it.
    if (length > 0 && last_log[0] == '\0') snprintf(last_log, sizeof last_log, "%s", text);
}

// The index into the three-element arrays of the_chip, or -1 for another port. avr_peer_start
// refuses a wiring with such a port, which is why pin_out and set_input use the result unchecked.
static int port_index(char port)
{
    return port >= 'B' && port <= 'D' ? port - 'B' : -1;
}

// Called by simavr in the middle of an instruction, so it only notes the value; avr_peer_run looks
// at the pins once the instruction is over. `param` carries the port's index itself, not a pointer
// to it.
static void port_written(avr_irq_t*, uint32_t value, void* param)
{
    intptr_t which = reinterpret_cast<intptr_t>(param);
    the_chip.ports.port[which] = static_cast<uint8_t>(value);
    the_chip.pins_changed = true;
}

static void ddr_written(avr_irq_t*, uint32_t value, void* param)
{
    intptr_t which = reinterpret_cast<intptr_t>(param);
    the_chip.ports.ddr[which] = static_cast<uint8_t>(value);
    the_chip.pins_changed = true;
}

// Returns whether the chip drives the pin. `level` is the PORT bit even for an input, where it
// says nothing about the line, so callers use it only when the result is true.
static bool pin_out(const AvrWire* wire, bool* level)
{
    int index = port_index(wire->port);
    bool output = (the_chip.ports.ddr[index] >> wire->bit) & 1;
    *level = (the_chip.ports.port[index] >> wire->bit) & 1;
    return output;
}

static bool host_drives(const AvrPeer* peer)
{
    return (peer->control & CTL_BIT_LINES_INPUT) == 0;
}

// An input pin's level, raised into simavr only when it changes.
static void set_input(const AvrWire* wire, bool level)
{
    int index = port_index(wire->port);
    uint8_t mask = static_cast<uint8_t>(1u << wire->bit);
    if (((the_chip.input_level[index] & mask) != 0) == level) return;
    the_chip.input_level[index] = static_cast<uint8_t>(level ? the_chip.input_level[index] | mask
                                                              : the_chip.input_level[index] & ~mask);
    simavr->raise_irq(the_chip.input[index][wire->bit], level ? 1 : 0);
}

// The data lines at the chip: the host's byte while it drives them, else
// the chip's own drivers or the pull-ups' 1.
static void put_data_lines(AvrPeer* peer)
{
    for (int bit = 0; bit < 8; ++bit) {
        const AvrWire* wire = &peer->wiring.data[bit];
        bool own = false;
        bool output = pin_out(wire, &own);
        // The host's byte wins when both sides drive. A host_data of 0xA5 puts 1 on bit 0 and 0 on
        // bit 1; with the host off the lines, a pin the chip leaves as an input reads 1.
        bool level = host_drives(peer) ? ((peer->host_data >> bit) & 1) != 0 : (output ? own : true);
        set_input(wire, level);
    }
}

static void put_control_lines(AvrPeer* peer)
{
    // An inverted line is low while its control bit is set: a raised CTL_BIT_REQUEST reaches the
    // chip as nAUTOFD at 0.
    uint8_t control = peer->control;
    // nSTROBE, nAUTOFD and nSELECT IN are inverted on the cable, INIT is not.
    set_input(&peer->wiring.nstrobe, (control & CTL_BIT_STROBE) == 0);
    set_input(&peer->wiring.nautofd, (control & CTL_BIT_REQUEST) == 0);
    set_input(&peer->wiring.init, (control & CTL_BIT_INIT) != 0);
    set_input(&peer->wiring.nselect_in, (control & CTL_BIT_SELECT_IN) == 0);
}

// The chip's pins into the record, the monitor and the counts.
static void look_at_pins(AvrPeer* peer)
{
    // Cleared before the pins are read, so that a later write is seen as a new change.
    the_chip.pins_changed = false;
    bool was_busy = peer->busy;
    bool busy = false;
    // A busy pin that is still an input counts as not busy, whatever its PORT bit holds.
    peer->busy = pin_out(&peer->wiring.busy, &busy) && busy;
    bool driving = false;
    // Undriven lines stay 1, as the pull-ups leave them; only a pin driven low clears its bit. A
    // chip that drives bit 0 low and nothing else gives 0xFE. One output among the eight is enough
    // to count as driving.
    uint8_t data = 0xFF;
    for (int bit = 0; bit < 8; ++bit) {
        bool level = false;
        if (pin_out(&peer->wiring.data[bit], &level)) {
            driving = true;
            if (!level) data = static_cast<uint8_t>(data & ~(1u << bit));
        }
    }
    peer->driving = driving;
    peer->peer_data = data;
    // Only the rise of busy during a request is an answer. A request raised at clock 1000 and
    // answered at 1048 took 48 clocks.
    if (peer->busy && !was_busy && peer->request_raised >= 0) {
        ++peer->answers;
        int64_t clocks = peer->cycles - peer->request_raised;
        if (clocks > peer->slowest_answer) peer->slowest_answer = clocks;
    }
    // Any firmware is known by its pins alone: it has taken the host's
    // byte when it answers a request with nSTROBE low.
    if (peer->busy && !was_busy && (peer->control & CTL_BIT_STROBE) && host_drives(peer) &&
        (peer->control & CTL_BIT_REQUEST)) {
        // The count goes on past AVR_RECEIVED_KEPT while the array keeps just the first bytes, so
        // received_count may exceed what is stored.
        if (peer->received_count < AVR_RECEIVED_KEPT) peer->received[peer->received_count] = peer->host_data;
        peer->last_received = peer->host_data;
        ++peer->received_count;
    }
    HandshakePins pins = {peer->control, peer->busy, peer->driving, peer->peer_data};
    // Read before the step, because the step may change it: a violation found while the total is
    // still 0 is the first one, and later ones leave its clock and rule alone.
    int64_t before = peer->monitor.total;
    int rule = monitor_step(&peer->monitor, &pins);
    if (rule != HANDSHAKE_KEPT && before == 0) {
        peer->first_violation_cycle = peer->cycles;
        peer->first_rule = rule;
    }
}

// Records why the chip stopped for good and the text that says so. avr_peer_run runs no
// instruction once `halted` is set.
static void halt(AvrPeer* peer, int why)
{
    peer->halted = why;
    avr_t* avr = the_chip.avr;
    // A crash is reported at last_pc, where the failing instruction began, since the chip's own pc
    // may have moved by then.
    if (why == AVR_CRASHED)
        snprintf(peer->halt_text, sizeof peer->halt_text,
                 "the firmware crashed at clock %lld, pc 0x%04x: %s%s%.60s%s", static_cast<long long>(peer->cycles),
                 static_cast<unsigned>(the_chip.last_pc),
                 the_chip.last_pc > avr->flashend ? "outside the flash" : "an instruction simavr does not run",
                 last_log[0] ? " (simavr: " : "", last_log, last_log[0] ? ")" : "");
    else if (why == AVR_SLEPT)
        snprintf(peer->halt_text, sizeof peer->halt_text,
                 "the firmware went to sleep with its interrupts off at clock %lld, pc 0x%04x: nothing can wake it",
                 static_cast<long long>(peer->cycles), static_cast<unsigned>(avr->pc));
    else
        snprintf(peer->halt_text, sizeof peer->halt_text,
                 "the firmware's stack grew into its variables at clock %lld, pc 0x%04x (stack pointer 0x%04x, "
                 "variables up to 0x%04x)",
                 static_cast<long long>(peer->cycles), static_cast<unsigned>(avr->pc),
                 static_cast<unsigned>(avr->data[R_SPL] | (avr->data[R_SPH] << 8)),
                 static_cast<unsigned>(the_chip.stack_floor));
}

// Lets the chip run for `cycles` clocks under the host's present lines. Instructions are not
// split, so a run may overshoot: with 8 clocks to go, a 4-clock instruction begun at 6 ends at 10.
// peer->cycles then advances by 10, and the next call counts its clocks from there.
void avr_peer_run(AvrPeer* peer, uint32_t cycles)
{
    avr_t* avr = the_chip.avr;
    bool raised = (peer->control & CTL_BIT_REQUEST) != 0;
    // Set at the first run that sees the request and kept over later ones, so that an answer is
    // timed from the raise even when it takes several calls.
    if (raised && peer->request_raised < 0) peer->request_raised = peer->cycles;
    if (!raised) peer->request_raised = -1;
    put_control_lines(peer);
    put_data_lines(peer);
    // Looked at before any instruction runs, so that the monitor sees the host's change as a step
    // of its own, ahead of the firmware's reaction.
    look_at_pins(peer);
    // A halted chip keeps its last pins while time goes on, so the host finds lines that no longer
    // answer.
    if (peer->halted != AVR_RUNNING) {
        peer->cycles += cycles;
        return;
    }
    // The chip's clock at which peer->cycles was 0. The two differ because avr_peer_start zeroes
    // peer->cycles after the set-up while simavr counts on: with a start of 32010, a chip clock of
    // 32050 is cycle 40.
    avr_cycle_count_t start = avr->cycle - static_cast<avr_cycle_count_t>(peer->cycles);
    avr_cycle_count_t end = avr->cycle + cycles;
    bool clash = false;
    while (avr->cycle < end) {
        avr_cycle_count_t before = avr->cycle;
        // Taken before the instruction, for halt's crash text.
        the_chip.last_pc = avr->pc;
        int state = simavr->run(avr);
        if (clash) peer->clash_cycles += static_cast<int64_t>(avr->cycle - before);
        peer->cycles = static_cast<int64_t>(avr->cycle - start);
        if (state == cpu_Crashed) {
            halt(peer, AVR_CRASHED);
            break;
        }
        // simavr answers cpu_Done for a sleep with interrupts off, which no event can end.
        if (state == cpu_Done) {
            halt(peer, AVR_SLEPT);
            break;
        }
        uint16_t sp = static_cast<uint16_t>(avr->data[R_SPL] | (avr->data[R_SPH] << 8));
        // An AVR push writes at the stack pointer and then lowers it. With a floor of 0x0140 a
        // pointer of 0x0140 still has a free byte, while at 0x013F the next push would land in a
        // variable.
        if (sp < the_chip.stack_floor) {
            halt(peer, AVR_STACK_OVERFLOW);
            break;
        }
        // The lines can change within a run only through the chip's own PORT and DDR, as the
        // host's side stands still; other instructions need no look.
        if (the_chip.pins_changed) {
            look_at_pins(peer);
            // The chip's new outputs also go back to its input pins, so that firmware reading the
            // port finds what is on the lines.
            put_data_lines(peer);
            clash = peer->driving && host_drives(peer);
        }
    }
    // The clocks left after a halt are counted as passed, as they are in the calls that follow.
    if (peer->halted != AVR_RUNNING) peer->cycles = static_cast<int64_t>(end - start);
}

uint32_t avr_cycles_per_access(uint32_t hz)
{
    // Rounded to the nearest clock by adding half the divisor, in 64 bits because the product
    // outgrows 32. If an access took 1000 ns, 16 MHz would give 16.
    uint64_t cycles = (static_cast<uint64_t>(hz) * AVR_ACCESS_NS + 500000000ull) / 1000000000ull;
    // At least one clock, or a slow chip would never move on between accesses.
    return cycles > 0 ? static_cast<uint32_t>(cycles) : 1;
}

// The firmware's file as an ELF file for the AVR: its header alone.
static bool avr_elf(const char* path, char* error, int size)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        snprintf(error, static_cast<size_t>(size),
                 "cannot open the firmware %.200s: %s (check the path: VEXLOR_AVR_FIRMWARE or the link name "
                 "avr:PATH.elf names it)",
                 path, strerror(errno));
        return false;
    }
    // Just long enough for the machine number, which an ELF header keeps in bytes 18 and 19.
    unsigned char header[20];
    size_t got = fread(header, 1, sizeof header, file);
    fclose(file);
    const int EM_AVR_MACHINE = 83;
    bool elf = got == sizeof header && memcmp(header, "\177ELF", 4) == 0;
    // Byte 5 gives the file's byte order, 2 being big-endian. The little-endian bytes 0x53 0x00
    // make 83, the AVR; a file that is not ELF gets -1 and matches no machine.
    int machine = elf ? (header[5] == 2 ? header[18] << 8 | header[19] : header[18] | header[19] << 8) : -1;
    if (!elf || header[4] != 1 || machine != EM_AVR_MACHINE) {
        snprintf(error, static_cast<size_t>(size),
                 "%.200s is not an AVR ELF file (give the .elf that avr-gcc linked, not the .hex or another "
                 "machine's program)",
                 path);
        return false;
    }
    return true;
}

static void hook_port(avr_t* avr, char port)
{
    int index = port_index(port);
    intptr_t which = index;
    avr_irq_t* port_irq = simavr->io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), IOPORT_IRQ_REG_PORT);
    avr_irq_t* ddr_irq = simavr->io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), IOPORT_IRQ_DIRECTION_ALL);
    // A chip may lack one of the three ports; its handles are then null and nothing is hooked.
    if (port_irq != nullptr) simavr->irq_register_notify(port_irq, port_written, reinterpret_cast<void*>(which));
    if (ddr_irq != nullptr) simavr->irq_register_notify(ddr_irq, ddr_written, reinterpret_cast<void*>(which));
    // simavr numbers a port's pin signals 0 to 7, so the bit is also the signal's index.
    for (int bit = 0; bit < 8; ++bit)
        the_chip.input[index][bit] = simavr->io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), bit);
}

// Loads the firmware and brings the chip to the state the first access finds. On false, `error`
// holds the reason and a chip made by this call has been freed. A chip from an earlier start has
// to be stopped beforehand, because the_chip is overwritten here.
bool avr_peer_start(AvrPeer* peer, const char* path, const char* mcu, uint32_t hz, char* error, int error_size)
{
    memset(peer, 0, sizeof *peer);
    peer->hz = hz;
    // Zero would mean a request raised at clock 0.
    peer->request_raised = -1;
    if (!avr_elf(path, error, error_size)) return false;
    if (!avr_wiring_from_elf(path, &peer->wiring, error, error_size)) return false;
    simavr = simavr_calls(error, error_size);
    if (simavr == nullptr) return false;
    // Set before the firmware is read, so that a complaint about the file lands in last_log and
    // can be quoted.
    simavr->global_logger_set(keep_log);
    last_log[0] = '\0';
    static elf_firmware_t firmware;
    memset(&firmware, 0, sizeof firmware);
    if (simavr->read_firmware(path, &firmware) != 0) {
        snprintf(error, static_cast<size_t>(error_size), "cannot read the firmware %.200s%s%.100s", path,
                 last_log[0] ? ": " : "", last_log);
        return false;
    }
    avr_t* avr = simavr->make_mcu_by_name(mcu);
    if (avr == nullptr) {
        snprintf(error, static_cast<size_t>(error_size),
                 "VEXLOR_AVR_MCU=%.40s is not a chip simavr knows (set it to the chip's name in lower case, such as "
                 "atmega328p, atmega168 or atmega2560)",
                 mcu);
        return false;
    }
    simavr->init(avr);
    simavr->load_firmware(avr, &firmware);
    // The chip has its own copies now.
    free(firmware.flash);
    free(firmware.eeprom);
    // Only the buffers go: the data and bss sizes in the record are still needed for stack_floor.
    firmware.flash = nullptr;
    firmware.eeprom = nullptr;
    // Set after the load, which may bring in a frequency named by the firmware; the caller's `hz`
    // has the last word.
    avr->frequency = hz;
    // The wiring's ports must be the chip's.
    const AvrWire* wires[13] = {&peer->wiring.nstrobe, &peer->wiring.nautofd, &peer->wiring.init,
                                &peer->wiring.nselect_in, &peer->wiring.busy};
    for (int bit = 0; bit < 8; ++bit) wires[5 + bit] = &peer->wiring.data[bit];
    // Checked before the_chip is filled, so a refusal has to free the chip itself; avr_peer_stop
    // would not find it.
    for (const AvrWire* wire : wires) {
        if (port_index(wire->port) < 0 ||
            simavr->io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(wire->port), wire->bit) == nullptr) {
            snprintf(error, static_cast<size_t>(error_size),
                     "the firmware's wiring puts DB-25 pin %d on P%c%d, which %.40s does not have (vexlor-avr joins "
                     "lines to ports B, C and D)",
                     wire->db25_pin, wire->port, wire->bit, mcu);
            simavr->terminate(avr);
            free(avr);
            return false;
        }
    }
    memset(&the_chip, 0, sizeof the_chip);
    the_chip.avr = avr;
    // The first address past the variables, which follow the I/O registers. With ioend at 0xFF and
    // 64 bytes of data and bss it is 0x100 + 64 = 0x140.
    the_chip.stack_floor = static_cast<uint16_t>(avr->ioend + 1 + firmware.datasize + firmware.bsssize);
    for (char port = 'B'; port <= 'D'; ++port) hook_port(avr, port);
    // Every pin high (pull-ups, undriven lines), then the host's idle levels.
    for (int i = 0; i < 3; ++i) the_chip.input_level[i] = 0xFF;
    // Brings simavr to the same levels as input_level: set_input skips a pin whose recorded level
    // already matches, so the two must agree from the start.
    for (char port = 'B'; port <= 'D'; ++port)
        for (int bit = 0; bit < 8; ++bit) simavr->raise_irq(the_chip.input[port_index(port)][bit], 1);
    // Out of reset, the start-up code (clearing the variables) and the
    // firmware's own set-up run before the first access, as a board is up
    // before the program starts.
    avr_peer_run(peer, static_cast<uint32_t>(static_cast<uint64_t>(hz) * AVR_START_US / 1000000));
    // The monitor begins from the pins as the set-up left them.
    HandshakePins pins = {peer->control, peer->busy, peer->driving, peer->peer_data};
    monitor_begin(&peer->monitor, &pins);
    // Firmware that halts during its set-up is a failed start, reported with halt's text.
    if (peer->halted != AVR_RUNNING) {
        snprintf(error, static_cast<size_t>(error_size), "%s", peer->halt_text);
        avr_peer_stop(peer);
        return false;
    }
    // The figures cover the program's accesses alone, without the set-up.
    peer->cycles = 0;
    peer->clash_cycles = 0;
    peer->answers = 0;
    peer->slowest_answer = 0;
    return true;
}

void avr_peer_stop(AvrPeer*)
{
    // Makes a second stop do nothing.
    if (the_chip.avr == nullptr) return;
    simavr->terminate(the_chip.avr);
    free(the_chip.avr);  // made by simavr with malloc, which its terminate leaves
    the_chip.avr = nullptr;
}

uint8_t avr_peer_lines(const AvrPeer* peer)
{
    // The host's byte stands on the lines even if the chip drives too, the same choice as in
    // put_data_lines.
    if (host_drives(peer)) return peer->host_data;
    return peer->peer_data;
}

void avr_peer_answers_line(const AvrPeer* peer, char* line, int size)
{
    if (peer->answers == 0) {
        snprintf(line, static_cast<size_t>(size), "no request answered; the chip ran %lld clocks",
                 static_cast<long long>(peer->cycles));
        return;
    }
    int64_t hz = peer->hz;
    char clock[32];
    // 16000000 prints as 16 MHz, while 14745600 is no whole number of MHz and prints in Hz.
    if (hz % 1000000 == 0)
        snprintf(clock, sizeof clock, "%lld MHz", static_cast<long long>(hz / 1000000));
    else
        snprintf(clock, sizeof clock, "%lld Hz", static_cast<long long>(hz));
    // The nanoseconds are rounded to the nearest: 7 clocks at 16 MHz are 437.5 ns and print as
    // 438.
    snprintf(line, static_cast<size_t>(size),
             "%lld request%s answered, the slowest in %lld clocks (%lld ns at the chip's %s); the chip ran %lld clocks",
             static_cast<long long>(peer->answers), peer->answers == 1 ? "" : "s",
             static_cast<long long>(peer->slowest_answer),
             static_cast<long long>((peer->slowest_answer * 1000000000 + hz / 2) / hz), clock,
             static_cast<long long>(peer->cycles));
}

// Copies the chip's state into the general peer record, where `ready` is the opposite of busy;
// other fields of `shown` stay as they were.
void avr_peer_show(const AvrPeer* peer, Peer* shown)
{
    shown->control = peer->control;
    shown->host_data = peer->host_data;
    shown->ready = !peer->busy;
    shown->driving = peer->driving;
    shown->peer_data = peer->peer_data;
}

// Static because simavr keeps using the record while the chip runs.
static avr_vcd_t chip_vcd;
static bool chip_vcd_open;

// Starts a recording of the pins if the environment names a file. Without a name, or before
// avr_peer_start has made a chip, it does nothing and returns true. The set-up has already run by
// then and is not in the recording.
bool avr_vcd_from_environment(char* error, int error_size)
{
    const char* path = getenv("VEXLOR_AVR_VCD");
    if (path == nullptr || *path == '\0' || the_chip.avr == nullptr) return true;
    // Opened once just to learn whether the path can be written, while errno can still tell why
    // not; this also empties an existing file.
    FILE* probe = fopen(path, "w");
    if (probe == nullptr) {
        snprintf(error, static_cast<size_t>(error_size), "cannot write %.200s: %s (check VEXLOR_AVR_VCD)", path,
                 strerror(errno));
        return false;
    }
    fclose(probe);
    avr_t* avr = the_chip.avr;
    // Flushed every millisecond of the chip's time.
    if (simavr->vcd_init(avr, path, &chip_vcd, 1000) != 0) {
        snprintf(error, static_cast<size_t>(error_size), "cannot write %.200s (check VEXLOR_AVR_VCD)", path);
        return false;
    }
    static char names[3][4][8];
    for (char port = 'B'; port <= 'D'; ++port) {
        int index = port_index(port);
        uint32_t ctl = AVR_IOCTL_IOPORT_GETIRQ(port);
        snprintf(names[index][0], sizeof names[index][0], "pins%c", port);
        snprintf(names[index][1], sizeof names[index][1], "PORT%c", port);
        snprintf(names[index][2], sizeof names[index][2], "DDR%c", port);
        simavr->vcd_add_signal(&chip_vcd, simavr->io_getirq(avr, ctl, IOPORT_IRQ_PIN_ALL), 8, names[index][0]);
        simavr->vcd_add_signal(&chip_vcd, simavr->io_getirq(avr, ctl, IOPORT_IRQ_REG_PORT), 8, names[index][1]);
        simavr->vcd_add_signal(&chip_vcd, simavr->io_getirq(avr, ctl, IOPORT_IRQ_DIRECTION_ALL), 8, names[index][2]);
    }
    // The stack pointer is recorded as two bytes: SPH 0x08 with SPL 0xF0 is 0x08F0.
    simavr->vcd_add_signal(&chip_vcd, simavr->iomem_getirq(avr, R_SPL, "SPL", AVR_IOMEM_IRQ_ALL), 8, "SPL");
    simavr->vcd_add_signal(&chip_vcd, simavr->iomem_getirq(avr, R_SPH, "SPH", AVR_IOMEM_IRQ_ALL), 8, "SPH");
    simavr->vcd_start(&chip_vcd);
    chip_vcd_open = true;
    return true;
}

// Writes out and closes the recording, or does nothing if none is open. It has to run before
// avr_peer_stop, since the recording is tied to the chip freed there.
void avr_vcd_finish()
{
    if (!chip_vcd_open) return;
    simavr->vcd_stop(&chip_vcd);
    simavr->vcd_close(&chip_vcd);
    chip_vcd_open = false;
}
