// Opening the simulator's trace and waveform files.
#pragma once

#include <cstdio>

// fopen(path, "wb"), on a descriptor above those of the three standard
// streams: one of them closed when the program started leaves its number
// free, and the file would then get that stream's text as well. Returns
// null with errno set when the file cannot be written.
FILE* record_file_open(const char* path);
// The same, appending to what the file holds: "ab".
FILE* record_file_append(const char* path);

// What opening a recorder gives: the file its setting names is written,
// none is named, or the one named cannot be written (the line that says
// so is in the caller's `error`).
const int RECORDER_OFF = 0;
const int RECORDER_ON = 1;
const int RECORDER_FAILED = -1;
