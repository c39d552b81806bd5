// The platform's interrupts while a command runs: Ctrl-C and its kin call
// vexlor_interrupt instead of ending the program, so that the wait on the
// peer can leave the port idle and say where the run stood.
#pragma once

// From here on the interrupts only set the library's flag.
void stop_watch_start();
// The platform's own handling again: a second interrupt while the run
// ends ends it at once.
void stop_watch_end();
// The number of the interrupt that came (the signal's on Linux), 0 none.
int stop_signal_number();
// Ends the process as an interrupted program ends on this platform.
[[noreturn]] void end_interrupted(int signal_number);
