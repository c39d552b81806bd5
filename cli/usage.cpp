/*
 * Prints the accepted command forms, then the message if there is one, and ends the run with
 * status 1, or 3 when the output could not be written.
 */
#include "cli/command.h"
#include "cli/output.h"

[[noreturn]] void print_usage_and_exit(const char* message)
{
    out_print("Usage: Vexlor <long1> <long2>\n");
    out_print("Usage: Vexlor w<word>\n");
    out_print("Usage: Vexlor +<byte>\n");
    out_print("Usage: Vexlor r{b,w,l}\n");
    out_print("Usage: Vexlor -process\n");
    out_print("Usage: Vexlor -debug\n");
    out_print("Usage: Vexlor -timing\n");
    out_print("  <long> := 8-digit hex or d########## for decimal\n");
    out_print("  <word> := 4-digit hex or d##### for decimal\n");
    out_print("  <byte> := 2-digit hex or d### for decimal\n");
    if (message != nullptr) out_print("%s\n", message);
    // Flushes the buffered text before the process ends.
    end_process(1);
}
