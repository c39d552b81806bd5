// --link: one -process round through the library in each link mode the
// port offers; host and peer must agree.
#pragma once

#include "doctor/findings.h"

// `name` as vexlor_open takes it, `shown` as the findings name the port.
void check_link(const char* name, const char* shown, bool offers_epp, Findings* findings);
