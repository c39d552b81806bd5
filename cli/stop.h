// The platform's interrupts while a command runs: Ctrl-C and its kin set
// link_stop_signal (link/progress.h) instead of ending the program, so
// that the wait on the peer can leave the port idle and say where the run
// stood.
#pragma once

// From here on the interrupts only set the flag.
void stop_watch_start();
// The platform's own handling again: a second interrupt while the run
// ends ends it at once.
void stop_watch_end();
// Ends the process as an interrupted program ends on this platform.
// `signal_number` is the value the handler put in link_stop_signal.
[[noreturn]] void end_interrupted(int signal_number);
