/* A firmware that answers the first request as it should (wired as the
 * reference firmware), then jumps past the end of the flash. */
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
    void (*nowhere)(void) = (void (*)(void))0x7FF0;
    nowhere();
    return 0;
}
