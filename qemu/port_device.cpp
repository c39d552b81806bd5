#include "qemu/port_device.h"

#include "qemu/ppdev_answers.h"
#include "port/registers.h"
#include "sim/port/epp_cycle.h"
#include "sim/peer/peer.h"
#include "sim/record/record_file.h"
#include "sim/rtl/rtl_peer.h"
#include "sim/port/sim_port.h"
#include "sim/record/vcd_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/parport.h>

// Only BUSY is wired to the peer; a PC port pulls its other status inputs
// up (STATUS_UNWIRED). The model's wandering bits would have the kernel's
// IEEE 1284 probe see a printer answer at random.
// A port with EPP and input mode, as parport_pc finds qemu's own.
static const unsigned int PORT_MODES =
    PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP | PARPORT_MODE_SAFEININT;

static bool started = false;
static bool verilog = false;  // the Verilated peer, else the C++ model
static SimPort model_port;  // the C++ model, its monitor with it
static RtlPeer rtl;
static Peer shown;  // the Verilated peer's pins in the form the recorders read
static uint32_t cycles_per_access = RTL_DEFAULT_CYCLES;
static uint32_t base = PEER_DEFAULT_BASE;
static bool recorded = false;
static FILE* received_file = nullptr;
static bool timed_out = false;  // the port's EPP time-out flag, status bit 0
static PortStats stats;
static bool epp_answered = false;

// Instead of a peer: a loopback plug, which joins pin 1 to 13, 2 to 15,
// 14 to 12, 16 to 10 and 17 to 11 (VEXLOR_SIM_PEER=plug), with one wire
// broken if VEXLOR_PLUG_BROKEN names one of its pins; or nothing at all
// on the port (none), every input pulled up.
static const int PLUG_NONE = 0;
static const int PLUG_LOOPBACK = 1;
static const int PLUG_NOTHING = 2;
static int plug = PLUG_NONE;
static int plug_broken = -1;  // the wire, by its index in PLUG_PINS
static uint8_t plug_data = 0;
static uint8_t plug_control = 0;
// Each wire's output pin, then its input pin.
static const int PLUG_PINS[5][2] = {{1, 13}, {2, 15}, {14, 12}, {16, 10}, {17, 11}};
// The status bit of each wire's input; BUSY (bit 7) reads inverted.
static const uint8_t PLUG_STATUS_BITS[5] = {0x10, 0x08, 0x20, 0x40, 0x80};
static const uint8_t PLUG_PULLED_UP = 0x7E;  // every input high: BUSY reads 0

[[noreturn]] static void refuse(const char* reason)
{
    fprintf(stderr, "vexlor port: %s\n", reason);
    fflush(stderr);
    _Exit(2);
}

// A recorder whose file cannot be written ends the run before it begins.
static bool recorders_open(const Peer* shown_peer, uint32_t status_port)
{
    char error[300];
    int opened = sim_recorders_open(shown_peer, status_port, error, sizeof error);
    if (opened == RECORDER_FAILED) {
        fprintf(stderr, "%s\n", error);
        fflush(stderr);
        _Exit(2);
    }
    return opened == RECORDER_ON;
}

// The handshake monitor's counts by rule follow the figures, for either peer.
static void print_stats()
{
    fprintf(stderr, "vexlor port: %lld accesses, %lld bytes taken, %lld bytes given, contention in %lld accesses",
            static_cast<long long>(stats.accesses), static_cast<long long>(stats.taken),
            static_cast<long long>(stats.given), static_cast<long long>(stats.contended));
    const HandshakeMonitor* monitor = verilog ? &rtl.monitor : &model_port.monitor;
    for (int rule = 0; rule < HANDSHAKE_RULES; ++rule)
        fprintf(stderr, "%s %s %lld", rule == 0 ? ", violations:" : ",", monitor_rule_name(rule),
                static_cast<long long>(monitor->counts[rule]));
    fputc('\n', stderr);
    fflush(stderr);
}

static void choose_plug(const char* name)
{
    plug = strcmp(name, "plug") == 0 ? PLUG_LOOPBACK : PLUG_NOTHING;
    const char* broken = getenv("VEXLOR_PLUG_BROKEN");
    if (broken == nullptr || *broken == '\0') return;
    for (int wire = 0; wire < 5; ++wire)
        for (int end = 0; end < 2; ++end)
            if (atoi(broken) == PLUG_PINS[wire][end] && strspn(broken, "0123456789") == strlen(broken))
                plug_broken = wire;
    if (plug != PLUG_LOOPBACK || plug_broken < 0)
        refuse("VEXLOR_PLUG_BROKEN names a pin of the loopback plug's wires (1, 2, 10 to 17) with "
               "VEXLOR_SIM_PEER=plug");
}

// The plug's inputs from the host's lines: nSTROBE, nAUTOFD and nSELECT IN
// reach their pins inverted; D0 floats high while the lines are input.
static uint8_t plug_status()
{
    if (plug == PLUG_NOTHING) return PLUG_PULLED_UP;
    bool out[5] = {(plug_control & 0x01) == 0, (plug_control & 0x20) != 0 || (plug_data & 0x01) != 0,
                   (plug_control & 0x02) == 0, (plug_control & 0x04) != 0, (plug_control & 0x08) == 0};
    uint8_t status = 0x06;
    for (int wire = 0; wire < 5; ++wire) {
        bool high = wire == plug_broken || out[wire];
        bool set = wire == 4 ? !high : high;
        if (set) status = static_cast<uint8_t>(status | PLUG_STATUS_BITS[wire]);
    }
    return status;
}

// No peer answers an EPP cycle: it times out.
static uint8_t plug_access(bool write, uint32_t offset, uint8_t value)
{
    if (offset == EPP_DATA_OFFSET) {
        epp_answered = false;
        return 0xFF;
    }
    if (write && offset == DATA_OFFSET) plug_data = value;
    if (write && offset == CONTROL_OFFSET) plug_control = value;
    if (!write && offset == DATA_OFFSET) return (plug_control & 0x20) != 0 ? 0xFF : plug_data;
    if (!write && offset == STATUS_OFFSET) return static_cast<uint8_t>(plug_status() | (timed_out ? 1 : 0));
    return value;
}

static void choose_peer()
{
    char error[200];
    const char* name = getenv("VEXLOR_SIM_PEER");
    if (name != nullptr && (strcmp(name, "plug") == 0 || strcmp(name, "none") == 0)) return choose_plug(name);
    if (name != nullptr && strcmp(name, "rtl") == 0) {
        verilog = true;
        if (!rtl_cycles_from_environment(&cycles_per_access, error, sizeof error)) refuse(error);
        return;
    }
    PeerConfig config;
    if (!sim_config_from_environment(&config, error, sizeof error)) {
        // The simulator's own list of peers lacks the Verilated one.
        if (strncmp(error, "VEXLOR_SIM_PEER=", 16) == 0)
            snprintf(error, sizeof error, "VEXLOR_SIM_PEER=%.40s is not a peer (use process, loopback, "
                     "bytes:HH,HH,..., rtl, plug or none)", name);
        refuse(error);
    }
    base = config.base;
    sim_port_reset(&model_port, &config);
}

static int64_t taken_count()
{
    return verilog ? rtl.received_count : model_port.peer.received_count;
}

static uint8_t last_taken()
{
    return verilog ? rtl.last_received : model_port.peer.last_received;
}

static void rtl_pins_changed(const RtlPeer* peer)
{
    rtl_peer_show(peer, &shown);
    vcd_file_record(&shown);
}

// Every step of a cycle goes to the monitor, a change of the control
// lines to the waveform as well.
static void model_epp_step(void*, const Peer* peer, bool control)
{
    sim_port_watch(&model_port);
    if (control && recorded) vcd_file_record(peer);
}

// One EPP cycle on whichever peer; false when it timed out.
static bool epp_cycle(bool write, uint8_t* value)
{
    if (verilog) return rtl_peer_epp_cycle(&rtl, write, value, cycles_per_access, recorded ? rtl_pins_changed : nullptr);
    EppWatch watch = {model_epp_step, nullptr};
    return write ? epp_cycle_write(&model_port.peer, *value, &watch) : epp_cycle_read(&model_port.peer, value, &watch);
}

// Runs the Verilated peer through one access, or the model through it,
// then keeps the figures and the records. `counted` is false for what the
// kernel does to the pins on its own, which is no access of the program's.
static uint8_t access(bool write, uint32_t offset, uint8_t value, bool counted)
{
    if (plug != PLUG_NONE) {
        if (counted) ++stats.accesses;
        return plug_access(write, offset, value);
    }
    int64_t taken_before = taken_count();
    int64_t given_before = verilog ? rtl.drive_starts : model_port.peer.sent_count;
    int64_t clashes_before = rtl.clash_cycles;
    uint8_t result = value;
    bool contended = false;
    if (offset == EPP_DATA_OFFSET) {
        epp_answered = epp_cycle(write, &result);
        contended = verilog ? rtl.clash_cycles > clashes_before : !peer_host_reads_lines(&model_port.peer) && model_port.peer.driving;
    } else if (verilog) {
        if (write && offset == DATA_OFFSET) rtl.host_data = value;
        if (write && offset == CONTROL_OFFSET) rtl.control = value;
        rtl_peer_run(&rtl, cycles_per_access);
        if (!write && offset == DATA_OFFSET) result = rtl_peer_lines(&rtl);
        if (!write && offset == STATUS_OFFSET) result = rtl.busy ? 0x00 : STATUS_READY;
        contended = rtl.clash_cycles > clashes_before;
    } else {
        if (write)
            peer_write(&model_port.peer, base + offset, value);
        else
            result = peer_read(&model_port.peer, base + offset);
        sim_port_watch(&model_port);
        if (!write && offset == STATUS_OFFSET) result &= STATUS_READY;
        // The model's pins change only at accesses: after one is enough.
        contended = !peer_host_reads_lines(&model_port.peer) && model_port.peer.driving;
    }
    if (!write && offset == STATUS_OFFSET) result |= STATUS_UNWIRED | (timed_out ? 1 : 0);
    if (counted) {
        ++stats.accesses;
        stats.taken += taken_count() - taken_before;
        stats.given += (verilog ? rtl.drive_starts : model_port.peer.sent_count) - given_before;
        if (contended) ++stats.contended;
    }
    // One access takes at most one byte: a transfer is several accesses.
    if (received_file != nullptr && taken_count() > taken_before) {
        fprintf(received_file, "%02x\n", static_cast<unsigned>(last_taken()));
        fflush(received_file);  // read by a test while qemu still runs
    }
    if (recorded) {
        if (verilog) rtl_peer_show(&rtl, &shown);
        sim_record(verilog ? &shown : &model_port.peer, write, base + offset, result);
    }
    return result;
}

static void write_data(void*, uint8_t value)
{
    access(true, DATA_OFFSET, value, true);
}

static uint8_t read_data(void*)
{
    return access(false, DATA_OFFSET, 0, true);
}

static uint8_t read_status(void*, bool own)
{
    return access(false, STATUS_OFFSET, 0, !own);
}

// What the kernel writes on its own (the value put back at a claim, a
// mode left behind at the last close) is no access of the program's.
static void write_control(void*, uint8_t value, bool own)
{
    access(true, CONTROL_OFFSET, value & CTL_PIN_BITS, !own);
}

static bool epp_write(void*, uint8_t value)
{
    access(true, EPP_DATA_OFFSET, value, true);
    if (!epp_answered) timed_out = true;
    return epp_answered;
}

static bool epp_read(void*, uint8_t* value)
{
    *value = access(false, EPP_DATA_OFFSET, 0xFF, true);
    if (!epp_answered) timed_out = true;
    return epp_answered;
}

static void clear_timeout(void*)
{
    timed_out = false;
}

// The kernel would hold the caller for as long as no signal comes: qemu's
// vCPU, or a program on the device.
static void sleeps(void*, const char* what)
{
    if (what[0] == 'r')
        fprintf(stderr, "vexlor port: read() sleeps until a signal comes: the peer does not answer, and on a "
                        "descriptor without O_NONBLOCK ppdev tries the cycle again for ever\n");
    else
        fprintf(stderr, "vexlor port: %s sleeps until a signal comes: another opening in this process holds the "
                        "port\n", what);
    fflush(stderr);
}

static void start_answers()
{
    PortHardware hardware = {nullptr, write_data, read_data, read_status, write_control, epp_write, epp_read,
                             clear_timeout, sleeps};
    PortSetup setup = {PORT_MODES, true};
    pp_answers_start(&hardware, &setup);
}

void port_device_start()
{
    if (started) return;
    started = true;
    choose_peer();
    const char* received = getenv("VEXLOR_QEMU_RECEIVED");
    if (received != nullptr && *received != '\0') {
        received_file = record_file_append(received);
        if (received_file == nullptr) {
            char reason[300];
            snprintf(reason, sizeof reason, "cannot write %.200s: %s (check VEXLOR_QEMU_RECEIVED)", received,
                     strerror(errno));
            refuse(reason);
        }
    }
    if (plug != PLUG_NONE) {
        recorded = false;
    } else if (verilog) {
        rtl_peer_reset(&rtl);
        PeerConfig config;
        peer_default_config(&config);
        peer_reset(&shown, &config);
        rtl_peer_show(&rtl, &shown);
        recorded = recorders_open(&shown, base + STATUS_OFFSET);
    } else {
        recorded = recorders_open(&model_port.peer, base + STATUS_OFFSET);
    }
    atexit(print_stats);
    start_answers();
}

PortStats port_device_stats()
{
    return stats;
}
