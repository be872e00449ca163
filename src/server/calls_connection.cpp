// Socket creation and connection: socket (23), bind (2), listen (13), connect (4),
// accept (1), closesocket (3), shutdown (22).
#include "capture.h"
#include "sockets.h"

namespace zem {

// Answers with the new socket's table number, never the real SOCKET. Like the other handlers here,
// it returns 0 once the reply is written, or an error code with the reply left untouched.
static int32_t CallSocket(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kSocketRequestFields];
    if (!IntsDecode(RequestPayload(request), f, kSocketRequestFields))
        return WSAEINVAL;
    // The wire carries 16-byte addresses: IPv4 is all it can speak.
    if (f[kSocketReqFamily] != AF_INET)
        return WSAEAFNOSUPPORT;
    // Type and protocol are passed on unchecked, so a bad combination is refused by Winsock and
    // its error goes back as the result.
    SOCKET real = socket(f[kSocketReqFamily], f[kSocketReqType], f[kSocketReqProtocol]);
    if (real == INVALID_SOCKET)
        return WSAGetLastError();
    SocketEntry *entry = nullptr;
    // The real socket has no owner until this succeeds, which is why the failure path closes it
    // here. On success the entry comes back held, and stays so until the SocketsRelease below,
    // after its number has been read for the log and the reply.
    int32_t error = SocketsAdd(thread->process, real, f[kSocketReqType], nullptr, &entry);
    if (error) {
        closesocket(real);
        return error;
    }
    LogLine(kLogDebug, thread->pid, thread->tid, "socket %lu (type %ld)",
            (unsigned long)entry->number, long(f[kSocketReqType]));
    ReplyStatus(reply, int32_t(entry->number), 0);
    SocketsRelease(entry);
    return 0;
}

// bind and connect carry the same request.
static int32_t AddressRequestTake(ClientThread *thread, const Request &request, SocketRef *ref,
                                  sockaddr_storage *address, int *length) {
    AddressRequest r;
    if (!AddressRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    // The socket is looked up before the length is checked, so a request wrong in both answers
    // WSAENOTSOCK, not WSAEFAULT. After a bad length the entry already sits in the caller's ref.
    ref->entry = SocketsAcquire(thread->process, uint32_t(r.s));
    if (!ref->entry)
        return WSAENOTSOCK;
    *length = WireAddressLength(r.length);
    if (*length < 0)
        return WSAEFAULT;
    // Only kAddressSize bytes come from the wire; zeroing first keeps stack leftovers out of the
    // rest of the storage.
    memset(address, 0, sizeof *address);
    memcpy(address, r.address, kAddressSize);
    return 0;
}

static int32_t CallBind(ClientThread *thread, const Request &request, Reply *reply) {
    SocketRef ref = {nullptr};
    sockaddr_storage address;
    int length = 0;
    int32_t error = AddressRequestTake(thread, request, &ref, &address, &length);
    if (error)
        return error;
    if (bind(ref.entry->real, reinterpret_cast<const sockaddr *>(&address), length) != 0)
        return WSAGetLastError();
    ReplyStatus(reply, 0, 0);
    return 0;
}

static int32_t CallListen(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kListenRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kListenRequestFields, &ref);
    if (error)
        return error;
    if (listen(ref.entry->real, f[kListenReqBacklog]) != 0)
        return WSAGetLastError();
    {
        // The flag is set only after listen has succeeded, and under the same hold as
        // SocketsWatch, so nobody taking the lock sees one without the other.
        LockHold hold(&socketLock);
        ref.entry->listening = true;
        SocketsWatch(ref.entry);
    }
    ReplyStatus(reply, 0, 0);
    return 0;
}

// The real connect only starts the connection; its outcome comes as FD_CONNECT.
static int32_t CallConnect(ClientThread *thread, const Request &request, Reply *reply) {
    SocketRef ref = {nullptr};
    sockaddr_storage address;
    int length = 0;
    int32_t error = AddressRequestTake(thread, request, &ref, &address, &length);
    if (error)
        return error;
    SocketEntry *entry = ref.entry;
    bool started = false;
    auto attempt = [&](int32_t *failure) -> int32_t {
        if (!started) {
            started = true;
            {
                LockHold hold(&socketLock);
                entry->connecting = true;
                entry->connectDone = false;
                // A new connect has its own FD_CONNECT. A blocking one learns its outcome
                // from the poller's wake and a look, without the records.
                entry->posted &= ~FD_CONNECT;
                if (entry->nonBlocking || entry->asyncEvents)
                    SocketsWatch(entry);
            }
            int32_t result =
                connect(entry->real, reinterpret_cast<const sockaddr *>(&address), length);
            *failure = result == 0 ? 0 : WSAGetLastError();
            if (result == 0) {
                SocketsConnectedAtOnce(entry);
            } else if (*failure != WSAEWOULDBLOCK) {
                // No FD_CONNECT: the call itself tells of the failure.
                LockHold hold(&socketLock);
                entry->connecting = false;
            } else if (!SocketNonBlocking(entry)) {
                // A local peer's connection is made by the time the platform's select looks:
                // one look instead of a wait through the poller (eight Wine server requests).
                int32_t outcome;
                if (SocketsConnectLook(entry, &outcome)) {
                    *failure = outcome;
                    return outcome ? SOCKET_ERROR : 0;
                }
            }
            return result == 0 ? 0 : SOCKET_ERROR;
        }
        bool done;
        int32_t outcome;
        {
            LockHold hold(&socketLock);
            done = entry->connectDone;
            outcome = entry->connectError;
        }
        if (!done)
            done = SocketsConnectLook(entry, &outcome);
        *failure = done ? outcome : WSAEWOULDBLOCK;
        return *failure ? SOCKET_ERROR : 0;
    };
    int32_t result =
        SocketsRun(thread, entry, kReadyWrite | kReadyExcept, kNoDeadline, attempt, &error);
    {
        // Given up before its outcome (cancelled, interrupted): the records tell it later.
        LockHold hold(&socketLock);
        if (entry->connecting)
            SocketsWatch(entry);
    }
    CaptureOnConnect(thread, entry, &address, result, error);
    if (result == SOCKET_ERROR)
        return error;
    ReplyStatus(reply, 0, 0);
    return 0;
}

static int32_t CallAccept(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kAcceptRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kAcceptRequestFields, &ref);
    if (error)
        return error;
    // The capacity field is the library's to apply: it copies no more than that.
    sockaddr_storage address;
    int length = 0;
    SOCKET accepted = INVALID_SOCKET;
    SocketsReenable(ref.entry, FD_ACCEPT);
    auto attempt = [&](int32_t *failure) -> int32_t {
        length = sizeof address;
        accepted = accept(ref.entry->real, reinterpret_cast<sockaddr *>(&address), &length);
        if (accepted != INVALID_SOCKET)
            return 0;
        *failure = WSAGetLastError();
        return SOCKET_ERROR;
    };
    if (SocketsRun(thread, ref.entry, kReadyRead, kNoDeadline, attempt, &error) == SOCKET_ERROR)
        return error;
    SocketEntry *entry = nullptr;
    error = SocketsAdd(thread->process, accepted, ref.entry->type, ref.entry, &entry);
    if (error) {
        closesocket(accepted);
        return error;
    }
    CaptureOnAccept(thread, entry);
    uint8_t wire[kAddressSize];
    int32_t wireLength = 0;
    AddressToWire(address, length, wire, &wireLength);
    reply->send = true;
    reply->data.resize(kAddressReplySize);
    AddressReplyEncode(reply->data.data(), int32_t(entry->number), 0, wireLength, wire);
    LogLine(kLogDebug, thread->pid, thread->tid, "socket %lu accepted on %lu",
            (unsigned long)entry->number, (unsigned long)ref.entry->number);
    SocketsRelease(entry);
    return 0;
}

static int32_t CallCloseSocket(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kCloseRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kCloseRequestFields, &ref);
    if (error)
        return error;
    SocketsClose(ref.entry);
    ReplyStatus(reply, 0, 0);
    return 0;
}

static int32_t CallShutdown(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kShutdownRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kShutdownRequestFields, &ref);
    if (error)
        return error;
    if (shutdown(ref.entry->real, f[kShutdownReqHow]) != 0)
        return WSAGetLastError();
    CaptureOnShutdown(thread, ref.entry, f[kShutdownReqHow]);
    ReplyStatus(reply, 0, 0);
    return 0;
}

// accept alone names a refusal function, as its reply carries an address besides the status.
static const CallEntry kCalls[] = {
    {kFnSocket, "socket", CallSocket, nullptr, true},
    {kFnBind, "bind", CallBind, nullptr, true},
    {kFnListen, "listen", CallListen, nullptr, true},
    {kFnConnect, "connect", CallConnect, nullptr, true},
    {kFnAccept, "accept", CallAccept, RefuseAddress, true},
    {kFnCloseSocket, "closesocket", CallCloseSocket, nullptr, true},
    {kFnShutdown, "shutdown", CallShutdown, nullptr, true},
};
const CallFamily kConnectionCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
