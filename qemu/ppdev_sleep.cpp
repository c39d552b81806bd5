#include "qemu/ppdev_sleep.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static bool is_stop_signal(int number)
{
    return number == SIGTSTP || number == SIGTTIN || number == SIGTTOU;
}

// The wait takes each signal the program has not blocked, looks at what
// the program does with it, and sends it again to run its course with the
// program's own mask: that is when its handler runs.
SleepEnd sleep_interruptibly(long long deadline_ms)
{
    sigset_t all;
    sigset_t program_mask;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &program_mask);
    sigset_t wanted;
    sigfillset(&wanted);
    for (int number = 1; number < NSIG; ++number)
        if (sigismember(&program_mask, number) == 1) sigdelset(&wanted, number);
    SleepEnd end = SLEEP_TIME_UP;
    for (;;) {
        siginfo_t info;
        int number;
        if (deadline_ms == SLEEP_FOR_EVER) {
            number = sigwaitinfo(&wanted, &info);
        } else {
            long long left = deadline_ms - monotonic_ms();
            if (left <= 0) break;
            timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
            number = sigtimedwait(&wanted, &info, &wait);
        }
        if (number < 0) {
            if (errno == EAGAIN) break;
            // SIGSTOP cannot be waited for: the wait ends when SIGCONT comes.
            end = SLEEP_CONTINUED;
            break;
        }
        struct sigaction action;
        sigaction(number, nullptr, &action);
        bool handled = (action.sa_flags & SA_SIGINFO) != 0 ||
                       (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
        pthread_kill(pthread_self(), number);
        pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
        if (handled) return (action.sa_flags & SA_RESTART) != 0 ? SLEEP_RESTARTED : SLEEP_HANDLED;
        if (number == SIGCONT || (is_stop_signal(number) && action.sa_handler == SIG_DFL)) return SLEEP_CONTINUED;
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &program_mask, nullptr);
    return end;
}
