// Scoped holds on the server's locks: the lock is taken where the hold is declared and
// left where its scope ends, on every way out of it. Where work follows that must run
// without the lock (a send, a wait, the log), a block ends the scope before it.
#pragma once

#include <windows.h>

namespace zem {

struct LockHold {
    explicit LockHold(CRITICAL_SECTION *lock) : held(lock) { EnterCriticalSection(held); }
    ~LockHold() { LeaveCriticalSection(held); }
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;
    CRITICAL_SECTION *held;
};

struct ExclusiveHold {
    explicit ExclusiveHold(SRWLOCK *lock) : held(lock) { AcquireSRWLockExclusive(held); }
    ~ExclusiveHold() { ReleaseSRWLockExclusive(held); }
    ExclusiveHold(const ExclusiveHold &) = delete;
    ExclusiveHold &operator=(const ExclusiveHold &) = delete;
    SRWLOCK *held;
};

} // namespace zem
