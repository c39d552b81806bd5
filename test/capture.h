// Standard output of a piece of code, as text.
#pragma once

#include <string>

#include <gtest/gtest.h>

inline void begin_capture()
{
    testing::internal::CaptureStdout();
}

inline std::string end_capture()
{
    fflush(stdout);
    std::string text = testing::internal::GetCapturedStdout();
    // The Windows runtime writes "\n" as CR LF; compare the lines.
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    return lines;
}
