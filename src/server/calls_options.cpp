// Options, names and modes: getsockopt (7), setsockopt (21), getpeername (5),
// getsockname (6), ioctlsocket (12), gethostname (57).
#include "options_table.h"
#include "sockets.h"

#include <algorithm>

namespace zem {

// What the platform's gethostname may give, terminator included.
constexpr int kHostNameRoom = 256;

static void LogNotServed(ClientThread *thread, const char *call, int32_t level, int32_t name) {
    LogLine(kLogDebug, thread->pid, thread->tid, "%s: level %d option %d is not served", call,
            int(level), int(name));
}

// Only options of the table, with the caller's length: the platform checks it and writes
// what it writes for that length, as the system's library does. What it reports is the
// length handed back; the library copies no more than the caller's buffer holds.
static int32_t CallGetSockOpt(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kGetOptRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kGetOptRequestFields, &ref);
    if (error)
        return error;
    int32_t level = f[kGetOptReqLevel];
    const OptionEntry *option = OptionFind(level, f[kGetOptReqName]);
    if (!option)
        LogNotServed(thread, "getsockopt", level, f[kGetOptReqName]);
    error = OptionRefusal(option, level, kOptionGet, f[kGetOptReqCapacity]);
    if (error)
        return error;
    uint8_t value[kOptionMaxSize] = {};
    int length = std::min<int32_t>(f[kGetOptReqCapacity], kOptionMaxSize);
    if (getsockopt(ref.entry->real, option->level, option->platform,
                   reinterpret_cast<char *>(value), &length) != 0)
        return WSAGetLastError();
    if (length < 0)
        length = 0;
    size_t copied = std::min<size_t>(size_t(length), sizeof value);
    reply->send = true;
    reply->data.resize(kOptionReplyHeaderSize + copied);
    OptionReplyEncodeHeader(reply->data.data(), 0, 0, length);
    memcpy(reply->data.data() + kOptionReplyOffValue, value, copied);
    return 0;
}

static void RefuseOption(const Request &, int32_t error, Reply *reply) {
    reply->send = true;
    reply->data.resize(kOptionReplyHeaderSize);
    OptionReplyEncodeHeader(reply->data.data(), SOCKET_ERROR, error, 0);
}

// The platform gets the caller's bytes and length as they came. An empty value has no
// bytes: the platform still gets a buffer, as a program's empty one.
static int32_t CallSetSockOpt(ClientThread *thread, const Request &request, Reply *reply) {
    SetOptRequest r;
    if (!SetOptRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    SocketRef ref = {SocketsAcquire(thread->process, uint32_t(r.s))};
    if (!ref.entry)
        return WSAENOTSOCK;
    const OptionEntry *option = OptionFind(r.level, r.name);
    if (!option)
        LogNotServed(thread, "setsockopt", r.level, r.name);
    int32_t error = OptionRefusal(option, r.level, kOptionSet, r.length);
    if (error)
        return error;
    static const uint8_t kEmpty[4] = {};
    const uint8_t *value = r.length > 0 && r.value ? r.value : kEmpty;
    if (setsockopt(ref.entry->real, option->level, option->platform,
                   reinterpret_cast<const char *>(value), r.length) != 0)
        return WSAGetLastError();
    if (option->kind == kOptionTimeout)
        SocketTimeoutsRefresh(ref.entry);
    ReplyStatus(reply, 0, 0);
    return 0;
}

typedef int(WSAAPI *NameQuery)(SOCKET, sockaddr *, int *);

// The caller's length goes to the platform, which refuses one too short for the address.
static int32_t NameCall(ClientThread *thread, const Request &request, Reply *reply,
                        NameQuery query) {
    int32_t f[kNameRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kNameRequestFields, &ref);
    if (error)
        return error;
    if (f[kNameReqCapacity] < 0)
        return WSAEFAULT;
    sockaddr_storage address;
    memset(&address, 0, sizeof address);
    int length = std::min<int>(f[kNameReqCapacity], sizeof address);
    if (query(ref.entry->real, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return WSAGetLastError();
    uint8_t wire[kAddressSize];
    int32_t wireLength = 0;
    AddressToWire(address, length, wire, &wireLength);
    reply->send = true;
    reply->data.resize(kAddressReplySize);
    AddressReplyEncode(reply->data.data(), 0, 0, wireLength, wire);
    return 0;
}

static int32_t CallGetPeerName(ClientThread *thread, const Request &request, Reply *reply) {
    return NameCall(thread, request, reply, getpeername);
}

static int32_t CallGetSockName(ClientThread *thread, const Request &request, Reply *reply) {
    return NameCall(thread, request, reply, getsockname);
}

// The three commands of Windows Sockets 1.1. The mode is the client's view only: the real
// socket stays non-blocking, and the server does the blocking.
static int32_t CallIoctlSocket(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kIoctlRequestFields];
    SocketRef ref = {nullptr};
    int32_t error = SocketsRequest(thread, request, f, kIoctlRequestFields, &ref);
    if (error)
        return error;
    SocketEntry *entry = ref.entry;
    uint32_t command = uint32_t(f[kIoctlReqCommand]);
    u_long value = u_long(uint32_t(f[kIoctlReqArgument]));
    if (command == uint32_t(FIONBIO)) {
        bool refused;
        {
            LockHold hold(&socketLock);
            // Back to blocking only once WSAAsyncSelect no longer asks for events.
            refused = value == 0 && entry->asyncEvents != 0;
            if (!refused)
                entry->nonBlocking = value != 0;
        }
        if (refused)
            return WSAEINVAL;
    } else if (command == uint32_t(FIONREAD) || command == uint32_t(SIOCATMARK)) {
        if (ioctlsocket(entry->real, long(command), &value) != 0)
            return WSAGetLastError();
    } else {
        // As the system's library answers a command it does not know.
        return WSAEOPNOTSUPP;
    }
    reply->send = true;
    reply->data.resize(kIoctlReplySize);
    IoctlReplyEncode(reply->data.data(), 0, 0, int32_t(value));
    return 0;
}

// The library stores the value whatever the result: a refusal gives back what was sent.
static void RefuseIoctl(const Request &request, int32_t error, Reply *reply) {
    int32_t f[kIoctlRequestFields] = {};
    IntsDecode(RequestPayload(request), f, kIoctlRequestFields);
    reply->send = true;
    reply->data.resize(kIoctlReplySize);
    IoctlReplyEncode(reply->data.data(), SOCKET_ERROR, error, f[kIoctlReqArgument]);
}

// A name that does not fit with its terminator is refused with WSAEFAULT, as the standard
// says, and no part of it is sent.
static int32_t CallGetHostName(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t f[kHostNameRequestFields];
    if (!IntsDecode(RequestPayload(request), f, kHostNameRequestFields))
        return WSAEINVAL;
    char name[kHostNameRoom];
    if (gethostname(name, sizeof name) != 0)
        return WSAGetLastError();
    size_t length = strnlen(name, sizeof name - 1);
    if (f[kHostNameReqCapacity] < 0 || length + 1 > size_t(f[kHostNameReqCapacity]))
        return WSAEFAULT;
    LogLine(kLogDebug, thread->pid, thread->tid, "gethostname: %s", name);
    reply->send = true;
    reply->data.resize(kHostNameReplyOffName + length + 4);
    HostNameReplyEncode(reply->data.data(), reply->data.size(), name, length, 0);
    return 0;
}

static void RefuseHostName(const Request &, int32_t, Reply *reply) {
    reply->send = true;
    reply->data.resize(kHostNameReplyOffName + 4);
    HostNameReplyEncode(reply->data.data(), reply->data.size(), "", 0, SOCKET_ERROR);
}

static const CallEntry kCalls[] = {
    {kFnGetSockOpt, "getsockopt", CallGetSockOpt, RefuseOption, true},
    {kFnSetSockOpt, "setsockopt", CallSetSockOpt, nullptr, true},
    {kFnGetPeerName, "getpeername", CallGetPeerName, RefuseAddress, true},
    {kFnGetSockName, "getsockname", CallGetSockName, RefuseAddress, true},
    {kFnIoctlSocket, "ioctlsocket", CallIoctlSocket, RefuseIoctl, true},
    {kFnGetHostName, "gethostname", CallGetHostName, RefuseHostName, true},
};
const CallFamily kOptionCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
