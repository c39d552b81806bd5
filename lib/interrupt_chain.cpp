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

// Windows has no sigaction; a console control handler calls
// vexlor_interrupt there instead.
int vexlor_chain_interrupt(int)
{
    return VEXLOR_BAD_ARGUMENT;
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
