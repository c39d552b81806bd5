// Where the library is not built, --measure says so.
#include "doctor/measure.h"

#include <cstdio>

int run_measure(const DoctorOptions*)
{
    fputs("vexlor-doctor: --measure needs the link library, which this build of the doctor lacks (use a build of "
          "Vexlor with its library)\n",
          stderr);
    return 2;
}
