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

static void RefuseOption(const Request &, int32_t error, Reply *reply);

// Reads the option into `value` with the caller's length: true with *reported and *written
// (how far the platform wrote, which is less than it reports for some options), or false
// with its error, which may be 0.
static bool PlatformGet(SOCKET real, const OptionEntry *option, int32_t capacity,
                        uint8_t value[kOptionMaxSize], int *reported, int *written,
                        int32_t *error) {
    // The value is the first read's (a read may change it: SO_ERROR clears). The second, over
    // another fill, shows which of the first read's zeros the platform wrote.
    uint8_t other[kOptionMaxSize];
    memset(value, 0x00, kOptionMaxSize);
    memset(other, 0xFF, sizeof other);
    uint8_t *buffers[2] = {value, other};
    for (int i = 0; i < 2; ++i) {
        int length = std::min<int32_t>(capacity, kOptionMaxSize);
        WSASetLastError(0);
        if (getsockopt(real, option->level, option->platform, reinterpret_cast<char *>(buffers[i]),
                       &length) != 0) {
            *error = WSAGetLastError();
            return false;
        }
        if (i == 0)
            *reported = std::max(0, std::min<int>(length, kOptionMaxSize));
    }
    *written = 0;
    for (int i = 0; i < kOptionMaxSize; ++i)
        if (value[i] != 0x00 || other[i] != 0xFF)
            *written = i + 1;
    return true;
}

// Only options of the table, with the caller's length: the platform checks it and writes
// what it writes for that length, as the system's library does. The length handed back is
// what it wrote, never beyond what it reports: the rest of the caller's buffer stays as it
// was. A failure without an error code leaves the thread's code as it was, as the system's.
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
    uint8_t value[kOptionMaxSize];
    int reported = 0, written = 0;
    if (!PlatformGet(ref.entry->real, option, f[kGetOptReqCapacity], value, &reported, &written,
                     &error)) {
        RefuseOption(request, 0, reply);
        return error;
    }
    int length = std::min(reported, written);
    reply->send = true;
    reply->data.resize(kOptionReplyHeaderSize + size_t(length));
    OptionReplyEncodeHeader(reply->data.data(), 0, 0, length);
    memcpy(reply->data.data() + kOptionReplyOffValue, value, size_t(length));
    return 0;
}

static void RefuseOption(const Request &, int32_t error, Reply *reply) {
    reply->send = true;
    reply->data.resize(kOptionReplyHeaderSize);
    OptionReplyEncodeHeader(reply->data.data(), SOCKET_ERROR, error, 0);
}

// The platform gets the caller's bytes and length as they came, over zeros: for some options
// it reads a whole int whatever the length, and must not read beyond the request.
//
// The system's library leaves the thread's error code as it was when it refuses a value too
// short, or a set of a read-only option.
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
    if (option->kind == kOptionReadOnly) {
        ReplyStatus(reply, SOCKET_ERROR, 0);
        return 0;
    }
    uint8_t padded[kOptionMaxSize] = {};
    const uint8_t *value = r.value;
    if (r.length <= kOptionMaxSize) {
        if (r.length > 0)
            memcpy(padded, r.value, size_t(r.length));
        value = padded;
    }
    if (setsockopt(ref.entry->real, option->level, option->platform,
                   reinterpret_cast<const char *>(value), r.length) != 0) {
        error = WSAGetLastError();
        if (error != WSAEFAULT)
            return error;
        ReplyStatus(reply, SOCKET_ERROR, 0);
        return 0;
    }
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
