// What real programs do again and again, each through the one table of the library under
// test: a client's connection from socket to close, a WSAAsyncSelect server's connection from
// accept to close, and datagrams between two programs of the same library (and server).
#include "bench.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace bench {

namespace {

constexpr int kMessageBytes = 64;
constexpr DWORD kReadyMs = 30000;
constexpr DWORD kPeerEndMs = 20000;
constexpr UINT kSocketMessage = WM_USER + 1;
constexpr char kDatagramQuit = 'Q';

// ---- the WSAAsyncSelect server: a window thread of its own ----

struct AsyncServer {
    const SocketsApi *api;
    SOCKET listener;
    HWND window;
    HANDLE ready;
    int failures; // events whose handling failed
};

AsyncServer *g_server = nullptr; // the window procedure's; one server at a time

void OnSocketEvent(SOCKET s, WORD event) {
    const SocketsApi &api = *g_server->api;
    char buffer[512];
    switch (event) {
    case FD_ACCEPT: {
        SOCKET c = api.accept(s, nullptr, nullptr);
        if (c == INVALID_SOCKET)
            return; // already taken by an earlier notice
        if (api.asyncSelect(c, g_server->window, kSocketMessage, FD_READ | FD_CLOSE) != 0)
            ++g_server->failures;
        return;
    }
    case FD_READ: {
        int n = api.recv(s, buffer, sizeof buffer, 0);
        if (n > 0 && api.send(s, buffer, n, 0) != n)
            ++g_server->failures;
        return;
    }
    case FD_CLOSE:
        api.closesocket(s);
        return;
    default:
        return;
    }
}

LRESULT CALLBACK AsyncServerProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kSocketMessage) {
        OnSocketEvent(SOCKET(w), LOWORD(l));
        return 0;
    }
    return DefWindowProcA(window, message, w, l);
}

DWORD WINAPI AsyncServerMain(LPVOID parameter) {
    AsyncServer *server = static_cast<AsyncServer *>(parameter);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = AsyncServerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "BenchAsyncServer";
    RegisterClassA(&wc);
    server->window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    bool ok = server->window && server->api->asyncSelect(server->listener, server->window,
                                                         kSocketMessage, FD_ACCEPT) == 0;
    SetEvent(server->ready);
    if (!ok)
        return 1;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    DestroyWindow(server->window);
    return 0;
}

// One connection as a client that sends a message, reads its echo and closes, the server's
// close included: a shutdown, then the end the server's close gives.
bool DriveOneConnection(const SocketsApi &api, u_short port) {
    SOCKET s = api.socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in address = Loopback(api, port);
    char message[kMessageBytes], echo[kMessageBytes];
    memset(message, 'm', sizeof message);
    bool ok = api.connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              SendAll(api, s, message, sizeof message) &&
              ReceiveExactly(api, s, echo, sizeof echo) && api.shutdown(s, 1) == 0 &&
              api.recv(s, echo, sizeof echo, 0) == 0;
    api.closesocket(s);
    return ok;
}

double MedianOf(std::vector<double> spans) {
    return spans.empty() ? 0 : Summarize(spans, 1).median;
}

} // namespace

bool MeasureClientChurn(const SocketsApi &api, u_short peerPort, size_t cycles, double *median) {
    std::vector<double> spans;
    char message[kMessageBytes], echo[kMessageBytes - 1];
    memset(message, 'c', sizeof message);
    message[0] = kPeerEcho;
    sockaddr_in address = Loopback(api, peerPort);
    for (size_t i = 0; i < cycles; ++i) {
        double start = NowMicroseconds();
        SOCKET s = api.socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET)
            return false;
        bool ok = api.connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                  SendAll(api, s, message, sizeof message) &&
                  ReceiveExactly(api, s, echo, sizeof echo);
        api.closesocket(s);
        if (!ok)
            return false;
        spans.push_back(NowMicroseconds() - start);
    }
    *median = MedianOf(spans);
    return true;
}

bool MeasureAsyncServer(const SocketsApi &api, const SocketsApi &driver, size_t cycles,
                        double *median) {
    AsyncServer server = {&api, INVALID_SOCKET, nullptr, nullptr, 0};
    u_short port = 0;
    server.listener = ListenLoopback(api, &port);
    server.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (server.listener == INVALID_SOCKET || !server.ready)
        return false;
    g_server = &server;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, AsyncServerMain, &server, 0, &threadId);
    bool ok =
        thread && WaitForSingleObject(server.ready, kReadyMs) == WAIT_OBJECT_0 && server.window;
    std::vector<double> spans;
    for (size_t i = 0; ok && i < cycles; ++i) {
        double start = NowMicroseconds();
        ok = DriveOneConnection(driver, port);
        spans.push_back(NowMicroseconds() - start);
    }
    if (thread) {
        PostThreadMessageA(threadId, WM_QUIT, 0, 0);
        ok = WaitForSingleObject(thread, kReadyMs) == WAIT_OBJECT_0 && ok;
        CloseHandle(thread);
    }
    api.closesocket(server.listener);
    CloseHandle(server.ready);
    g_server = nullptr;
    if (server.failures)
        fprintf(stderr, "bench: the WSAAsyncSelect server failed %d events\n", server.failures);
    *median = MedianOf(spans);
    return ok && server.failures == 0;
}

int RunDatagramPeer(SocketsLibrary library) {
    SocketsApi api;
    if (!OpenSocketsApi(library, "datagram peer", &api))
        return 1;
    SOCKET s = api.socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(api, 0);
    int length = int(sizeof address);
    if (s == INVALID_SOCKET ||
        api.bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        api.getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    printf("port %u\n", unsigned(api.ntohs(address.sin_port)));
    fflush(stdout);
    char buffer[2048];
    for (;;) {
        sockaddr_in from = {};
        int fromLength = int(sizeof from);
        int n = api.recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                             &fromLength);
        if (n < 0)
            break;
        if (n == 1 && buffer[0] == kDatagramQuit)
            break;
        api.sendto(s, buffer, n, 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
    api.closesocket(s);
    api.cleanup();
    return 0;
}

bool MeasureDatagrams(const SocketsApi &api, SocketsLibrary library, size_t count, double *median) {
    SelfChild peer;
    std::string line;
    unsigned port = 0;
    if (!StartSelf(std::string("--datagram-peer ") + SocketsLibraryArgument(library), &peer))
        return false;
    bool ok = ReadChildLine(&peer, kReadyMs, &line) && sscanf(line.c_str(), "port %u", &port) == 1;
    SOCKET s = api.socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(api, u_short(port));
    ok = ok && s != INVALID_SOCKET;
    char message[kMessageBytes], echo[kMessageBytes];
    memset(message, 'd', sizeof message);
    std::vector<double> spans;
    for (size_t i = 0; ok && i < count; ++i) {
        double start = NowMicroseconds();
        ok = api.sendto(s, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&to),
                        sizeof to) == kMessageBytes &&
             api.recvfrom(s, echo, sizeof echo, 0, nullptr, nullptr) == kMessageBytes;
        spans.push_back(NowMicroseconds() - start);
    }
    if (s != INVALID_SOCKET) {
        api.sendto(s, &kDatagramQuit, 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        api.closesocket(s);
    }
    EndChild(&peer, kPeerEndMs);
    *median = MedianOf(spans);
    return ok;
}

} // namespace bench
