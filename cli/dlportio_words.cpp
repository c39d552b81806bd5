/*
 * Supplies the setting names and advice that program_open in cli/open_dlportio.cpp passes by
 * address to library_open.
 */
#include "cli/dlportio_words.h"

// The strings fill the members of DlportioWords by position, so an entry added, dropped or moved
// here has to match the order in which that struct declares them.
const DlportioWords PROGRAM_DLPORTIO_WORDS = {
    "VEXLOR_PORT=",
    "VEXLOR_ECR=",
    "VEXLOR_MODE=epp",
    "set it to the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the port's "
    "Resources tab, e.g. VEXLOR_PORT=D010; unset, the port is at 378",
    "set the port to 378 or 278 in the BIOS setup and VEXLOR_PORT to match",
    "run without VEXLOR_MODE=epp",
    "set it to the port's base address as Device Manager shows it, at most FFFB in EPP mode",
    "set it to the address of the port's extended control register in hexadecimal, 0 to FFFF",
    "on a port card it is the first address of the second I/O range on the port's Resources tab in Device "
    "Manager plus 2, e.g. VEXLOR_ECR=D002 for D000 - D007; VEXLOR_ECR=none leaves the port's mode as it is",
    "unset, it is looked for at the port's base address + 402",
    "unset, none is looked for on a port elsewhere than 378, 278 or 3BC",
};
