/* A firmware that breaks the handshake: it answers the first request as
 * it should (wired as the reference firmware), then pulses BUSY on its
 * own, with no request. */
#include <avr/io.h>

#define REQUEST_LOW() (!(PINC & (1 << 1)))

int main(void)
{
    DDRC |= 1 << 4;
    while (!REQUEST_LOW()) {
    }
    PORTC |= 1 << 4;
    while (REQUEST_LOW()) {
    }
    PORTC &= (uint8_t)~(1 << 4);
    for (uint8_t i = 0; i < 4; ++i) __asm__ volatile("nop");
    /* A pulse too short for the host to see: the monitor sees it. */
    PORTC |= 1 << 4;
    for (uint8_t i = 0; i < 4; ++i) __asm__ volatile("nop");
    PORTC &= (uint8_t)~(1 << 4);
    for (;;) {
    }
}
