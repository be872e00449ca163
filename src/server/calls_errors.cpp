// The error state and blocking calls (111 to 114): each client thread's last error lives
// here, in its record, and only its own worker touches it.
#include "server.h"

namespace zem {

static void CallGetLastError(ClientThread *thread, const Request &, Reply *reply) {
    ReplyInt(reply, thread->lastError);
}

static void CallSetLastError(ClientThread *thread, const Request &request, Reply *reply) {
    // One-way: the client waits for nothing, so nothing is sent back, not even a refusal.
    ReplyNone(reply);
    int32_t code = 0;
    if (!SetErrorDecode(RequestPayload(request), &code)) {
        LogLine(kLogError, thread->pid, thread->tid,
                "WSASetLastError dropped: %u bytes, %u expected", unsigned(request.data.size()),
                unsigned(kSetErrorSize));
        return;
    }
    thread->lastError = code;
}

// The dispatcher runs a call only between this thread's requests, when none of them is
// blocking; a blocking call has to answer 113 and 114 from inside its own wait.
static void CallCancelBlockingCall(ClientThread *thread, const Request &, Reply *reply) {
    thread->lastError = WSAEINVAL;
    ReplyInt(reply, SOCKET_ERROR);
}

static void CallIsBlocking(ClientThread *, const Request &, Reply *reply) {
    ReplyInt(reply, FALSE);
}

static const CallEntry kCalls[] = {
    {kFnGetLastError, "WSAGetLastError", CallGetLastError},
    {kFnSetLastError, "WSASetLastError", CallSetLastError},
    {kFnCancelBlockingCall, "WSACancelBlockingCall", CallCancelBlockingCall},
    {kFnIsBlocking, "WSAIsBlocking", CallIsBlocking},
};
const CallFamily kErrorCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
