// gtest's main, and the wait for threads still starting before the process ends (see
// test_main.h).
#include "test_main.h"

#include <stdio.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace zemtest {

namespace {

// Ids of the threads past their attach notifications; a thread's id goes again at its
// detach, since ids are reused.
volatile LONG startedThreads[1024];

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH)
        return;
    LONG self = LONG(GetCurrentThreadId());
    LONG from = reason == DLL_THREAD_ATTACH ? 0 : self;
    LONG to = reason == DLL_THREAD_ATTACH ? self : 0;
    for (volatile LONG &slot : startedThreads)
        if (InterlockedCompareExchange(&slot, to, from) == from)
            return;
}

// A TLS callback of the program: called on every thread as a DLL's entry point would be.
__attribute__((used, section(".CRT$XLY"))) const PIMAGE_TLS_CALLBACK threadEvents = OnThreadEvent;

bool Started(DWORD id) {
    for (volatile LONG &slot : startedThreads)
        if (DWORD(slot) == id)
            return true;
    return false;
}

} // namespace

int StartingThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    int starting = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            entry.th32ThreadID != GetCurrentThreadId() && !Started(entry.th32ThreadID))
            starting++;
    CloseHandle(snapshot);
    return starting;
}

bool WaitForStartingThreads(DWORD timeoutMs) {
    DWORD begin = GetTickCount();
    while (StartingThreads() > 0) {
        if (GetTickCount() - begin >= timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

} // namespace zemtest

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Bounded: a thread created suspended and never resumed never starts.
    if (!zemtest::WaitForStartingThreads(10000))
        fprintf(stderr, "%d thread(s) still starting at exit\n", zemtest::StartingThreads());
    return result;
}
