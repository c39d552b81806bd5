#include "cli/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define stdout_is_console() (_isatty(_fileno(stdout)) != 0)
#else
#include <unistd.h>
#define stdout_is_console() (isatty(fileno(stdout)) != 0)
#endif

static const int OUTPUT_BUFFER_SIZE = 4096;
static char output_buffer[OUTPUT_BUFFER_SIZE];
static bool flush_each_print = false;
static int output_error = 0;  // errno of the first failed write

void setup_output()
{
    flush_each_print = stdout_is_console();
    setvbuf(stdout, output_buffer, _IOFBF, OUTPUT_BUFFER_SIZE);
}

static void note_output_error()
{
    if (output_error == 0) output_error = errno != 0 ? errno : EIO;
}

// A failed write does not stop the command: it runs to its end, so that
// the peer is left between transfers and the control lines idle, and the
// loss is reported then.
void out_print(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    errno = 0;
    if (fwrite(text, 1, static_cast<size_t>(length), stdout) != static_cast<size_t>(length)) note_output_error();
    if (flush_each_print && fflush(stdout) != 0) note_output_error();
}

int finish_output(int status)
{
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) note_output_error();
    if (output_error == 0) return status;
    fprintf(stderr, "vexlor: cannot write standard output: %s\n", strerror(output_error));
    fflush(stderr);
    return EXIT_OUTPUT_LOST;
}
