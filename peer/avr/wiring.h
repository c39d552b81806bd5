/* The reference firmware's wiring, the one table of it: the firmware
 * (peer_avr.c), vexlor-avr's pins (sim/avr/) and the page's table and
 * picture (doc/mcu-peer.md, drawn by tools/avr_wiring.cpp) all take it
 * from here.
 *
 * A row: DB-25 pin, the line's name, the AVR port's letter and bit, the
 * Arduino Uno/Nano pin name, the line's role, and the data bit it carries
 * (-1 for a control line).
 *
 * The data lines sit each at its own bit number: D0 and D1 on PB0 and PB1,
 * D2 to D7 on PD2 to PD7. No port of the ATmega328P has eight free pins
 * (PB6/PB7 hold the crystal, PC6 is the reset, PD0/PD1 the serial port), so
 * a byte takes two ports; with every line at its own bit the byte is read
 * with two IN, two ANDI and an OR, and written with no shift at all. The
 * four control lines and BUSY share port C, so one IN reads all the host's
 * lines at once. PD0/PD1 (serial) and PB2-PB5 (the ISP header) stay free.
 */
#ifndef VEXLOR_AVR_WIRING_H
#define VEXLOR_AVR_WIRING_H

/* X(db25_pin, id, line, port, bit, arduino_pin, data_bit): `id` names
 * the line's part in the handshake (NSTROBE, NAUTOFD, INIT, NSELECT_IN and
 * DATA from the host, BUSY from the chip, DATA from the chip in a read). */
#define VEXLOR_AVR_WIRING(X) \
    X(1, NSTROBE, "nSTROBE", C, 0, "A0", -1) \
    X(14, NAUTOFD, "nAUTOFD", C, 1, "A1", -1) \
    X(16, INIT, "INIT", C, 2, "A2", -1) \
    X(17, NSELECT_IN, "nSELECT IN", C, 3, "A3", -1) \
    X(11, BUSY, "BUSY", C, 4, "A4", -1) \
    X(2, DATA, "D0", B, 0, "D8", 0) \
    X(3, DATA, "D1", B, 1, "D9", 1) \
    X(4, DATA, "D2", D, 2, "D2", 2) \
    X(5, DATA, "D3", D, 3, "D3", 3) \
    X(6, DATA, "D4", D, 4, "D4", 4) \
    X(7, DATA, "D5", D, 5, "D5", 5) \
    X(8, DATA, "D6", D, 6, "D6", 6) \
    X(9, DATA, "D7", D, 7, "D7", 7)

/* Pins 18 to 25 of the DB-25 are ground: to the board's GND. */
#define VEXLOR_AVR_GROUND_PINS "18-25"

/* The wiring as the firmware's ELF file carries it, for vexlor-avr: three
 * bytes a line (DB-25 pin, port letter, bit) in the section
 * .vexlor_wiring, which is not loaded into the chip. Put
 * VEXLOR_AVR_WIRING_SECTION once in a source file of the firmware, after
 * defining VEXLOR_AVR_WIRING with the firmware's own rows. */
#define WIRING_RECORD_(pin, id, line, port, bit, arduino, data_bit) ".byte " #pin ", '" #port ", " #bit "\n"
#define VEXLOR_AVR_WIRING_SECTION \
    __asm__(".pushsection .vexlor_wiring,\"\",@progbits\n" VEXLOR_AVR_WIRING(WIRING_RECORD_) ".popsection\n")

#endif
