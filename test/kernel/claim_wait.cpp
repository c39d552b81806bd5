// The claim of a port another program holds, through the real kernel and
// the library, as a program with threads, its own alarm and a Ctrl-C
// handler meets it:
//   claim_wait HOLD_PORT DEVICE WORK
// starts HOLD_PORT on DEVICE (ready file in WORK) and, while it holds the
// port: an open from a worker thread that blocks every signal ends at its
// short bound; the program's alarm() still comes on time; an open
// interrupted by SIGINT (vexlor_interrupt as the handler) returns
// VEXLOR_INTERRUPTED at once, and a link on the simulated peer opened
// before works on; an open waiting when the holder lets go gets the port,
// so nothing of the earlier opens was left claimed or waiting; a second
// path to the node that link has is refused at once. One line for each
// check, "FAIL: ..." for one that failed; status 0 when all passed.
#include "backends/ppdev.h"
#include "lib/vexlor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

int failures = 0;

long long now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void check(bool passed, const std::string& what)
{
    if (!passed) ++failures;
    printf("%s%s\n", passed ? "" : "FAIL: ", what.c_str());
    fflush(stdout);
}

std::string ms_text(long long ms)
{
    return std::to_string(ms) + " ms";
}

pid_t start_holder(const char* hold_port, const char* device, const std::string& ready)
{
    unlink(ready.c_str());
    pid_t holder = fork();
    if (holder == 0) {
        execl(hold_port, hold_port, device, ready.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat file;
    for (int i = 0; i < 100 && stat(ready.c_str(), &file) != 0; ++i) usleep(100000);
    check(stat(ready.c_str(), &file) == 0, "the holder claims the port");
    return holder;
}

struct Open {
    int status;
    vexlor_link link;
    long long took_ms;
    std::string message;
};

Open open_link(const char* name)
{
    Open open;
    long long start = now_ms();
    open.status = vexlor_open(name, VEXLOR_MODE_HANDSHAKE, 1000, &open.link);
    open.took_ms = now_ms() - start;
    open.message = open.status == VEXLOR_OK ? "" : vexlor_message(-1);
    return open;
}

std::atomic<long long> alarm_at{0};

void on_alarm(int)
{
    alarm_at = now_ms();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: claim_wait HOLD_PORT DEVICE WORK\n");
        return 2;
    }
    const char* device = argv[2];
    std::string work = argv[3];
    Open sim = open_link("sim:loopback");
    check(sim.status == VEXLOR_OK, "sim:loopback opens: " + sim.message);
    pid_t holder = start_holder(argv[1], device, work + "/held");

    // The program's own alarm and handler, set before the opens.
    struct sigaction alarm_action;
    memset(&alarm_action, 0, sizeof alarm_action);
    alarm_action.sa_handler = on_alarm;
    sigaction(SIGALRM, &alarm_action, nullptr);
    long long alarm_set = now_ms();
    alarm(1);

    ppdev_claim_timeout_ms = 300;
    Open bounded;
    std::thread worker([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        bounded = open_link(device);
    });
    worker.join();
    check(bounded.status == VEXLOR_PORT_ERROR &&
              bounded.message.find("another program still holds the port after 300 ms") != std::string::npos,
          "an open from a thread that blocks every signal ends at its bound: " + bounded.message);
    check(bounded.took_ms >= 300 && bounded.took_ms < 3000, "... after " + ms_text(bounded.took_ms));

    while (alarm_at == 0 && now_ms() - alarm_set < 5000) usleep(5000);
    struct sigaction now;
    sigaction(SIGALRM, nullptr, &now);
    long long alarm_after = alarm_at == 0 ? -1 : alarm_at - alarm_set;
    check(now.sa_handler == on_alarm && alarm_after >= 990 && alarm_after < 3000,
          "the program's alarm(1) comes with its own handler after " + ms_text(alarm_after));

    signal(SIGINT, vexlor_interrupt);
    ppdev_claim_timeout_ms = 5000;
    std::atomic<long long> interrupted_at{0};
    std::thread interrupter([&] {
        usleep(300000);
        interrupted_at = now_ms();
        kill(getpid(), SIGINT);
    });
    Open interrupted = open_link(device);
    long long ended_at = now_ms();
    interrupter.join();
    long long latency = ended_at - interrupted_at;
    check(interrupted.status == VEXLOR_INTERRUPTED &&
              interrupted.message == std::string("vexlor: the open of ") + device +
                                         " was interrupted while waiting for the port, which another program holds",
          "an open interrupted while the claim waits: " + interrupted.message);
    check(latency >= 0 && latency < 1000, "... ends " + ms_text(latency) + " after the interrupt");
    check(vexlor_write_byte(sim.link, 0x41) == VEXLOR_OK, "the link on the simulated peer works on");

    std::thread letting_go([holder] {
        usleep(300000);
        kill(holder, SIGTERM);
        waitpid(holder, nullptr, 0);
    });
    Open after = open_link(device);
    letting_go.join();
    check(after.status == VEXLOR_OK, "the port comes to the open that waits when the holder lets go: " + after.message);
    check(after.took_ms >= 250 && after.took_ms < 3000, "... after " + ms_text(after.took_ms));

    std::string other_path = work + "/parport-link";
    unlink(other_path.c_str());
    check(symlink(device, other_path.c_str()) == 0, "a symbolic link to the device");
    Open second = open_link(other_path.c_str());
    check(second.status == VEXLOR_PORT_ERROR &&
              second.message.find("already has the port open on another link") != std::string::npos,
          "a second path to the node of an open link is refused: " + second.message);
    check(second.took_ms < 250, "... at once, after " + ms_text(second.took_ms));
    if (after.status == VEXLOR_OK) vexlor_close(after.link);
    vexlor_close(sim.link);
    printf("claim_wait: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
