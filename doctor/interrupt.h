// Ctrl-C (and on Linux SIGTERM) in any mode: whatever runs stops at its
// next look, the port goes back as it was found, and the doctor ends with
// one line and status 2.
#pragma once

const int STATUS_INTERRUPTED = 2;

// The platform's handler (linux_interrupt.cpp, windows_interrupt.cpp),
// installed before the port is touched; a signal ignored by whoever
// started the doctor stays ignored.
void catch_interrupt();

// Whether an interrupt has come.
bool doctor_interrupted();

// What the handler does: raises the flag and ends the link library's
// waits. Async-signal-safe.
void note_interrupt(int signal_number);

// The link library's waits ended (link_check.cpp); nothing where the
// doctor is built without the library (link_missing.cpp).
void interrupt_link(int signal_number);
