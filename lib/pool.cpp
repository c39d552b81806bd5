#include "lib/pool.h"

#include "lib/backends.h"
#include "lib/name.h"
#include "lib/open.h"
#include "link/progress.h"
#include "routines/routines.h"

#include <cstdio>
#include <cstring>

static Slot slots[VEXLOR_LINKS_MAX];
// Why the calling thread's last open failed: each thread reads its own.
static thread_local char open_message[VEXLOR_MESSAGE_SIZE];

// A handle is generation * VEXLOR_LINKS_MAX + slot; generation 0 is never
// given out, so that a zeroed handle is refused too.
static const int32_t GENERATION_MAX = INT32_MAX / VEXLOR_LINKS_MAX;

Slot* slot_of(vexlor_link handle)
{
    if (handle <= 0) return nullptr;
    Slot* slot = &slots[handle % VEXLOR_LINKS_MAX];
    if (slot->handle.load(std::memory_order_acquire) != handle) return nullptr;
    return slot;
}

void set_message(char* message, const char* line)
{
    snprintf(message, VEXLOR_MESSAGE_SIZE, "%s", line);
    size_t length = strlen(message);
    if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
}

const char* library_open_message()
{
    return open_message;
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

static Slot* take_slot()
{
    for (Slot& slot : slots) {
        int expected = SLOT_FREE;
        if (slot.state.compare_exchange_strong(expected, SLOT_TAKEN, std::memory_order_acq_rel)) return &slot;
    }
    return nullptr;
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
    Slot* slot = take_slot();
    if (slot == nullptr) {
        snprintf(line, sizeof line, "vexlor: %d links are open already (close one first)", VEXLOR_LINKS_MAX);
        return refuse_open(link, VEXLOR_NO_LINK_FREE, line);
    }
    slot->note = options->note;
    slot->user = options->user;
    slot->message[0] = '\0';
    slot->ready = false;
    slot->running = false;
    slot->close_asked = false;
    slot->pause_slice_ms = options->whole_pauses ? DEBUG_PAUSE_MS : DEBUG_PAUSE_SLICE_MS;
    slot->command_done = false;
    memset(&slot->stall, 0, sizeof slot->stall);
    Link* opened = &slot->link;
    link_init(opened, nullptr, nullptr, options->mode, options->timeout_ms);
    opened->host.note = slot_note;
    opened->host.user = slot;
    opened->host.where = slot_where;
    opened->host.interrupted = slot_interrupted;
    opened->host.program = options->program;
    opened->host.mode_setting = options->mode_setting;
    const PortOps* ops = nullptr;
    void* port = nullptr;
    if (!backend_open(opening, &opened->host, &ops, &port)) {
        // The line and the reason before the slot is free for another thread.
        int status = VEXLOR_PORT_ERROR;
        if (opened->stop.reason == STOP_INTERRUPTED) {
            status = VEXLOR_INTERRUPTED;
            interrupts_reported();
        }
        set_message(line, opened->stop.line);
        slot->state.store(SLOT_FREE, std::memory_order_release);
        return refuse_open(link, status, line);
    }
    opened->ops = ops;
    opened->port = port;
    slot->generation = slot->generation % GENERATION_MAX + 1;
    vexlor_link handle = slot->generation * VEXLOR_LINKS_MAX + static_cast<int32_t>(slot - slots);
    open_message[0] = '\0';
    *link = handle;
    slot->handle.store(handle, std::memory_order_release);
    return VEXLOR_OK;
}

int vexlor_open(const char* name, int mode, uint32_t timeout_ms, vexlor_link* link)
{
    LinkName parsed;
    char line[VEXLOR_MESSAGE_SIZE];
    if (!parse_link_name(name, &parsed, line, sizeof line)) return refuse_open(link, VEXLOR_BAD_ARGUMENT, line);
    Opening opening = {parsed.backend, parsed.text, parsed.base, parsed.ecr, &parsed.peer, nullptr, false, nullptr, nullptr,
                       nullptr};
    LinkOptions options = {mode, timeout_ms, "vexlor", nullptr, nullptr, nullptr, false};
    return library_open(&opening, &options, link);
}

void slot_release(Slot* slot)
{
    // Every run ends with the port idle: only the layer's own putting back
    // is left.
    slot->link.ops->close(slot->link.port);
    slot->state.store(SLOT_FREE, std::memory_order_release);
}

int vexlor_close(vexlor_link handle)
{
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    // From here on no call reaches the link, not even one from a note the
    // close itself gives. Of two closes of one handle at once (a binding's
    // finalizer and its sweep) one takes it, the other is refused.
    int32_t expected = handle;
    if (!slot->handle.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return VEXLOR_BAD_LINK;
    if (slot->running) {
        // A note of the link's own command: the command stops at once and
        // gives the slot back when it has left the port idle.
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "vexlor: the link was closed while %.40s ran; it stopped there\n",
                 slot->link.progress.command);
        link_stop(&slot->link, STOP_FAILED, line);
        slot->close_asked = true;
        return VEXLOR_OK;
    }
    slot_release(slot);
    return VEXLOR_OK;
}
