/* A firmware whose recursion grows the stack into its variables. */
#include <stdint.h>

volatile uint8_t sink[64];

static uint8_t deeper(uint8_t level)
{
    volatile uint8_t frame[16];
    frame[0] = level;
    sink[level & 63] = frame[0];
    return (uint8_t)(deeper((uint8_t)(level + 1)) + frame[0]);
}

int main(void)
{
    return deeper(0);
}
