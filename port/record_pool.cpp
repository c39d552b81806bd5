#include "port/record_pool.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

void pool_lock(PoolLock* lock)
{
    // Held for a few loads and stores only: giving up the processor is
    // enough of a wait.
    while (lock->held.test_and_set(std::memory_order_acquire)) {
#ifdef _WIN32
        Sleep(0);
#else
        sched_yield();
#endif
    }
}

void pool_unlock(PoolLock* lock)
{
    lock->held.clear(std::memory_order_release);
}
