#include "lib/vexlor.h"

#include "lib/backends.h"
#include "lib/name.h"
#include "lib/open.h"
#include "link/progress.h"
#include "routines/routines.h"

#include <cstdio>
#include <cstring>

static_assert(VEXLOR_MODE_HANDSHAKE == PORT_MODE_HANDSHAKE && VEXLOR_MODE_EPP == PORT_MODE_EPP, "one set of modes");
static_assert(VEXLOR_TO_PEER == DIRECTION_TO_PEER && VEXLOR_FROM_PEER == DIRECTION_FROM_PEER, "one set of directions");
static_assert(VEXLOR_PHASE_READY == PHASE_READY && VEXLOR_PHASE_ANSWER == PHASE_ANSWER &&
                  VEXLOR_PHASE_RELEASE == PHASE_RELEASE,
              "one set of phases");
static_assert(VEXLOR_PROCESS_SAMPLES_MAX + 1 == PROCESS_PACKET_MAX, "a packet is its count and the samples");
static_assert(VEXLOR_TIMEOUT_MAX_MS == TIMEOUT_MAX_SECONDS * 1000u, "the bound VEXLOR_TIMEOUT allows");

// One link of the pool. The record stays where it is while the link is
// open: the port layer keeps the address of its PortHost.
struct Slot {
    bool open;
    int32_t generation;  // of the handle that reaches this slot now
    Link link;
    char message[VEXLOR_MESSAGE_SIZE];
    struct vexlor_stall stall;
    vexlor_note_fn note;
    void* user;
    bool command_done;  // the last command's transfers were all over before any stop
    bool ready;         // library_ready has asked the layer for the next command
    bool ready_reads;   // ... one that reads from the peer
};

static Slot slots[VEXLOR_LINKS_MAX];
static char open_message[VEXLOR_MESSAGE_SIZE];

// A handle is generation * VEXLOR_LINKS_MAX + slot; generation 0 is never
// open, so that a zeroed handle is refused too.
static const int32_t GENERATION_MAX = INT32_MAX / VEXLOR_LINKS_MAX;

static Slot* slot_of(vexlor_link handle)
{
    if (handle < 0) return nullptr;
    Slot* slot = &slots[handle % VEXLOR_LINKS_MAX];
    if (!slot->open || slot->generation != handle / VEXLOR_LINKS_MAX) return nullptr;
    return slot;
}

// The stop's line without its "\n".
static void set_message(char* message, const char* line)
{
    snprintf(message, VEXLOR_MESSAGE_SIZE, "%s", line);
    size_t length = strlen(message);
    if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
}

// The layer's lines go to the note function the link has now.
static void slot_note(void* user, const char* line)
{
    Slot* slot = static_cast<Slot*>(user);
    if (slot->note != nullptr) slot->note(slot->user, line);
}

static void slot_where(void* user, char* text, int size)
{
    const LinkProgress* progress = &static_cast<Slot*>(user)->link.progress;
    bool sending = progress->direction == DIRECTION_TO_PEER;
    int32_t done = sending ? progress->sent : progress->received;
    if (done == 0)
        snprintf(text, static_cast<size_t>(size), "in %.40s, before its first byte", progress->command);
    else
        snprintf(text, static_cast<size_t>(size), "in %.40s, byte %ld of %ld (%s)", progress->command,
                 static_cast<long>(done), static_cast<long>(sending ? progress->sent_total : progress->received_total),
                 sending ? "host to peer" : "peer to host");
}

static bool slot_interrupted(void* user)
{
    return link_interrupted(&static_cast<Slot*>(user)->link);
}

static int refuse_open(vexlor_link* link, int status, const char* line)
{
    set_message(open_message, line);
    if (link != nullptr) *link = -1;
    return status;
}

int library_open(const Opening* opening, const LinkOptions* options, vexlor_link* link)
{
    char line[VEXLOR_MESSAGE_SIZE];
    if (link == nullptr) return refuse_open(link, VEXLOR_BAD_ARGUMENT, "vexlor: no place for the link's handle (pass the address of a vexlor_link)");
    if (options->mode != VEXLOR_MODE_HANDSHAKE && options->mode != VEXLOR_MODE_EPP) {
        snprintf(line, sizeof line,
                 "vexlor: %d is not a link mode (use VEXLOR_MODE_HANDSHAKE for the software handshake or "
                 "VEXLOR_MODE_EPP for the port's EPP mode)",
                 options->mode);
        return refuse_open(link, VEXLOR_BAD_ARGUMENT, line);
    }
    if (options->timeout_ms > VEXLOR_TIMEOUT_MAX_MS) {
        snprintf(line, sizeof line,
                 "vexlor: a time-out of %lu ms is longer than the longest bound, %lu ms (give at most that, or 0 "
                 "to wait for the peer without a bound)",
                 static_cast<unsigned long>(options->timeout_ms), static_cast<unsigned long>(VEXLOR_TIMEOUT_MAX_MS));
        return refuse_open(link, VEXLOR_BAD_ARGUMENT, line);
    }
    int index = 0;
    while (index < VEXLOR_LINKS_MAX && slots[index].open) ++index;
    if (index == VEXLOR_LINKS_MAX) {
        snprintf(line, sizeof line, "vexlor: %d links are open already (close one first)", VEXLOR_LINKS_MAX);
        return refuse_open(link, VEXLOR_NO_LINK_FREE, line);
    }
    Slot* slot = &slots[index];
    slot->note = options->note;
    slot->user = options->user;
    slot->message[0] = '\0';
    slot->ready = false;
    memset(&slot->stall, 0, sizeof slot->stall);
    Link* opened = &slot->link;
    link_init(opened, nullptr, nullptr, options->mode, options->timeout_ms);
    opened->host.note = slot_note;
    opened->host.user = slot;
    opened->host.where = slot_where;
    opened->host.interrupted = slot_interrupted;
    opened->host.program = options->program;
    const PortOps* ops = nullptr;
    void* port = nullptr;
    if (!backend_open(opening, &opened->host, &ops, &port)) return refuse_open(link, VEXLOR_PORT_ERROR, opened->stop.line);
    opened->ops = ops;
    opened->port = port;
    slot->generation = slot->generation % GENERATION_MAX + 1;
    slot->open = true;
    open_message[0] = '\0';
    *link = slot->generation * VEXLOR_LINKS_MAX + index;
    return VEXLOR_OK;
}

int vexlor_open(const char* name, int mode, uint32_t timeout_ms, vexlor_link* link)
{
    LinkName parsed;
    char line[VEXLOR_MESSAGE_SIZE];
    if (!parse_link_name(name, &parsed, line, sizeof line)) return refuse_open(link, VEXLOR_BAD_ARGUMENT, line);
    Opening opening = {parsed.backend, parsed.text, parsed.text, nullptr, &parsed.peer, nullptr, false};
    LinkOptions options = {mode, timeout_ms, "vexlor", nullptr, nullptr};
    return library_open(&opening, &options, link);
}

int vexlor_close(vexlor_link handle)
{
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    // Every run ends with the port idle: only the layer's own putting back
    // is left.
    slot->link.ops->close(slot->link.port);
    slot->open = false;
    return VEXLOR_OK;
}

// One command is one run: where it stands starts again, the layer may
// refuse it, and the control lines start and end at idle.
static Link* run_begin(Slot* slot, const char* command, int32_t sent, int32_t received, bool reads_from_peer)
{
    Link* link = &slot->link;
    slot->message[0] = '\0';
    slot->command_done = false;
    memset(&slot->stall, 0, sizeof slot->stall);
    progress_begin(link, command, sent, received);
    bool asked = slot->ready && (slot->ready_reads || !reads_from_peer);
    if (link->ops->begin != nullptr && !asked) link->ops->begin(link->port, reads_from_peer);
    slot->ready = false;
    reset_control(link);
    return link;
}

// The stall facts, taken where the run stood when it stopped.
static void keep_stall(Slot* slot)
{
    const LinkProgress* progress = &slot->link.progress;
    struct vexlor_stall* stall = &slot->stall;
    bool sending = progress->direction == DIRECTION_TO_PEER;
    snprintf(stall->command, sizeof stall->command, "%s", progress->command);
    stall->byte = sending ? progress->sent : progress->received;
    stall->total = sending ? progress->sent_total : progress->received_total;
    stall->direction = progress->direction;
    stall->phase = progress->phase;
    stall->value = sending ? progress->value : 0;
    stall->status = progress->status;
}

// A stopped run is left idle before the call returns. An interrupt that
// came after the last wait stopped nothing itself: the command is done,
// its values are given, and the call still says it was interrupted.
static int run_end(Slot* slot)
{
    Link* link = &slot->link;
    slot->command_done = !link_stopped(link);
    reset_control(link);
    bool stopped = link_stopped(link);
    if (stopped) keep_stall(slot);
    progress_end(link);
    if (!stopped) {
        if (!link_interrupted(link)) return VEXLOR_OK;
        interrupts_reported();
        return VEXLOR_INTERRUPTED;
    }
    leave_to_idle(link);
    set_message(slot->message, link->stop.line);
    switch (link->stop.reason) {
    case STOP_TIMED_OUT:
        return VEXLOR_TIMED_OUT;
    case STOP_INTERRUPTED:
        interrupts_reported();
        return VEXLOR_INTERRUPTED;
    default:
        return VEXLOR_PORT_ERROR;
    }
}

static int send_command(vexlor_link handle, const char* command, const uint8_t* bytes, int32_t count)
{
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    Link* link = run_begin(slot, command, count, 0, false);
    send_bytes(link, bytes, count);
    return run_end(slot);
}

// Most significant byte first.
static void put_long(uint32_t value, uint8_t* bytes)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

int vexlor_write_byte(vexlor_link link, uint8_t value)
{
    char command[PROGRESS_COMMAND_SIZE];
    snprintf(command, sizeof command, "+%02x", static_cast<unsigned>(value));
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    send_byte(run_begin(slot, command, 1, 0, false), value);
    return run_end(slot);
}

int vexlor_write_word(vexlor_link link, uint16_t value)
{
    char command[PROGRESS_COMMAND_SIZE];
    snprintf(command, sizeof command, "w%04x", static_cast<unsigned>(value));
    uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return send_command(link, command, bytes, 2);
}

int vexlor_write_longs(vexlor_link link, uint32_t first, uint32_t second)
{
    char command[PROGRESS_COMMAND_SIZE];
    snprintf(command, sizeof command, "%08x %08x", static_cast<unsigned>(first), static_cast<unsigned>(second));
    uint8_t bytes[8];
    put_long(first, bytes);
    put_long(second, bytes + 4);
    return send_command(link, command, bytes, 8);
}

int vexlor_send(vexlor_link link, const uint8_t* bytes, int32_t count)
{
    if (slot_of(link) == nullptr) return VEXLOR_BAD_LINK;
    if (count < 0 || (count > 0 && bytes == nullptr)) return VEXLOR_BAD_ARGUMENT;
    return send_command(link, "send", bytes, count);
}

// `count` bytes from the peer into `bytes`; values are kept as far as the
// run went on.
static int receive_command(vexlor_link handle, const char* command, uint8_t* bytes, int32_t count)
{
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    Link* link = run_begin(slot, command, 0, count, true);
    for (int32_t i = 0; i < count && !link_stopped(link); ++i) {
        uint8_t value = receive_byte(link);
        if (!link_stopped(link)) bytes[i] = value;
    }
    return run_end(slot);
}

int vexlor_read_byte(vexlor_link link, uint8_t* value)
{
    if (slot_of(link) == nullptr) return VEXLOR_BAD_LINK;
    if (value == nullptr) return VEXLOR_BAD_ARGUMENT;
    return receive_command(link, "rb", value, 1);
}

int vexlor_read_word(vexlor_link link, uint16_t* value)
{
    if (slot_of(link) == nullptr) return VEXLOR_BAD_LINK;
    if (value == nullptr) return VEXLOR_BAD_ARGUMENT;
    uint8_t bytes[2] = {0, 0};
    int status = receive_command(link, "rw", bytes, 2);
    *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return status;
}

// The first value is whole once its four bytes came, also when the run
// stopped later: the stall facts tell (byte 5 or further of 8).
int vexlor_read_longs(vexlor_link link, uint32_t* first, uint32_t* second)
{
    if (slot_of(link) == nullptr) return VEXLOR_BAD_LINK;
    if (first == nullptr || second == nullptr) return VEXLOR_BAD_ARGUMENT;
    uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int status = receive_command(link, "rl", bytes, 8);
    uint32_t values[2] = {0, 0};
    for (int i = 0; i < 8; ++i) values[i / 4] = values[i / 4] << 8 | bytes[i];
    *first = values[0];
    *second = values[1];
    return status;
}

int vexlor_receive(vexlor_link link, uint8_t* bytes, int32_t count)
{
    if (slot_of(link) == nullptr) return VEXLOR_BAD_LINK;
    if (count < 0 || (count > 0 && bytes == nullptr)) return VEXLOR_BAD_ARGUMENT;
    return receive_command(link, "receive", bytes, count);
}

int vexlor_process(vexlor_link link, const uint8_t* samples, int32_t count, struct vexlor_process_result* result)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    if (count < 1 || count > VEXLOR_PROCESS_SAMPLES_MAX || samples == nullptr || result == nullptr)
        return VEXLOR_BAD_ARGUMENT;
    uint8_t packet[PROCESS_PACKET_MAX];
    packet[0] = static_cast<uint8_t>(count);
    memcpy(packet + 1, samples, static_cast<size_t>(count));
    ProcessFigures figures;
    link_process(run_begin(slot, "-process", count + 1, count + 1, true), packet, &figures);
    int status = run_end(slot);
    memset(result, 0, sizeof *result);
    result->length = figures.length;
    memcpy(result->input, figures.input, sizeof result->input);
    memcpy(result->host, figures.host, sizeof result->host);
    memcpy(result->peer, figures.peer, sizeof result->peer);
    result->host_us = static_cast<int64_t>(figures.host_ms) * 1000;
    result->peer_us = static_cast<int64_t>(figures.peer_ms) * 1000;
    return status;
}

int vexlor_timing(vexlor_link link, struct vexlor_timing_result* result)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    if (result == nullptr) return VEXLOR_BAD_ARGUMENT;
    TimingFigures figures;
    link_timing(run_begin(slot, "-timing", TIMING_BYTE_COUNT, 0, false), &figures);
    int status = run_end(slot);
    result->bytes = figures.bytes;
    result->elapsed_ms = figures.elapsed_ms;
    return status;
}

int vexlor_debug(vexlor_link link)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    link_debug(run_begin(slot, "-debug", 1, 0, false));
    return run_end(slot);
}

int library_ready(vexlor_link link, bool reads_from_peer)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    Link* opened = &slot->link;
    slot->message[0] = '\0';
    opened->stop.reason = STOP_NONE;
    opened->stop.line[0] = '\0';
    if (opened->ops->begin != nullptr) opened->ops->begin(opened->port, reads_from_peer);
    if (link_stopped(opened)) {
        set_message(slot->message, opened->stop.line);
        return VEXLOR_PORT_ERROR;
    }
    slot->ready = true;
    slot->ready_reads = reads_from_peer;
    return VEXLOR_OK;
}

bool library_command_done(vexlor_link link)
{
    Slot* slot = slot_of(link);
    return slot != nullptr && slot->command_done;
}

const char* vexlor_message(vexlor_link link)
{
    if (link == -1) return open_message;
    Slot* slot = slot_of(link);
    if (slot == nullptr) return "vexlor: not an open link (it was closed, or never opened; open one with vexlor_open)";
    return slot->message;
}

int vexlor_stall(vexlor_link link, struct vexlor_stall* stall)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    if (stall == nullptr) return VEXLOR_BAD_ARGUMENT;
    *stall = slot->stall;
    return VEXLOR_OK;
}

int vexlor_handshake_broken(vexlor_link link)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    const PortOps* ops = slot->link.ops;
    return ops->handshake_broken != nullptr && ops->handshake_broken(slot->link.port) ? 1 : 0;
}

int vexlor_set_notes(vexlor_link link, vexlor_note_fn note, void* user)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    slot->note = note;
    slot->user = user;
    return VEXLOR_OK;
}

void vexlor_interrupt(int signal_number)
{
    if (signal_number == 0) {
        interrupts_reported();
        return;
    }
    link_interrupt_signal.store(signal_number, std::memory_order_relaxed);
    link_interrupts.fetch_add(1, std::memory_order_release);
}

const char* vexlor_version(void)
{
    return "1.0.0";
}
