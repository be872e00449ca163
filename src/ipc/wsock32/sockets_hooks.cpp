// Blocking hooks: WSASetBlockingHook (109) and WSAUnhookBlockingHook (110), the thread's
// "BLOCKINGHOOK32" window that runs the hook when the server sends it "SETBLOCKINGHOOK",
// and how the answers to requests made inside the hook are kept apart from the answer
// the thread's blocking call still waits for.
//
// The hook runs on the thread while it waits for its own request's answer (the traced wait
// runs the sent message). Before the hook is called, that request is parked: its state
// leaves the record's fields, which the hook's requests then use as any call does. The
// reply window gives each answer to its request:
//  - an overtaking answer (kOvertakingReply) was given while the blocking call waited, so
//    it is for the newest request, the hook's;
//  - any other answer comes in the order of the requests: it is for the oldest one still
//    waiting, parked or not.
// When the hook returns, the parked request comes back with whatever arrived for it.
#include "internal.h"

#include <stdlib.h>

namespace zem {

UINT MyMsgID;

bool RouteReply(ThreadInfo *record, bool overtaking, ReplyTarget *out) {
    ParkedRequest *oldest = nullptr;
    for (ParkedRequest *p = record->parked; p; p = p->outer)
        if (p->inProgress)
            oldest = p;
    if (overtaking) {
        if (!record->inProgress)
            return false;
        // It takes no place in the order of the other answers.
        if (record->currentSerial == record->requestSerial)
            InterlockedDecrement(&record->requestSerial);
    } else {
        LONG serial = oldest               ? oldest->serial
                      : record->inProgress ? record->currentSerial
                                           : record->requestSerial;
        LONG answered = InterlockedIncrement(&record->answeredSerial);
        // A late answer to a request the thread gave up on.
        if (answered < serial)
            return false;
        // An answer nobody asked for still replaces the stored one; count from the request.
        if (answered > serial)
            InterlockedExchange(&record->answeredSerial, serial);
    }
    if (oldest && !overtaking) {
        out->inProgress = &oldest->inProgress;
        out->replyBuffer = &oldest->replyBuffer;
        out->replyLength = &oldest->replyLength;
        out->size_copydata = &oldest->size_copydata;
        out->parked = true;
    } else {
        out->inProgress = &record->inProgress;
        out->replyBuffer = &record->replyBuffer;
        out->replyLength = &record->replyLength;
        out->size_copydata = &record->size_copydata;
        out->parked = false;
    }
    return true;
}

namespace {

void ParkRequest(ThreadInfo *record, ParkedRequest *frame) {
    LockReplies(record);
    frame->inProgress = record->inProgress;
    frame->replyBuffer = record->replyBuffer;
    frame->replyLength = record->replyLength;
    frame->size_copydata = record->size_copydata;
    frame->serial = record->currentSerial;
    frame->outer = record->parked;
    record->parked = frame;
    record->inProgress = 0;
    record->replyBuffer = nullptr;
    record->replyLength = 0;
    record->size_copydata = 0;
    UnlockReplies(record);
}

// The event is left as the returning request's caller expects it: signalled when its
// answer came meanwhile (or none can come any more), else reset so that its wait goes on.
void UnparkRequest(ThreadInfo *record, ParkedRequest *frame) {
    LockReplies(record);
    // What a call of the hook left unread (one that gave up its wait).
    uint8_t *left = record->replyBuffer;
    record->replyBuffer = frame->replyBuffer;
    record->replyLength = frame->replyLength;
    record->size_copydata = frame->size_copydata;
    record->currentSerial = frame->serial;
    record->parked = frame->outer;
    MemoryBarrier();
    record->inProgress = frame->inProgress;
    record->eventSeenSignalled = 0;
    if (record->inProgress && !channelClosed)
        ResetEvent(record->replyEvent);
    else
        SetEvent(record->replyEvent);
    UnlockReplies(record);
    free(left);
}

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
    Trace(kTraceEntry, "WSASETBLOCKINGHOOK( )");
    if (!Started()) {
        Trace(kTraceExit, " WSASetBlockingHook ()=>NULL");
        return nullptr;
    }
    if (IsBadCodePtr(lpBlockFunc)) {
        Trace(kTraceExit, " WSASetBlockingHook (bad function pointer)=>NULL");
        return nullptr;
    }
    ThreadInfo *record = FindThread(0);
    if (!record) {
        Trace(kTraceAlarm, "WSACancelAsyncRequest(FindThread Failed)=>%d", -1);
        return nullptr;
    }
    WaitForZemWindow(record);
    if (!record->ZEM_THRWINDOW)
        return nullptr;
    // Kept to be returned, and put back if the server refuses the new one.
    FARPROC previous = record->blockingHook;
    record->blockingHook = lpBlockFunc;
    record->blockingWindow = MakeHookWindow(record);
    Trace(kTraceState, "RememberBlockingHook(%p)", (void *)record->blockingHook);

    uint8_t payload[kSetHookRequestSize];
    SetHookRequestEncode(payload, uint32_t(uintptr_t(record->blockingWindow)), MyMsgID);
    Request request = {kFnSetBlockingHook, false,         0, payload, sizeof payload,
                       kFormCycle,         &kSetHookTexts};
    RunRequest(record, request);
    // No answer is a refusal.
    int32_t verdict = 0;
    PayloadI32(ReplyPayload(record), kIntReplyOffValue, &verdict);
    ReleaseReply(record, false);
    Trace(kTraceExit, "SetBlockingHook(%p)=>%d", (void *)record->blockingHook, int(verdict));
    SetEvent(record->replyEvent);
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
    Trace(kTraceEntry, "WSAUnhookBlockingHook()");
    if (!Started()) {
        Trace(kTraceExit, " WSAUnhookBlockingHook()=>%d", -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = FindThread(0);
    if (!record) {
        Trace(kTraceAlarm, "WSAUnhookBlockingHook(FindThread Failed)=>%d", -1);
        return SOCKET_ERROR;
    }
    WaitForZemWindow(record);
    if (!record->ZEM_THRWINDOW) {
        Trace(kTraceExit, "WSAUnhookBlockingHook( )=>%d", -1);
        return SOCKET_ERROR;
    }
    Request request = {kFnUnhookBlockingHook, true, 0, nullptr, 0, kFormCycle, &kUnhookTexts};
    RunRequest(record, request);
    // No answer: the server may still send the hook's message, so the window stays.
    int32_t result = SOCKET_ERROR;
    PayloadI32(ReplyPayload(record), kIntReplyOffValue, &result);
    ReleaseReply(record, false);
    if (result != SOCKET_ERROR) {
        DestroyHookWindow(record);
        record->blockingHook = nullptr;
    }
    SetEvent(record->replyEvent);
    Trace(kTraceExit, "WSAUnhookBlockingHook( )=>%d", int(result));
    return result;
}
