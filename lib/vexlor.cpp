/*
 * Runs the library's commands on links that are open already. A command finds its slot through
 * command_slot, checks its arguments, and then goes through run_begin, a transfer routine and
 * run_end, which settles the status, message and stall facts. The slot's running flag spans that
 * stretch, so that a note may call back but not start a second command. run_end may give the slot
 * back when a note closed the link, so callers use only their own locals and the caller's buffers
 * after it.
 */
#include "lib/vexlor.h"

#include "lib/open.h"
#include "lib/pool.h"
#include "link/progress.h"
#include "routines/routines.h"

#include <cstdio>
#include <cstring>

static_assert(VEXLOR_MODE_HANDSHAKE == PORT_MODE_HANDSHAKE && VEXLOR_MODE_EPP == PORT_MODE_EPP, "one set of modes");
// keep_stall copies the direction and the phase unchanged into the public struct, so the two sets
// of numbers must agree.
static_assert(VEXLOR_TO_PEER == DIRECTION_TO_PEER && VEXLOR_FROM_PEER == DIRECTION_FROM_PEER, "one set of directions");
static_assert(VEXLOR_PHASE_READY == PHASE_READY && VEXLOR_PHASE_ANSWER == PHASE_ANSWER &&
                  VEXLOR_PHASE_RELEASE == PHASE_RELEASE,
              "one set of phases");
// With 255 samples the packet is 256 bytes, and the count still fits its single leading byte.
static_assert(VEXLOR_PROCESS_SAMPLES_MAX + 1 == PROCESS_PACKET_MAX, "a packet is its count and the samples");
static_assert(VEXLOR_TIMEOUT_MAX_MS == TIMEOUT_MAX_SECONDS * 1000u, "the bound VEXLOR_TIMEOUT allows");

static const char* const NOT_OPEN = "vexlor: not an open link (it was closed, or never opened; open one with vexlor_open)";

// A call that cannot use what it was given: nothing is sent, and the
// link's message says why.
static int refuse(Slot* slot, const char* line)
{
    // Only the message changes: the stall facts and command_done still tell of the last command.
    // When a note's call is refused in mid-command, run_end later writes that command's own
    // message over this one.
    set_message(slot->message, line);
    return VEXLOR_BAD_ARGUMENT;
}

// The slot of an open link that can start a command now. A note of a
// command under way on the same link may call back, but not start a second
// one in the middle of the first.
static int command_slot(vexlor_link handle, Slot** slot)
{
    *slot = slot_of(handle);
    // A note that closed its own link ends here, not at the busy test below: the close has already
    // cleared the handle.
    if (*slot == nullptr) return VEXLOR_BAD_LINK;
    if ((*slot)->running)
        return refuse(*slot, "vexlor: the link is in the middle of a command (a note cannot start another on it; "
                             "return from the note first)");
    return VEXLOR_OK;
}

// One command is one run: where it stands starts again, the layer may
// refuse it, and the control lines start and end at idle.
static Link* run_begin(Slot* slot, const char* command, int32_t sent, int32_t received, bool reads_from_peer)
{
    Link* link = &slot->link;
    slot->message[0] = '\0';
    slot->command_done = false;
    // Set before the layer is asked: a note from its begin must find the link busy, and a close
    // from that note must leave the release to run_end.
    slot->running = true;
    // After a command that succeeds, vexlor_stall therefore gives zeros, phase 0 included.
    memset(&slot->stall, 0, sizeof slot->stall);
    progress_begin(link, command, sent, received);
    // An earlier library_ready for a read covers a send as well, but one for a send does not cover
    // a read: the layer is then asked again with reads_from_peer true.
    bool asked = slot->ready && (slot->ready_reads || !reads_from_peer);
    if (link->ops->begin != nullptr && !asked) link->ops->begin(link->port, reads_from_peer);
    // One library_ready serves one command; the next asks the layer itself.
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
    // The value has a meaning only when sending; a receive reports 0.
    stall->value = sending ? progress->value : 0;
    stall->status = progress->status;
}

// The interrupt ended this call: it ends no later one, on any link.
static int report_interrupt()
{
    interrupts_reported();
    return VEXLOR_INTERRUPTED;
}

// Not a plain lookup: for an interrupt it also marks the interrupt as reported, so call it once
// for each stopped run.
static int stop_status(const Slot* slot)
{
    switch (slot->link.stop.reason) {
    case STOP_TIMED_OUT:
        return VEXLOR_TIMED_OUT;
    case STOP_INTERRUPTED:
        return report_interrupt();
    default:
        return VEXLOR_PORT_ERROR;
    }
}

// A stopped run is left idle before the call returns. An interrupt that
// came after the last wait stopped nothing itself: the command is done,
// its values are given, and the call still says it was interrupted. A
// link a note closed meanwhile is given back here, once the port is idle.
static int run_end(Slot* slot)
{
    Link* link = &slot->link;
    // Taken before reset_control, which may itself stop the run. Such a late stop fails the call,
    // yet command_done stays true because the transfers were over.
    slot->command_done = !link_stopped(link);
    reset_control(link);
    bool stopped = link_stopped(link);
    // The facts are copied before progress_end and leave_to_idle, while progress still shows where
    // the run stopped.
    if (stopped) keep_stall(slot);
    progress_end(link);
    int status = VEXLOR_OK;
    if (stopped) {
        leave_to_idle(link);
        status = stop_status(slot);
    } else if (link_interrupted(link)) {
        status = report_interrupt();
    }
    // A late interrupt leaves the message empty although the status is VEXLOR_INTERRUPTED, since
    // no stop line was written.
    set_message(slot->message, stopped ? link->stop.line : "");
    slot->running = false;
    // This comes last because another thread may take the slot as soon as it is released.
    // VEXLOR_BAD_LINK replaces whatever status the run had.
    if (slot->close_asked) {
        slot_release(slot);
        return VEXLOR_BAD_LINK;
    }
    return status;
}

static int send_command(Slot* slot, const char* command, const uint8_t* bytes, int32_t count)
{
    Link* link = run_begin(slot, command, count, 0, false);
    send_bytes(link, bytes, count);
    return run_end(slot);
}

// Most significant byte first.
static void put_long(uint32_t value, uint8_t* bytes)
{
    // The shifts are 24, 16, 8 and 0, so 0x12345678 becomes 12 34 56 78.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

int vexlor_write_byte(vexlor_link link, uint8_t value)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    char command[PROGRESS_COMMAND_SIZE];
    // The name that reports and stall facts use: the value 0x41 gives "+41".
    snprintf(command, sizeof command, "+%02x", static_cast<unsigned>(value));
    send_byte(run_begin(slot, command, 1, 0, false), value);
    return run_end(slot);
}

int vexlor_write_word(vexlor_link link, uint16_t value)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    char command[PROGRESS_COMMAND_SIZE];
    snprintf(command, sizeof command, "w%04x", static_cast<unsigned>(value));
    uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    return send_command(slot, command, bytes, 2);
}

int vexlor_write_longs(vexlor_link link, uint32_t first, uint32_t second)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    char command[PROGRESS_COMMAND_SIZE];
    snprintf(command, sizeof command, "%08x %08x", static_cast<unsigned>(first), static_cast<unsigned>(second));
    uint8_t bytes[8];
    put_long(first, bytes);
    put_long(second, bytes + 4);
    // Both values cross in one run of 8 bytes, so a stall at byte 5 stands at the first byte of
    // the second value.
    return send_command(slot, command, bytes, 8);
}

// A block's count and its bytes, as send and receive take them.
static int refuse_block(Slot* slot, const char* call, const void* bytes, int32_t count)
{
    char line[VEXLOR_MESSAGE_SIZE];
    // A negative count is refused whatever the buffer. A count of 0 passes even with a null buffer
    // and still makes a run, with nothing to transfer.
    if (count < 0)
        snprintf(line, sizeof line, "vexlor: %s of %ld bytes (give a count from 0 to 2147483647)", call,
                 static_cast<long>(count));
    else if (count > 0 && bytes == nullptr)
        snprintf(line, sizeof line, "vexlor: %s of %ld bytes with no buffer (pass the bytes' address)", call,
                 static_cast<long>(count));
    else
        return VEXLOR_OK;
    return refuse(slot, line);
}

int vexlor_send(vexlor_link link, const uint8_t* bytes, int32_t count)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    // Reached only with VEXLOR_OK, because refuse_block writes to the slot, which is null for a
    // handle that is not open.
    if (status == VEXLOR_OK) status = refuse_block(slot, "a send", bytes, count);
    if (status != VEXLOR_OK) return status;
    return send_command(slot, "send", bytes, count);
}

// `count` bytes from the peer into `bytes`; values are kept as far as the
// run went on.
static int receive_command(Slot* slot, const char* command, uint8_t* bytes, int32_t count)
{
    Link* link = run_begin(slot, command, 0, count, true);
    // The bytes go straight into the given buffer, so it must hold count bytes and stay in place
    // until the run is over.
    receive_bytes(link, bytes, count);
    return run_end(slot);
}

// The slot of a read whose value has somewhere to go.
static int read_slot(vexlor_link link, const void* value, Slot** slot)
{
    // The handle is tested before the value's address: refuse needs a slot to hold its message.
    int status = command_slot(link, slot);
    if (status != VEXLOR_OK) return status;
    if (value == nullptr) return refuse(*slot, "vexlor: no place for the value read (pass its address)");
    return VEXLOR_OK;
}

int vexlor_read_byte(vexlor_link link, uint8_t* value)
{
    Slot* slot;
    int status = read_slot(link, value, &slot);
    if (status != VEXLOR_OK) return status;
    return receive_command(slot, "rb", value, 1);
}

int vexlor_read_word(vexlor_link link, uint16_t* value)
{
    Slot* slot;
    int status = read_slot(link, value, &slot);
    if (status != VEXLOR_OK) return status;
    // Zeros stand in for bytes that never came: a run stopped after a first byte of 0x12 gives
    // 0x1200 along with its failure status.
    uint8_t bytes[2] = {0, 0};
    status = receive_command(slot, "rw", bytes, 2);
    *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return status;
}

// The first value is whole once its four bytes came, also when the run
// stopped later: the stall facts tell (byte 5 or further of 8).
int vexlor_read_longs(vexlor_link link, uint32_t* first, uint32_t* second)
{
    Slot* slot;
    // Folds the two addresses into one, null if either is null, so that read_slot's single test
    // covers both.
    const void* places = first != nullptr && second != nullptr ? first : nullptr;
    int status = read_slot(link, places, &slot);
    if (status != VEXLOR_OK) return status;
    uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    status = receive_command(slot, "rl", bytes, 8);
    uint32_t values[2] = {0, 0};
    // Bytes 0 to 3 build the first value and 4 to 7 the second, each shifting the earlier ones up:
    // 12 34 56 78 grows from 0x12 through 0x1234 to 0x12345678.
    for (int i = 0; i < 8; ++i) values[i / 4] = values[i / 4] << 8 | bytes[i];
    *first = values[0];
    *second = values[1];
    return status;
}

int vexlor_receive(vexlor_link link, uint8_t* bytes, int32_t count)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status == VEXLOR_OK) status = refuse_block(slot, "a receive", bytes, count);
    if (status != VEXLOR_OK) return status;
    return receive_command(slot, "receive", bytes, count);
}

int vexlor_process(vexlor_link link, const uint8_t* samples, int32_t count, struct vexlor_process_result* result)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    char line[VEXLOR_MESSAGE_SIZE];
    // This range also bounds the memcpy into packet and keeps the count within one byte.
    if (count < 1 || count > VEXLOR_PROCESS_SAMPLES_MAX) {
        snprintf(line, sizeof line, "vexlor: the processing comparison takes 1 to %d samples, not %ld",
                 VEXLOR_PROCESS_SAMPLES_MAX, static_cast<long>(count));
        return refuse(slot, line);
    }
    if (samples == nullptr || result == nullptr)
        return refuse(slot, samples == nullptr ? "vexlor: no samples for the processing comparison (pass their address)"
                                               : "vexlor: no place for the processing comparison's result (pass "
                                                 "the address of a struct vexlor_process_result)");
    uint8_t packet[PROCESS_PACKET_MAX];
    packet[0] = static_cast<uint8_t>(count);
    memcpy(packet + 1, samples, static_cast<size_t>(count));
    ProcessFigures figures;
    // Four samples make a packet of 5 bytes, so progress expects 5 out and 5 back. The layer is
    // asked for a command that reads.
    link_process(run_begin(slot, "-process", count + 1, count + 1, true), packet, &figures);
    status = run_end(slot);
    // The result is filled whatever the status, so a caller must look at the status before using
    // the figures.
    memset(result, 0, sizeof *result);
    result->length = figures.length;
    memcpy(result->input, figures.input, sizeof result->input);
    memcpy(result->host, figures.host, sizeof result->host);
    memcpy(result->peer, figures.peer, sizeof result->peer);
    // Widened before multiplying, so that a large count of milliseconds cannot overflow. The
    // figures stay whole milliseconds: 3 ms gives 3000.
    result->host_us = static_cast<int64_t>(figures.host_ms) * 1000;
    result->peer_us = static_cast<int64_t>(figures.peer_ms) * 1000;
    return status;
}

int vexlor_timing(vexlor_link link, struct vexlor_timing_result* result)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    if (result == nullptr)
        return refuse(slot, "vexlor: no place for the timing's result (pass the address of a struct "
                            "vexlor_timing_result)");
    TimingFigures figures;
    link_timing(run_begin(slot, "-timing", TIMING_BYTE_COUNT, 0, false), &figures);
    // The figures are a local, so they can still be copied out when run_end has given the slot
    // back.
    status = run_end(slot);
    result->bytes = figures.bytes;
    result->elapsed_ms = figures.elapsed_ms;
    return status;
}

int vexlor_debug(vexlor_link link)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    // The slice was fixed at the open: a full pause when whole_pauses was asked for, a shorter one
    // otherwise.
    link_debug(run_begin(slot, "-debug", 1, 0, false), slot->pause_slice_ms);
    return run_end(slot);
}

// Asks the layer for the next command ahead of time, without a transfer. On success the next
// run_begin can skip its own call to begin; a refusal shows up here, before any command has
// started.
int library_ready(vexlor_link link, bool reads_from_peer)
{
    Slot* slot;
    int status = command_slot(link, &slot);
    if (status != VEXLOR_OK) return status;
    Link* opened = &slot->link;
    slot->message[0] = '\0';
    // A stop left by an earlier command would otherwise be taken for a refusal at the link_stopped
    // test below.
    opened->stop.reason = STOP_NONE;
    opened->stop.line[0] = '\0';
    // As in run_begin, a note given during begin can neither start a command nor have the slot
    // released under this call.
    slot->running = true;
    if (opened->ops->begin != nullptr) opened->ops->begin(opened->port, reads_from_peer);
    slot->running = false;
    if (slot->close_asked) {
        slot_release(slot);
        return VEXLOR_BAD_LINK;
    }
    if (link_stopped(opened)) {
        set_message(slot->message, opened->stop.line);
        // Whatever the stop's reason, the status here is VEXLOR_PORT_ERROR; the message holds the
        // detail.
        return VEXLOR_PORT_ERROR;
    }
    slot->ready = true;
    slot->ready_reads = reads_from_peer;
    return VEXLOR_OK;
}

bool library_command_done(vexlor_link link)
{
    Slot* slot = slot_of(link);
    // False also for a handle that no longer reaches a link, as after a note closed it in
    // mid-command.
    return slot != nullptr && slot->command_done;
}

const char* vexlor_message(vexlor_link link)
{
    // A failed open stores -1 in the caller's handle. It must be met before slot_of, which gives
    // null for it.
    if (link == -1) return library_open_message();
    Slot* slot = slot_of(link);
    // The text is the slot's own buffer, not a copy: the next command or refusal on the link
    // changes it.
    return slot != nullptr ? slot->message : NOT_OPEN;
}

int vexlor_stall(vexlor_link link, struct vexlor_stall* stall)
{
    // Uses slot_of rather than command_slot, so a note may ask while its command runs; until that
    // run stops, the facts are the zeros run_begin set.
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    if (stall == nullptr) return refuse(slot, "vexlor: no place for the stall facts (pass the address of a struct vexlor_stall)");
    *stall = slot->stall;
    return VEXLOR_OK;
}

int vexlor_handshake_broken(vexlor_link link, int* broken)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    if (broken == nullptr) return refuse(slot, "vexlor: no place for the answer (pass the address of an int)");
    // A layer may leave this entry null; the answer is then 0.
    const PortOps* ops = slot->link.ops;
    *broken = ops->handshake_broken != nullptr && ops->handshake_broken(slot->link.port) ? 1 : 0;
    return VEXLOR_OK;
}

int vexlor_set_notes(vexlor_link link, vexlor_note_fn note, void* user)
{
    Slot* slot = slot_of(link);
    if (slot == nullptr) return VEXLOR_BAD_LINK;
    // slot_note reads both fields for each line, so a change made from inside a note holds from
    // the next line on.
    slot->note = note;
    slot->user = user;
    return VEXLOR_OK;
}

void vexlor_interrupt(int signal_number)
{
    // 0 drops pending interrupts; any other number asks for one. This may run inside a signal
    // handler, so nothing here may lock or allocate.
    if (signal_number == 0) {
        interrupts_clear();
        return;
    }
    interrupt_asked(signal_number);
}

const char* vexlor_version(void)
{
    return "1.1.0";
}
