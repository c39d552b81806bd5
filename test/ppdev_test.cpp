#include "link/link.h"
#include "platform/ppdev_port.h"
#include "sim/sim_port.h"
#include "test/fake_device.h"

#include <cerrno>
#include <linux/parport.h>

#include <gtest/gtest.h>

namespace {

void fresh_port(int answer = PEER_ANSWER_LOOPBACK)
{
    fake_device_reset();
    PeerConfig config;
    peer_default_config(&config);
    config.answer = answer;
    config.list[0] = 0x5A;
    config.list_length = 1;
    sim_configure(&config);
    ppdev_init(ppdev_port());
}

TEST(Ppdev, OpensAndClaimsAtTheFirstAccessOnly)
{
    fresh_port();
    EXPECT_EQ(fake_device.log, "");
    reset_control();
    reset_control();
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, WCONTROL 00, WCONTROL 00");
}

TEST(Ppdev, SendByteCostsSevenCallsPerByte)
{
    fresh_port();
    send_byte(0x5A);
    fake_device.log.clear();
    send_byte(0xA5);
    EXPECT_EQ(fake_device.log,
              "WCONTROL 01, WDATA a5, RSTATUS 01, WCONTROL 03, RSTATUS 00, WCONTROL 01, RSTATUS 01");
    EXPECT_EQ(sim_peer()->received[1], 0xA5);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Ppdev, DirectionChangesOnlyWhenBitFiveChanges)
{
    fresh_port(PEER_ANSWER_BYTES);
    send_byte(0x11);
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(), 0x5A);
    // Bit 5 goes to PPDATADIR, never through PPWCONTROL; the input mode
    // is checked once, before the first reversal.
    EXPECT_EQ(fake_device.log,
              "GETMODES, DATADIR 01, WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, "
              "RSTATUS 01");
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(), 0x5A);
    EXPECT_EQ(fake_device.log,
              "WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01");
    fake_device.log.clear();
    send_byte(0x22);
    EXPECT_EQ(fake_device.log,
              "DATADIR 00, WCONTROL 01, WDATA 22, RSTATUS 01, WCONTROL 03, RSTATUS 00, WCONTROL 01, RSTATUS 01");
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(), 0x5A);
    EXPECT_EQ(fake_device.log.rfind("DATADIR 01, WCONTROL 04,", 0), 0u) << fake_device.log;
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Ppdev, ShadowStartsFromTheClaimedStateNotZero)
{
    // After the claim the lines are driven by the host: a first send
    // needs no direction change, a first receive does.
    fresh_port();
    send_byte(0x33);
    EXPECT_EQ(fake_device.log.find("DATADIR"), std::string::npos) << fake_device.log;
}

struct FailureCase {
    const char* name;
    int open_errno;
    int claim_errno;
    const char* message;  // regular expression for standard error
};

const FailureCase FAILURE_CASES[] = {
    {"missing", ENOENT, 0,
     "^vexlor: cannot open /dev/parport0: No such file or directory \\(.*modprobe ppdev.*\\)\n$"},
    {"no driver", ENODEV, 0, "cannot open /dev/parport0: No such device \\(.*ppdev.*\\)"},
    {"no access", EACCES, 0, "cannot open /dev/parport0: Permission denied \\(add your user to the group .*lp.*\\)"},
    {"claimed by a driver", 0, EBUSY, "cannot claim /dev/parport0: Device or resource busy \\(.*lp.*\\)"},
    {"claim refused", 0, EIO, "cannot claim /dev/parport0: Input/output error \\(the kernel refused the port\\)"},
};

TEST(PpdevDeathTest, OpenAndClaimFailuresEndWithStatusTwo)
{
    for (const FailureCase& c : FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        fresh_port();
        fake_device.open_errno = c.open_errno;
        fake_device.claim_errno = c.claim_errno;
        EXPECT_EXIT(reset_control(), testing::ExitedWithCode(2), c.message);
    }
}

TEST(PpdevDeathTest, PortHeldByAnotherProgramIsReportedNotWaitedFor)
{
    fresh_port();
    fake_device.claim_blocks = true;
    EXPECT_EXIT(reset_control(), testing::ExitedWithCode(2),
                "cannot claim /dev/parport0: Device or resource busy \\(another program still holds the port");
}

TEST(PpdevDeathTest, PortWithoutInputModeIsRefusedBeforeTheFirstRead)
{
    fresh_port(PEER_ANSWER_BYTES);
    fake_device.modes = PARPORT_MODE_PCSPP;
    send_byte(0x11);  // output alone works on such a port
    EXPECT_EXIT(receive_byte(), testing::ExitedWithCode(2),
                "^vexlor: /dev/parport0 cannot turn its data lines to input");
}

TEST(PpdevDeathTest, FailedRegisterAccessEndsWithStatusTwo)
{
    fresh_port();
    fake_device.fail_at_call = 3;
    EXPECT_EXIT(send_byte(0x11), testing::ExitedWithCode(2),
                "port access failed on /dev/parport0: Input/output error");
}

}  // namespace
