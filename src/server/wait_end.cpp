// Ending a wait made with RegisterWaitForSingleObject whose callback runs in the wait thread
// (WT_EXECUTEINWAITTHREAD), such as a socket's.
//
// UnregisterWaitEx(wait, INVALID_HANDLE_VALUE) is not safe for such a wait under Wine. The
// call takes the wait off its wait thread, then cancels the callbacks still queued for it.
// A wait thread that the object woke just before counts the callback it is about to run as
// queued, without the thread pool's lock and without queueing it anywhere. When the cancel
// reads that count, it unlinks a list entry that was never linked, and the process dies
// writing at address 4. Given an event instead, the call cancels nothing: the event is set
// when the wait's last reference, the wait thread's included, has gone, which is after any
// callback of it has returned.
#include "server.h"

namespace zem {

void WaitEnd(HANDLE wait) {
    if (!wait)
        return;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!done) {
        // Out of handles: the blocking form, which is right unless the wait fires meanwhile.
        UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
        return;
    }
    // ERROR_IO_PENDING: a callback was running or about to run; the event follows it.
    if (UnregisterWaitEx(wait, done) || GetLastError() == ERROR_IO_PENDING)
        WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

} // namespace zem
