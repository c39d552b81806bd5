/*
 * Probes a port through the access functions of a DoctorPort and turns what the registers read
 * back into findings. One check writes patterns to the data register, first with the lines as
 * outputs and then turned to input; the other sets the control lines to idle and reads BUSY, to
 * tell a ready peer, a loopback plug and a busy or absent peer apart. A failed access ends a check
 * with a problem under "registers" in place of the verdict it was working on.
 */
#include "doctor/port_checks.h"

#include "port/registers.h"

#include <cstdio>

// Complements: between them each bit is written once as 1 and once as 0, so a line stuck either
// way spoils one of the two.
static const uint8_t PATTERNS[] = {0xAA, 0x55};
// The status inputs other than BUSY: bits 3-6 (nERROR, SELECT, PAPER OUT,
// nACK). A port pulls them up, so with nothing attached they read 1.
static const uint8_t OTHER_INPUTS = 0x78;

static void access_failed(DoctorPort* port, Findings* findings, const char* what)
{
    add_finding(findings, "registers", LEVEL_PROBLEM, "check the port and its driver",
                "%s: %s failed: %s", port->name, what, port->failure);
}

void check_data_lines(DoctorPort* port, int can_reverse, Findings* findings)
{
    uint8_t found = 0;
    if (!port->read_data(port->context, &found)) return access_failed(port, findings, "reading the data register");
    bool kept = true;
    uint8_t seen[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (!port->write_data(port->context, PATTERNS[i]) || !port->read_data(port->context, &seen[i]))
            return access_failed(port, findings, "writing the data register");
        if (seen[i] != PATTERNS[i]) kept = false;
    }
    if (kept)
        add_finding(findings, "data", LEVEL_OK, nullptr, "%s: the data register keeps what is written (aa, 55)",
                    port->name);
    else
        add_finding(findings, "data", LEVEL_PROBLEM,
                    "no port answers at this address, or its chip is broken: check the port's address and that it "
                    "is enabled in the BIOS setup",
                    "%s: the data register does not keep what is written (aa read back as %02x, 55 as %02x)",
                    port->name, seen[0], seen[1]);

    // Turned to input, the lines no longer show the register: reads that
    // still follow both writes mean the host kept driving them.
    bool follows = true;
    bool failed = !port->set_input(port->context, true);
    for (int i = 0; i < 2 && !failed; ++i) {
        uint8_t value = 0;
        failed = !port->write_data(port->context, PATTERNS[i]) || !port->read_data(port->context, &value);
        // One mismatch is enough: undriven lines that read ff match neither aa nor 55.
        if (value != PATTERNS[i]) follows = false;
    }
    // Tried even after a failure and before any return, as the port would otherwise stay turned to
    // input.
    bool back = port->set_input(port->context, false);
    if (failed || !back) return access_failed(port, findings, "turning the data lines");
    port->write_data(port->context, found);
    // Without a register that holds its value the second test proves nothing: reads stuck at ff
    // would pass for lines that turned.
    if (!kept) return;
    // Only a can_reverse of 0 counts as the driver's no. Reads that follow the writes outweigh a
    // driver that says yes.
    if (!follows && can_reverse != 0)
        add_finding(findings, "direction", LEVEL_OK, nullptr,
                    "%s: the data lines turn to input, so the peer can send", port->name);
    else if (follows)
        add_finding(findings, "direction", LEVEL_PROBLEM,
                    "set the port to PS/2 (bidirectional), EPP or ECP mode in the BIOS setup; on an ECP port the "
                    "program sets the mode itself",
                    "%s: the data lines do not turn to input: reading from the peer and -process cannot work, "
                    "writes can",
                    port->name);
    else
        add_finding(findings, "direction", LEVEL_WARNING,
                    "set the port to PS/2 (bidirectional), EPP or ECP mode in the BIOS setup",
                    "%s: the data lines seemed to turn to input, but the driver says this port cannot reverse them",
                    port->name);
}

void check_peer(DoctorPort* port, uint8_t control, Findings* findings)
{
    uint8_t status = 0;
    bool plug = false;
    bool read = port->write_control(port->context, CTL_IDLE) && port->read_status(port->context, &status);
    // Pin 17 is moved only when BUSY is high, where a plug must be ruled out; a ready peer does
    // not see it move.
    if (read && (status & STATUS_READY) == 0) {
        uint8_t raised = 0;
        uint8_t lowered = 0;
        read = port->write_control(port->context, CTL_BIT_SELECT_IN) && port->read_status(port->context, &raised) &&
               port->write_control(port->context, CTL_IDLE) && port->read_status(port->context, &lowered);
        // BUSY must move both ways: a peer that merely became ready in between would still read
        // ready after the second write.
        plug = read && (raised & STATUS_READY) != 0 && (lowered & STATUS_READY) == 0;
    }
    // Put back whether or not the reads worked, and before the verdict.
    bool back = port->write_control(port->context, control);
    if (!read || !back) return access_failed(port, findings, "reading BUSY at the link's idle");
    // Tested before the busy cases, which a plug at idle would otherwise fall into. In those,
    // status 7f masks to 78, every other input high, while 5f masks to 58 and is reported as a
    // busy peer.
    if (plug)
        add_finding(findings, "peer", LEVEL_WARNING, "the link needs the peer on the port in its place",
                    "%s: a loopback plug is on the port: run --loopback to check it (BUSY, pin 11, follows nSELECT "
                    "IN, pin 17; status %02x at idle)",
                    port->name, status);
    else if ((status & STATUS_READY) != 0)
        add_finding(findings, "peer", LEVEL_OK, nullptr, "%s: the peer is ready (BUSY, pin 11, low; status %02x)",
                    port->name, status);
    else if ((status & OTHER_INPUTS) == OTHER_INPUTS)
        add_finding(findings, "peer", LEVEL_WARNING,
                    "check that the peer is connected and powered, configured and out of reset, and that it holds "
                    "BUSY (pin 11) low while idle",
                    "%s: BUSY (pin 11) is high and so is every other status input (status %02x): as with no peer "
                    "or one not powered, or a peer that is busy; the port cannot tell these apart",
                    port->name, status);
    else
        add_finding(findings, "peer", LEVEL_WARNING,
                    "the peer must hold BUSY low while idle: reset it; after a command that stopped mid-transfer "
                    "this is expected",
                    "%s: the peer is busy (BUSY, pin 11, high; status %02x)", port->name, status);
}
