#include "zem_wait.h"

#include "trace_sink.h"

namespace {

void WaitTrace(const char *tag, uint32_t mask, const char *format, ...) {
    if ((mask & zem::kTracePoll) == 0 || IsBadStringPtrA(tag, 64))
        return;
    va_list args;
    va_start(args, format);
    zem::TraceToViewer(tag, zem::kTracePoll, mask, format, args);
    va_end(args);
}

// Runs the window procedures of messages sent to this thread, leaving posted ones queued.
void DeliverSentMessages() {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

DWORD WaitServicingSent(HANDLE object, DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD remaining = INFINITE;
        if (milliseconds != INFINITE) {
            DWORD spent = GetTickCount() - start;
            remaining = spent >= milliseconds ? 0 : milliseconds - spent;
        }
        DWORD r =
            MsgWaitForMultipleObjectsEx(1, &object, remaining, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (r != WAIT_OBJECT_0 + 1)
            return r;
        DeliverSentMessages();
        // A procedure run above may have signalled the object: test before waiting again.
        r = WaitForSingleObject(object, 0);
        if (r != WAIT_TIMEOUT)
            return r;
        if (remaining == 0)
            return WAIT_TIMEOUT;
    }
}

} // namespace

DWORD __cdecl __ZEMWait(HANDLE object, DWORD milliseconds, const char *tag, uint32_t traceMask,
                        const char *sourceFile, int line) {
    // Fast path: an object that is already signalled (or a free mutex) needs no pumping.
    DWORD r = WaitForSingleObject(object, 0);
    if (r == WAIT_TIMEOUT && milliseconds != 0) {
        WaitTrace(tag, traceMask, "__ZEMWait(%lX, %lu) %s:%d", (unsigned long)(uintptr_t)object,
                  (unsigned long)milliseconds, sourceFile ? sourceFile : "?", line);
        r = WaitServicingSent(object, milliseconds);
        WaitTrace(tag, traceMask, "__ZEMWait(%lX)=>%lX", (unsigned long)(uintptr_t)object,
                  (unsigned long)r);
    }
    return r;
}
