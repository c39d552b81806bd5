// How Vexlor.exe's lines from the port-I/O DLL's layer name its settings:
// by the environment variables it reads.
#pragma once

#include "backends/dlportio.h"

extern const DlportioWords PROGRAM_DLPORTIO_WORDS;
