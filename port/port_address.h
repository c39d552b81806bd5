// The base I/O address of a parallel port as a user writes it: hexadecimal,
// "0x" optional, such as 378, 0xD010 or E800.
#pragma once

#include <cstdint>

// The last address of the 16-bit I/O space: no register may lie beyond it.
const uint32_t IO_ADDRESS_MAX = 0xFFFF;

// The registers sit at base, base + 1 and base + 2, all inside the 16-bit
// I/O space.
const uint32_t PORT_ADDRESS_MAX = 0xFFFD;
// In EPP mode base + 3 and base + 4 as well.
const uint32_t EPP_PORT_ADDRESS_MAX = 0xFFFB;

// False for no digits, a value above PORT_ADDRESS_MAX or anything after
// the digits.
bool parse_port_address(const char* text, uint32_t* address);

// The same syntax for an address up to `max`.
bool parse_io_address(const char* text, uint32_t max, uint32_t* address);
