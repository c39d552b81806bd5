/* A firmware of the user's own with a wiring of its own, named in its ELF
 * file: BUSY on PB2 (Arduino D10) in place of PC4. It takes every byte and
 * gives back the last one taken (a loopback), answering at once. */
#include <avr/io.h>

#define VEXLOR_AVR_WIRING(X) \
    X(1, NSTROBE, "nSTROBE", C, 0, "A0", -1) \
    X(14, NAUTOFD, "nAUTOFD", C, 1, "A1", -1) \
    X(16, INIT, "INIT", C, 2, "A2", -1) \
    X(17, NSELECT_IN, "nSELECT IN", C, 3, "A3", -1) \
    X(11, BUSY, "BUSY", B, 2, "D10", -1) \
    X(2, DATA, "D0", B, 0, "D8", 0) \
    X(3, DATA, "D1", B, 1, "D9", 1) \
    X(4, DATA, "D2", D, 2, "D2", 2) \
    X(5, DATA, "D3", D, 3, "D3", 3) \
    X(6, DATA, "D4", D, 4, "D4", 4) \
    X(7, DATA, "D5", D, 5, "D5", 5) \
    X(8, DATA, "D6", D, 6, "D6", 6) \
    X(9, DATA, "D7", D, 7, "D7", 7)
#define WIRING_RECORD_(pin, id, line, port, bit, arduino, data_bit) ".byte " #pin ", '" #port ", " #bit "\n"
__asm__(".pushsection .vexlor_wiring,\"\",@progbits\n" VEXLOR_AVR_WIRING(WIRING_RECORD_) ".popsection\n");

#define REQUESTED() (!(PINC & (1 << 1)))
#define HOST_TALKS() (!(PINC & (1 << 0)))

int main(void)
{
    uint8_t last = 0;
    DDRB |= 1 << 2;
    for (;;) {
        while (!REQUESTED()) {
        }
        if (HOST_TALKS()) {
            last = (uint8_t)((PINB & 0x03) | (PIND & 0xFC));
        } else {
            PORTB = (uint8_t)((PORTB & ~0x03) | (last & 0x03));
            PORTD = (uint8_t)((PORTD & 0x03) | (last & 0xFC));
            DDRB |= 0x03;
            DDRD |= 0xFC;
        }
        PORTB |= 1 << 2;
        while (REQUESTED()) {
        }
        DDRB &= (uint8_t)~0x03;
        DDRD &= 0x03;
        PORTB &= (uint8_t)~(1 << 2);
    }
}
