// The base I/O address of a parallel port as a user writes it: hexadecimal,
// "0x" optional, such as 378, 0xD010 or E800.
#pragma once

#include <cstdint>

// The registers sit at base, base + 1 and base + 2, all inside the 16-bit
// I/O space.
const uint32_t PORT_ADDRESS_MAX = 0xFFFD;

// False for no digits, a value above PORT_ADDRESS_MAX or anything after
// the digits.
bool parse_port_address(const char* text, uint32_t* address);
