/*
 * Works out which chip pin carries each of the handshake's thirteen DB-25 lines, from a built-in
 * table or from bytes in a firmware's ELF file. Both sources store their rows through one lookup
 * from pin number to field. The ELF path fills in the built-in table first, walks the section
 * headers by hand, and replaces the result only once a complete table has passed its checks, so a
 * failure leaves the built-in wiring in place.
 */
#include "sim/avr/avr_wiring.h"

#include "peer/avr/wiring.h"

#include <cstdio>
#include <cstring>

// The DB-25 pins of the handshake's lines.
static const int PIN_NSTROBE = 1;
static const int PIN_NAUTOFD = 14;
static const int PIN_INIT = 16;
static const int PIN_NSELECT_IN = 17;
static const int PIN_BUSY = 11;
static const int PIN_D0 = 2;  // D0 to D7 on pins 2 to 9
static const int LINES = 13;

// Null for a pin outside the handshake. Data pins map by their distance from pin 2, so pin 9 gives
// data[7].
static AvrWire* wire_of(AvrWiring* wiring, int db25_pin)
{
    switch (db25_pin) {
    case PIN_NSTROBE: return &wiring->nstrobe;
    case PIN_NAUTOFD: return &wiring->nautofd;
    case PIN_INIT: return &wiring->init;
    case PIN_NSELECT_IN: return &wiring->nselect_in;
    case PIN_BUSY: return &wiring->busy;
    default:
        return db25_pin >= PIN_D0 && db25_pin < PIN_D0 + 8 ? &wiring->data[db25_pin - PIN_D0] : nullptr;
    }
}

void avr_reference_wiring(AvrWiring* wiring)
{
    memset(wiring, 0, sizeof *wiring);
// The port is made a string and its first character kept, so a row for port B stores 'B'. Each
// row's pin must be one wire_of knows, as the pointer is used unchecked.
#define REFERENCE_ROW_(pin, id, line, port, bit, arduino, data_bit) \
    *wire_of(wiring, pin) = AvrWire{pin, #port[0], bit};
    VEXLOR_AVR_WIRING(REFERENCE_ROW_)
#undef REFERENCE_ROW_
}

static uint32_t le32(const unsigned char* bytes)
{
    // The top byte is widened first: 0x80 shifted left by 24 would not fit an int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

static uint16_t le16(const unsigned char* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

static bool read_at(FILE* file, long offset, unsigned char* bytes, size_t length)
{
    return fseek(file, offset, SEEK_SET) == 0 && fread(bytes, 1, length, file) == length;
}

// The .vexlor_wiring section's bytes: true with `length` 0 where there is
// none; false where the file's section table cannot be read.
static bool find_section(FILE* file, unsigned char* bytes, int capacity, int* length)
{
    *length = 0;
    // A 32-bit ELF header is 52 bytes and a section header 40; a larger entry size is accepted
    // below and used as the stride.
    unsigned char header[52];
    if (!read_at(file, 0, header, sizeof header)) return false;
    uint32_t table = le32(header + 32);
    uint16_t entry_size = le16(header + 46);
    uint16_t count = le16(header + 48);
    uint16_t names_index = le16(header + 50);
    if (table == 0 || count == 0) return true;
    if (entry_size < 40 || names_index >= count) return false;
    unsigned char names_entry[40];
    if (!read_at(file, static_cast<long>(table + names_index * entry_size), names_entry, sizeof names_entry))
        return false;
    uint32_t names_offset = le32(names_entry + 16);
    const char WANTED[] = ".vexlor_wiring";
    for (uint16_t i = 0; i < count; ++i) {
        unsigned char entry[40];
        if (!read_at(file, static_cast<long>(table + i * entry_size), entry, sizeof entry)) return false;
        // Sized with the terminating zero, so the comparison covers the whole name and
        // .vexlor_wiring2 does not match.
        char name[sizeof WANTED];
        // A name near the end of the file may leave too few bytes to fill the buffer; that is no
        // match, not an error.
        if (!read_at(file, static_cast<long>(names_offset + le32(entry)), reinterpret_cast<unsigned char*>(name),
                     sizeof name))
            continue;
        if (memcmp(name, WANTED, sizeof WANTED) != 0) continue;
        uint32_t size = le32(entry + 20);
        // Checked before the read so that it cannot run past the caller's buffer, here 96 bytes or
        // 32 rows.
        if (size > static_cast<uint32_t>(capacity)) return false;
        if (!read_at(file, static_cast<long>(le32(entry + 16)), bytes, size)) return false;
        *length = static_cast<int>(size);
        return true;
    }
    return true;
}

bool avr_wiring_from_elf(const char* path, AvrWiring* wiring, char* error, int size)
{
    avr_reference_wiring(wiring);
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return true;  // said by the firmware's own check
    unsigned char bytes[3 * 32];
    int length = 0;
    bool read = find_section(file, bytes, sizeof bytes, &length);
    fclose(file);
    // A section that is present but empty also ends here and keeps the reference wiring.
    if (read && length == 0) return true;
    if (!read || length % 3 != 0) {
        snprintf(error, static_cast<size_t>(size),
                 "the firmware %.200s has a .vexlor_wiring section that cannot be read (it holds three bytes a line, "
                 "as VEXLOR_AVR_WIRING_SECTION in peer/avr/wiring.h writes them)",
                 path);
        return false;
    }
    // Zeroed so that db25_pin 0, a number no connector pin has, marks a line not yet named; the
    // checks for duplicates and for missing lines both rest on it.
    AvrWiring own;
    memset(&own, 0, sizeof own);
    for (int i = 0; i < length; i += 3) {
        AvrWire* wire = wire_of(&own, bytes[i]);
        if (wire == nullptr) continue;  // a line the handshake does not use
        if (wire->db25_pin != 0 || bytes[i + 2] > 7) {
            snprintf(error, static_cast<size_t>(size),
                     "the firmware %.200s's wiring names DB-25 pin %d twice or on a bit above 7 (fix its "
                     "VEXLOR_AVR_WIRING table)",
                     path, bytes[i]);
            return false;
        }
        *wire = AvrWire{bytes[i], static_cast<char>(bytes[i + 1]), bytes[i + 2]};
    }
    const int pins[LINES] = {PIN_NSTROBE, PIN_NAUTOFD, PIN_INIT, PIN_NSELECT_IN, PIN_BUSY, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int pin : pins) {
        if (wire_of(&own, pin)->db25_pin == 0) {
            snprintf(error, static_cast<size_t>(size),
                     "the firmware %.200s's wiring leaves out DB-25 pin %d (its VEXLOR_AVR_WIRING table needs pins "
                     "1 to 9, 11, 14, 16 and 17)",
                     path, pin);
            return false;
        }
    }
    own.from_firmware = true;
    *wiring = own;
    return true;
}
