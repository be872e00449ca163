// The echo peer: a copy of the benchmark that uses the same sockets library as the side
// it answers, listens on 127.0.0.1 and serves every connection on a thread of its own.
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace bench {

namespace {

constexpr DWORD kPortLineMs = 30000;
constexpr DWORD kEndMs = 10000;
// A connection's thread holds its buffer on the heap; a hundred of them stay small.
constexpr SIZE_T kServeStackBytes = 256 * 1024;

struct Served {
    const SocketsApi *api;
    SOCKET s;
};

void Echo(const SocketsApi &api, SOCKET s, std::vector<char> *buffer) {
    for (;;) {
        int n = api.recv(s, buffer->data(), int(buffer->size()), 0);
        if (n <= 0 || !SendAll(api, s, buffer->data(), n))
            return;
    }
}

// Takes `count` bytes in 64 KB receives, then answers with one byte.
bool Sink(const SocketsApi &api, SOCKET s, std::vector<char> *buffer) {
    int32_t count = 0;
    if (!ReceiveExactly(api, s, reinterpret_cast<char *>(&count), sizeof count) || count < 0)
        return false;
    while (count > 0) {
        int n = api.recv(s, buffer->data(), int(buffer->size()), 0);
        if (n <= 0)
            return false;
        count -= n;
    }
    char done = 'd';
    return api.send(s, &done, 1, 0) == 1;
}

DWORD WINAPI ServeConnection(LPVOID parameter) {
    Served served = *static_cast<Served *>(parameter);
    delete static_cast<Served *>(parameter);
    const SocketsApi &api = *served.api;
    std::vector<char> buffer(kTransferBytes);
    char command = 0;
    while (ReceiveExactly(api, served.s, &command, 1)) {
        if (command == kPeerEcho) {
            Echo(api, served.s, &buffer);
            break;
        }
        if (command == kPeerQuit) {
            fflush(stdout);
            ExitProcess(0);
        }
        if (command != kPeerSink || !Sink(api, served.s, &buffer))
            break;
    }
    api.closesocket(served.s);
    return 0;
}

DWORD WINAPI WatchParent(LPVOID parent) {
    // Never outlive the benchmark, whatever happens to it.
    WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
    ExitProcess(0);
}

} // namespace

int RunEchoPeer(SocketsLibrary library, DWORD parentProcessId) {
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentProcessId);
    if (!parent)
        return 1;
    CloseHandle(CreateThread(nullptr, 0, WatchParent, parent, 0, nullptr));
    SocketsApi api;
    if (!OpenSocketsApi(library, "bench_sockets (echo peer)", &api))
        return 1;
    u_short port = 0;
    SOCKET listener = ListenLoopback(api, &port);
    if (listener == INVALID_SOCKET) {
        fprintf(stderr, "bench_sockets (echo peer): cannot listen (%d)\n", api.lastError());
        return 1;
    }
    printf("port %u\n", port);
    fflush(stdout);
    for (;;) {
        SOCKET s = api.accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            fprintf(stderr, "bench_sockets (echo peer): accept failed (%d)\n", api.lastError());
            return 1;
        }
        NoDelay(api, s);
        Served *served = new Served{&api, s};
        HANDLE thread = CreateThread(nullptr, kServeStackBytes, ServeConnection, served,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) {
            delete served;
            api.closesocket(s);
            continue;
        }
        CloseHandle(thread);
    }
}

bool StartEchoPeer(SocketsLibrary library, EchoPeer *peer) {
    char arguments[64];
    snprintf(arguments, sizeof arguments, "--echo-peer %s %lu", SocketsLibraryArgument(library),
             static_cast<unsigned long>(GetCurrentProcessId()));
    if (!StartSelf(arguments, &peer->child))
        return false;
    std::string line;
    unsigned port = 0;
    if (ReadChildLine(&peer->child, kPortLineMs, &line) &&
        sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port <= 0xFFFF) {
        peer->port = u_short(port);
        return true;
    }
    fprintf(stderr, "bench_sockets: the echo peer (%s) did not say its port\n",
            SocketsLibraryName(library));
    EndChild(&peer->child, 0);
    return false;
}

void StopEchoPeer(const SocketsApi &api, EchoPeer *peer) {
    SOCKET s = ConnectLoopback(api, peer->port);
    if (s != INVALID_SOCKET) {
        api.send(s, &kPeerQuit, 1, 0);
        // Its end closes the connection: then it is gone.
        char byte;
        api.recv(s, &byte, 1, 0);
        api.closesocket(s);
    }
    EndChild(&peer->child, kEndMs);
}

} // namespace bench
