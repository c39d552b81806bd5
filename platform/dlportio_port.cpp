#include "link/port_io.h"

// The DLL needs no set-up call: the port is reached at the first access.
void port_prepare(bool)
{
}
