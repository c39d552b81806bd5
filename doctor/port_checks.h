// The checks made on a port's registers, the same on every platform:
// each platform hands over its register access as this table.
#pragma once

#include "doctor/findings.h"

#include <cstdint>

// Each returns false when the access itself failed (a ppdev call); the
// platform's reason is then in `failure`.
struct DoctorPort {
    void* context;
    bool (*write_data)(void* context, uint8_t value);
    bool (*read_data)(void* context, uint8_t* value);
    bool (*read_status)(void* context, uint8_t* value);
    // Control bits 0-3, the lines; the direction stays as set_input left it.
    bool (*write_control)(void* context, uint8_t lines);
    bool (*set_input)(void* context, bool input);
    const char* name;  // the port as the findings name it
    char failure[200];
};

// The data register written and read back (0xAA, 0x55), and the data
// lines turned to input and back; the data register gets its value back.
// `can_reverse` is what the OS says of the port (-1: it does not say).
void check_data_lines(DoctorPort* port, int can_reverse, Findings* findings);

// BUSY as status bit 7 shows it at the link's idle: the control lines at
// 00, as the link leaves them at rest, where a peer holds BUSY low. Where
// BUSY is high there, nSELECT IN (pin 17) is raised once: a loopback plug
// joins it to BUSY (pin 11), which then follows it, and a plug is not a
// peer. The lines get `control`, their value found, back.
void check_peer(DoctorPort* port, uint8_t control, Findings* findings);

// With a loopback plug on the port: every line the plug joins walked to
// both levels with the others opposite; each broken or shorted line named
// by its pin. The control lines and the data register get their values
// back (`control` is the lines' value found).
void check_loopback(DoctorPort* port, uint8_t control, Findings* findings);
