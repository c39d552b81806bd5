/*
 * Sets up output before parsing, since usage errors print too, then exits through end_process.
 */
#include "cli/command.h"
#include "cli/output.h"

int main(int argc, char** argv)
{
    setup_output();
    CommandArgs args;
    int count = argc > 0 ? argc - 1 : 0;
    CommandKind kind = parse_command_line(count, argv + 1, &args);
    if (kind == CMD_NONE) print_usage_and_exit(nullptr);
    end_process(run_command(kind, &args));
}
