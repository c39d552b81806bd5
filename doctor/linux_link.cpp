// --link on Linux: the ppdev port by its path, as any program of the
// library opens it.
#include "doctor/link_check.h"

int open_doctor_link(const DoctorLink* door, int mode, uint32_t bound_ms, vexlor_link* link)
{
    return vexlor_open(door->name, mode, bound_ms, link);
}
