#include "lib/vexlor.h"

int vexlor_chain_interrupt(int)
{
    return VEXLOR_BAD_ARGUMENT;
}
