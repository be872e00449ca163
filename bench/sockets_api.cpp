// The sockets library under test: the platform's ws2_32.dll or our wsock32.dll, loaded at
// run time and called through one table, so both run the same measuring code.
#include "bench.h"

#include <stdio.h>
#include <string.h>

namespace bench {

namespace {

constexpr int kListenBacklog = 128;
constexpr int kTcpNoDelay = 1; // TCP_NODELAY, which winsock.h leaves out

// F is deduced from the table field, so the cast gives each pointer that field's own function
// type. A miss clears *allFound and a hit leaves it alone, so one flag can gather a whole row of
// lookups.
template <typename F> bool Resolve(HMODULE module, const char *name, F *out, bool *allFound) {
    FARPROC p = GetProcAddress(module, name);
    *out = reinterpret_cast<F>(p);
    if (!p) {
        fprintf(stderr, "bench: the library lacks %s\n", name);
        *allFound = false;
    }
    return p != nullptr;
}

bool ResolveAll(HMODULE module, SocketsApi *api) {
    bool ok = true;
    Resolve(module, "WSAStartup", &api->startup, &ok);
    Resolve(module, "WSACleanup", &api->cleanup, &ok);
    Resolve(module, "WSAGetLastError", &api->lastError, &ok);
    Resolve(module, "socket", &api->socket, &ok);
    Resolve(module, "bind", &api->bind, &ok);
    Resolve(module, "listen", &api->listen, &ok);
    Resolve(module, "accept", &api->accept, &ok);
    Resolve(module, "connect", &api->connect, &ok);
    Resolve(module, "getsockname", &api->getsockname, &ok);
    Resolve(module, "setsockopt", &api->setsockopt, &ok);
    Resolve(module, "send", &api->send, &ok);
    Resolve(module, "recv", &api->recv, &ok);
    Resolve(module, "select", &api->select, &ok);
    Resolve(module, "closesocket", &api->closesocket, &ok);
    Resolve(module, "shutdown", &api->shutdown, &ok);
    Resolve(module, "sendto", &api->sendto, &ok);
    Resolve(module, "recvfrom", &api->recvfrom, &ok);
    Resolve(module, "WSAAsyncSelect", &api->asyncSelect, &ok);
    Resolve(module, "htons", &api->htons, &ok);
    Resolve(module, "ntohs", &api->ntohs, &ok);
    Resolve(module, "inet_addr", &api->inet_addr, &ok);
    return ok;
}

} // namespace

// Converts with the library's own htons and inet_addr, so the table must be resolved first. Port 0
// is meant for bind, which then picks a free port.
sockaddr_in Loopback(const SocketsApi &api, u_short port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = api.htons(port);
    a.sin_addr.s_addr = api.inet_addr("127.0.0.1");
    return a;
}

const char *SocketsLibraryName(SocketsLibrary library) {
    return library == SocketsLibrary::Platform ? "ws2_32.dll" : "wsock32.dll + ZEM.exe";
}

// The word that names a library on a copy's command line. ParseSocketsLibrary compares against
// this same function, so the two directions cannot drift apart.
const char *SocketsLibraryArgument(SocketsLibrary library) {
    return library == SocketsLibrary::Platform ? "platform" : "ours";
}

// The match is exact, case included. *out is written only on success.
bool ParseSocketsLibrary(const char *text, SocketsLibrary *out) {
    for (SocketsLibrary library : {SocketsLibrary::Platform, SocketsLibrary::Ours}) {
        if (strcmp(text, SocketsLibraryArgument(library)) == 0) {
            *out = library;
            return true;
        }
    }
    return false;
}

// On success WSAStartup has been done, and the caller owes the matching api->cleanup(). The module
// handle is not handed out: the library stays loaded, which keeps the table's pointers valid.
bool OpenSocketsApi(SocketsLibrary library, const char *program, SocketsApi *api) {
    HMODULE module = nullptr;
    if (library == SocketsLibrary::Ours) {
        module = LoadOurLibrary(program);
    } else {
        module = LoadLibraryA("ws2_32.dll");
        if (!module)
            fprintf(stderr, "%s: cannot load ws2_32.dll (error %lu)\n", program,
                    static_cast<unsigned long>(GetLastError()));
    }
    if (!module || !ResolveAll(module, api))
        return false;
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError is not the way to read it here.
    int result = api->startup(MAKEWORD(1, 1), &data);
    if (result != 0) {
        fprintf(stderr, "%s: WSAStartup(1.1) in %s returned %d\n", program,
                SocketsLibraryName(library), result);
        return false;
    }
    return true;
}

// Returns a listening socket the caller must close, or INVALID_SOCKET. *port is set only on
// success, in host byte order.
SOCKET ListenLoopback(const SocketsApi &api, u_short *port) {
    SOCKET s = api.socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in address = Loopback(api, 0);
    int length = int(sizeof address);
    // The order matters: bind to port 0 makes the system choose the port, and only then can
    // getsockname write the chosen one back into address.
    if (api.bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        api.getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        api.listen(s, kListenBacklog) != 0) {
        api.closesocket(s);
        return INVALID_SOCKET;
    }
    *port = api.ntohs(address.sin_port);
    return s;
}

// A socket whose NoDelay fails is closed and counts as not connected, so a caller never measures
// on a socket that may still hold small sends back.
SOCKET ConnectLoopback(const SocketsApi &api, u_short port) {
    SOCKET s = api.socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in address = Loopback(api, port);
    if (api.connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        !NoDelay(api, s)) {
        api.closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Turns off Nagle's algorithm, which may keep a small send waiting until earlier data is
// acknowledged and would add that wait to a round trip.
bool NoDelay(const SocketsApi &api, SOCKET s) {
    BOOL on = TRUE;
    return api.setsockopt(s, IPPROTO_TCP, kTcpNoDelay, reinterpret_cast<const char *>(&on),
                          sizeof on) == 0;
}

// send may accept only part of the data, so the loop moves on by what was taken: of 65536 bytes
// with 40000 accepted, the next call offers 25536. A length of 0 succeeds without a call.
bool SendAll(const SocketsApi &api, SOCKET s, const char *data, int length) {
    while (length > 0) {
        int n = api.send(s, data, length, 0);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool ReceiveExactly(const SocketsApi &api, SOCKET s, char *data, int length) {
    while (length > 0) {
        int n = api.recv(s, data, length, 0);
        // 0 means the peer closed its side before all the bytes came; a negative result is an
        // error. Both end the transfer as failed, with data perhaps partly filled.
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// One byte cannot be split, so single calls do without the loops above. It needs a peer that sends
// a byte back for each one it gets; the value that returns is not compared.
bool PingPong(const SocketsApi &api, SOCKET s) {
    char byte = 'p';
    return api.send(s, &byte, 1, 0) == 1 && api.recv(s, &byte, 1, 0) == 1;
}

} // namespace bench
