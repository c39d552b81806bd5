/*
 * Parses a hexadecimal address digit by digit against an upper limit and stores the result only on
 * success.
 */
#include "port/port_address.h"

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_io_address(const char* text, uint32_t max, uint32_t* address)
{
    // D010 and 0xD010 give the same value; "0x" alone is refused by the next test.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (*text == '\0') return false;
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        int digit = hex_value(*text);
        if (digit < 0) return false;
        // With a limit of FFFF the value before this step is at most FFFF, so the result is at
        // most FFFFF and fits 32 bits.
        value = value * 16 + static_cast<uint32_t>(digit);
        // Checked at every digit: leading zeros are fine, overflow is not.
        if (value > max) return false;
    }
    *address = value;
    return true;
}

bool parse_port_address(const char* text, uint32_t* address)
{
    return parse_io_address(text, PORT_ADDRESS_MAX, address);
}
