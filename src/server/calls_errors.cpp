// The error state and blocking calls (111 to 114): each client thread's last error lives
// here, in its record, and only its own worker touches it.
#include "server.h"

namespace zem {

static int32_t CallGetLastError(ClientThread *thread, const Request &, Reply *reply) {
    ReplyInt(reply, thread->lastError);
    return 0;
}

static int32_t CallSetLastError(ClientThread *thread, const Request &request, Reply *reply) {
    // One-way: the client waits for nothing, so nothing is sent back, not even a refusal.
    ReplyNone(reply);
    int32_t code = 0;
    if (!SetErrorDecode(RequestPayload(request), &code)) {
        LogLine(kLogError, thread->pid, thread->tid,
                "WSASetLastError dropped: %u bytes, %u expected", unsigned(request.data.size()),
                unsigned(kSetErrorSize));
        return 0;
    }
    thread->lastError = code;
    return 0;
}

// These two reach the worker either between the thread's requests or, from the thread's
// blocking hook, while a blocking call waits: its wait runs them (see sockets.cpp). The
// cancel is seen by the wait when this handler has answered.
static int32_t CallCancelBlockingCall(ClientThread *thread, const Request &, Reply *reply) {
    if (!thread->blocking)
        return WSAEINVAL;
    thread->cancelled = true;
    ReplyInt(reply, 0);
    return 0;
}

static int32_t CallIsBlocking(ClientThread *thread, const Request &, Reply *reply) {
    ReplyInt(reply, thread->blocking ? TRUE : FALSE);
    return 0;
}

static const CallEntry kCalls[] = {
    {kFnGetLastError, "WSAGetLastError", CallGetLastError, RefuseInt, false},
    {kFnSetLastError, "WSASetLastError", CallSetLastError, nullptr, false},
    {kFnCancelBlockingCall, "WSACancelBlockingCall", CallCancelBlockingCall, RefuseInt, false},
    {kFnIsBlocking, "WSAIsBlocking", CallIsBlocking, RefuseInt, false},
};
const CallFamily kErrorCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
