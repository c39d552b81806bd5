// The library's pool of links. Links are opened and closed from any
// thread: a slot is taken at once (its state), and a handle reaches it
// only from the moment its link is whole until its close begins (its
// handle), so that no thread ever sees half a link. A link is used by one
// thread at a time; a note of its own may call back into the library on
// that thread, even to close it.
#pragma once

#include "lib/vexlor.h"
#include "link/link.h"

#include <atomic>
#include <cstdint>

struct Slot {
    std::atomic<int> state;        // SLOT_FREE or SLOT_TAKEN
    std::atomic<int32_t> handle;   // the handle that reaches the link now; 0: none
    int32_t generation;            // of the last handle given out for this slot
    Link link;
    char message[VEXLOR_MESSAGE_SIZE];
    struct vexlor_stall stall;
    vexlor_note_fn note;
    void* user;
    bool command_done;  // the last command's transfers were all over before any stop
    bool ready;         // library_ready has asked the layer for the next command
    bool ready_reads;   // ... one that reads from the peer
    bool running;       // a command runs on the link: its notes may call back
    bool close_asked;   // a note closed the link while the command ran
    uint32_t pause_slice_ms;  // -debug's pauses look at the interrupt this often
};

const int SLOT_FREE = 0;
const int SLOT_TAKEN = 1;

// The slot an open handle reaches; null for any other handle.
Slot* slot_of(vexlor_link handle);

// Gives the slot back once its link's last command is over: the layer
// puts back what the link changed on the port and releases it.
void slot_release(Slot* slot);

// Why the calling thread's last open failed ("" after one that did not).
const char* library_open_message();

// `line` as the slot's message, without its "\n".
void set_message(char* message, const char* line);
