// --link on Windows: the library's port layer gets the two functions of
// DlPortIO.dll the doctor loaded itself (linked against no import
// library, the doctor starts where the DLL is missing and says so), the
// port and the ECR as the doctor was given them, and the doctor's words.
#include "backends/dlportio.h"
#include "doctor/link_check.h"
#include "lib/name.h"
#include "lib/open.h"

static const DlportioWords WORDS = {
    "the port ",
    "VEXLOR_ECR=",
    "EPP mode",
    "give the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the port's Resources "
    "tab, with --port or VEXLOR_PORT, e.g. D010",
    "set the port to 378 or 278 in the BIOS setup and give that address",
    "use the handshake",
    "give the port's base address as Device Manager shows it, at most FFFB in EPP mode",
    "set it to the address of the port's extended control register in hexadecimal, 0 to FFFF",
    "on a port card it is the first address of the second I/O range on the port's Resources tab in Device "
    "Manager plus 2, e.g. VEXLOR_ECR=D002 for D000 - D007; VEXLOR_ECR=none leaves the port's mode as it is",
    "unset, it is looked for at the port's base address + 402",
    "unset, none is looked for on a port elsewhere than 378, 278 or 3BC",
};

int open_doctor_link(const DoctorLink* door, int mode, uint32_t bound_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_DLPORTIO, nullptr, door->name, door->ecr_text, nullptr, nullptr, false, door->dll,
                       &WORDS, nullptr};
    LinkOptions options = {mode, bound_ms, "Vexlor-doctor", nullptr, nullptr, nullptr};
    return library_open(&opening, &options, link);
}
