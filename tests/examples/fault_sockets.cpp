// A stand-in wsock32.dll for echo_demo's test: every call goes to the platform's ws2_32.dll,
// but one chosen behaviour (ZEM_FAKE_WSOCK_FAULT) is wrong, so the test can show that each
// of the example's checks notices its fault. Only the calls echo_demo makes exist.
#define WINSOCK_API_LINKAGE
#include <winsock.h>
#include <windows.h>

#include <string.h>

namespace {

enum class Fault {
    None,
    PortZero,        // getsockname says port 0
    EchoCorrupt,     // a stream's received data has its first byte changed
    NoPeerAddress,   // accept returns no address
    NoOrderlyClose,  // a stream's end reads as WSAECONNRESET, not 0
    SenderLost,      // recvfrom returns no sender address
    NoMessageSize,   // a cut datagram reads as a count, not WSAEMSGSIZE
    SelectKeepsSets, // select leaves the sets as they came
    SelectEarly,     // select waits half its timeout
    CleanupFails     // WSACleanup returns SOCKET_ERROR
};

struct FaultName {
    const char *name;
    Fault fault;
};

const FaultName kFaults[] = {
    {"port-zero", Fault::PortZero},
    {"echo-corrupt", Fault::EchoCorrupt},
    {"no-peer-address", Fault::NoPeerAddress},
    {"no-orderly-close", Fault::NoOrderlyClose},
    {"sender-lost", Fault::SenderLost},
    {"no-message-size", Fault::NoMessageSize},
    {"select-keeps-sets", Fault::SelectKeepsSets},
    {"select-early", Fault::SelectEarly},
    {"cleanup-fails", Fault::CleanupFails},
};

// The initialiser of the static runs once, at the first call, so the variable is read once per
// process and a later change to it has no effect. Unset, empty, too long or unknown values all end
// as None, which makes the library a plain forwarder.
Fault CurrentFault() {
    static Fault fault = [] {
        char value[64];
        // On success the count leaves out the terminator; when the buffer is too small it is the
        // size needed, terminator included. "port-zero" gives 9 and is compared; a value of 64
        // characters gives 65 and is passed over, since the buffer then holds no usable text.
        DWORD n = GetEnvironmentVariableA("ZEM_FAKE_WSOCK_FAULT", value, sizeof value);
        if (n > 0 && n < sizeof value)
            for (const FaultName &f : kFaults)
                if (strcmp(value, f.name) == 0)
                    return f.fault;
        return Fault::None;
    }();
    return fault;
}

// The platform's function of that name, of the same type as ours.
template <typename F> F Platform(const char *name) {
    // The module is never freed, so the function pointers the exports keep in their statics stay
    // valid for the life of the process.
    static HMODULE module = LoadLibraryA("ws2_32.dll");
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

// Takes the pointer type from the header's declaration and the export's name from the same token,
// so the two cannot drift apart. PLATFORM(recv) looks up "recv" with recv's own type.
#define PLATFORM(name) Platform<decltype(&name)>(#name)

// Keeps the stream faults away from datagram sockets. If the option cannot be read the answer is
// false, and the result of the call is left as it was.
bool IsStream(SOCKET s) {
    static auto getOption = Platform<int(WINAPI *)(SOCKET, int, int, char *, int *)>("getsockopt");
    int type = 0, length = int(sizeof type);
    return getOption(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &length) == 0 &&
           type == SOCK_STREAM;
}

} // namespace

extern "C" {

// The pattern of each export here: the platform's function is looked up at the first call and kept
// in a static, then called with the arguments as they came. A fault only changes what goes in or
// comes out around that call.
int WINAPI WSAStartup(WORD version, LPWSADATA data) {
    static auto real = PLATFORM(WSAStartup);
    return real(version, data);
}

int WINAPI WSACleanup(void) {
    static auto real = PLATFORM(WSACleanup);
    // The real cleanup still runs under the fault; only the result reported to the caller changes.
    int result = real();
    return CurrentFault() == Fault::CleanupFails ? SOCKET_ERROR : result;
}

int WINAPI WSAGetLastError(void) {
    static auto real = PLATFORM(WSAGetLastError);
    return real();
}

// FD_ISSET expands to a call of this function, so a program that uses the macro needs it exported.
int WINAPI __WSAFDIsSet(SOCKET s, fd_set *set) {
    static auto real = PLATFORM(__WSAFDIsSet);
    return real(s, set);
}

SOCKET WINAPI accept(SOCKET s, struct sockaddr *addr, int *addrlen) {
    static auto real = PLATFORM(accept);
    SOCKET result = real(s, addr, addrlen);
    if (result != INVALID_SOCKET && CurrentFault() == Fault::NoPeerAddress && addr && addrlen) {
        // The length is used for the clearing before it is set to 0; in the other order nothing
        // would be cleared. The accepted socket itself is still returned and works.
        memset(addr, 0, size_t(*addrlen));
        *addrlen = 0;
    }
    return result;
}

int WINAPI bind(SOCKET s, const struct sockaddr *name, int namelen) {
    static auto real = PLATFORM(bind);
    return real(s, name, namelen);
}

int WINAPI closesocket(SOCKET s) {
    static auto real = PLATFORM(closesocket);
    return real(s);
}

int WINAPI connect(SOCKET s, const struct sockaddr *name, int namelen) {
    static auto real = PLATFORM(connect);
    return real(s, name, namelen);
}

int WINAPI getpeername(SOCKET s, struct sockaddr *name, int *namelen) {
    static auto real = PLATFORM(getpeername);
    return real(s, name, namelen);
}

int WINAPI getsockname(SOCKET s, struct sockaddr *name, int *namelen) {
    static auto real = PLATFORM(getsockname);
    int result = real(s, name, namelen);
    // Only a successful call has filled in an address to change. The cast takes it to be an IPv4
    // address; zero reads the same in either byte order.
    if (result == 0 && CurrentFault() == Fault::PortZero)
        reinterpret_cast<sockaddr_in *>(name)->sin_port = 0;
    return result;
}

u_short WINAPI htons(u_short value) {
    static auto real = PLATFORM(htons);
    return real(value);
}

unsigned long WINAPI inet_addr(const char *text) {
    static auto real = PLATFORM(inet_addr);
    return real(text);
}

char *WINAPI inet_ntoa(struct in_addr address) {
    static auto real = PLATFORM(inet_ntoa);
    return real(address);
}

int WINAPI listen(SOCKET s, int backlog) {
    static auto real = PLATFORM(listen);
    return real(s, backlog);
}

u_short WINAPI ntohs(u_short value) {
    static auto real = PLATFORM(ntohs);
    return real(value);
}

int WINAPI recv(SOCKET s, char *buf, int len, int flags) {
    static auto real = PLATFORM(recv);
    // Sets the error in the platform's library, which is also where the exported WSAGetLastError
    // reads it, so the caller sees the value set here.
    static auto setLastError = PLATFORM(WSASetLastError);
    int result = real(s, buf, len, flags);
    Fault fault = CurrentFault();
    // Not an involution: the echo of a changed byte must not change it back.
    if (fault == Fault::EchoCorrupt && result > 0 && IsStream(s))
        buf[0] = '#';
    // Zero from a stream means that the peer closed in order. An empty datagram also reads as
    // zero, hence the check of the socket's type.
    if (fault == Fault::NoOrderlyClose && result == 0 && IsStream(s)) {
        setLastError(WSAECONNRESET);
        return SOCKET_ERROR;
    }
    // A datagram larger than the buffer fills it and then fails with WSAEMSGSIZE. Returning len
    // hides the cut: 20 bytes sent into an 8-byte buffer read as a plain 8.
    if (fault == Fault::NoMessageSize && result == SOCKET_ERROR &&
        WSAGetLastError() == WSAEMSGSIZE) {
        setLastError(0);
        return len;
    }
    return result;
}

int WINAPI recvfrom(SOCKET s, char *buf, int len, int flags, struct sockaddr *from, int *fromlen) {
    static auto real = PLATFORM(recvfrom);
    int result = real(s, buf, len, flags, from, fromlen);
    // Unlike accept's fault, this one leaves the length as it was and clears only the address; the
    // data and the count stay correct.
    if (result != SOCKET_ERROR && CurrentFault() == Fault::SenderLost && from && fromlen)
        memset(from, 0, size_t(*fromlen));
    return result;
}

int WINAPI select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                  PTIMEVAL timeout) {
    static auto real = PLATFORM(select);
    Fault fault = CurrentFault();
    // Declared outside the branch because timeout may point to it until the platform's select
    // returns.
    timeval half;
    if (fault == Fault::SelectEarly && timeout) {
        // Halved in microseconds so that odd seconds carry over: 1 s 500000 us becomes 1500000 / 2
        // = 750000, so 0 s 750000 us. The caller's own structure is not changed, and a null
        // timeout still waits without limit.
        long micro = (timeout->tv_sec * 1000000L + timeout->tv_usec) / 2;
        half.tv_sec = micro / 1000000L;
        half.tv_usec = micro % 1000000L;
        timeout = &half;
    }
    if (fault != Fault::SelectKeepsSets)
        return real(nfds, readfds, writefds, exceptfds, timeout);
    // Copies of the sets as they came in, filled only for the sets the caller passed. They are put
    // back after the wait while the true count is returned, so a count of 1 can come with every
    // socket still in its set.
    fd_set given[3];
    fd_set *sets[3] = {readfds, writefds, exceptfds};
    for (int i = 0; i < 3; ++i)
        if (sets[i])
            given[i] = *sets[i];
    int result = real(nfds, readfds, writefds, exceptfds, timeout);
    for (int i = 0; i < 3; ++i)
        if (sets[i])
            *sets[i] = given[i];
    return result;
}

// Data goes out unchanged even under EchoCorrupt; the change is made in recv alone.
int WINAPI send(SOCKET s, const char *buf, int len, int flags) {
    static auto real = PLATFORM(send);
    return real(s, buf, len, flags);
}

int WINAPI sendto(SOCKET s, const char *buf, int len, int flags, const struct sockaddr *to,
                  int tolen) {
    static auto real = PLATFORM(sendto);
    return real(s, buf, len, flags, to, tolen);
}

int WINAPI shutdown(SOCKET s, int how) {
    static auto real = PLATFORM(shutdown);
    return real(s, how);
}

SOCKET WINAPI socket(int af, int type, int protocol) {
    static auto real = PLATFORM(socket);
    return real(af, type, protocol);
}

} // extern "C"
