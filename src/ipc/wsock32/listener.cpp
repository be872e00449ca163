// The listener thread and the library window that receives every answer of the server.
#include "internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

UINT zemMessageId;
DWORD processId;
HANDLE async_mutex;
HANDLE NotifyMutex;
HWND volatile WSOCK32WINDOW;
volatile LONG channelClosed;

DWORD CurrentProcessId() {
    if (processId == 0)
        processId = GetCurrentProcessId();
    return processId;
}

namespace {

LRESULT OnCopyData(WPARAM wParam, LPARAM lParam) {
    const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    Trace(kTraceDetail, "WM_COPYDATA Wparam=%X", unsigned(wParam));
    if (!cds || IsBadReadPtr(cds, sizeof *cds))
        return 0;
    DWORD threadId = DWORD(cds->dwData);
    Payload data = MakePayload(cds->lpData, cds->cbData);
    if (data.size && IsBadReadPtr(data.data, data.size))
        return 0;
    if (wParam == kNoticeThreadWindow)
        StoreThreadWindow(threadId, data);
    else if (zemMessageId != 0 && wParam == zemMessageId)
        StoreReply(threadId, data, false);
    else if (wParam == kOvertakingReply)
        StoreReply(threadId, data, true);
    else if (wParam == kAsyncReply)
        AsyncReplyArrived(data);
    return 0;
}

void RegisterLibraryClass(const char *className) {
    ATOM atom = RegisterHiddenClass(className, Wsock32WndProc);
    WriteLogLine(kTraceState, "RegisterClass(%s)=>%d", className, int(atom));
}

} // namespace

ATOM RegisterHiddenClass(const char *className, WNDPROC procedure) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = CS_BYTEALIGNCLIENT;
    wc.lpfnWndProc = procedure;
    wc.hInstance = libraryInstance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className;
    return RegisterClassA(&wc);
}

LRESULT CALLBACK Wsock32WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Trace(kTraceDetail, "Wsock32WndProc message=%lx", (unsigned long)message);
    if (zemMessageId != 0 && message == zemMessageId) {
        StoreBareCompletion(wParam, lParam);
        return 0;
    }
    switch (message) {
    case WM_DESTROY:
        Trace(kTraceDetail, "Wsock32WndProc: WM_DESTROY");
        // Records may be in use by threads inside a call: they are freed at their thread's
        // detach or at process detach. Here every waiting call is released instead.
        InterlockedExchange(&channelClosed, 1);
        ReleaseAllWaiters();
        PostQuitMessage(0);
        return 0;
    case WM_COPYDATA:
        return OnCopyData(wParam, lParam);
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Made at attach, before any other thread can call in: until ThreadQueueMutex exists the
// list is not guarded, and threads that start together would share records.
void CreateChannelMutexes() {
    if (!async_mutex)
        async_mutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!NotifyMutex)
        NotifyMutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (!ThreadQueueMutex)
        ThreadQueueMutex = CreateMutexA(nullptr, FALSE, nullptr);
}

// How long a launched server may take to become input-idle.
constexpr DWORD kServerIdleMs = 5000;

DWORD WINAPI ListenerThread(LPVOID) {
    if (WSOCK32WINDOW)
        return 0;
    if (zemMessageId == 0)
        zemMessageId = RegisterWindowMessageA(kZemMessageName);
    WriteLogLine(kTraceState, "RegisterWindowMessage(ZEMWINSOCK32)=>%X", unsigned(zemMessageId));
    CurrentProcessId();
    CreateChannelMutexes();
    if (!async_mutex) {
        WriteLogLine(kTraceFatal, "WSOCK32 Unable to get async_mutex");
        InterlockedExchange(&channelClosed, 1);
        return 0;
    }
    char className[32];
    snprintf(className, sizeof className, "WSOCK32%8.8lX", (unsigned long)processId);
    RegisterLibraryClass(className);
    WriteLogLine(kTraceState, "MotifyMutex  = %X", unsigned(uintptr_t(NotifyMutex)));
    WriteLogLine(kTraceState, "ThreadQueueMutex  = %X", unsigned(uintptr_t(ThreadQueueMutex)));
    HWND window = CreateWindowExA(0, className, className, 0, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                  nullptr, nullptr, libraryInstance, nullptr);
    if (!window) {
        WriteLogLine(kTraceAnormal, "ERROR CREATE WSOCK32WINDOW =%ld", (long)GetLastError());
        InterlockedExchange(&channelClosed, 1);
        return 0;
    }
    WSOCK32WINDOW = window;
    WriteLogLine(kTraceState, "WSOCK32WINDOW WAS CREATED %p ", (void *)window);
    if (NoWindow(serverWindow)) {
        DWORD launched = GetTickCount();
        DWORD idle = WaitForInputIdle(serverProcess.hProcess, kServerIdleMs);
        serverWindow = FindServerWindow();
        // Started together with other programs, our server may have given way at once to
        // another one that is still making its window: that window counts as much as our
        // own server's, so look for it within the same bound.
        while (idle != 0 && NoWindow(serverWindow) && GetTickCount() - launched < kServerIdleMs) {
            Sleep(1);
            serverWindow = FindServerWindow();
        }
        if (idle != 0 && NoWindow(serverWindow)) {
            WriteLogLine(kTraceFatal, "Couldn't create ZEM TASK!!!!!!!");
            InterlockedExchange(&channelClosed, 1);
            return 0;
        }
        for (int i = 0; i < 20 && NoWindow(serverWindow); ++i) {
            Sleep(1);
            serverWindow = FindServerWindow();
        }
        if (NoWindow(serverWindow))
            WriteLogLine(kTraceFatal, "Couldn't find ZEM32WINDOW");
    }
    WatchServer(serverWindow);
    ThreadInfo *self = FindThread(0);
    if (self)
        WaitForZemWindow(self);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    WriteLogLine(kTraceState, "Exit from Wsock23WinProc");
    return DWORD(msg.wParam);
}

} // namespace zem
