// capture_client: a Windows Sockets 1.1 program whose traffic the capture tests read back
// from the server's capture file. It writes what it sent and received beside its output, in
// DIR, so the test can compare each TCP stream and UDP datagram with the file:
//   DIR/PORT.up    the bytes the connection from local port PORT carried to its listener
//   DIR/PORT.down  the bytes it carried back
//   DIR/udp.txt    "FROMPORT TOPORT HEX" for every datagram, in the order sent
//   DIR/threads    the ids of the threads that made calls, one a line
//
//   capture_client pairs DIR COUNT SIZE   COUNT connections at once inside this program:
//                                         SIZE bytes up, a half-close, an answer, a close
//   capture_client peer DIR PORT SIZE     one connection to the echo peer on 127.0.0.1:PORT
//   capture_client refused DIR            a connect to a port nobody listens on
//   capture_client abort DIR              a connection closed with an RST (SO_LINGER 0)
//   capture_client udp DIR                datagrams between two sockets of this program
//   capture_client phases DIR             pairs and udp three times; before the second and
//                                         the third it writes DIR/N.done and waits for
//                                         DIR/N.go (N = 1, 2)
//   capture_client bulk PORT MB           MB megabytes in 64 KB sends to the peer's sink;
//                                         prints "bulk MB/s X"
// Exit status: 0 everything went as it should, 2 bad command line, 5 a call failed or a
// transfer differed (said in the last line).
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client_sockets.h"

using namespace e2e_client;

namespace {

std::string dir;
CRITICAL_SECTION outLock;
std::vector<DWORD> threadIds;

void NoteThread() {
    EnterCriticalSection(&outLock);
    DWORD id = GetCurrentThreadId();
    bool known = false;
    for (DWORD t : threadIds)
        known |= t == id;
    if (!known)
        threadIds.push_back(id);
    LeaveCriticalSection(&outLock);
}

void WriteFileBytes(const std::string &name, const std::string &data) {
    FILE *f = fopen((dir + "\\" + name).c_str(), "wb");
    if (!f)
        return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

void AppendLine(const std::string &name, const std::string &line) {
    EnterCriticalSection(&outLock);
    FILE *f = fopen((dir + "\\" + name).c_str(), "ab");
    if (f) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
    LeaveCriticalSection(&outLock);
}

std::string Pattern(unsigned seed, size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = StreamByte(seed, unsigned(i));
    return data;
}

u_short LocalPort(SOCKET s) {
    sockaddr_in a;
    int length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    return ntohs(a.sin_port);
}

u_short PeerPort(SOCKET s) {
    sockaddr_in a;
    int length = sizeof a;
    getpeername(s, reinterpret_cast<sockaddr *>(&a), &length);
    return ntohs(a.sin_port);
}

// Everything until the peer's end of the stream.
bool ReceiveToEnd(SOCKET s, std::string *data) {
    char buffer[65536];
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data->append(buffer, size_t(n));
    }
}

// The answer of a connection: a pattern of its own, shorter than what came.
size_t AnswerSize(size_t size) {
    return size / 2 + 7;
}

// ---- pairs ----

struct Pair {
    u_short listenPort;
    size_t size;
    bool ok;
    char failure[96];
};

void PairFail(Pair *p, const char *what) {
    snprintf(p->failure, sizeof p->failure, "%s failed: %d", what, WSAGetLastError());
    p->ok = false;
}

DWORD WINAPI PairClient(LPVOID parameter) {
    Pair *p = static_cast<Pair *>(parameter);
    NoteThread();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(p->listenPort);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        PairFail(p, "connect");
        closesocket(s);
        return 0;
    }
    u_short port = LocalPort(s);
    std::string up = Pattern(port * 2u, p->size);
    std::string down = Pattern(port * 2u + 1, AnswerSize(p->size));
    WriteFileBytes(std::to_string(port) + ".up", up);
    WriteFileBytes(std::to_string(port) + ".down", down);
    std::string got;
    if (!SendAll(s, up.data(), int(up.size())))
        PairFail(p, "send");
    else if (shutdown(s, 1) != 0)
        PairFail(p, "shutdown");
    else if (!ReceiveToEnd(s, &got))
        PairFail(p, "recv");
    else if (got != down) {
        snprintf(p->failure, sizeof p->failure, "the answer differs (%u bytes)",
                 unsigned(got.size()));
        p->ok = false;
    }
    closesocket(s);
    return 0;
}

struct Served {
    SOCKET s;
    size_t size;
    bool ok;
};

DWORD WINAPI PairServer(LPVOID parameter) {
    Served *v = static_cast<Served *>(parameter);
    NoteThread();
    u_short port = PeerPort(v->s);
    std::string got;
    std::string down = Pattern(port * 2u + 1, AnswerSize(v->size));
    v->ok = ReceiveToEnd(v->s, &got) && got == Pattern(port * 2u, v->size) &&
            SendAll(v->s, down.data(), int(down.size()));
    closesocket(v->s);
    return 0;
}

int RunPairs(size_t count, size_t size) {
    NoteThread();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    if (bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
        listen(listener, 16) != 0)
        return Fail("listen");
    std::vector<Pair> pairs(count);
    std::vector<Served> served(count);
    std::vector<HANDLE> threads;
    for (Pair &p : pairs) {
        p = Pair{LocalPort(listener), size, true, ""};
        threads.push_back(CreateThread(nullptr, 0, PairClient, &p, 0, nullptr));
    }
    for (Served &v : served) {
        v = Served{accept(listener, nullptr, nullptr), size, false};
        if (v.s == INVALID_SOCKET)
            return Fail("accept");
        threads.push_back(CreateThread(nullptr, 0, PairServer, &v, 0, nullptr));
    }
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    closesocket(listener);
    for (const Pair &p : pairs)
        if (!p.ok) {
            printf("pairs: %s\n", p.failure);
            return kExitSocketFailed;
        }
    for (const Served &v : served)
        if (!v.ok) {
            printf("pairs: a listener's end did not get its bytes\n");
            return kExitSocketFailed;
        }
    printf("pairs: %u connections of %u bytes\n", unsigned(count), unsigned(size));
    return 0;
}

// ---- peer, refused, abort ----

int RunPeer(u_short peerPort, size_t size) {
    NoteThread();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(peerPort);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return Fail("connect");
    u_short port = LocalPort(s);
    std::string data = Pattern(port * 2u, size);
    std::string up = "E" + data;
    WriteFileBytes(std::to_string(port) + ".up", up);
    WriteFileBytes(std::to_string(port) + ".down", data);
    std::string got;
    if (!SendAll(s, up.data(), int(up.size())))
        return Fail("send");
    if (shutdown(s, 1) != 0)
        return Fail("shutdown");
    if (!ReceiveToEnd(s, &got))
        return Fail("recv");
    closesocket(s);
    if (got != data) {
        printf("peer: the echo differs (%u bytes)\n", unsigned(got.size()));
        return kExitSocketFailed;
    }
    printf("peer: %u bytes echoed\n", unsigned(size));
    return 0;
}

int RunRefused() {
    NoteThread();
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    bind(probe, reinterpret_cast<sockaddr *>(&any), sizeof any);
    u_short port = LocalPort(probe);
    closesocket(probe);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(port);
    int rc = connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
    int error = WSAGetLastError();
    closesocket(s);
    AppendLine("refused", std::to_string(port));
    printf("refused: connect %d error %d\n", rc, error);
    return rc != 0 && error == WSAECONNREFUSED ? 0 : kExitSocketFailed;
}

int RunAbort() {
    NoteThread();
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    if (bind(listener, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
        listen(listener, 1) != 0)
        return Fail("listen");
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(LocalPort(listener));
    if (connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return Fail("connect");
    SOCKET a = accept(listener, nullptr, nullptr);
    if (a == INVALID_SOCKET)
        return Fail("accept");
    u_short port = LocalPort(c);
    std::string up = Pattern(port * 2u, 1000);
    WriteFileBytes(std::to_string(port) + ".up", up);
    WriteFileBytes(std::to_string(port) + ".down", "");
    std::vector<char> got(up.size());
    if (!SendAll(c, up.data(), int(up.size())) || !ReceiveAll(a, got.data(), int(got.size())))
        return Fail("transfer");
    linger hard = {1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
    closesocket(c);
    char byte;
    int n = recv(a, &byte, 1, 0);
    int error = WSAGetLastError();
    closesocket(a);
    closesocket(listener);
    AppendLine("abort", std::to_string(port));
    // Under Wine the platform's close stays graceful (the other end reads 0); the capture
    // shows what the program asked for.
    printf("abort: the other end's recv %d error %d\n", n, error);
    return n == 0 || (n < 0 && error == WSAECONNRESET) ? 0 : kExitSocketFailed;
}

// ---- udp ----

std::string Hex(const std::string &data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * data.size());
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int RunUdp(unsigned seed) {
    NoteThread();
    SOCKET a = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = Loopback(0);
    // b on every address: its datagrams still come from 127.0.0.1.
    sockaddr_in wild = any;
    wild.sin_addr.s_addr = INADDR_ANY;
    if (bind(a, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
        bind(b, reinterpret_cast<sockaddr *>(&wild), sizeof wild) != 0)
        return Fail("bind");
    sockaddr_in toB = Loopback(LocalPort(b));
    sockaddr_in toA = Loopback(LocalPort(a));
    const size_t sizes[] = {1, 100, 1400, 9000, 60000};
    for (size_t size : sizes) {
        std::string data = Pattern(seed + unsigned(size), size);
        // Not version 2 in its first bits: tshark's heuristics would read some patterns as
        // RTCP and call them malformed.
        data[0] = 'D';
        if (sendto(a, data.data(), int(size), 0, reinterpret_cast<sockaddr *>(&toB), sizeof toB) !=
            int(size))
            return Fail("sendto");
        AppendLine("udp.txt", std::to_string(LocalPort(a)) + " " + std::to_string(LocalPort(b)) +
                                  " " + Hex(data));
        std::vector<char> got(65536);
        sockaddr_in from;
        int fromLength = sizeof from;
        int n = recvfrom(b, got.data(), int(got.size()), 0, reinterpret_cast<sockaddr *>(&from),
                         &fromLength);
        if (n != int(size) || memcmp(got.data(), data.data(), size) != 0)
            return Fail("recvfrom");
        std::string answer = Pattern(seed + 7, 50);
        answer[0] = 'D';
        if (sendto(b, answer.data(), 50, 0, reinterpret_cast<sockaddr *>(&toA), sizeof toA) != 50)
            return Fail("sendto");
        AppendLine("udp.txt", std::to_string(LocalPort(b)) + " " + std::to_string(LocalPort(a)) +
                                  " " + Hex(answer));
        if (recv(a, got.data(), int(got.size()), 0) != 50)
            return Fail("recv");
    }
    closesocket(a);
    closesocket(b);
    printf("udp: %u datagrams each way\n", unsigned(sizeof sizes / sizeof sizes[0]));
    return 0;
}

// ---- phases ----

bool WaitForFile(const std::string &name) {
    std::string path = dir + "\\" + name;
    for (int i = 0; i < 6000; i++) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(10);
    }
    return false;
}

int RunPhases() {
    std::string base = dir;
    for (int phase = 1; phase <= 3; phase++) {
        dir = base + "\\phase" + std::to_string(phase);
        CreateDirectoryA(dir.c_str(), nullptr);
        int rc = RunPairs(size_t(phase), 3000 * size_t(phase));
        if (rc == 0)
            rc = RunUdp(unsigned(phase) * 1000);
        if (rc != 0)
            return rc;
        dir = base;
        if (phase < 3) {
            AppendLine(std::to_string(phase) + ".done", "");
            if (!WaitForFile(std::to_string(phase) + ".go")) {
                printf("phases: no %d.go in time\n", phase);
                return kExitSocketFailed;
            }
        }
    }
    return 0;
}

// ---- bulk ----

int RunBulk(u_short peerPort, size_t megabytes) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = Loopback(peerPort);
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return Fail("connect");
    const size_t total = megabytes * 1024 * 1024;
    char head[5] = {'S'};
    uint32_t count = uint32_t(total);
    memcpy(head + 1, &count, 4);
    std::vector<char> chunk(64 * 1024, 'x');
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    if (!SendAll(s, head, 5))
        return Fail("send");
    for (size_t sent = 0; sent < total; sent += chunk.size())
        if (!SendAll(s, chunk.data(), int(chunk.size())))
            return Fail("send");
    char done;
    if (!ReceiveAll(s, &done, 1))
        return Fail("recv");
    QueryPerformanceCounter(&t1);
    closesocket(s);
    double seconds = double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);
    printf("bulk MB/s %.1f\n", double(total) / 1e6 / seconds);
    return 0;
}

bool Count(const char *text, size_t *value) {
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 10);
    *value = n;
    return end != text && *end == '\0';
}

void WriteThreads() {
    std::string text;
    for (DWORD t : threadIds)
        text += std::to_string(t) + "\n";
    WriteFileBytes("threads", text);
    WriteFileBytes("pid", std::to_string(GetCurrentProcessId()) + "\n");
}

} // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    InitializeCriticalSection(&outLock);
    if (argc < 3)
        return 2;
    std::string mode = argv[1];
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0)
        return Fail("WSAStartup");
    size_t a = 0, b = 0;
    int rc = 2;
    if (mode == "bulk") {
        if (argc == 4 && Count(argv[2], &a) && Count(argv[3], &b))
            rc = RunBulk(u_short(a), b);
        WSACleanup();
        return rc;
    }
    dir = argv[2];
    if (mode == "pairs" && argc == 5 && Count(argv[3], &a) && Count(argv[4], &b))
        rc = RunPairs(a, b);
    else if (mode == "peer" && argc == 5 && Count(argv[3], &a) && Count(argv[4], &b))
        rc = RunPeer(u_short(a), b);
    else if (mode == "refused" && argc == 3)
        rc = RunRefused();
    else if (mode == "abort" && argc == 3)
        rc = RunAbort();
    else if (mode == "udp" && argc == 3)
        rc = RunUdp(1);
    else if (mode == "phases" && argc == 3)
        rc = RunPhases();
    WriteThreads();
    WSACleanup();
    return rc;
}
