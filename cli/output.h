// Every line the program prints goes through here, so that the buffering
// rule is the same on every C runtime: a console sees each print at its
// end, a file or pipe collects text in a 4096-byte buffer.
#pragma once

#if defined(__GNUC__)
#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define PRINTF_LIKE(f, a)
#endif

// Call once at start, before anything is printed.
void setup_output();

// Formats into a fixed buffer and writes it with one call.
void out_print(const char* format, ...) PRINTF_LIKE(1, 2);

// Exit status 3: standard output could not be written.
const int EXIT_OUTPUT_LOST = 3;

// Writes out what standard output still holds. Returns `status`, or, when
// some of the output could not be written, EXIT_OUTPUT_LOST after one line
// on standard error that names the error.
int finish_output(int status);
