// echo_demo: an ordinary Windows Sockets 1.1 program that moves real data. In one process:
// a TCP listener on 127.0.0.1, a client thread that connects and sends lines which the main
// thread accepts and echoes, a UDP exchange, and select with a timeout. It binds to
// wsock32.dll by name, prints each step and exits 0 only when every step behaved as Windows
// Sockets 1.1 says.
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "demo_steps.h"

namespace {

// No step may hang the program: every wait for data is a select with this limit first.
constexpr long kWaitSeconds = 10;
constexpr DWORD kClientJoinMs = 30000;
constexpr long kSelectTimeoutMs = 300;
// Timers may round a little; select must not return much earlier than asked.
constexpr double kSelectEarliestShare = 0.9;
constexpr int kTruncatedBufferBytes = 16;

const char *const kLines[] = {"hello through the library\n", "a second line\n",
                              "and the third, a little longer than the others\n"};

bool Expect(bool condition, const char *what) {
    if (!condition)
        printf("    FAILED: %s (WSAGetLastError %d)\n", what, WSAGetLastError());
    return condition;
}

sockaddr_in Loopback(u_short port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    return a;
}

bool IsLoopback(const sockaddr_in &a) {
    return a.sin_family == AF_INET && a.sin_addr.s_addr == inet_addr("127.0.0.1");
}

void PrintAddress(const char *label, const sockaddr_in &a, int length) {
    printf("    %-26s %s:%u (length %d)\n", label, inet_ntoa(a.sin_addr), ntohs(a.sin_port),
           length);
}

// The socket's own address; 0 as port when it cannot be had.
bool LocalAddress(SOCKET s, sockaddr_in *out, int *length) {
    *length = int(sizeof *out);
    return getsockname(s, reinterpret_cast<sockaddr *>(out), length) == 0;
}

// select for one socket: 1 when it is ready in that sense within `ms`, 0 when not.
int WaitReady(SOCKET s, bool forWrite, long ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval limit = {ms / 1000, (ms % 1000) * 1000};
    return select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &limit);
}

// The whole buffer, however the stream cuts it.
bool SendAll(SOCKET s, const char *data, int length) {
    while (length > 0) {
        int n = send(s, data, length, 0);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool ReceiveExactly(SOCKET s, char *data, int length) {
    while (length > 0) {
        if (WaitReady(s, false, kWaitSeconds * 1000) != 1)
            return false;
        int n = recv(s, data, length, 0);
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// ---- shared between the steps ----

SOCKET listener = INVALID_SOCKET;
sockaddr_in listenAddress;
SOCKET udpA = INVALID_SOCKET, udpB = INVALID_SOCKET;
sockaddr_in udpAddressA, udpAddressB;
bool started;

// ---- the client thread of the TCP step ----

struct ClientResult {
    bool connected;
    sockaddr_in local;  // its own end, as getsockname says
    sockaddr_in remote; // as getpeername says
    int linesEchoed;
    bool sawOrderlyClose;
    bool closed;
};

ClientResult client;

DWORD WINAPI ClientThread(LPVOID) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        printf("    client: socket failed (%d)\n", WSAGetLastError());
        return 1;
    }
    sockaddr_in to = Loopback(ntohs(listenAddress.sin_port));
    client.connected = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    if (!client.connected) {
        printf("    client: connect failed (%d)\n", WSAGetLastError());
        closesocket(s);
        return 1;
    }
    int length = 0;
    LocalAddress(s, &client.local, &length);
    length = int(sizeof client.remote);
    getpeername(s, reinterpret_cast<sockaddr *>(&client.remote), &length);
    printf("    client: connected from port %u to port %u\n", ntohs(client.local.sin_port),
           ntohs(client.remote.sin_port));
    for (const char *line : kLines) {
        int n = int(strlen(line));
        char echo[128] = {};
        if (!SendAll(s, line, n) || !ReceiveExactly(s, echo, n)) {
            printf("    client: line %d: no echo (%d)\n", client.linesEchoed + 1,
                   WSAGetLastError());
            break;
        }
        bool same = memcmp(echo, line, size_t(n)) == 0;
        printf("    client: sent %d bytes, echo %s: %.*s\n", n, same ? "matches" : "DIFFERS", n - 1,
               echo);
        if (!same)
            break;
        ++client.linesEchoed;
    }
    // Our half closed: the server's recv sees 0, it closes, and then ours sees 0.
    if (shutdown(s, 1) == 0 && WaitReady(s, false, kWaitSeconds * 1000) == 1) {
        char rest[16];
        int n = recv(s, rest, sizeof rest, 0);
        client.sawOrderlyClose = n == 0;
        printf("    client: after shutdown(send), recv = %d\n", n);
    }
    client.closed = closesocket(s) == 0;
    return 0;
}

// ---- the steps ----

bool Startup() {
    WSADATA info;
    int result = WSAStartup(MAKEWORD(1, 1), &info);
    printf("    WSAStartup(1.1) = %d, version %u.%u\n", result, LOBYTE(info.wVersion),
           HIBYTE(info.wVersion));
    started = result == 0;
    return Expect(result == 0 && info.wVersion == MAKEWORD(1, 1), "WSAStartup(1.1) gives 1.1");
}

bool Listen() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    if (!Expect(listener != INVALID_SOCKET, "socket(AF_INET, SOCK_STREAM) gives a socket"))
        return false;
    sockaddr_in any = Loopback(0);
    bool ok = Expect(bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0,
                     "bind to 127.0.0.1, port 0");
    int length = 0;
    ok = ok && Expect(LocalAddress(listener, &listenAddress, &length), "getsockname");
    if (ok)
        PrintAddress("listening on", listenAddress, length);
    ok = ok && Expect(length == int(sizeof listenAddress) && IsLoopback(listenAddress) &&
                          listenAddress.sin_port != 0,
                      "getsockname names 127.0.0.1 and the port the system chose");
    return ok && Expect(listen(listener, 5) == 0, "listen");
}

bool TcpEcho() {
    HANDLE thread = CreateThread(nullptr, 0, ClientThread, nullptr, 0, nullptr);
    if (!Expect(thread != nullptr, "the client thread starts"))
        return false;
    // A pending connection makes the listening socket readable.
    bool ok = Expect(WaitReady(listener, false, kWaitSeconds * 1000) == 1,
                     "select sees the pending connection");
    sockaddr_in peer = {};
    int peerLength = int(sizeof peer);
    SOCKET served = INVALID_SOCKET;
    if (ok) {
        served = accept(listener, reinterpret_cast<sockaddr *>(&peer), &peerLength);
        ok = Expect(served != INVALID_SOCKET, "accept gives a socket");
    }
    if (ok) {
        PrintAddress("server: accepted from", peer, peerLength);
        ok = Expect(peerLength == int(sizeof peer) && IsLoopback(peer), "accept names the peer");
    }
    int echoed = 0;
    while (served != INVALID_SOCKET && WaitReady(served, false, kWaitSeconds * 1000) == 1) {
        char buffer[256];
        int n = recv(served, buffer, sizeof buffer, 0);
        if (n <= 0) {
            printf("    server: recv = %d, the client has finished; closing\n", n);
            ok &= Expect(n == 0, "the client's shutdown reads as 0 bytes");
            break;
        }
        printf("    server: received %d bytes, echoing them\n", n);
        ok &= Expect(SendAll(served, buffer, n), "send the echo");
        echoed += n;
    }
    if (served != INVALID_SOCKET)
        ok &= Expect(closesocket(served) == 0, "closesocket of the accepted socket");
    bool joined = WaitForSingleObject(thread, kClientJoinMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!Expect(joined, "the client thread ends"))
        return false;
    int total = 0;
    for (const char *line : kLines)
        total += int(strlen(line));
    printf("    server echoed %d bytes; the client got %d of %d lines back\n", echoed,
           client.linesEchoed, int(sizeof kLines / sizeof kLines[0]));
    ok &= Expect(client.connected, "connect succeeds");
    ok &= Expect(IsLoopback(client.remote) && client.remote.sin_port == listenAddress.sin_port,
                 "getpeername names the listener");
    ok &=
        Expect(peer.sin_port == client.local.sin_port, "accept's address is the client's own end");
    ok &= Expect(client.linesEchoed == int(sizeof kLines / sizeof kLines[0]) && echoed == total,
                 "every line comes back unchanged");
    ok &= Expect(client.sawOrderlyClose, "the client sees the server close (recv = 0)");
    return Expect(client.closed, "closesocket of the client socket") && ok;
}

bool UdpSocket(SOCKET *s, sockaddr_in *address) {
    *s = socket(AF_INET, SOCK_DGRAM, 0);
    if (*s == INVALID_SOCKET)
        return false;
    sockaddr_in any = Loopback(0);
    int length = 0;
    return bind(*s, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0 &&
           LocalAddress(*s, address, &length) && address->sin_port != 0;
}

// One datagram from `from` to `to`: arrives whole, with the sender's address.
bool Datagram(SOCKET from, const sockaddr_in &fromAddress, SOCKET to, const sockaddr_in &toAddress,
              const char *text) {
    int n = int(strlen(text));
    int sent =
        sendto(from, text, n, 0, reinterpret_cast<const sockaddr *>(&toAddress), sizeof toAddress);
    if (!Expect(sent == n, "sendto sends the whole datagram"))
        return false;
    if (!Expect(WaitReady(to, false, kWaitSeconds * 1000) == 1, "the datagram arrives"))
        return false;
    char buffer[128] = {};
    sockaddr_in sender = {};
    int senderLength = int(sizeof sender);
    int got = recvfrom(to, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&sender),
                       &senderLength);
    printf("    recvfrom = %d \"%.*s\" from %s:%u\n", got, got > 0 ? got : 0, buffer,
           inet_ntoa(sender.sin_addr), ntohs(sender.sin_port));
    bool ok = Expect(got == n && memcmp(buffer, text, size_t(n)) == 0,
                     "recvfrom gives the datagram whole");
    return Expect(senderLength == int(sizeof sender) && IsLoopback(sender) &&
                      sender.sin_port == fromAddress.sin_port,
                  "recvfrom names the sender") &&
           ok;
}

bool UdpExchange() {
    bool ok = Expect(UdpSocket(&udpA, &udpAddressA) && UdpSocket(&udpB, &udpAddressB),
                     "two datagram sockets bound to 127.0.0.1");
    if (!ok)
        return false;
    printf("    A is port %u, B is port %u\n", ntohs(udpAddressA.sin_port),
           ntohs(udpAddressB.sin_port));
    ok = Datagram(udpA, udpAddressA, udpB, udpAddressB, "ping from A") &&
         Datagram(udpB, udpAddressB, udpA, udpAddressA, "pong from B");
    if (!ok)
        return false;

    // A datagram larger than the buffer: its first part, WSAEMSGSIZE, and the rest is gone.
    char big[64];
    for (int i = 0; i < int(sizeof big); ++i)
        big[i] = char('a' + i % 26);
    sendto(udpA, big, sizeof big, 0, reinterpret_cast<sockaddr *>(&udpAddressB),
           sizeof udpAddressB);
    if (!Expect(WaitReady(udpB, false, kWaitSeconds * 1000) == 1, "the large datagram arrives"))
        return false;
    char part[kTruncatedBufferBytes + 1] = {};
    int got = recv(udpB, part, kTruncatedBufferBytes, 0);
    int code = WSAGetLastError();
    printf("    %d-byte datagram into %d bytes: recv = %d, error %d, \"%s\"\n", int(sizeof big),
           kTruncatedBufferBytes, got, code, part);
    ok = Expect(got == SOCKET_ERROR && code == WSAEMSGSIZE, "SOCKET_ERROR with WSAEMSGSIZE");
    ok &= Expect(memcmp(part, big, kTruncatedBufferBytes) == 0, "the buffer holds the first part");
    return Expect(WaitReady(udpB, false, 0) == 0, "the rest of it is discarded") && ok;
}

bool SelectTimeout() {
    // Nothing pending: select waits for the timeout, returns 0 and empties the set.
    fd_set read;
    FD_ZERO(&read);
    FD_SET(udpB, &read);
    timeval limit = {0, kSelectTimeoutMs * 1000};
    DWORD start = GetTickCount();
    int result = select(0, &read, nullptr, nullptr, &limit);
    DWORD took = GetTickCount() - start;
    printf("    select(B readable, %ld ms) with nothing sent = %d after %lu ms, %u left\n",
           kSelectTimeoutMs, result, static_cast<unsigned long>(took), read.fd_count);
    bool ok = Expect(result == 0, "returns 0 at the timeout");
    ok &= Expect(read.fd_count == 0, "the set is emptied");
    ok &= Expect(double(took) >= kSelectEarliestShare * double(kSelectTimeoutMs),
                 "it waited for the timeout");

    // One datagram pending for B: of A and B only B is readable; A is writable.
    const char text[] = "wake B";
    sendto(udpA, text, sizeof text, 0, reinterpret_cast<sockaddr *>(&udpAddressB),
           sizeof udpAddressB);
    fd_set write;
    FD_ZERO(&read);
    FD_ZERO(&write);
    FD_SET(udpA, &read);
    FD_SET(udpB, &read);
    FD_SET(udpA, &write);
    timeval longer = {kWaitSeconds, 0};
    result = select(0, &read, &write, nullptr, &longer);
    printf("    select(A,B readable; A writable) with a datagram for B = %d\n", result);
    ok &= Expect(result == 2, "two sockets are ready");
    ok &= Expect(read.fd_count == 1 && FD_ISSET(udpB, &read) && !FD_ISSET(udpA, &read),
                 "B alone is readable");
    ok &= Expect(write.fd_count == 1 && FD_ISSET(udpA, &write), "A is writable");
    char buffer[16];
    return Expect(recv(udpB, buffer, sizeof buffer, 0) == int(sizeof text),
                  "the datagram that woke it is read") &&
           ok;
}

bool Cleanup() {
    bool ok = true;
    SOCKET *const all[] = {&listener, &udpA, &udpB};
    for (SOCKET *s : all) {
        if (*s != INVALID_SOCKET)
            ok &= Expect(closesocket(*s) == 0, "closesocket");
        *s = INVALID_SOCKET;
    }
    int result = WSACleanup();
    printf("    closesocket x3, WSACleanup() = %d\n", result);
    started = result != 0;
    return Expect(result == 0, "WSACleanup returns 0") && ok;
}

const Step kSteps[] = {
    {"WSAStartup(1.1)", Startup, true},
    {"TCP listener on 127.0.0.1, port 0", Listen, true},
    {"TCP echo: a client thread connects, sends lines, reads them back", TcpEcho, false},
    {"UDP sendto/recvfrom between two sockets", UdpExchange, true},
    {"select with a timeout", SelectTimeout, false},
    {"closesocket and WSACleanup", Cleanup, false},
};

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    return RunSteps("echo_demo", kSteps, int(sizeof kSteps / sizeof kSteps[0]), &started);
}
