// vexlor_chain_interrupt: the library's handler in front of a program's
// own, only when the program asks for it.
//
// The handler the program had is kept in one of two records per signal,
// and the index of the one in use is published last: a handler that runs
// on another thread while the chain is renewed reads either the old record
// or the new one, whole. The calling thread blocks the signal while it
// swaps them, so that the handler never runs there half-way.
#include "lib/vexlor.h"
#include "link/progress.h"

#ifdef _WIN32

// Windows has no sigaction: Ctrl-C and Ctrl-Break reach a console program
// through its console control handlers, each called in turn, the last one
// added first, on a thread the system starts for the event. The library's
// handler goes in front of those the program has (the C runtime's, which
// raises SIGINT or SIGBREAK for it), ends the calls under way and passes
// the event on. Added at the first call that asks for it, taken out when
// the DLL is unloaded.
#include "lib/interrupt_chain.h"

#include <atomic>
#include <csignal>

#include <windows.h>

namespace {

// Which of the two events end the calls under way.
std::atomic<bool> chained_ctrl_c;
std::atomic<bool> chained_ctrl_break;
std::atomic<bool> handler_added;

BOOL WINAPI console_control(DWORD event)
{
    if (event == CTRL_C_EVENT && chained_ctrl_c.load(std::memory_order_acquire))
        interrupt_calls_under_way(SIGINT);
    else if (event == CTRL_BREAK_EVENT && chained_ctrl_break.load(std::memory_order_acquire))
        interrupt_calls_under_way(SIGBREAK);
    return FALSE;
}

}  // namespace

int vexlor_chain_interrupt(int signal_number)
{
    std::atomic<bool>* chained = signal_number == SIGINT     ? &chained_ctrl_c
                                 : signal_number == SIGBREAK ? &chained_ctrl_break
                                                             : nullptr;
    if (chained == nullptr) return VEXLOR_BAD_ARGUMENT;
    if (!handler_added.exchange(true, std::memory_order_acq_rel) && !SetConsoleCtrlHandler(console_control, TRUE)) {
        handler_added.store(false, std::memory_order_release);
        return VEXLOR_BAD_ARGUMENT;
    }
    chained->store(true, std::memory_order_release);
    return VEXLOR_OK;
}

void interrupt_chain_release()
{
    if (handler_added.exchange(false, std::memory_order_acq_rel)) SetConsoleCtrlHandler(console_control, FALSE);
}

#else

#include <atomic>
#include <csignal>

#include <pthread.h>

namespace {

struct Chained {
    struct sigaction previous[2];
    std::atomic<int> in_use;
    // Taken while the chain is renewed: two renewals at once could each
    // find the other's handler and chain it in front of itself. Never
    // waited on, so that a signal handler may renew a chain too.
    std::atomic<bool> renewing;
};

// One past the last signal the kernel numbers.
const int SIGNALS_MAX = 65;
#ifdef NSIG
static_assert(NSIG <= SIGNALS_MAX, "a record for every signal");
#endif
Chained chained[SIGNALS_MAX];

void chained_handler(int signal_number, siginfo_t* info, void* context)
{
    interrupt_calls_under_way(signal_number);
    Chained* chain = &chained[signal_number];
    const struct sigaction* previous = &chain->previous[chain->in_use.load(std::memory_order_acquire)];
    if (previous->sa_flags & SA_SIGINFO) {
        previous->sa_sigaction(signal_number, info, context);
        return;
    }
    void (*handler)(int) = previous->sa_handler;
    if (handler != SIG_IGN && handler != SIG_DFL) handler(signal_number);
}

bool is_chained(const struct sigaction* action)
{
    return (action->sa_flags & SA_SIGINFO) != 0 && action->sa_sigaction == chained_handler;
}

bool left_alone(const struct sigaction* action)
{
    return (action->sa_flags & SA_SIGINFO) == 0 && (action->sa_handler == SIG_IGN || action->sa_handler == SIG_DFL);
}

// Whether the signal's handler now is one to chain in front of.
bool to_chain(const struct sigaction* current)
{
    return !is_chained(current) && !left_alone(current);
}

int chain(int signal_number)
{
    // Looked at again with the signal blocked: it may have changed since.
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0) return VEXLOR_BAD_ARGUMENT;
    if (!to_chain(&current)) return VEXLOR_OK;

    Chained* chain = &chained[signal_number];
    int spare = 1 - chain->in_use.load(std::memory_order_relaxed);
    chain->previous[spare] = current;
    chain->in_use.store(spare, std::memory_order_release);

    // Its mask and flags stay the program's; the kernel hands the handler
    // the siginfo either way, to pass on where the program wants it.
    struct sigaction action = current;
    action.sa_flags |= SA_SIGINFO;
    action.sa_sigaction = chained_handler;
    if (sigaction(signal_number, &action, nullptr) != 0) return VEXLOR_BAD_ARGUMENT;
    return VEXLOR_OK;
}

}  // namespace

int vexlor_chain_interrupt(int signal_number)
{
    if (signal_number <= 0 || signal_number >= SIGNALS_MAX || signal_number == SIGKILL || signal_number == SIGSTOP)
        return VEXLOR_BAD_ARGUMENT;
    // Still chained (the usual answer): one system call.
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) != 0) return VEXLOR_BAD_ARGUMENT;
    if (!to_chain(&current)) return VEXLOR_OK;

    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal_number);
    if (pthread_sigmask(SIG_BLOCK, &blocked, &mask) != 0) return VEXLOR_BAD_ARGUMENT;
    // Another thread renewing it now leaves it chained in front of the
    // handler it finds.
    std::atomic<bool>* renewing = &chained[signal_number].renewing;
    int status = VEXLOR_OK;
    if (!renewing->exchange(true, std::memory_order_acquire)) {
        status = chain(signal_number);
        renewing->store(false, std::memory_order_release);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return status;
}

#endif
