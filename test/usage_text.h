// The usage text as the program must print it, line by line.
#pragma once

const char* const USAGE =
    "Usage: Vexlor <long1> <long2>\n"
    "Usage: Vexlor w<word>\n"
    "Usage: Vexlor +<byte>\n"
    "Usage: Vexlor r{b,w,l}\n"
    "Usage: Vexlor -process\n"
    "Usage: Vexlor -debug\n"
    "Usage: Vexlor -timing\n"
    "  <long> := 8-digit hex or d########## for decimal\n"
    "  <word> := 4-digit hex or d##### for decimal\n"
    "  <byte> := 2-digit hex or d### for decimal\n";
