/*
 * Tells a 32-bit from a 64-bit DLL by following the DOS header to the PE signature and reading the
 * machine field behind it. A step that fails leaves the machine at 0, which gives the result 0.
 */
#include "platform/dll_bits.h"

#include <cstdio>
#include <cstring>

static const unsigned MACHINE_I386 = 0x14C;
static const unsigned MACHINE_AMD64 = 0x8664;
// Where the DOS header keeps the offset of the PE header.
static const int PE_OFFSET_AT = 0x3C;

int dll_bits(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return 0;
    unsigned char dos[64];
    unsigned char pe[6];
    unsigned machine = 0;
    if (fread(dos, 1, sizeof dos, file) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
        const unsigned char* at = dos + PE_OFFSET_AT;
        // Little-endian: bytes 80 00 00 00 give offset 0x80. The cast keeps a high top byte from
        // being shifted into an int's sign bit.
        long offset = static_cast<long>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<unsigned>(at[3]) << 24);
        if (fseek(file, offset, SEEK_SET) == 0 && fread(pe, 1, sizeof pe, file) == sizeof pe &&
            memcmp(pe, "PE\0\0", 4) == 0)
            machine = static_cast<unsigned>(pe[4] | pe[5] << 8);
    }
    fclose(file);
    return machine == MACHINE_I386 ? 32 : machine == MACHINE_AMD64 ? 64 : 0;
}
