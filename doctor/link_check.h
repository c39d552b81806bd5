// --link: one -process round through the library in each link mode the
// port offers; host and peer must agree.
#pragma once

#include "doctor/findings.h"

void check_link(const char* port, bool offers_epp, Findings* findings);
