// The kind of code a DLL file holds, read from its PE header, for a line
// that says why the system would not load it into this process.
#pragma once

// 32 or 64 for an x86 or x64 DLL; 0 where the file cannot be read as
// one, or holds code for another processor.
int dll_bits(const char* path);
