// The loopback plug: the usual one joins each of five outputs to a status
// input, pin 1 to 13, 2 to 15, 14 to 12, 16 to 10 and 17 to 11. Each line
// is walked to both levels with the other four opposite, so that a broken
// wire (its input never follows) and two shorted lines (an input follows
// another line too) both show, each named by its pins.
#include "doctor/port_checks.h"

#include <cstdio>

// Two steps a wire, one with its output low and one with it high: ten in all.
const int WIRES = 5;
const int STEPS = 2 * WIRES;

// One joined pair of pins, with the status register bit that shows the input.
struct Wire {
    int out_pin;
    const char* out_name;
    int in_pin;
    const char* in_name;
    uint8_t status_bit;
    bool status_inverted;
};

// The order is fixed: control_for and check_loopback pick the lines by their index here, and D0
// has to stay wire 1. BUSY is the one input whose status bit is the opposite of its pin.
static const Wire WIRING[WIRES] = {
    {1, "nSTROBE", 13, "SELECT", 0x10, false},
    {2, "D0", 15, "nERROR", 0x08, false},
    {14, "nAUTOFD", 12, "PAPER OUT", 0x20, false},
    {16, "nINIT", 10, "nACK", 0x40, false},
    {17, "nSELECT IN", 11, "BUSY", 0x80, true},
};

// The control lines for the pin levels of wires 0, 2, 3 and 4: nSTROBE,
// nAUTOFD and nSELECT IN reach their pins inverted, nINIT does not.
static uint8_t control_for(const bool* high)
{
    // All pins high gives 0x04, all low 0x0B. Wire 1 is missing because D0 goes out through the
    // data register. The bits above 0x08 are written as 0 during the walk.
    return static_cast<uint8_t>((high[0] ? 0 : 0x01) | (high[2] ? 0 : 0x02) | (high[3] ? 0x04 : 0) |
                                (high[4] ? 0 : 0x08));
}

static bool level_in(uint8_t status, const Wire* wire)
{
    // The second != flips the level for an inverted input: with 0x80 set, BUSY's pin is low.
    return ((status & wire->status_bit) != 0) != wire->status_inverted;
}

// The levels of every output at each step: wire `step / 2` at `step % 2`,
// the others opposite.
static bool out_level(int wire, int step)
{
    // Step 4 puts wire 2 low and the others high, step 5 the reverse.
    bool level = (step % 2) != 0;
    return wire == step / 2 ? level : !level;
}

// Compares the ten levels seen with what a short would give: `how` 0 where a low line pulls the
// other down, 1 where a high one wins, 2 where the input follows the other line alone. For wires 0
// and 1 the outputs differ in steps 0 to 3, so there 0 expects low and 1 expects high; in the
// other steps the two agree.
static bool matches(const bool* seen, int wire, int other, int how)
{
    for (int step = 0; step < STEPS; ++step) {
        bool mine = out_level(wire, step);
        bool theirs = out_level(other, step);
        bool expected = how == 0 ? (mine && theirs) : how == 1 ? (mine || theirs) : theirs;
        if (seen[step] != expected) return false;
    }
    return true;
}

// Tries the plainest cause first: an input that never moves, then a short to one other line, then
// a general finding.
static void name_fault(const bool seen[WIRES][STEPS], int wire, bool* reported, Findings* findings)
{
    const Wire* w = &WIRING[wire];
    bool constant = true;
    for (int step = 1; step < STEPS; ++step)
        if (seen[wire][step] != seen[wire][0]) constant = false;
    if (constant) {
        add_finding(findings, "loopback", LEVEL_PROBLEM,
                    "check the plug's wire between these pins and the port's line driver and input",
                    "pin %d (%s) does not reach pin %d (%s): pin %d stays %s whatever pin %d does", w->out_pin,
                    w->out_name, w->in_pin, w->in_name, w->in_pin, seen[wire][0] ? "high" : "low", w->out_pin);
        reported[wire] = true;
        return;
    }
    for (int other = 0; other < WIRES; ++other) {
        if (other == wire) continue;
        for (int how = 0; how < 3; ++how) {
            if (!matches(seen[wire], wire, other, how)) continue;
            reported[wire] = true;
            // With wires 0 and 1 shorted, wire 0 adds the finding; wire 1 then matches wire 0 the
            // same way and returns without a second one. Following the other line alone is not
            // mutual, so it is still told.
            if (reported[other] && how != 2) return;  // the pair is named already
            const Wire* o = &WIRING[other];
            add_finding(findings, "loopback", LEVEL_PROBLEM,
                        "look for a short between these pins on the plug, the cable or the port",
                        "pin %d (%s) is shorted to pin %d (%s): pin %d (%s) follows both", w->out_pin, w->out_name,
                        o->out_pin, o->out_name, w->in_pin, w->in_name);
            return;
        }
    }
    // Reached where no single partner explains the levels, as with three lines shorted together.
    reported[wire] = true;
    add_finding(findings, "loopback", LEVEL_PROBLEM, "check the plug's wiring and the port",
                "pin %d (%s) to pin %d (%s): pin %d does not follow pin %d as it should", w->out_pin, w->out_name,
                w->in_pin, w->in_name, w->in_pin, w->out_pin);
}

void check_loopback(DoctorPort* port, uint8_t control, Findings* findings)
{
    uint8_t data = 0;
    bool seen[WIRES][STEPS];
    // The data byte is kept for putting back, and the data lines are turned to output, since D0
    // has to be driven.
    bool ok = port->read_data(port->context, &data) && port->set_input(port->context, false);
    for (int step = 0; step < STEPS && ok; ++step) {
        bool high[WIRES];
        for (int wire = 0; wire < WIRES; ++wire) high[wire] = out_level(wire, step);
        uint8_t status = 0;
        uint8_t d0 = high[1] ? 1 : 0;
        // Only D0 changes; D1 to D7 keep the levels they had. The status is read after both
        // writes, when the whole step is on the pins.
        ok = port->write_data(port->context, static_cast<uint8_t>((data & 0xFE) | d0)) &&
             port->write_control(port->context, control_for(high)) && port->read_status(port->context, &status);
        for (int wire = 0; wire < WIRES; ++wire) seen[wire][step] = level_in(status, &WIRING[wire]);
    }
    // Done after a failed walk too, so that the port is not left in the middle of a step.
    bool put_back = port->write_control(port->context, control) && port->write_data(port->context, data);
    if (!ok || !put_back) {
        add_finding(findings, "loopback", LEVEL_PROBLEM, "check the port and its driver",
                    "%s: the walk of the loopback plug's lines failed: %s", port->name, port->failure);
        return;
    }
    int constant = 0;
    int good = 0;
    for (int wire = 0; wire < WIRES; ++wire) {
        bool still = true;
        bool right = true;
        for (int step = 0; step < STEPS; ++step) {
            if (seen[wire][step] != seen[wire][0]) still = false;
            if (seen[wire][step] != out_level(wire, step)) right = false;
        }
        // A wire can be neither constant nor good: its input moves, but not with its output.
        if (still) ++constant;
        if (right) ++good;
    }
    if (good == WIRES) {
        add_finding(findings, "loopback", LEVEL_OK, nullptr,
                    "%s: every line of the loopback plug reaches its input (pins 1-13, 2-15, 14-12, 16-10, 17-11)",
                    port->name);
        return;
    }
    // Five still inputs point to a missing plug, so one finding says so instead of five about
    // broken wires.
    if (constant == WIRES) {
        add_finding(findings, "loopback", LEVEL_PROBLEM,
                    "put the loopback plug on this port (it joins pin 1 to 13, 2 to 15, 14 to 12, 16 to 10 and 17 "
                    "to 11), or check that the port is the one the plug is on",
                    "%s: no status input follows any line: no loopback plug answers", port->name);
        return;
    }
    bool reported[WIRES] = {false, false, false, false, false};
    for (int wire = 0; wire < WIRES; ++wire) {
        bool right = true;
        for (int step = 0; step < STEPS; ++step)
            if (seen[wire][step] != out_level(wire, step)) right = false;
        // `reported` passes from wire to wire, so name_fault can tell that a shorted pair has been
        // named.
        if (!right && !reported[wire]) name_fault(seen, wire, reported, findings);
    }
}
