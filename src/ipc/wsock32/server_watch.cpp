// The server's end, seen by its process handle: a thread-pool wait on the server process
// fires once when it ends (nothing runs while it lives). Every waiting call is released and
// fails with WSAENETDOWN, later calls fail at once, pending asynchronous lookups are
// completed with WSAENETDOWN; the next WSAStartup finds or launches a server again.
#include "internal.h"

namespace zem {

volatile LONG serverGone;

namespace {

// Guards the watch and the change to a new server.
SRWLOCK watchLock = SRWLOCK_INIT;
HANDLE watchedProcess;
HANDLE watchWait;
DWORD watchedPid;

// How long a launched server may take to show its window.
constexpr DWORD kServerWindowMs = 5000;

VOID CALLBACK ServerEnded(PVOID, BOOLEAN) {
    if (InterlockedExchange(&serverGone, 1))
        return;
    WriteLogLine(kTraceAlarm, "ZEM process %lu ended: calls fail with WSAENETDOWN",
                 (unsigned long)watchedPid);
    ReleaseAllWaiters();
    FailPendingLookups(WSAENETDOWN);
}

// Watch lock held exclusively.
void StopWatching() {
    // From a caller of the library, never from the callback: waits for one in flight.
    if (watchWait)
        UnregisterWaitEx(watchWait, INVALID_HANDLE_VALUE);
    watchWait = nullptr;
    if (watchedProcess)
        CloseHandle(watchedProcess);
    watchedProcess = nullptr;
    watchedPid = 0;
}

// Watch lock held exclusively. The process behind `window`, watched from now on.
void WatchLocked(HWND window) {
    DWORD pid = 0;
    if (NoWindow(window) || !GetWindowThreadProcessId(window, &pid) || pid == 0)
        return;
    if (pid == watchedPid && watchWait)
        return;
    StopWatching();
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) {
        WriteLogLine(kTraceWarning, "cannot watch ZEM process %lu (error %lu)", (unsigned long)pid,
                     (unsigned long)GetLastError());
        return;
    }
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, process, ServerEnded, nullptr, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        WriteLogLine(kTraceWarning, "cannot watch ZEM process %lu (error %lu)", (unsigned long)pid,
                     (unsigned long)GetLastError());
        CloseHandle(process);
        return;
    }
    watchedProcess = process;
    watchWait = wait;
    watchedPid = pid;
}

HWND WaitForServerWindow(DWORD ms) {
    DWORD start = GetTickCount();
    HWND found = FindServerWindow();
    while (NoWindow(found) && GetTickCount() - start < ms) {
        Sleep(10);
        found = FindServerWindow();
    }
    return found;
}

} // namespace

void WatchServer(HWND window) {
    AcquireSRWLockExclusive(&watchLock);
    WatchLocked(window);
    ReleaseSRWLockExclusive(&watchLock);
}

bool ReconnectServer() {
    if (!serverGone)
        return true;
    AcquireSRWLockExclusive(&watchLock);
    bool ok = serverGone == 0;
    if (!ok) {
        HWND window = FindServerWindow();
        if (NoWindow(window) && LaunchServer())
            window = WaitForServerWindow(kServerWindowMs);
        if (!NoWindow(window)) {
            WriteLogLine(kTraceAlarm, "ZEM server found again: threads register anew");
            serverWindow = window;
            WatchLocked(window);
            // The old workers are gone with their server: every thread announces itself
            // again at its next call.
            ForgetRegistrations();
            InterlockedExchange(&serverGone, 0);
            ok = true;
        } else {
            WriteLogLine(kTraceAlarm, "no ZEM server to go on with");
        }
    }
    ReleaseSRWLockExclusive(&watchLock);
    return ok;
}

} // namespace zem
