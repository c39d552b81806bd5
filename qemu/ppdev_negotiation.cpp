// parport_pc's control register and parport's IEEE 1284 negotiation, as
// the kernel works them on the port's lines.
#include "qemu/ppdev_state.h"

#include <cerrno>
#include <linux/parport.h>

// parport_wait_peripheral: looks every 5 us for 500 us, then every 10 ms
// for 40 ms more.
static const int WAIT_PERIPHERAL_LOOKS = 500 / 5 + 2 + 4;

// Control writes in this file end here, so the soft copy and the register change together. Later
// changes are worked out from the copy; the port itself is not read back.
static void write_register(uint8_t value, bool own)
{
    port_state.control = value;
    port_state.hardware.write_control(port_state.hardware.context, value, own);
}

// Clears the bits in `mask`, then XORs `value` in: with control 0x0C, mask 0x02 and value 0x02
// give 0x0E. A value bit outside the mask toggles its line, so mask 0 with value 0x04 gives 0x08.
// Bits outside `writable` drop out last, which keeps a port that cannot turn its lines driving
// them.
static void frob(uint8_t mask, uint8_t value, bool own)
{
    write_register(static_cast<uint8_t>(((port_state.control & ~mask) ^ value) & port_state.writable), own);
}

void port_data_reverse(bool own)
{
    frob(CTL_BIT_LINES_INPUT, CTL_BIT_LINES_INPUT, own);
}

void port_data_forward(bool own)
{
    frob(CTL_BIT_LINES_INPUT, 0, own);
}

// Bit 5 still reverses the lines, for old programs; nothing here turns
// them forward again.
void port_write_control(uint8_t value, bool own)
{
    if ((value & CTL_BIT_LINES_INPUT) != 0) port_data_reverse(own);
    frob(CTL_LINES, value & CTL_LINES, own);
}

void port_frob_control(uint8_t mask, uint8_t value, bool own)
{
    // The direction goes out in a register write of its own, before the lines. Without bit 5 in
    // the mask, bit 5 of `value` is ignored.
    if ((mask & CTL_BIT_LINES_INPUT) != 0) frob(CTL_BIT_LINES_INPUT, value & CTL_BIT_LINES_INPUT, own);
    frob(mask & CTL_LINES, value & CTL_LINES, own);
}

uint8_t port_read_status(bool own)
{
    return port_state.hardware.read_status(port_state.hardware.context, own);
}

// All masked lines must match in the same read. There is no pause between looks, so the wait is a
// count of status reads.
static bool poll_peripheral(uint8_t mask, uint8_t result, int looks, bool own)
{
    for (int look = 0; look < looks; ++look)
        if ((port_read_status(own) & mask) == result) return true;
    return false;
}

bool port_wait_peripheral(uint8_t mask, uint8_t result, bool own)
{
    return poll_peripheral(mask, result, WAIT_PERIPHERAL_LOOKS, own);
}

// Waits here ignore their outcome: a silent peripheral still leaves the port recorded as
// compatibility mode, forward idle.
static void terminate(bool own)
{
    int mode = port_state.mode;
    if (mode == IEEE1284_MODE_EPP || mode == IEEE1284_MODE_EPPSL || mode == IEEE1284_MODE_EPPSWE) {
        // Events 68 and 69: nINIT low, then nINIT high and nSELECTIN low.
        port_frob_control(PARPORT_CONTROL_INIT, 0, own);
        port_frob_control(PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT, PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT,
                          own);
    } else {
        bool ecp = mode == IEEE1284_MODE_ECP || mode == IEEE1284_MODE_ECPRLE || mode == IEEE1284_MODE_ECPSWE;
        // An ECP port that is not forward idle has to get its data lines driven by the host again
        // before the common ending.
        if (ecp && port_state.phase != PHASE_FWD_IDLE) {
            port_frob_control(PARPORT_CONTROL_INIT | PARPORT_CONTROL_AUTOFD,
                              PARPORT_CONTROL_INIT | PARPORT_CONTROL_AUTOFD, own);
            port_wait_peripheral(PARPORT_STATUS_PAPEROUT, PARPORT_STATUS_PAPEROUT, own);
            port_data_forward(own);
            port_state.phase = PHASE_FWD_IDLE;
        }
        // Events 22 to 29, whether or not the peripheral follows.
        port_frob_control(PARPORT_CONTROL_SELECT | PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_SELECT, own);
        port_wait_peripheral(PARPORT_STATUS_ACK, 0, own);
        port_frob_control(PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD, own);
        port_wait_peripheral(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK, own);
        port_frob_control(PARPORT_CONTROL_AUTOFD, 0, own);
    }
    port_state.mode = IEEE1284_MODE_COMPAT;
    port_state.phase = PHASE_FWD_IDLE;
}

// The extensibility link's second byte; 0 or 1 as for port_negotiate.
static int negotiate_link(int mode, bool own)
{
    // Bit 7 marked the first request byte as a link request; this one carries the low seven bits
    // of the mode.
    port_state.hardware.write_data(port_state.hardware.context, static_cast<uint8_t>(mode & 0x7F));
    port_frob_control(PARPORT_CONTROL_STROBE, PARPORT_CONTROL_STROBE, own);
    if (!port_wait_peripheral(PARPORT_STATUS_ACK, 0, own)) return 1;
    port_frob_control(PARPORT_CONTROL_STROBE, 0, own);
    if (!port_wait_peripheral(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK, own)) return 1;
    return (port_read_status(own) & PARPORT_STATUS_SELECT) != 0 ? 0 : 1;
}

int port_negotiate(int mode, bool own)
{
    if (port_state.mode == mode) return 0;
    // Modes that differ only in the address flag share one negotiation, so no line moves.
    if ((port_state.mode & ~IEEE1284_ADDR) == (mode & ~IEEE1284_ADDR)) {
        port_state.mode = mode;
        return 0;
    }
    // A new mode is asked for from compatibility only. This also runs ahead of the -ENOSYS return
    // below, which therefore leaves the old mode ended.
    if (port_state.mode != IEEE1284_MODE_COMPAT) terminate(own);
    if (mode == IEEE1284_MODE_COMPAT) return 0;
    int request = mode & ~IEEE1284_ADDR;
    if (mode == IEEE1284_MODE_ECPSWE) request = IEEE1284_MODE_ECP;
    if (mode == IEEE1284_MODE_EPPSL || mode == IEEE1284_MODE_EPPSWE) request = IEEE1284_MODE_EPP;
    if (mode == IEEE1284_MODE_BECP) return -ENOSYS;
    if (mode & IEEE1284_EXT_LINK) request = 1 << 7;
    port_state.phase = PHASE_NEGOTIATION;
    // Events 0 to 2: the request on the data lines, nSELECTIN high, nAUTOFD low.
    port_frob_control(PARPORT_CONTROL_STROBE | PARPORT_CONTROL_AUTOFD | PARPORT_CONTROL_SELECT,
                      PARPORT_CONTROL_SELECT, own);
    port_data_forward(own);
    port_state.hardware.write_data(port_state.hardware.context, static_cast<uint8_t>(request));
    port_frob_control(PARPORT_CONTROL_SELECT | PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD, own);
    uint8_t answer = PARPORT_STATUS_ERROR | PARPORT_STATUS_SELECT | PARPORT_STATUS_PAPEROUT;
    // Mask 0x78, answer 0x38: nFAULT, SELECT and PAPEROUT high with nACK low. BUSY is not looked
    // at, so a status of 0xB8 passes too.
    if (!port_wait_peripheral(answer | PARPORT_STATUS_ACK, answer, own)) {
        port_frob_control(PARPORT_CONTROL_SELECT | PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_SELECT, own);
        port_state.phase = PHASE_FWD_IDLE;
        return -1;
    }
    // Events 3 to 6: the strobe, then the peripheral's answer on SELECT.
    port_frob_control(PARPORT_CONTROL_STROBE, PARPORT_CONTROL_STROBE, own);
    port_frob_control(PARPORT_CONTROL_STROBE | PARPORT_CONTROL_AUTOFD, 0, own);
    // Plain nibble mode is accepted without SELECT. A missing nACK edge counts as a refusal, not
    // as a peripheral without IEEE 1284.
    bool accepted = port_wait_peripheral(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK, own) &&
                    (mode == IEEE1284_MODE_NIBBLE || (port_read_status(own) & PARPORT_STATUS_SELECT) != 0);
    if (accepted && (mode & IEEE1284_EXT_LINK)) accepted = negotiate_link(mode, own) == 0;
    if (!accepted) {
        // The mode is still compatibility here, so even a refused EPP request takes the nSELECTIN
        // and nAUTOFD ending.
        terminate(own);
        return 1;
    }
    port_state.mode = mode;
    // Tests `request`, not `mode`, so that ECPSWE, asked for as ECP, gets the setup phase as well.
    if (!(mode & IEEE1284_EXT_LINK) && (request & IEEE1284_MODE_ECP)) {
        port_state.phase = PHASE_ECP_SETUP;
        port_frob_control(PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD, own);
        port_wait_peripheral(PARPORT_STATUS_PAPEROUT, PARPORT_STATUS_PAPEROUT, own);
        port_state.phase = PHASE_FWD_IDLE;
    } else {
        port_state.phase = mode == IEEE1284_MODE_NIBBLE || mode == IEEE1284_MODE_BYTE ? PHASE_REV_IDLE : PHASE_FWD_IDLE;
    }
    return 0;
}
