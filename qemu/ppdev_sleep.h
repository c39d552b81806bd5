// The kernel's interruptible sleep, as a program in it sees it: only a
// signal the program handles, a stop and continue, or the time ends it.
// Signals the program blocks stay pending; ignored ones pass unseen; a
// signal whose default ends or stops the process does so.
#pragma once

const long long SLEEP_FOR_EVER = -1;

enum SleepEnd {
    SLEEP_TIME_UP,
    SLEEP_HANDLED,      // a handler without SA_RESTART ran: the call fails with EINTR
    SLEEP_RESTARTED,    // a handler with SA_RESTART ran: the call starts again
    SLEEP_CONTINUED,    // the process was stopped and continued
};

// Until `deadline_ms` on the monotonic clock, or SLEEP_FOR_EVER.
SleepEnd sleep_interruptibly(long long deadline_ms);

long long monotonic_ms();
