// (1) The bare cost of the channel's request and reply, without the library: WM_COPYDATA to
// a window of a helper process, which answers with WM_COPYDATA to a window of a second
// thread of ours, which copies the answer and sets the event we wait on. Request and reply
// sizes are chosen per measure: the first 4 bytes of a request name the reply's size.
#include "bench.h"

#include <stdio.h>
#include <string.h>

namespace bench {

namespace {

// Times Windows message round trips between this process and a copy of it started as a helper.
// BareChannelOpen starts a thread with a reply window, then the helper, and waits for both
// windows; BareRequestReply sends requests from the calling thread and sleeps on an event that the
// reply thread sets. BareChannelClose takes both down and clears the shared replySide and
// echoHelper, so the channel can be opened again. Nothing locks that state or the buffers, so one
// thread at a time may measure.
const char kEchoClass[] = "ZEMBENCHECHO";
const char kReplyClass[] = "ZEMBENCHREPLY";
constexpr DWORD kAnswerWaitMs = 5000;
constexpr size_t kRequestBytes = 16; // as a small request of the library
constexpr size_t kReplyBytes = 8;    // as a status reply
constexpr size_t kWarmUp = 50;

// The helper runs this same program, so each process has its own pair of buffers: the helper
// answers out of its replySpace, and our reply thread copies into ours.
unsigned char requestSpace[kMaxBareBytes];
unsigned char replySpace[kMaxBareBytes];

// The rest of both window procedures: WM_CLOSE ends the window and its thread's loop.
LRESULT EndOnClose(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// ---- helper process ----

LRESULT CALLBACK EchoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COPYDATA: {
        // wParam: the window to answer (WM_COPYDATA's sender-window argument).
        HWND answerTo = reinterpret_cast<HWND>(wParam);
        const COPYDATASTRUCT *request = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        EchoReply form = EchoReply(request->dwData);
        DWORD size = 0;
        // The size is read before ReplyMessage can release the sender, because the request's
        // memory is valid only until then. A request shorter than 4 bytes leaves the size 0 and
        // still gets an empty answer.
        if (request->lpData && request->cbData >= sizeof size)
            memcpy(&size, request->lpData, sizeof size);
        if (size > sizeof replySpace)
            size = sizeof replySpace;
        // ReplyMessage lets the requester's SendMessageA return now, so the answer travels while
        // the requester moves on to its event. In the other form it stays blocked until this
        // procedure returns.
        if (form == EchoReply::AfterRelease)
            ReplyMessage(0);
        COPYDATASTRUCT cds = {0, size, replySpace};
        SendMessageA(answerTo, WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                     reinterpret_cast<LPARAM>(&cds));
        return 0;
    }
    default:
        return EndOnClose(window, message, wParam, lParam);
    }
}

// Both processes build this title from the parent's id, so StartHelper finds its own helper and
// not one of another run. Id 4660 gives "ZEMBENCHECHO 00001234".
void EchoTitle(DWORD parentProcessId, char *out, size_t size) {
    snprintf(out, size, "%s %08lX", kEchoClass, static_cast<unsigned long>(parentProcessId));
}

// ---- our reply thread ----

struct ReplySide {
    // Manual-reset: RoundTrip clears it before each request and ReplyWndProc sets it once the
    // answer is copied.
    HANDLE event;
    HANDLE ready;
    HWND window;
    HANDLE thread;
};

ReplySide replySide;

LRESULT CALLBACK ReplyWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COPYDATA: {
        // Keep a copy of the answer as the library keeps one, then wake the caller.
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        size_t n = cds->cbData < sizeof replySpace ? cds->cbData : sizeof replySpace;
        if (cds->lpData)
            memcpy(replySpace, cds->lpData, n);
        SetEvent(replySide.event);
        return 0;
    }
    default:
        return EndOnClose(window, message, wParam, lParam);
    }
}

// A window's messages are handled by the thread that created it. The measuring thread sleeps in
// WaitForSingleObject without a message loop, so the reply window needs this thread.
DWORD WINAPI ReplyThread(LPVOID) {
    replySide.window = CreateWindowA(kReplyClass, kReplyClass, WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                     nullptr, GetModuleHandleA(nullptr), nullptr);
    // Set before the window is checked, so a failed creation shows as a null window instead of
    // leaving BareChannelOpen waiting.
    SetEvent(replySide.ready);
    if (!replySide.window)
        return 1;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

// A channel opened again in the same process finds its class still registered, which counts as
// success.
bool RegisterClassOnce(const char *name, WNDPROC procedure) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = name;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

struct Helper {
    PROCESS_INFORMATION pi;
    HWND window;
};

// A helper without a window cannot be asked to close, so it is waited for and then terminated.
// Clearing the structure at the end makes BareRequestReply refuse calls and keeps BareChannelClose
// from closing the handles twice.
void StopHelper(Helper *helper) {
    if (helper->window)
        PostMessageA(helper->window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(helper->pi.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(helper->pi.hProcess, 1);
    CloseHandle(helper->pi.hProcess);
    CloseHandle(helper->pi.hThread);
    *helper = Helper();
}

bool StartHelper(Helper *helper) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    char command[MAX_PATH + 64];
    snprintf(command, sizeof command, "\"%s\" --echo-helper %lu", self,
             static_cast<unsigned long>(GetCurrentProcessId()));
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &helper->pi)) {
        fprintf(stderr, "bench: cannot start the echo helper (error %lu)\n",
                static_cast<unsigned long>(GetLastError()));
        return false;
    }
    char title[64];
    EchoTitle(GetCurrentProcessId(), title, sizeof title);
    DWORD start = GetTickCount();
    // The 10 ms wait on the process is both the pause between two looks and the check that the
    // helper is still alive. The unsigned tick difference stays right when the counter wraps.
    while ((helper->window = FindWindowA(kEchoClass, title)) == nullptr &&
           WaitForSingleObject(helper->pi.hProcess, 10) == WAIT_TIMEOUT &&
           GetTickCount() - start < 10000) {
    }
    if (helper->window == nullptr) {
        fprintf(stderr, "bench: the echo helper did not show its window\n");
        StopHelper(helper);
        return false;
    }
    return true;
}

bool RoundTrip(HWND echo, EchoReply form, size_t requestBytes) {
    COPYDATASTRUCT cds = {ULONG_PTR(form), DWORD(requestBytes), requestSpace};
    // The reset must come before the send: with InsideHandler the answer arrives before
    // SendMessageA returns, and a later reset would erase it and end in a timeout.
    ResetEvent(replySide.event);
    SendMessageA(echo, WM_COPYDATA, reinterpret_cast<WPARAM>(replySide.window),
                 reinterpret_cast<LPARAM>(&cds));
    return WaitForSingleObject(replySide.event, kAnswerWaitMs) == WAIT_OBJECT_0;
}

Helper echoHelper;

} // namespace

bool BareRequestReply(EchoReply form, size_t requestBytes, size_t replyBytes, size_t count,
                      Figures *out) {
    if (!echoHelper.window || requestBytes < sizeof(DWORD) || requestBytes > kMaxBareBytes ||
        replyBytes > kMaxBareBytes)
        return false;
    DWORD size = DWORD(replyBytes);
    memcpy(requestSpace, &size, sizeof size);
    for (size_t i = 0; i < kWarmUp; ++i)
        if (!RoundTrip(echoHelper.window, form, requestBytes))
            return false;
    std::vector<double> samples;
    samples.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        double start = NowMicroseconds();
        if (!RoundTrip(echoHelper.window, form, requestBytes))
            return false;
        samples.push_back(NowMicroseconds() - start);
    }
    *out = Summarize(samples, 1);
    return true;
}

int RunEchoHelper(DWORD parentProcessId) {
    // Gone with its parent, whatever happens to the parent.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentProcessId);
    if (!parent || !RegisterClassOnce(kEchoClass, EchoWndProc))
        return 1;
    char title[64];
    EchoTitle(parentProcessId, title, sizeof title);
    HWND window = CreateWindowA(kEchoClass, title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return 1;
    for (;;) {
        // With one handle, WAIT_OBJECT_0 means the parent ended and WAIT_OBJECT_0 + 1 means
        // messages are waiting. A failed wait also ends the helper.
        DWORD r = MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1)
            return 0;
        MSG m;
        // Requests are sent, not posted, so PeekMessageA hands them straight to EchoWndProc and
        // they never show up in m. The queue is emptied because the wait above wakes only for new
        // input.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT)
                return 0;
            DispatchMessageA(&m);
        }
    }
}

bool BareChannelOpen() {
    replySide.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    replySide.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!RegisterClassOnce(kReplyClass, ReplyWndProc)) {
        BareChannelClose();
        return false;
    }
    replySide.thread = CreateThread(nullptr, 0, ReplyThread, nullptr, 0, nullptr);
    WaitForSingleObject(replySide.ready, INFINITE);
    if (replySide.window && StartHelper(&echoHelper))
        return true;
    BareChannelClose();
    return false;
}

// The helper goes first, while the window it answers to still exists. The reply window is closed
// by a message because only its own thread may destroy it, and that thread is waited for before
// the event it sets is closed.
void BareChannelClose() {
    if (echoHelper.pi.hProcess)
        StopHelper(&echoHelper);
    if (replySide.window)
        PostMessageA(replySide.window, WM_CLOSE, 0, 0);
    if (replySide.thread) {
        WaitForSingleObject(replySide.thread, 5000);
        CloseHandle(replySide.thread);
    }
    CloseHandle(replySide.event);
    CloseHandle(replySide.ready);
    replySide = ReplySide();
}

bool MeasureBareChannel(size_t count, Figures *afterRelease, Figures *insideHandler) {
    if (!BareChannelOpen())
        return false;
    bool ok = BareRequestReply(EchoReply::AfterRelease, kRequestBytes, kReplyBytes, count,
                               afterRelease) &&
              BareRequestReply(EchoReply::InsideHandler, kRequestBytes, kReplyBytes, count,
                               insideHandler);
    if (!ok)
        fprintf(stderr, "bench: the echo helper stopped answering\n");
    BareChannelClose();
    return ok;
}

} // namespace bench
