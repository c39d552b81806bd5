#include "cli/command.h"

#include <cstdlib>

[[noreturn]] void end_process(int status)
{
    exit(status);  // flushes what standard output still holds
}
