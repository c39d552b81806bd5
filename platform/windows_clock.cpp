/*
 * Passes both calls straight to the Windows tick counter and Sleep.
 */
#include "platform/clock.h"

#include <windows.h>

uint32_t tick_count()
{
    return GetTickCount();
}

void sleep_ms(uint32_t ms)
{
    Sleep(ms);
}
