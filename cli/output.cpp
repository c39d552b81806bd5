#include "cli/output.h"

#include <cstdarg>
#include <cstdio>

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

void setup_output()
{
    flush_each_print = stdout_is_console();
    setvbuf(stdout, output_buffer, _IOFBF, OUTPUT_BUFFER_SIZE);
}

void out_print(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    fwrite(text, 1, static_cast<size_t>(length), stdout);
    if (flush_each_print) fflush(stdout);
}
