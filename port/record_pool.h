// Each port layer keeps a fixed pool of records, one per open link. Links
// are opened and closed from any thread, so a record is taken and given
// back under a short lock of the pool's own: never held across a wait on
// a port or a call into the kernel that may sleep.
#pragma once

#include <atomic>

struct PoolLock {
    std::atomic_flag held;
};
#define POOL_LOCK_INIT {ATOMIC_FLAG_INIT}

void pool_lock(PoolLock* lock);
void pool_unlock(PoolLock* lock);
