/*
 * Turns the command line into one CommandKind and the values it needs. The first argument's
 * leading character picks the form, and parse_number hands the digits to the hex or decimal
 * parser. An unmatched form comes back as CMD_NONE, while a missing argument or too large a value
 * ends in the usage text.
 */
#include "cli/command.h"

#include <cstring>

int hex_digit_value(char c)
{
    // Compared as a signed byte: 0x80 and above are never digits.
    signed char s = static_cast<signed char>(c);
    if (s >= '0' && s <= '9') return s - '0';
    if (s >= 'a' && s <= 'f') return s - 'a' + 10;
    if (s >= 'A' && s <= 'F') return s - 'A' + 10;
    return -1;
}

int32_t parse_hex(const char* text)
{
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        int digit = hex_digit_value(*text);
        // Stops at the first non-digit without an error: "12g" gives 0x12 and empty text gives 0.
        if (digit < 0) break;
        // Only the low 32 bits survive: 123456789 gives 0x23456789.
        value = value * 16u + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

static bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t parse_decimal(const char* text)
{
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // Unsigned arithmetic: wraps modulo 2^32 instead of overflowing.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int32_t parse_number(const char* text)
{
    // A leading lowercase d means decimal, so d10 is ten; the hex value has to be written D10 or
    // 0d10.
    if (text[0] == 'd') return parse_decimal(text + 1);
    return parse_hex(text);
}

CommandKind parse_command_line(int count, const char* const* arguments, CommandArgs* out)
{
    out->long1 = 0;
    out->long2 = 0;
    out->word = 0;
    out->byte = 0;
    if (count <= 0) print_usage_and_exit(nullptr);

    const char* first = arguments[0];
    switch (first[0]) {
    case '\0':
        return CMD_NONE;
    case '-':
        if (count > 1) return CMD_NONE;
        if (strcmp(first + 1, "process") == 0) return CMD_PROCESS;
        if (strcmp(first + 1, "debug") == 0) return CMD_DEBUG;
        if (strcmp(first + 1, "timing") == 0) return CMD_TIMING;
        return CMD_NONE;
    case 'r':
    case 'R':
        // Further arguments are ignored here, unlike every other form.
        if (first[1] == 'b') return CMD_READ_BYTE;
        if (first[1] == 'w') return CMD_READ_WORD;
        // A bare r, rl and any other second letter read longs.
        return CMD_READ_LONGS;
    case '+': {
        if (count > 1) return CMD_NONE;
        int32_t value = parse_number(first + 1);
        // Tested before the cast, which would cut +100 (256) to 0.
        if (value > 255) print_usage_and_exit("Error: The value exceeds a byte");
        out->byte = static_cast<uint8_t>(value);
        return CMD_WRITE_BYTE;
    }
    case 'w': {
        if (count > 1) return CMD_NONE;
        int32_t value = parse_number(first + 1);
        if (value > 65535) print_usage_and_exit("Error: The value exceeds a word");
        out->word = static_cast<uint16_t>(value);
        return CMD_WRITE_WORD;
    }
    default:
        // Longs have no prefix letter of their own, so any other first character lands here.
        if (count != 2) return CMD_NONE;
        out->long1 = static_cast<uint32_t>(parse_number(arguments[0]));
        out->long2 = static_cast<uint32_t>(parse_number(arguments[1]));
        return CMD_WRITE_LONGS;
    }
}
