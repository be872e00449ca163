#include "socket_client.h"

#include <chrono>

namespace zemtest {

using namespace zem;

// ---- requests and replies ----

bool Post(const Caller &caller, uint32_t function, const Bytes &payload) {
    return SendData(caller.client, caller.worker, function, payload.data(), payload.size());
}

bool Await(const Caller &caller, Bytes *reply) {
    return WaitReply(caller.client, caller.tid, reply);
}

Bytes Call(const Caller &caller, uint32_t function, const Bytes &payload) {
    Bytes reply;
    if (!Post(caller, function, payload) || !Await(caller, &reply))
        reply.clear();
    return reply;
}

Bytes Ints(std::initializer_list<int32_t> fields) {
    Bytes out(4 * fields.size());
    size_t i = 0;
    for (int32_t v : fields)
        PutU32(out.data() + 4 * i++, uint32_t(v));
    return out;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

Bytes AddressPayload(int32_t s, const sockaddr_in &address, int32_t length) {
    AddressRequest r = {};
    r.s = s;
    memcpy(r.address, &address, kAddressSize);
    r.length = length;
    Bytes out(kAddressRequestSize);
    AddressRequestEncode(out.data(), r);
    return out;
}

Bytes DataPayload(int32_t s, const std::string &data, int32_t flags, const sockaddr_in *to) {
    DataRequest r = {};
    r.s = s;
    r.length = int32_t(data.size());
    r.flags = flags;
    if (to) {
        memcpy(r.address, to, kAddressSize);
        r.addressLength = sizeof *to;
        r.hasAddress = 1;
    }
    Bytes out(kDataRequestHeaderSize + data.size());
    DataRequestEncodeHeader(out.data(), r);
    memcpy(out.data() + kDataRequestOffData, data.data(), data.size());
    return out;
}

Bytes SetOptPayload(int32_t s, int32_t level, int32_t name, const void *value, size_t size) {
    Bytes out(kSetOptRequestHeaderSize + size);
    SetOptRequest header = {s, level, name, int32_t(size), nullptr};
    SetOptRequestEncodeHeader(out.data(), header);
    memcpy(out.data() + kSetOptRequestOffValue, value, size);
    return out;
}

static void PutSet(uint8_t *out, const std::vector<uint32_t> &set) {
    PutU32(out + kFdSetOffCount, uint32_t(set.size()));
    for (size_t i = 0; i < set.size() && i < kFdSetSlots; ++i)
        PutU32(out + kFdSetOffSlots + 4 * i, set[i]);
}

Bytes SelectPayload(const std::vector<uint32_t> &read, const std::vector<uint32_t> &write,
                    const std::vector<uint32_t> &except, int timeoutMs) {
    Bytes out(kSelectRequestSize, 0);
    PutSet(out.data() + kSelectRequestOffRead, read);
    PutSet(out.data() + kSelectRequestOffWrite, write);
    PutSet(out.data() + kSelectRequestOffExcept, except);
    if (timeoutMs >= 0) {
        PutU32(out.data() + kSelectRequestOffSeconds, uint32_t(timeoutMs / 1000));
        PutU32(out.data() + kSelectRequestOffMicroseconds, uint32_t(timeoutMs % 1000 * 1000));
        out[kSelectRequestOffHasTimeout] = 1;
    }
    return out;
}

CallStatus StatusOf(const Bytes &reply) {
    Payload p = MakePayload(reply.data(), reply.size());
    CallStatus status = {-99, -99, reply.size()};
    if (PayloadHas(p, 0, kStatusReplySize)) {
        PayloadI32(p, kStatusOffResult, &status.result);
        PayloadI32(p, kStatusOffError, &status.error);
    }
    return status;
}

int32_t IntOf(const Bytes &reply) {
    int32_t value = -99;
    PayloadI32(MakePayload(reply.data(), reply.size()), kIntReplyOffValue, &value);
    return value;
}

sockaddr_in AddressOf(const Bytes &reply, int32_t *length) {
    sockaddr_in a = {};
    Payload p = MakePayload(reply.data(), reply.size());
    *length = -99;
    if (PayloadHas(p, 0, kAddressReplySize)) {
        PayloadI32(p, kAddressReplyOffLength, length);
        memcpy(&a, p.data + kAddressReplyOffAddress, kAddressSize);
    }
    return a;
}

std::string DataOf(const Bytes &reply, sockaddr_in *from) {
    Payload p = MakePayload(reply.data(), reply.size());
    int32_t length = -1;
    if (!PayloadI32(p, kDataReplyOffDataLength, &length) || length < 0 ||
        size_t(length) != p.size - kDataReplyOffData)
        return "";
    if (from) {
        int32_t ignored = 0;
        *from = AddressOf(reply, &ignored);
    }
    return std::string(reinterpret_cast<const char *>(p.data + kDataReplyOffData), size_t(length));
}

std::vector<uint32_t> SelectSetOf(const Bytes &reply, int k) {
    static const size_t offsets[] = {kSelectReplyOffRead, kSelectReplyOffWrite,
                                     kSelectReplyOffExcept};
    std::vector<uint32_t> set;
    if (reply.size() != kSelectReplySize)
        return set;
    const uint8_t *image = reply.data() + offsets[k];
    uint32_t count = GetU32(image + kFdSetOffCount);
    for (uint32_t i = 0; i < count && i < kFdSetSlots; ++i)
        set.push_back(GetU32(image + kFdSetOffSlots + 4 * i));
    return set;
}

int32_t IoctlValueOf(const Bytes &reply) {
    int32_t value = -99;
    if (reply.size() == kIoctlReplySize)
        PayloadI32(MakePayload(reply.data(), reply.size()), kIoctlReplyOffValue, &value);
    return value;
}

// ---- the calls ----

static CallStatus Record(Sockets &s, const Bytes &reply) {
    s.last = StatusOf(reply);
    return s.last;
}

int32_t Open(Sockets &s, int type, int af) {
    return Record(s, Call(s.caller, kFnSocket, Ints({af, type, 0}))).result;
}

int32_t Listener(Sockets &s, uint16_t *port) {
    int32_t l = Open(s);
    if (l < 0 || Bind(s, l, Loopback(0)).result != 0 || Listen(s, l).result != 0)
        return -1;
    *port = ntohs(SockName(s, l).sin_port);
    return l;
}

int32_t Datagram(Sockets &s, uint16_t *port) {
    int32_t u = Open(s, SOCK_DGRAM);
    if (u < 0 || Bind(s, u, Loopback(0)).result != 0)
        return -1;
    *port = ntohs(SockName(s, u).sin_port);
    return u;
}

CallStatus Bind(Sockets &s, int32_t sock, const sockaddr_in &address) {
    return Record(s, Call(s.caller, kFnBind, AddressPayload(sock, address)));
}

CallStatus Listen(Sockets &s, int32_t sock, int backlog) {
    return Record(s, Call(s.caller, kFnListen, Ints({sock, backlog})));
}

CallStatus Connect(Sockets &s, int32_t sock, const sockaddr_in &address) {
    return Record(s, Call(s.caller, kFnConnect, AddressPayload(sock, address)));
}

int32_t Accept(Sockets &s, int32_t sock, sockaddr_in *from) {
    Bytes reply = Call(s.caller, kFnAccept, Ints({sock, 16}));
    int32_t length = 0;
    if (from)
        *from = AddressOf(reply, &length);
    return Record(s, reply).result;
}

CallStatus CloseSocket(Sockets &s, int32_t sock) {
    return Record(s, Call(s.caller, kFnCloseSocket, Ints({sock})));
}

CallStatus Shutdown(Sockets &s, int32_t sock, int how) {
    return Record(s, Call(s.caller, kFnShutdown, Ints({sock, how})));
}

CallStatus Send(Sockets &s, int32_t sock, const std::string &data, int32_t flags) {
    return Record(s, Call(s.caller, kFnSend, DataPayload(sock, data, flags)));
}

CallStatus SendTo(Sockets &s, int32_t sock, const std::string &data, const sockaddr_in &to) {
    return Record(s, Call(s.caller, kFnSendTo, DataPayload(sock, data, 0, &to)));
}

std::string Recv(Sockets &s, int32_t sock, int32_t len, int32_t flags) {
    Bytes reply = Call(s.caller, kFnRecv, Ints({sock, len, flags, 0}));
    Record(s, reply);
    return DataOf(reply);
}

std::string RecvFrom(Sockets &s, int32_t sock, int32_t len, sockaddr_in *from) {
    Bytes reply = Call(s.caller, kFnRecvFrom, Ints({sock, len, 0, 16}));
    Record(s, reply);
    return DataOf(reply, from);
}

std::string RecvAll(Sockets &s, int32_t sock, size_t total) {
    std::string all;
    while (all.size() < total) {
        std::string part = Recv(s, sock, 65536);
        if (s.last.result <= 0)
            break;
        all += part;
    }
    return all;
}

static sockaddr_in Name(Sockets &s, uint32_t function, int32_t sock) {
    Bytes reply = Call(s.caller, function, Ints({sock, 16}));
    Record(s, reply);
    int32_t length = 0;
    return AddressOf(reply, &length);
}

sockaddr_in SockName(Sockets &s, int32_t sock) {
    return Name(s, kFnGetSockName, sock);
}

sockaddr_in PeerName(Sockets &s, int32_t sock) {
    return Name(s, kFnGetPeerName, sock);
}

int32_t Ioctl(Sockets &s, int32_t sock, long command, int32_t value) {
    Bytes reply = Call(s.caller, kFnIoctlSocket, Ints({sock, int32_t(command), value}));
    Record(s, reply);
    return IoctlValueOf(reply);
}

CallStatus AsyncSelect(Sockets &s, int32_t sock, HWND window, UINT message, long events) {
    int32_t w = int32_t(reinterpret_cast<uintptr_t>(window));
    return Record(
        s, Call(s.caller, kFnAsyncSelect, Ints({sock, w, int32_t(message), int32_t(events)})));
}

CallStatus Startup(Sockets &s) {
    Bytes reply;
    if (!SendScalar(s.caller.client, s.caller.worker, kFnStartup, 0x0101) ||
        !Await(s.caller, &reply))
        reply.clear();
    s.last = {IntOf(reply), 0, reply.size()};
    return s.last;
}

CallStatus Cleanup(Sockets &s) {
    Bytes reply;
    if (!SendScalar(s.caller.client, s.caller.worker, kFnCleanup, 0) || !Await(s.caller, &reply))
        reply.clear();
    s.last = {IntOf(reply), 0, reply.size()};
    return s.last;
}

int32_t LastError(Sockets &s) {
    return AskLastError(s.caller.client, s.caller.worker, s.caller.tid);
}

// ---- the event window ----

static LRESULT CALLBACK EventWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    EventWindow *events = static_cast<EventWindow *>(WindowContext(window, message, lParam));
    if (events && message == events->message) {
        std::lock_guard<std::mutex> hold(events->lock);
        events->events.emplace_back(wParam, lParam);
        events->changed.notify_all();
        return 0;
    }
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

bool EventWindowStart(EventWindow *events, UINT message) {
    events->message = message;
    return WindowThreadStart("ZEMTESTEVENTS", EventWndProc, events, &events->window,
                             &events->thread);
}

void EventWindowStop(EventWindow *events) {
    WindowThreadStop(&events->window, &events->thread);
}

bool NextEvent(EventWindow *events, uint32_t number, LPARAM *event, DWORD ms) {
    std::unique_lock<std::mutex> hold(events->lock);
    auto mine = [&] {
        for (auto it = events->events.begin(); it != events->events.end(); ++it)
            if (it->first == number)
                return it;
        return events->events.end();
    };
    if (!events->changed.wait_for(hold, std::chrono::milliseconds(ms),
                                  [&] { return mine() != events->events.end(); }))
        return false;
    auto it = mine();
    *event = it->second;
    events->events.erase(it);
    return true;
}

} // namespace zemtest

namespace zemtest {

bool NextEventOf(EventWindow *events, uint32_t number, long wanted, LPARAM *event) {
    while (NextEvent(events, number, event))
        if (WSAGETSELECTEVENT(*event) == wanted)
            return true;
    return false;
}

} // namespace zemtest
