/* A firmware that never answers: BUSY stays low whatever the host does. */
#include <avr/io.h>

int main(void)
{
    DDRC |= 1 << 4;
    for (;;) {
    }
}
