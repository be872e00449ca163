// Work the server does on its own: WSAAsyncSelect (101) and ICMP_MESSAGE (660).
#include "sockets.h"

namespace zem {

// The events are posted by the socket table (sockets.cpp) with the client's number as
// wParam. Only a window of the client's own process may receive them: the server must not
// be made to post arbitrary messages to other programs.
//
// Nor messages that are not an application's own (WM_USER to 0xFFFF): posted with our
// wParam and lParam, a system message acts on the window (WM_CLOSE destroys it, WM_QUIT
// ends its thread's loop, WM_TIMER calls lParam), and the system reserves those above
// 0xFFFF; under Wine those from 0x80000000 are its own, one of which destroys the window.
constexpr UINT kFirstApplicationMessage = WM_USER;
constexpr UINT kLastApplicationMessage = 0xFFFF;

static int32_t CallAsyncSelect(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kAsyncSelectRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kAsyncSelectRequestFields, &ref);
    if (error)
        return error;
    HWND window = reinterpret_cast<HWND>(uintptr_t(uint32_t(f[kAsyncSelectReqWindow])));
    UINT message = UINT(uint32_t(f[kAsyncSelectReqMessage]));
    // Bits that name no event are ignored, as the system's library ignores them.
    long events = long(f[kAsyncSelectReqEvents]) & kAllNetworkEvents;
    if (events) {
        DWORD windowPid = 0;
        if (!IsWindow(window) || !GetWindowThreadProcessId(window, &windowPid) ||
            windowPid != thread->pid)
            return WSAEINVAL;
        if (message < kFirstApplicationMessage || message > kLastApplicationMessage) {
            LogLine(kLogError, thread->pid, thread->tid,
                    "WSAAsyncSelect refused: message %08lX is not an application's",
                    (unsigned long)message);
            return WSAEINVAL;
        }
    }
    SocketEntry *entry = ref.entry;
    SocketsSelect(entry, window, message, events);
    LogLine(kLogDebug, thread->pid, thread->tid, "socket %lu: events %08lX to %08lX as %X",
            (unsigned long)entry->number, (unsigned long)events,
            (unsigned long)reinterpret_cast<uintptr_t>(window), unsigned(message));
    ReplyStatus(reply, 0, 0);
    return 0;
}

// ICMP_MESSAGE asks for an ICMP message with the given type values and data towards the
// destination. Sending one needs a raw ICMP socket, which needs privileges this server
// does not ask for, so it sends none: it checks the request, logs it and answers -1 with
// WSAEOPNOTSUPP as the thread's error. It answers 0 only if it had sent something.
static int32_t CallIcmpMessage(ClientThread *thread, const Request &request, Reply *) {
    IcmpRequest r;
    if (!IcmpRequestDecode(RequestPayload(request), &r)) {
        LogLine(kLogError, thread->pid, thread->tid,
                "ICMP_MESSAGE refused: %u bytes do not match the record's data length",
                unsigned(request.data.size()));
        return WSAEINVAL;
    }
    // The library shows bytes 8 to 11 of the destination as its address; so does the log.
    LogLine(kLogInfo, thread->pid, thread->tid,
            "ICMP_MESSAGE to %u.%u.%u.%u {%u,%u,%u,%u,%u} timeout %ld: not sent (no raw ICMP "
            "socket: it needs privileges this server does not have)",
            r.dest[8], r.dest[9], r.dest[10], r.dest[11], r.error[0], r.error[1],
            unsigned(r.dataLength), r.error[8], unsigned(GetU16(r.error + 9)), long(r.timeout));
    return WSAEOPNOTSUPP;
}

static const CallEntry kCalls[] = {
    {kFnAsyncSelect, "WSAAsyncSelect", CallAsyncSelect, nullptr, true},
    // The library sends it without WSAStartup, so it needs none here either.
    {kFnIcmpMessage, "ICMP_MESSAGE", CallIcmpMessage, RefuseInt, false},
};
const CallFamily kAsyncCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
