#include "test/sim_link.h"

#include "sim/port/sim_port.h"

static void sim_test_write(void*, uint32_t reg, uint8_t value)
{
    sim_port_write(reg, value);
}

static uint8_t sim_test_read(void*, uint32_t reg)
{
    return sim_port_read(reg);
}

static void sim_test_begin(void*, bool)
{
}

static bool sim_test_handshake_broken(void*)
{
    return sim_process_port()->monitor.total > 0;
}

int sim_test_opens = 0;
int sim_test_closes = 0;

static void sim_test_close(void*)
{
    ++sim_test_closes;
}

const PortOps SIM_TEST_OPS = {
    "sim-test", sim_test_write, sim_test_read, nullptr, sim_test_begin, sim_test_handshake_broken, sim_test_close, nullptr,
};

Link test_link;

void test_link_reset(int mode, uint32_t bound_ms)
{
    link_init(&test_link, &SIM_TEST_OPS, nullptr, mode, bound_ms);
    // As the programs open it, their advice naming their setting.
    test_link.host.mode_setting = "VEXLOR_MODE=epp";
}

// Ready before the first test: a link is never without its table.
static const bool test_link_ready = (test_link_reset(), true);
