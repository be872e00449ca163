// The test programs' main (test_main.cpp) waits before it returns until no other thread of
// the process is still starting: under Wine a thread killed by the end of its process before
// its start-up is through takes the whole process down with SIGSEGV, after the tests passed.
// gtest starts such threads itself: a thread's first use of gtest's per-thread state (a
// failure, SCOPED_TRACE, ASSERT_NO_FATAL_FAILURE) starts a watcher thread for it, so a
// program of one short test would end while its watcher is still starting.
#pragma once

#include <windows.h>

namespace zemtest {

// The other threads of this process that have not yet run their attach notifications, which
// a thread reaches once its start-up is through (or that have run their detach ones and are
// on their way out).
int StartingThreads();

// Until StartingThreads() is 0 or timeoutMs have passed; false on the timeout.
bool WaitForStartingThreads(DWORD timeoutMs);

} // namespace zemtest
