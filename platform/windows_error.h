// The system's own words for a Windows error code, for a line that says
// why a call failed.
#pragma once

// `error` as FormatMessage gives it, without its line end or full stop;
// "error N" where the system has no text for it.
void windows_error_text(unsigned long error, char* text, int size);
