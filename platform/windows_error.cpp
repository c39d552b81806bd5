/*
 * Fetches the system's message for an error code and trims its ending; an empty result is replaced
 * by the number.
 */
#include "platform/windows_error.h"

#include <windows.h>

#include <cstdio>

void windows_error_text(unsigned long error, char* text, int size)
{
    // No arguments are passed, so placeholders such as %1 must stay as plain text.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  text, static_cast<DWORD>(size), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (length == 0) snprintf(text, static_cast<size_t>(size), "error %lu", error);
}
