// --measure: the cost of one port access and of one byte of the link on
// this PC, through the same port layer and routines as the link (ppdev,
// the port-I/O DLL). Register accesses are timed in batches, the figure
// the median of many; bytes go as the processing comparison's packet,
// which the peer answers, timed as a whole each way.
#include "doctor/measure.h"

#include "doctor/findings.h"
#include "doctor/interrupt.h"
#include "doctor/link_check.h"
#include "doctor/measure_platform.h"
#include "doctor/options.h"
#include "doctor/port_keeper.h"
#include "lib/pool.h"
#include "link/link.h"
#include "link/progress.h"
#include "lib/vexlor.h"
#include "routines/routines.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const uint32_t WAIT_BOUND_MS = 2000;
// Odd counts: each median is one of the values measured.
static const int REGISTER_SAMPLES = 255;
// Accesses timed together, so that the clock's own cost and step weigh
// little on one access.
static const int ACCESSES_PER_SAMPLE = 32;
static const int BYTE_ROUNDS = 9;
// A packet of 255 samples and its count: as many bytes come back.
static const int32_t ROUND_BYTES = PROCESS_PACKET_MAX;

const int ON_PORT_NOTHING = 0;
const int ON_PORT_PEER = 1;
const int ON_PORT_PLUG = 2;

const int REASON_SIZE = 400;

// Bytes of one mode, each way; measured false with the reason in `skipped`.
struct ByteFigures {
    bool measured;
    int64_t write_ns;
    int64_t read_ns;
    int64_t bytes_per_second;  // both ways together, a byte sent for each byte read
    char skipped[REASON_SIZE];
};

struct Measurement {
    int on_port;
    const char* layer;  // the port layer's own name, as its table gives it
    int64_t status_read_ns;
    int64_t control_write_ns;
    int64_t data_write_ns;
    ByteFigures handshake;
    ByteFigures epp;
};

// The library's lines begin with the program's name, which the doctor's
// line names already.
static const char* without_program(const char* line)
{
    const char* text = strstr(line, ": ");
    return text != nullptr && text - line < 20 ? text + 2 : line;
}

static void copy_reason(char* reason, const char* line)
{
    snprintf(reason, REASON_SIZE, "%s", without_program(line));
    size_t length = strlen(reason);
    if (length > 0 && reason[length - 1] == '\n') reason[length - 1] = '\0';
}

static int64_t median(int64_t* values, int count)
{
    for (int i = 1; i < count; ++i) {
        int64_t value = values[i];
        int j = i;
        for (; j > 0 && values[j - 1] > value; --j) values[j] = values[j - 1];
        values[j] = value;
    }
    return values[count / 2];
}

// A peer holds BUSY low while idle. The loopback plug joins SELECT IN
// (pin 17) to BUSY (pin 11), so BUSY follows control bit 3 both ways.
// The control lines start at the link's idle, as each command does.
static int what_answers(Link* link, uint8_t* idle_status)
{
    reset_control(link);
    *idle_status = port_read(link, STATUS_REG);
    if ((*idle_status & STATUS_READY) != 0) return ON_PORT_PEER;
    set_control(link, CTL_BIT_SELECT_IN);
    uint8_t raised = port_read(link, STATUS_REG);
    set_control(link, CTL_IDLE);
    uint8_t lowered = port_read(link, STATUS_REG);
    return (raised & STATUS_READY) != 0 && (lowered & STATUS_READY) == 0 ? ON_PORT_PLUG : ON_PORT_NOTHING;
}

const int ACCESS_STATUS_READ = 0;
const int ACCESS_CONTROL_WRITE = 1;
const int ACCESS_DATA_WRITE = 2;

// One access in nanoseconds: the median of the samples, each a batch.
// Writes take turns between two values, as a byte's accesses do: a layer
// or an emulated port that skips a value the pins already show would
// otherwise time nothing. Control goes between idle and the value every
// send begins with (no request raised, so the peer takes no byte), data
// between the value the register had and its opposite; each batch ends
// where it began. An interrupt ends the timing at the next batch (its
// figure is then not used).
static int64_t time_access(Link* link, int access, uint8_t data)
{
    static int64_t samples[REGISTER_SAMPLES];
    for (int sample = 0; sample < REGISTER_SAMPLES; ++sample) {
        if (doctor_interrupted()) return 0;
        int64_t start = measure_now_ns();
        for (int i = 0; i < ACCESSES_PER_SAMPLE; ++i) {
            if (access == ACCESS_STATUS_READ)
                port_read(link, STATUS_REG);
            else if (access == ACCESS_CONTROL_WRITE)
                set_control(link, i % 2 == 0 ? CTL_SEND : CTL_IDLE);
            else
                port_write(link, DATA_REG, i % 2 == 0 ? static_cast<uint8_t>(~data) : data);
        }
        samples[sample] = measure_now_ns() - start;
    }
    static_assert(ACCESSES_PER_SAMPLE % 2 == 0, "a batch of writes ends where it began");
    return (median(samples, REGISTER_SAMPLES) + ACCESSES_PER_SAMPLE / 2) / ACCESSES_PER_SAMPLE;
}

static void time_registers(Link* link, Measurement* measurement)
{
    uint8_t data = port_read(link, DATA_REG);
    measurement->status_read_ns = time_access(link, ACCESS_STATUS_READ, data);
    measurement->control_write_ns = time_access(link, ACCESS_CONTROL_WRITE, data);
    measurement->data_write_ns = time_access(link, ACCESS_DATA_WRITE, data);
}

static int64_t per_byte(int64_t* rounds)
{
    return (median(rounds, BYTE_ROUNDS) + ROUND_BYTES / 2) / ROUND_BYTES;
}

// Rounds of the packet sent and its answer read, each way timed as a
// whole through the library's calls. Where a call failed (its status) or
// the answer is not the host's (VEXLOR_PORT_ERROR), the reason is in
// `skipped`.
static int time_bytes(vexlor_link handle, ByteFigures* figures)
{
    uint8_t packet[ROUND_BYTES];
    packet[0] = static_cast<uint8_t>(ROUND_BYTES - 1);
    for (int32_t i = 1; i < ROUND_BYTES; ++i) packet[i] = static_cast<uint8_t>(i * 37);
    uint8_t expected[ROUND_BYTES];
    process_samples(packet, expected);
    int64_t writes[BYTE_ROUNDS];
    int64_t reads[BYTE_ROUNDS];
    for (int round = 0; round < BYTE_ROUNDS; ++round) {
        uint8_t answer[ROUND_BYTES];
        int64_t start = measure_now_ns();
        int status = vexlor_send(handle, packet, ROUND_BYTES);
        int64_t sent = measure_now_ns();
        if (status == VEXLOR_OK) status = vexlor_receive(handle, answer, ROUND_BYTES);
        int64_t read = measure_now_ns();
        if (status != VEXLOR_OK) {
            copy_reason(figures->skipped, vexlor_message(handle));
            return status;
        }
        for (int32_t i = 0; i < ROUND_BYTES; ++i) {
            if (answer[i] == expected[i]) continue;
            snprintf(figures->skipped, REASON_SIZE,
                     "the peer's answer to the processing comparison differs from the host's at byte %d (%02x, "
                     "the host's %02x): check the data lines (pins 2-9) and that the peer runs the comparison",
                     static_cast<int>(i + 1), answer[i], expected[i]);
            return VEXLOR_PORT_ERROR;
        }
        writes[round] = sent - start;
        reads[round] = read - sent;
    }
    figures->write_ns = per_byte(writes);
    figures->read_ns = per_byte(reads);
    int64_t both = figures->write_ns + figures->read_ns;
    figures->bytes_per_second = both > 0 ? (2000000000 + both / 2) / both : 0;
    figures->measured = true;
    return VEXLOR_OK;
}

// As time_bytes, on a link of its own in EPP mode.
static int time_epp(const DoctorLink* door, ByteFigures* figures)
{
    vexlor_link handle = -1;
    int status = open_doctor_link(door, VEXLOR_MODE_EPP, WAIT_BOUND_MS, &handle);
    if (status != VEXLOR_OK) {
        copy_reason(figures->skipped, vexlor_message(-1));
        return status;
    }
    status = time_bytes(handle, figures);
    vexlor_close(handle);
    return status;
}

// Where the measurement cannot go on: one line, status 2.
static int refuse(const char* port, const char* what, const char* why)
{
    fprintf(stderr, "vexlor-doctor: %s: %s%s%s\n", port, what, why != nullptr ? ": " : "",
            why != nullptr ? why : "");
    return LEVEL_PROBLEM;
}

// The three accesses and the handshake; the port left at the link's idle.
static int measure_handshake(const DoctorLink* door, const char* port, Measurement* measurement)
{
    vexlor_link handle = -1;
    if (open_doctor_link(door, VEXLOR_MODE_HANDSHAKE, WAIT_BOUND_MS, &handle) != VEXLOR_OK) {
        char reason[REASON_SIZE];
        copy_reason(reason, vexlor_message(-1));
        return refuse(port, "the port cannot be opened for the measurement", reason);
    }
    Link* link = &slot_of(handle)->link;
    measurement->layer = link->ops->kind;
    uint8_t idle_status = 0;
    measurement->on_port = what_answers(link, &idle_status);
    if (measurement->on_port != ON_PORT_NOTHING && !link_stopped(link)) time_registers(link, measurement);
    reset_control(link);
    char reason[REASON_SIZE] = "";
    if (link_stopped(link))
        copy_reason(reason, link->stop.line);
    else if (doctor_interrupted())
        snprintf(reason, sizeof reason, "interrupted while timing the port's registers");
    if (reason[0] == '\0' && measurement->on_port == ON_PORT_PEER &&
        time_bytes(handle, &measurement->handshake) != VEXLOR_OK)
        snprintf(reason, sizeof reason, "%s", measurement->handshake.skipped);
    vexlor_close(handle);
    if (reason[0] != '\0') return refuse(port, "the measurement stopped", reason);
    if (measurement->on_port == ON_PORT_NOTHING) {
        char what[200];
        snprintf(what, sizeof what,
                 "no peer is ready and no loopback plug answers (BUSY, pin 11, is high; status %02x): the "
                 "measurement would wait on nothing",
                 idle_status);
        return refuse(port, what,
                      "connect and power the peer and let it hold BUSY low while idle, or put the loopback plug "
                      "on the port; vexlor-doctor without --measure tells more");
    }
    return 0;
}

static void print_json_string(const char* text)
{
    write_json_string(stdout, text);
}

static void print_json_figure(const char* name, bool measured, int64_t value)
{
    if (measured)
        printf(",\n  \"%s\": %lld", name, static_cast<long long>(value));
    else
        printf(",\n  \"%s\": null", name);
}

static const char* const ON_PORT_NAMES[] = {"nothing", "peer", "loopback plug"};

static void print_json(const char* port, const Measurement* m)
{
    fputs("{\n  \"platform\": ", stdout);
    print_json_string(MEASURE_PLATFORM);
    fputs(",\n  \"port_layer\": ", stdout);
    print_json_string(m->layer);
    fputs(",\n  \"port\": ", stdout);
    print_json_string(port);
    printf(",\n  \"on_port\": \"%s\",\n  \"modes\": [", ON_PORT_NAMES[m->on_port]);
    const char* separator = "";
    if (m->handshake.measured) {
        fputs("\"handshake\"", stdout);
        separator = ", ";
    }
    if (m->epp.measured) printf("%s\"epp\"", separator);
    fputs("],\n  \"version\": ", stdout);
    print_json_string(vexlor_version());
    fputs(",\n  \"clock\": ", stdout);
    print_json_string(MEASURE_CLOCK);
    printf(",\n  \"clock_step_ns\": %lld", static_cast<long long>(measure_clock_step_ns()));
    printf(",\n  \"register_samples\": %d,\n  \"accesses_per_sample\": %d", REGISTER_SAMPLES, ACCESSES_PER_SAMPLE);
    printf(",\n  \"byte_rounds\": %d,\n  \"bytes_per_round\": %d", BYTE_ROUNDS, static_cast<int>(ROUND_BYTES));
    print_json_figure("status_read_ns", true, m->status_read_ns);
    print_json_figure("control_write_ns", true, m->control_write_ns);
    print_json_figure("data_write_ns", true, m->data_write_ns);
    const ByteFigures* modes[2] = {&m->handshake, &m->epp};
    const char* names[2] = {"handshake", "epp"};
    for (int i = 0; i < 2; ++i) {
        char name[40];
        snprintf(name, sizeof name, "%s_write_ns", names[i]);
        print_json_figure(name, modes[i]->measured, modes[i]->write_ns);
        snprintf(name, sizeof name, "%s_read_ns", names[i]);
        print_json_figure(name, modes[i]->measured, modes[i]->read_ns);
        snprintf(name, sizeof name, "%s_bytes_per_second", names[i]);
        print_json_figure(name, modes[i]->measured, modes[i]->bytes_per_second);
    }
    fputs(",\n  \"not_measured\": {", stdout);
    separator = "";
    for (int i = 0; i < 2; ++i) {
        if (modes[i]->measured) continue;
        printf("%s\n    \"%s\": ", separator, names[i]);
        print_json_string(modes[i]->skipped);
        separator = ",";
    }
    fputs(separator[0] != '\0' ? "\n  }\n}\n" : "}\n}\n", stdout);
}

static void print_bytes(const char* mode, const ByteFigures* figures)
{
    if (!figures->measured) {
        printf("%s: not measured: %s\n", mode, figures->skipped);
        return;
    }
    printf("%s: %lld ns a byte sent, %lld ns a byte read: %lld bytes/s both ways\n", mode,
           static_cast<long long>(figures->write_ns), static_cast<long long>(figures->read_ns),
           static_cast<long long>(figures->bytes_per_second));
}

static void print_text(const char* port, const Measurement* m)
{
    printf("%s through %s (%s), with %s on the port:\n", port, m->layer, MEASURE_PLATFORM,
           m->on_port == ON_PORT_PEER ? "the peer" : "a loopback plug");
    printf("status read: %lld ns\ncontrol write: %lld ns\ndata write: %lld ns\n",
           static_cast<long long>(m->status_read_ns), static_cast<long long>(m->control_write_ns),
           static_cast<long long>(m->data_write_ns));
    print_bytes("handshake", &m->handshake);
    print_bytes("EPP mode", &m->epp);
    printf("(an access: the median of %d batches of %d; a byte: the median of %d rounds of %d bytes each way, "
           "the processing comparison's packet and its answer; clock %s)\n",
           REGISTER_SAMPLES, ACCESSES_PER_SAMPLE, BYTE_ROUNDS, static_cast<int>(ROUND_BYTES), MEASURE_CLOCK);
}

// The handshake, then EPP mode where the port offers it and a peer
// answers; 0 with the figures in `measurement`, else the refusal's status.
static int measure(const DoctorOptions* options, const DoctorLink* door, Measurement* measurement)
{
    int status = measure_handshake(door, options->port, measurement);
    if (status != 0) return status;
    const char* plug_only = "a loopback plug answers, not a peer: bytes need the peer";
    if (measurement->on_port == ON_PORT_PLUG) {
        snprintf(measurement->handshake.skipped, REASON_SIZE, "%s", plug_only);
        snprintf(measurement->epp.skipped, REASON_SIZE, "%s", plug_only);
    } else if (!doctor_interrupted() && measure_offers_epp(options->port, measurement->epp.skipped, REASON_SIZE) &&
               time_epp(door, &measurement->epp) == VEXLOR_INTERRUPTED) {
        // EPP mode the port lacks, or a peer without it, is a figure left
        // out; an interrupt is the user's stop.
        return refuse(options->port, "the measurement stopped", measurement->epp.skipped);
    }
    if (doctor_interrupted()) return refuse(options->port, "the measurement stopped", "interrupted");
    return 0;
}

int run_measure(const DoctorOptions* options)
{
    static Measurement measurement;
    memset(&measurement, 0, sizeof measurement);
    DoctorLink door = {options->port, nullptr, getenv("VEXLOR_ECR")};
    // The library leaves the port idle with its last byte on the data
    // lines: the keeper gives it back the registers it had.
    PortKeeper keeper;
    keep_port(options->port, &keeper);
    int status = measure(options, &door, &measurement);
    put_port_back(&keeper);
    if (status != 0) return status;
    if (options->json)
        print_json(options->port, &measurement);
    else
        print_text(options->port, &measurement);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "vexlor-doctor: cannot write the figures to standard output: %s\n", strerror(errno));
        return STATUS_CANNOT_WRITE;
    }
    return 0;
}
