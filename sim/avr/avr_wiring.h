// Which chip pin each line of the DB-25 is on: the reference firmware's
// table (peer/avr/wiring.h), or the one a firmware carries in its ELF
// file's .vexlor_wiring section (three bytes a line: DB-25 pin, port
// letter, bit; VEXLOR_AVR_WIRING_SECTION writes it).
#pragma once

#include "sim/avr/avr_peer.h"

void avr_reference_wiring(AvrWiring* wiring);
// The firmware's own wiring where it has one, else the reference wiring.
// False with the reason in `error` for a section that names a pin twice,
// leaves one of the handshake's lines out or is not whole.
bool avr_wiring_from_elf(const char* path, AvrWiring* wiring, char* error, int size);
