// Blocking hooks: WSASetBlockingHook (109) and WSAUnhookBlockingHook (110), the thread's
// "BLOCKINGHOOK32" window that runs the hook when the server sends it "SETBLOCKINGHOOK",
// and how the answers to requests made inside the hook are kept apart from the answer
// the thread's blocking call still waits for.
//
// The hook runs on the thread while it waits for its own request's answer (the traced wait
// runs the sent message). Before the hook is called, that request is parked: its state
// leaves the record's fields, which the hook's requests then use as any call does. The
// reply window gives each answer to its request (replies.cpp). When the hook returns, the parked
// request comes back with whatever arrived for it.
#include "internal.h"

#include <stdlib.h>

namespace zem {

UINT MyMsgID;

namespace {

// The hook of a thread is not run again while it runs: a request it makes waits, and that
// wait runs sent messages too.
void RunBlockingHook(ThreadInfo *record) {
    FARPROC hook = record->blockingHook;
    if (!hook || record->inHook)
        return;
    ParkedRequest frame;
    ParkRequest(record, &frame);
    record->inHook = 1;
    hook();
    record->inHook = 0;
    UnparkRequest(record, &frame);
}

LRESULT CALLBACK BlockingHookWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (MyMsgID == 0 || message != MyMsgID)
        return DefWindowProcA(window, message, wParam, lParam);
    Trace(kTracePoll, "BLOCKINGWINDOW get MyMsgID");
    ThreadInfo *record = FindThread(0);
    if (!record)
        return 0;
    Trace(kTracePoll, "myThreadInfo->blockingHook(%lx)=%p", (unsigned long)GetCurrentThreadId(),
          (void *)record->blockingHook);
    RunBlockingHook(record);
    return 0;
}

// What WSASetBlockingHook returns when the thread had no hook of its own: the usual
// default, which handles one message of the thread's queue per call (TRUE when there was
// one). An application may install it again like any other hook.
INT_PTR WINAPI DefaultBlockingHook() {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return FALSE;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return TRUE;
}

// A second hook of the thread reuses its window, so the server is told the same window
// again and none is left behind.
HWND MakeHookWindow(ThreadInfo *record) {
    MyMsgID = RegisterWindowMessageA(kHookMessageName);
    if (record->blockingWindow && IsWindow(record->blockingWindow)) {
        Trace(kTraceDetail, "BLOCKINGHOOK WINDOW REUSED MyMsgID=%lX ", (unsigned long)MyMsgID);
        return record->blockingWindow;
    }
    // Registered already by an earlier window: nothing to do.
    RegisterHiddenClass(kHookWindowName, BlockingHookWndProc);
    HWND window = CreateWindowExA(0, kHookWindowName, kHookWindowName, 0, CW_USEDEFAULT, 0,
                                  CW_USEDEFAULT, 0, nullptr, nullptr, libraryInstance, nullptr);
    if (window)
        Trace(kTraceDetail, "BLOCKINGHOOK WINDOW WAS CREATED MyMsgID=%lX ", (unsigned long)MyMsgID);
    else
        Trace(kTraceAnormal, "ERROR CREATE BLOCKINGHOOK WINDOW =%ld", (long)GetLastError());
    return window;
}

void DestroyHookWindow(ThreadInfo *record) {
    if (!record->blockingWindow)
        return;
    SetLastError(0);
    if (!CloseWindow(record->blockingWindow) && GetLastError() != 0)
        Trace(kTraceDetail, "CloseWindow error=%ld", (long)GetLastError());
    SetLastError(0);
    BOOL destroyed = DestroyWindow(record->blockingWindow);
    if (!destroyed && GetLastError() != 0)
        Trace(kTraceDetail, "destroyWindow error=%ld", (long)GetLastError());
    record->blockingWindow = nullptr;
    Trace(kTraceDetail, " CloseWindow()=>%d", int(destroyed));
}

const RequestTexts kSetHookTexts = {nullptr, "ResetEvent()=>%d  SENDMessage", kBeforeSendReset,
                                    " SENDMessage=>%d", "while()"};
const RequestTexts kUnhookTexts = {nullptr, "ResetEvent()=>%d  SENDMessage", kBeforeSendReset,
                                   " SENDMessage=>%d", "while(%d)"};

} // namespace

} // namespace zem

using namespace zem;

extern "C" FARPROC WSAAPI WSASetBlockingHook(FARPROC lpBlockFunc) {
    LastErrorScope scope;
    Trace(kTraceEntry, "WSASETBLOCKINGHOOK( )");
    if (NotStarted()) {
        Trace(kTraceExit, " WSASetBlockingHook ()=>NULL");
        return nullptr;
    }
    if (IsBadCodePtr(lpBlockFunc)) {
        Trace(kTraceExit, " WSASetBlockingHook (bad function pointer)=>NULL");
        return nullptr;
    }
    // The line other builds wrote for it: its readers know it by that text.
    ThreadInfo *record = CallRecord("WSACancelAsyncRequest(FindThread Failed)=>%d");
    if (!record)
        return nullptr;
    if (!record->ZEM_THRWINDOW)
        return nullptr;
    // Kept to be returned, and put back if the server refuses the new one.
    FARPROC previous = record->blockingHook;
    record->blockingHook = lpBlockFunc;
    record->blockingWindow = MakeHookWindow(record);
    Trace(kTraceState, "RememberBlockingHook(%p)", (void *)record->blockingHook);

    uint8_t payload[kSetHookRequestSize];
    SetHookRequestEncode(payload, uint32_t(uintptr_t(record->blockingWindow)), MyMsgID);
    // No answer is a refusal.
    int32_t verdict = Transact(record, Request::Data(kFnSetBlockingHook, payload, sizeof payload,
                                                     kFormCycle, kSetHookTexts))
                          .Int(0);
    Trace(kTraceExit, "SetBlockingHook(%p)=>%d", (void *)record->blockingHook, int(verdict));
    if (verdict == 0) {
        // The server keeps what it had: so does the thread, and a window made for a hook
        // that never was would only be left behind.
        record->blockingHook = previous;
        if (!previous)
            DestroyHookWindow(record);
        return nullptr;
    }
    return previous ? previous : reinterpret_cast<FARPROC>(DefaultBlockingHook);
}

extern "C" int WSAAPI WSAUnhookBlockingHook(void) {
    LastErrorScope scope;
    Trace(kTraceEntry, "WSAUnhookBlockingHook()");
    if (NotStarted()) {
        Trace(kTraceExit, " WSAUnhookBlockingHook()=>%d", -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("WSAUnhookBlockingHook(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    if (!record->ZEM_THRWINDOW) {
        Trace(kTraceExit, "WSAUnhookBlockingHook( )=>%d", -1);
        return SOCKET_ERROR;
    }
    // No answer: the server may still send the hook's message, so the window stays.
    int32_t result =
        Transact(record, Request::Scalar(kFnUnhookBlockingHook, 0, kFormCycle, kUnhookTexts))
            .Int(SOCKET_ERROR);
    if (result != SOCKET_ERROR) {
        DestroyHookWindow(record);
        record->blockingHook = nullptr;
    }
    Trace(kTraceExit, "WSAUnhookBlockingHook( )=>%d", int(result));
    return result;
}
