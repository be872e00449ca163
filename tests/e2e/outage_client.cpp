// The outage modes of e2e_client: what a program sees when its server goes, and a load of
// echo round trips for the server's counts afterwards.
//
//   e2e_client server-death PACING   an accept and a recv block, the test ends the server;
//                                    then clean-up, a new start and an echo through the
//                                    server that start brings (RunServerDeath)
//   e2e_client stay PACING           a thread that keeps calling after the test has sent a
//                                    forged "thread gone" for it (RunStay)
//   e2e_client echo-load THREADS SECONDS   each thread: echo round trips over a connection
//                                    of its own, every byte compared (RunEchoLoad)
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_sockets.h"

using namespace e2e_client;

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNotPaced = 4;
constexpr DWORD kPaceWaitMs = 60000;
constexpr int kMaxThreads = 32;

void AwaitGo(const char *pacing) {
    char name[128];
    snprintf(name, sizeof name, "%s-go", pacing);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (!go || WaitForSingleObject(go, kPaceWaitMs) != WAIT_OBJECT_0) {
        printf("not paced: go\n");
        fflush(stdout);
        ExitProcess(kExitNotPaced);
    }
    CloseHandle(go);
}

// A listening socket on 127.0.0.1 at a port the system picks; its port in *port.
SOCKET Listener(u_short *port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in address = Loopback(0);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    *port = ntohs(address.sin_port);
    return s;
}

// Both ends of one loopback connection, through the library; false on any failure.
bool Pair(SOCKET *client, SOCKET *served, SOCKET *listening) {
    u_short port = 0;
    *listening = Listener(&port);
    if (*listening == INVALID_SOCKET)
        return false;
    *client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    if (*client == INVALID_SOCKET ||
        connect(*client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    *served = accept(*listening, nullptr, nullptr);
    return *served != INVALID_SOCKET;
}

// One message there and back over the pair, compared byte for byte: 0 intact, 1 differs,
// -1 a call failed.
int RoundTrip(SOCKET client, SOCKET served, unsigned seed, int size, char *out, char *in) {
    for (int i = 0; i < size; ++i)
        out[i] = StreamByte(seed, unsigned(i));
    if (!SendAll(client, out, size) || !ReceiveAll(served, in, size) ||
        !SendAll(served, in, size) || !ReceiveAll(client, in, size))
        return -1;
    return memcmp(out, in, size_t(size)) == 0 ? 0 : 1;
}

// ---- server-death ----

struct Blocked {
    const char *call;
    SOCKET s;
    DWORD endedMs;
    int result;
    int error;
};

DWORD WINAPI BlockedMain(LPVOID parameter) {
    Blocked *b = static_cast<Blocked *>(parameter);
    char byte;
    b->result = strcmp(b->call, "accept") == 0 ? int(accept(b->s, nullptr, nullptr))
                                               : recv(b->s, &byte, 1, 0);
    b->error = WSAGetLastError();
    b->endedMs = GetTickCount();
    printf("%s %d %d\n", b->call, b->result, b->error);
    return 0;
}

int RunServerDeath(int argc, char **argv) {
    if (argc != 1)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    u_short port = 0;
    SOCKET idle = Listener(&port);
    SOCKET client, served, listening;
    if (idle == INVALID_SOCKET || !Pair(&client, &served, &listening))
        return Fail("the sockets");
    Blocked blocked[2] = {{"accept", idle, 0, 0, 0}, {"recv", served, 0, 0, 0}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = CreateThread(nullptr, 0, BlockedMain, &blocked[i], 0, nullptr);
    // Both are inside their calls once the server has started their waits; a moment more
    // makes sure they wait there.
    Sleep(300);
    printf("blocked\n");
    if (WaitForMultipleObjects(2, threads, TRUE, 60000) != WAIT_OBJECT_0) {
        printf("the blocked calls did not return\n");
        return kExitSocketFailed;
    }
    for (HANDLE h : threads)
        CloseHandle(h);
    // Later calls fail at once, the same way.
    DWORD before = GetTickCount();
    int closed = closesocket(served);
    int error = WSAGetLastError();
    printf("closesocket %d %d within %s\n", closed, error,
           GetTickCount() - before < 1000 ? "a second" : "MORE than a second");
    printf("cleanup %d\n", WSACleanup());

    AwaitGo(argv[0]);
    printf("startup again %d\n", WSAStartup(MAKEWORD(1, 1), &data));
    // A number of the old server means nothing to the new one.
    closed = closesocket(served);
    printf("old socket %d %d\n", closed, WSAGetLastError());
    SOCKET c2, s2, l2;
    if (!Pair(&c2, &s2, &l2))
        return Fail("a new connection");
    static char out[1000], in[1000];
    int verdict = RoundTrip(c2, s2, 7, sizeof out, out, in);
    printf("echo through the new server: %s\n", verdict == 0 ? "intact" : "FAILED");
    printf("closesocket %d %d %d\n", closesocket(c2), closesocket(s2), closesocket(l2));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// ---- stay ----

int RunStay(int argc, char **argv) {
    if (argc != 1)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return Fail("socket");
    printf("thread %lu\n", (unsigned long)GetCurrentThreadId());
    AwaitGo(argv[0]);
    SOCKET again = socket(AF_INET, SOCK_STREAM, 0);
    printf("socket after the notice: %s\n", again != INVALID_SOCKET ? "served" : "REFUSED");
    printf("closesocket %d %d\n", closesocket(again), closesocket(s));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// ---- echo-load ----

struct LoadThread {
    DWORD untilMs;
    unsigned seed;
    long roundTrips;
    long errors;
    long long bytes;
};

DWORD WINAPI LoadMain(LPVOID parameter) {
    LoadThread *t = static_cast<LoadThread *>(parameter);
    SOCKET client, served, listening;
    if (!Pair(&client, &served, &listening)) {
        ++t->errors;
        return 0;
    }
    static const int kSizes[] = {1, 17, 512, 1460, 4096, 9000};
    char *out = static_cast<char *>(malloc(9000));
    char *in = static_cast<char *>(malloc(9000));
    for (unsigned k = 0; int(t->untilMs - GetTickCount()) > 0; ++k) {
        int size = kSizes[k % 6];
        int verdict = RoundTrip(client, served, t->seed + k, size, out, in);
        if (verdict != 0) {
            ++t->errors;
            if (verdict < 0)
                break;
        }
        ++t->roundTrips;
        t->bytes += size;
    }
    free(out);
    free(in);
    if (closesocket(client) || closesocket(served) || closesocket(listening))
        ++t->errors;
    return 0;
}

int RunEchoLoad(int argc, char **argv) {
    if (argc != 2)
        return kExitUsage;
    int count = atoi(argv[0]);
    int seconds = atoi(argv[1]);
    if (count < 1 || count > kMaxThreads || seconds < 1)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    static LoadThread slots[kMaxThreads];
    HANDLE threads[kMaxThreads];
    DWORD until = GetTickCount() + DWORD(seconds) * 1000;
    for (int i = 0; i < count; ++i) {
        slots[i] = LoadThread{until, unsigned(GetCurrentProcessId() * 131 + i), 0, 0, 0};
        threads[i] = CreateThread(nullptr, 0, LoadMain, &slots[i], 0, nullptr);
    }
    WaitForMultipleObjects(DWORD(count), threads, TRUE, INFINITE);
    long trips = 0, errors = 0;
    long long bytes = 0;
    for (int i = 0; i < count; ++i) {
        CloseHandle(threads[i]);
        trips += slots[i].roundTrips;
        errors += slots[i].errors;
        bytes += slots[i].bytes;
    }
    printf("load threads=%d roundtrips=%ld errors=%ld bytes=%lld\n", count, trips, errors, bytes);
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

} // namespace

int RunOutageMode(const char *mode, int argc, char **argv) {
    if (strcmp(mode, "server-death") == 0)
        return RunServerDeath(argc, argv);
    if (strcmp(mode, "stay") == 0)
        return RunStay(argc, argv);
    if (strcmp(mode, "echo-load") == 0)
        return RunEchoLoad(argc, argv);
    return -1;
}
