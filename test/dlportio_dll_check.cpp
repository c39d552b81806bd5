// The DLL's port layer over the test DLL (sim/port/sim_dll.cpp): a byte to
// the simulated peer and back, by the library's two functions under their
// local names through the import library the program uses, then again
// with the DLL the layer loads itself, as a library opened by name does.
// Small on purpose, run beside DlPortIO.dll under Wine; status 0 when it
// worked.
#include "backends/dlportio.h"
#include "port/registers.h"

#include <cstdio>

static uint8_t wait_ready(void* port, bool ready)
{
    for (int poll = 0; poll < 1000; ++poll) {
        uint8_t status = DLPORTIO_OPS.read(port, STATUS_REG);
        if (((status & STATUS_READY) != 0) == ready) return status;
    }
    return 0xFF;
}

extern "C" {
void DLL_API dll_write_port_uchar(DllAddress port, unsigned char value);
unsigned char DLL_API dll_read_port_uchar(DllAddress port);
}

static int exchange(const DlportioCalls* calls)
{
    RunStop stop = {STOP_NONE, ""};
    PortHost host = PortHost();
    host.stop = &stop;
    host.mode = PORT_MODE_HANDSHAKE;
    host.program = "Vexlor";
    void* port = nullptr;
    DlportioSettings settings = {nullptr, "none", calls, nullptr};
    if (!dlportio_open(&settings, &host, &port)) {
        fputs(stop.line, stderr);
        return 1;
    }
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_SEND);
    DLPORTIO_OPS.write(port, DATA_REG, 0x5A);
    wait_ready(port, true);
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_SEND_REQ);
    wait_ready(port, false);
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_SEND);
    wait_ready(port, true);
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_RECEIVE);
    wait_ready(port, true);
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_RECEIVE_REQ);
    wait_ready(port, false);
    uint8_t value = DLPORTIO_OPS.read(port, DATA_REG);
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_RECEIVE);
    wait_ready(port, true);
    DLPORTIO_OPS.write(port, CONTROL_REG, CTL_IDLE);
    DLPORTIO_OPS.close(port);
    if (value != 0x5A) {
        fprintf(stderr, "read back 0x%02x, not 0x5a\n", static_cast<unsigned>(value));
        return 1;
    }
    return 0;
}

int main()
{
    const DlportioCalls imported = {dll_write_port_uchar, dll_read_port_uchar};
    if (exchange(&imported) != 0 || exchange(nullptr) != 0) return 1;
    puts("the port layer over DlPortIO.dll: 0x5a there and back, imported and loaded");
    return 0;
}
