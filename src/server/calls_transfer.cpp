// Data transfer: send (19), sendto (20), recv (16), recvfrom (17).
#include "capture.h"
#include "sockets.h"

#include <algorithm>

namespace zem {

// The most one receive answers with; a stream hands the rest to the next call, and no
// datagram is this large.
constexpr int32_t kMaxReceive = 256 * 1024;

// A blocking socket sends everything, in as many pieces as the platform takes; a
// non-blocking one sends what fits now.
static int32_t SendData(ClientThread *thread, const Request &request, Reply *reply, bool to) {
    DataRequest r;
    if (!DataRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    SocketRef ref = {SocketsAcquire(thread->process, uint32_t(r.s))};
    if (!ref.entry)
        return WSAENOTSOCK;
    sockaddr_storage address;
    const sockaddr *target = nullptr;
    int length = 0;
    if (to && r.hasAddress) {
        length = WireAddressLength(r.addressLength);
        if (length < 0)
            return WSAEFAULT;
        memset(&address, 0, sizeof address);
        memcpy(&address, r.address, kAddressSize);
        target = reinterpret_cast<const sockaddr *>(&address);
    }
    SocketEntry *entry = ref.entry;
    SocketsReenable(entry, FD_WRITE);
    bool nonBlocking = SocketNonBlocking(entry);
    const char *data = reinterpret_cast<const char *>(r.data);
    int32_t sent = 0;
    auto attempt = [&](int32_t *failure) -> int32_t {
        do {
            int n = target
                        ? sendto(entry->real, data + sent, r.length - sent, r.flags, target, length)
                        : send(entry->real, data + sent, r.length - sent, r.flags);
            if (n == SOCKET_ERROR) {
                *failure = WSAGetLastError();
                return SOCKET_ERROR;
            }
            sent += n;
            if (n == 0)
                break;
        } while (sent < r.length && !nonBlocking);
        return sent;
    };
    int32_t error = 0;
    int32_t result = SocketsRun(thread, entry, kReadyWrite,
                                SocketTimeoutDeadline(entry, SO_SNDTIMEO), attempt, &error);
    CaptureOnSend(thread, entry, data, sent, target);
    // Bytes handed to the network count, whatever stopped the rest.
    if (sent > 0)
        entry->bytesSent.fetch_add(uint64_t(sent), std::memory_order_relaxed);
    if (result == SOCKET_ERROR && sent == 0)
        return error;
    ReplyStatus(reply, sent, 0);
    return 0;
}

static int32_t CallSend(ClientThread *thread, const Request &request, Reply *reply) {
    return SendData(thread, request, reply, false);
}

static int32_t CallSendTo(ClientThread *thread, const Request &request, Reply *reply) {
    return SendData(thread, request, reply, true);
}

static int32_t ReceiveData(ClientThread *thread, const Request &request, Reply *reply, bool from) {
    int32_t f[kReceiveRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kReceiveRequestFields, &ref);
    if (error)
        return error;
    int32_t len = f[kReceiveReqLength], flags = f[kReceiveReqFlags];
    if (len < 0)
        return WSAEINVAL;
    int32_t capacity = std::min(len, kMaxReceive);
    reply->send = true;
    reply->data.resize(kDataReplyHeaderSize + size_t(capacity));
    char *buffer = reinterpret_cast<char *>(reply->data.data() + kDataReplyHeaderSize);
    sockaddr_storage sender;
    memset(&sender, 0, sizeof sender);
    int senderLength = 0;
    SocketEntry *entry = ref.entry;
    SocketsReenable(entry, FD_READ | FD_OOB);
    auto attempt = [&](int32_t *failure) -> int32_t {
        senderLength = sizeof sender;
        int n = from ? recvfrom(entry->real, buffer, capacity, flags,
                                reinterpret_cast<sockaddr *>(&sender), &senderLength)
                     : recv(entry->real, buffer, capacity, flags);
        if (n == SOCKET_ERROR)
            *failure = WSAGetLastError();
        return n;
    };
    int32_t result = SocketsRun(thread, entry, (flags & MSG_OOB) ? kReadyExcept : kReadyRead,
                                SocketTimeoutDeadline(entry, SO_RCVTIMEO), attempt, &error);
    int32_t received = result;
    CaptureOnReceive(thread, entry, flags, buffer, result, error, capacity,
                     from ? &sender : nullptr);
    if (result == SOCKET_ERROR) {
        if (error == WSAECONNRESET && entry->type == SOCK_STREAM)
            entry->peerClosed.store(true, std::memory_order_relaxed);
        // A datagram larger than the buffer: its first part goes back with the error.
        if (error != WSAEMSGSIZE)
            return error;
        thread->lastError = error;
        received = capacity;
    }
    // Bytes only looked at (MSG_PEEK) are counted when they are taken.
    if (received > 0 && !(flags & MSG_PEEK))
        entry->bytesReceived.fetch_add(uint64_t(received), std::memory_order_relaxed);
    else if (received == 0 && capacity > 0 && entry->type == SOCK_STREAM)
        entry->peerClosed.store(true, std::memory_order_relaxed); // the end of the stream
    uint8_t wire[kAddressSize];
    int32_t wireLength = 0;
    AddressToWire(sender, from ? senderLength : 0, wire, &wireLength);
    reply->data.resize(kDataReplyHeaderSize + size_t(received));
    DataReplyEncodeHeader(reply->data.data(), result, result == SOCKET_ERROR ? error : 0,
                          wireLength, wire, received);
    return 0;
}

static int32_t CallRecv(ClientThread *thread, const Request &request, Reply *reply) {
    return ReceiveData(thread, request, reply, false);
}

static int32_t CallRecvFrom(ClientThread *thread, const Request &request, Reply *reply) {
    return ReceiveData(thread, request, reply, true);
}

static void RefuseData(const Request &, int32_t error, Reply *reply) {
    reply->send = true;
    reply->data.resize(kDataReplyHeaderSize);
    DataReplyEncodeHeader(reply->data.data(), SOCKET_ERROR, error, 0, nullptr, 0);
}

static const CallEntry kCalls[] = {
    {kFnSend, "send", CallSend, nullptr, true},
    {kFnSendTo, "sendto", CallSendTo, nullptr, true},
    {kFnRecv, "recv", CallRecv, RefuseData, true},
    {kFnRecvFrom, "recvfrom", CallRecvFrom, RefuseData, true},
};
const CallFamily kTransferCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
