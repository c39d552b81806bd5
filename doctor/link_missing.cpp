// Where the library is not built, --link says so.
#include "doctor/interrupt.h"
#include "doctor/link_check.h"

void check_link(const DoctorLink*, const char* port, bool, Findings* findings)
{
    add_finding(findings, "link", LEVEL_WARNING, "use a build of Vexlor with its library",
                "%s: the link was not tried: this build of the doctor has no link library", port);
}

void interrupt_link(int)
{
}
