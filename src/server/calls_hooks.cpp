// Blocking hooks: WSASetBlockingHook (109) and WSAUnhookBlockingHook (110), and the hook's
// message that a blocking call's wait sends to the client thread's hook window.
//
// The message is sent, not posted: the client thread is inside its traced wait, which runs
// sent messages only. It is sent with a callback, so the worker never waits for a client
// that is slow or hung, and no further one is sent until the client has handled the last:
// a hung client holds one message of ours, never a growing pile.
#include "server.h"

#include <algorithm>

namespace zem {

// Often enough for a hook that keeps a user interface alive, seldom enough to cost little.
constexpr DWORD kHookIntervalMs = 20;

// The lowest id RegisterWindowMessage gives: no system message is sent to the client.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

static VOID CALLBACK HookAnswered(HWND, UINT, ULONG_PTR context, LRESULT) {
    // Runs on the worker, in a message loop of its own, while the record lives. The next
    // one a whole interval later: a client that was slow gets no burst to catch up.
    ClientThread *thread = reinterpret_cast<ClientThread *>(context);
    thread->hookUnanswered = false;
    thread->hookDue = GetTickCount64() + kHookIntervalMs;
}

void HooksWaitBegins(ClientThread *thread) {
    // The first message only once the call has waited a while: most waits are short.
    thread->hookDue = GetTickCount64() + kHookIntervalMs;
}

DWORD HooksRun(ClientThread *thread) {
    if (!thread->hookWindow)
        return INFINITE;
    uint64_t now = GetTickCount64();
    if (now >= thread->hookDue) {
        thread->hookDue = now + kHookIntervalMs;
        if (!thread->hookUnanswered) {
            if (SendMessageCallbackA(thread->hookWindow, thread->hookMessage, 0, 0, HookAnswered,
                                     reinterpret_cast<ULONG_PTR>(thread))) {
                thread->hookUnanswered = true;
            } else {
                // The window is gone (its thread has ended): there is nobody to call.
                LogLine(kLogError, thread->pid, thread->tid,
                        "hook window %08lX gone (error %lu): hook dropped",
                        (unsigned long)reinterpret_cast<uintptr_t>(thread->hookWindow),
                        GetLastError());
                thread->hookWindow = nullptr;
                return INFINITE;
            }
        }
    }
    return DWORD(std::min<uint64_t>(thread->hookDue - now, kHookIntervalMs));
}

// The verdict is the reply's first int32: 0 refuses, as does a refusal of the dispatcher.
static void RefuseVerdict(const Request &, int32_t, Reply *reply) {
    ReplyInt(reply, 0);
}

// The window must be the client thread's own: the hook runs on that thread, and the server
// must not be made to send messages to other programs.
static int32_t CallSetBlockingHook(ClientThread *thread, const Request &request, Reply *reply) {
    SetHookRequest r;
    if (request.scalar || !SetHookRequestDecode(RequestPayload(request), &r)) {
        LogLine(kLogError, thread->pid, thread->tid,
                "WSASetBlockingHook refused: %u bytes, %u expected with reserved fields 0",
                unsigned(request.data.size()), unsigned(kSetHookRequestSize));
        return WSAEINVAL;
    }
    HWND window = reinterpret_cast<HWND>(uintptr_t(r.window));
    DWORD windowPid = 0;
    DWORD windowTid = window && IsWindow(window) ? GetWindowThreadProcessId(window, &windowPid) : 0;
    if (windowTid != thread->tid || windowPid != thread->pid) {
        LogLine(kLogError, thread->pid, thread->tid,
                "WSASetBlockingHook refused: window %08lX is not the thread's (thread %lu of %lu)",
                (unsigned long)r.window, windowTid, windowPid);
        return WSAEINVAL;
    }
    if (r.message < kFirstRegisteredMessage || r.message > kLastRegisteredMessage) {
        LogLine(kLogError, thread->pid, thread->tid,
                "WSASetBlockingHook refused: message %08lX is not a registered one",
                (unsigned long)r.message);
        return WSAEINVAL;
    }
    thread->hookWindow = window;
    thread->hookMessage = UINT(r.message);
    // A message of an earlier hook that its client never handled must not stop this one.
    thread->hookUnanswered = false;
    LogLine(kLogDebug, thread->pid, thread->tid, "hook window %08lX, message %04X",
            (unsigned long)r.window, unsigned(r.message));
    ReplyInt(reply, 1);
    return 0;
}

static int32_t CallUnhookBlockingHook(ClientThread *thread, const Request &request, Reply *reply) {
    if (!request.data.empty() || request.argument != 0)
        return WSAEINVAL;
    thread->hookWindow = nullptr;
    thread->hookMessage = 0;
    ReplyInt(reply, 0);
    return 0;
}

static const CallEntry kCalls[] = {
    {kFnSetBlockingHook, "WSASetBlockingHook", CallSetBlockingHook, RefuseVerdict, true},
    {kFnUnhookBlockingHook, "WSAUnhookBlockingHook", CallUnhookBlockingHook, RefuseInt, true},
};
const CallFamily kHookCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
