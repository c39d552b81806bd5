#include "qemu/port_device.h"

#include "sim/epp_cycle.h"
#include "sim/peer.h"
#include "sim/record_file.h"
#include "sim/rtl_peer.h"
#include "sim/sim_port.h"
#include "sim/vcd_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/parport.h>

static const uint32_t DATA_OFFSET = 0;
static const uint32_t STATUS_OFFSET = 1;
static const uint32_t CONTROL_OFFSET = 2;
static const uint32_t EPP_DATA_OFFSET = 4;
static const uint8_t CONTROL_LINES = 0x0F;
static const uint8_t DIRECTION_BIT = 0x20;
static const uint8_t CLAIMED_CONTROL = 0x0C;
static const uint8_t BUSY_BIT = 0x80;
// Only BUSY is wired to the peer; a PC port pulls its other status inputs
// up. The model's wandering bits would have the kernel's IEEE 1284 probe
// see a printer answer at random.
static const uint8_t UNWIRED_STATUS = 0x7F;

static bool started = false;
static bool claimed_once = false;
static bool verilog = false;  // the Verilated peer, else the C++ model
static Peer model;
static RtlPeer rtl;
static Peer shown;  // the Verilated peer's pins in the form the recorders read
static uint32_t cycles_per_access = RTL_DEFAULT_CYCLES;
static uint32_t base = PEER_DEFAULT_BASE;
static bool recorded = false;
static FILE* received_file = nullptr;
static uint8_t control = 0;  // lines and direction, as the port's register holds them
static int mode = IEEE1284_MODE_COMPAT;
static PortStats stats;

[[noreturn]] static void refuse(const char* reason)
{
    fprintf(stderr, "vexlor port: %s\n", reason);
    fflush(stderr);
    _Exit(2);
}

static void print_stats()
{
    fprintf(stderr, "vexlor port: %lld accesses, %lld bytes taken, %lld bytes given, contention in %lld accesses\n",
            static_cast<long long>(stats.accesses), static_cast<long long>(stats.taken),
            static_cast<long long>(stats.given), static_cast<long long>(stats.contended));
    fflush(stderr);
}

static void choose_peer()
{
    char error[200];
    const char* name = getenv("VEXLOR_SIM_PEER");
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
                     "bytes:HH,HH,... or rtl)", name);
        refuse(error);
    }
    base = config.base;
    peer_reset(&model, &config);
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
    if (verilog) {
        rtl_peer_reset(&rtl);
        PeerConfig config;
        peer_default_config(&config);
        peer_reset(&shown, &config);
        rtl_peer_show(&rtl, &shown);
        recorded = sim_recorders_open(&shown, base + STATUS_OFFSET);
    } else {
        recorded = sim_recorders_open(&model, base + STATUS_OFFSET);
    }
    atexit(print_stats);
}

static int64_t taken_count()
{
    return verilog ? rtl.received_count : model.received_count;
}

static uint8_t last_taken()
{
    return verilog ? rtl.last_received : model.last_received;
}

static void rtl_pins_changed(const RtlPeer* peer)
{
    rtl_peer_show(peer, &shown);
    vcd_file_record(&shown);
}

static void model_pins_changed(const Peer* peer)
{
    vcd_file_record(peer);
}

// One EPP cycle on whichever peer; false when it timed out.
static bool epp_cycle(bool write, uint8_t* value)
{
    if (verilog) return rtl_peer_epp_cycle(&rtl, write, value, cycles_per_access, recorded ? rtl_pins_changed : nullptr);
    EppPinsChanged changed = recorded ? model_pins_changed : nullptr;
    return write ? epp_cycle_write(&model, *value, changed) : epp_cycle_read(&model, value, changed);
}

static bool epp_answered = false;

// Runs the Verilated peer through one access, or the model through it,
// then keeps the figures and the records. `counted` is false for what the
// kernel does to the pins on its own, which is no access of the program's.
static uint8_t access(bool write, uint32_t offset, uint8_t value, bool counted)
{
    int64_t taken_before = taken_count();
    int64_t given_before = verilog ? rtl.drive_starts : model.sent_count;
    int64_t clashes_before = rtl.clash_cycles;
    uint8_t result = value;
    bool contended = false;
    if (offset == EPP_DATA_OFFSET) {
        epp_answered = epp_cycle(write, &result);
        contended = verilog ? rtl.clash_cycles > clashes_before : !peer_host_reads_lines(&model) && model.driving;
    } else if (verilog) {
        if (write && offset == DATA_OFFSET) rtl.host_data = value;
        if (write && offset == CONTROL_OFFSET) rtl.control = value;
        rtl_peer_run(&rtl, cycles_per_access);
        if (!write && offset == DATA_OFFSET) result = rtl_peer_lines(&rtl);
        if (!write && offset == STATUS_OFFSET) result = rtl.busy ? 0x00 : BUSY_BIT;
        contended = rtl.clash_cycles > clashes_before;
    } else {
        if (write)
            peer_write(&model, base + offset, value);
        else
            result = peer_read(&model, base + offset);
        if (!write && offset == STATUS_OFFSET) result &= BUSY_BIT;
        // The model's pins change only at accesses: after one is enough.
        contended = !peer_host_reads_lines(&model) && model.driving;
    }
    if (!write && offset == STATUS_OFFSET) result |= UNWIRED_STATUS;
    if (counted) {
        ++stats.accesses;
        stats.taken += taken_count() - taken_before;
        stats.given += (verilog ? rtl.drive_starts : model.sent_count) - given_before;
        if (contended) ++stats.contended;
    }
    // One access takes at most one byte: a transfer is several accesses.
    if (received_file != nullptr && taken_count() > taken_before) {
        fprintf(received_file, "%02x\n", static_cast<unsigned>(last_taken()));
        fflush(received_file);  // read by a test while qemu still runs
    }
    if (recorded) {
        if (verilog) rtl_peer_show(&rtl, &shown);
        sim_record(verilog ? &shown : &model, write, base + offset, result);
    }
    return result;
}

void port_device_claimed()
{
    if (claimed_once) return;
    claimed_once = true;
    control = CLAIMED_CONTROL;
    access(true, CONTROL_OFFSET, control, false);
}

void port_device_write_data(uint8_t value)
{
    access(true, DATA_OFFSET, value, true);
}

uint8_t port_device_read_data()
{
    return access(false, DATA_OFFSET, 0, true);
}

uint8_t port_device_read_status()
{
    return access(false, STATUS_OFFSET, 0, true);
}

void port_device_write_control(uint8_t lines, bool lines_input)
{
    control = static_cast<uint8_t>((lines & CONTROL_LINES) | (lines_input ? DIRECTION_BIT : 0));
    access(true, CONTROL_OFFSET, control, true);
}

uint8_t port_device_control()
{
    return control;
}

void port_device_set_mode(int new_mode)
{
    mode = new_mode;
}

int port_device_mode()
{
    return mode;
}

bool port_device_epp_write(uint8_t value)
{
    access(true, EPP_DATA_OFFSET, value, true);
    return epp_answered;
}

bool port_device_epp_read(uint8_t* value)
{
    *value = access(false, EPP_DATA_OFFSET, 0xFF, true);
    return epp_answered;
}

PortStats port_device_stats()
{
    return stats;
}
