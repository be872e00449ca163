// e2e_client: an ordinary Windows Sockets 1.1 program, bound to wsock32.dll by name, that
// the end-to-end tests run through our library and the server it starts. It prints what it
// saw, one fact a line, and leaves the judging to the tests.
//
//   e2e_client errors THREADS BASE ROUNDS PACING   per-thread error codes (RunErrors)
//   e2e_client startup VERSION...                 version negotiation (RunStartup)
//   e2e_client blocking                           calls around start and cleanup (RunBlocking)
//   e2e_client echo-serve PACING                  a TCP echo server for one connection
//   e2e_client echo-client PORT PACING SIZES STREAM   its client (RunEchoClient)
//   e2e_client refused                            connect to a port nobody listens on
//   e2e_client relay PORT                         standard input to a peer, its answer out
//   e2e_client hook                               a blocking hook around select and recv
//   e2e_client lookups                            the six blocking database lookups
//   e2e_client last-error                         GetLastError after calls of each family
//   e2e_client server-death | stay | echo-load    outages and load (outage_client.cpp)
//   e2e_client burst THREADS PACING               threads that start, call and end at once
//                                                 (burst_client.cpp)
//   e2e_client async-accept | async-connect ORDER TARGET | async-rules
//                                                 network events to a window
//                                                 (async_select_client.cpp)
//   e2e_client held-options | multicast  socket options (options_client.cpp)
//   e2e_client capacity THREADS PACING            more threads than the server takes
//
// PACING names the test's events, or is "-" for none. Exit status: 0 ran to its end, 2 bad
// command line, 3 not our wsock32.dll, 4 the test did not pace us in time, 5 a socket call
// failed (said in the last line).
#include <winsock.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_sockets.h"

using namespace e2e_client;

namespace {

constexpr DWORD kPaceWaitMs = 60000;
constexpr int kMaxThreads = 64;
constexpr int kExitUsage = 2;
constexpr int kExitForeignLibrary = 3;
constexpr int kExitNotPaced = 4;

// Under Wine the built-in library answers unless told otherwise: such a run would test
// nothing of ours, so it stops here.
bool OwnLibraryLoaded() {
    char program[MAX_PATH], library[MAX_PATH];
    HMODULE module = GetModuleHandleA("wsock32.dll");
    DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
    DWORD k = module ? GetModuleFileNameA(module, library, sizeof library) : 0;
    const char *programSlash = strrchr(program, '\\');
    const char *librarySlash = k ? strrchr(library, '\\') : nullptr;
    size_t folder = programSlash ? size_t(programSlash - program) : 0;
    bool same = n && librarySlash && size_t(librarySlash - library) == folder &&
                _strnicmp(program, library, folder) == 0;
    if (!same)
        printf("wsock32.dll loaded from %s, not from the program's folder\n",
               k ? library : "(nowhere)");
    return same;
}

// ---- pacing by the test: named manual-reset events <name>-go, -release, -finish ----

struct Pacing {
    HANDLE go;
    HANDLE release;
    HANDLE finish;
};

bool PacingOpen(const char *name, Pacing *pacing) {
    if (strcmp(name, "-") == 0) {
        *pacing = Pacing();
        return true;
    }
    char full[128];
    HANDLE *slots[] = {&pacing->go, &pacing->release, &pacing->finish};
    const char *suffixes[] = {"go", "release", "finish"};
    for (int i = 0; i < 3; ++i) {
        snprintf(full, sizeof full, "%s-%s", name, suffixes[i]);
        *slots[i] = OpenEventA(SYNCHRONIZE, FALSE, full);
        if (!*slots[i]) {
            printf("no event %s\n", full);
            return false;
        }
    }
    return true;
}

// Ends the whole program when the test has gone away: threads parked in a wait must not
// keep it alive.
void AwaitPace(HANDLE event, const char *what) {
    if (!event || WaitForSingleObject(event, kPaceWaitMs) == WAIT_OBJECT_0)
        return;
    printf("not paced: %s\n", what);
    fflush(stdout);
    ExitProcess(kExitNotPaced);
}

// Threads of this program meet here: Arrive, then wait for the event.
struct Meeting {
    volatile LONG arrived;
    LONG expected;
    HANDLE all;
};

void MeetingInit(Meeting *m, int expected) {
    m->arrived = 0;
    m->expected = expected;
    m->all = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void Arrive(Meeting *m) {
    if (InterlockedIncrement(&m->arrived) == m->expected)
        SetEvent(m->all);
}

// ---- errors: every thread sets and reads its own codes while the others do the same ----

struct ErrorsThread {
    int index;
    int startup;
    int afterMeeting; // read once every thread had set its first code
    int rounds;
    int foreign; // rounds whose answer was not the code just set
    int lastGot;
    int lastWant;
    int cleanup;
};

struct ErrorsRun {
    int threads;
    int base;
    int rounds;
    Pacing pacing;
    Meeting started;
    Meeting codesSet;
    Meeting checked;
    ErrorsThread slot[kMaxThreads];
};

ErrorsRun errorsRun;

// Codes differ between threads, between rounds and (through the base) between processes.
int ErrorCode(int index, int round) {
    return errorsRun.base + round * kMaxThreads + index;
}

DWORD WINAPI ErrorsThreadMain(LPVOID parameter) {
    ErrorsThread *t = static_cast<ErrorsThread *>(parameter);
    WSADATA data;
    t->startup = WSAStartup(MAKEWORD(1, 1), &data);
    Arrive(&errorsRun.started);
    AwaitPace(errorsRun.pacing.go, "go");

    // All codes are set before any is read: one error slot for the process would show.
    WSASetLastError(ErrorCode(t->index, 0));
    Arrive(&errorsRun.codesSet);
    AwaitPace(errorsRun.codesSet.all, "the other threads setting their codes");
    t->afterMeeting = WSAGetLastError();

    // Then free running, each set immediately read back while the others do the same.
    for (int round = 1; round <= errorsRun.rounds; ++round) {
        int want = ErrorCode(t->index, round);
        WSASetLastError(want);
        int got = WSAGetLastError();
        if (got != want) {
            t->foreign++;
            t->lastGot = got;
            t->lastWant = want;
        }
        t->rounds++;
    }
    Arrive(&errorsRun.checked);
    AwaitPace(errorsRun.pacing.release, "release");
    t->cleanup = WSACleanup();
    return 0;
}

// Prints "ready" when every thread has started (and so is registered with the server),
// "checked" after the error rounds with one line a thread, "ended" when the threads have
// cleaned up and ended; then waits to be told to finish, so the test can look at the
// server while this process still lives.
int RunErrors(int argc, char **argv) {
    if (argc != 4)
        return kExitUsage;
    ErrorsRun &run = errorsRun;
    run.threads = atoi(argv[0]);
    run.base = atoi(argv[1]);
    run.rounds = atoi(argv[2]);
    if (run.threads < 1 || run.threads > kMaxThreads || run.rounds < 0 ||
        !PacingOpen(argv[3], &run.pacing))
        return kExitUsage;
    MeetingInit(&run.started, run.threads);
    MeetingInit(&run.codesSet, run.threads);
    MeetingInit(&run.checked, run.threads);
    HANDLE threads[kMaxThreads];
    for (int i = 0; i < run.threads; ++i) {
        run.slot[i] = ErrorsThread();
        run.slot[i].index = i;
        threads[i] = CreateThread(nullptr, 0, ErrorsThreadMain, &run.slot[i], 0, nullptr);
        if (!threads[i]) {
            printf("cannot create thread %d\n", i);
            return kExitUsage;
        }
    }
    AwaitPace(run.started.all, "the threads starting");
    printf("ready\n");
    AwaitPace(run.checked.all, "the threads checking");
    for (int i = 0; i < run.threads; ++i) {
        const ErrorsThread &t = run.slot[i];
        printf("thread %d: startup %d, after meeting %d, rounds %d, foreign %d (got %d for %d)\n",
               t.index, t.startup, t.afterMeeting, t.rounds, t.foreign, t.lastGot, t.lastWant);
    }
    printf("checked\n");
    if (WaitForMultipleObjects(DWORD(run.threads), threads, TRUE, kPaceWaitMs) != WAIT_OBJECT_0) {
        printf("not paced: the threads ending\n");
        return kExitNotPaced;
    }
    for (int i = 0; i < run.threads; ++i)
        printf("thread %d: cleanup %d\n", i, run.slot[i].cleanup);
    printf("ended\n");
    AwaitPace(run.pacing.finish, "finish");
    return 0;
}

// ---- startup: one line a requested version ----

bool Terminated(const char *text, size_t size) {
    return memchr(text, '\0', size) != nullptr;
}

// A successful start must leave texts that a program can print without reading past them.
bool TextsUsable(const WSADATA &data) {
    return Terminated(data.szDescription, sizeof data.szDescription) &&
           data.szDescription[0] != '\0' &&
           Terminated(data.szSystemStatus, sizeof data.szSystemStatus) &&
           data.lpVendorInfo != nullptr && !IsBadStringPtrA(data.lpVendorInfo, 100);
}

bool Untouched(const WSADATA &data, unsigned char fill) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&data);
    for (size_t i = 0; i < sizeof data; ++i)
        if (bytes[i] != fill)
            return false;
    return true;
}

// Each version is tried from the not-started state: a success is cleaned up at once, and
// every line ends with what WSAGetLastError says afterwards.
int RunStartup(int argc, char **argv) {
    constexpr unsigned char kFill = 0xA5;
    if (argc < 1)
        return kExitUsage;
    for (int i = 0; i < argc; ++i) {
        WORD requested = WORD(strtoul(argv[i], nullptr, 16));
        WSADATA data;
        memset(&data, kFill, sizeof data);
        int result = WSAStartup(requested, &data);
        printf("startup %u.%u: result %d, ", LOBYTE(requested), HIBYTE(requested), result);
        if (result == 0) {
            printf("version %u.%u, high %u.%u, texts %s, ", LOBYTE(data.wVersion),
                   HIBYTE(data.wVersion), LOBYTE(data.wHighVersion), HIBYTE(data.wHighVersion),
                   TextsUsable(data) ? "usable" : "NOT usable");
            printf("cleanup %d, ", WSACleanup());
        } else {
            printf("data %s, ", Untouched(data, kFill) ? "untouched" : "WRITTEN");
        }
        printf("then %d\n", WSAGetLastError());
    }
    return 0;
}

// ---- blocking: the calls before start, while started (twice) and after cleanup ----

int RunBlocking(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    printf("before: WSAGetLastError %d\n", WSAGetLastError());
    printf("before: WSAIsBlocking %d\n", WSAIsBlocking());
    printf("before: WSACancelBlockingCall %d\n", WSACancelBlockingCall());
    printf("before: WSACleanup %d\n", WSACleanup());
    // Dropped: nothing is started yet.
    WSASetLastError(5);

    WSADATA data;
    printf("started: WSAStartup %d\n", WSAStartup(MAKEWORD(1, 1), &data));
    printf("started: WSAGetLastError %d\n", WSAGetLastError());
    printf("started: WSAIsBlocking %d\n", WSAIsBlocking());
    int cancel = WSACancelBlockingCall();
    printf("started: WSACancelBlockingCall %d, then %d\n", cancel, WSAGetLastError());

    // Two starts need two cleanups; the calls keep working in between.
    printf("nested: WSAStartup %d\n", WSAStartup(MAKEWORD(1, 1), &data));
    int first = WSACleanup();
    WSASetLastError(77);
    printf("nested: WSACleanup %d, then %d\n", first, WSAGetLastError());
    printf("nested: WSACleanup %d\n", WSACleanup());

    printf("after: WSAGetLastError %d\n", WSAGetLastError());
    printf("after: WSAIsBlocking %d\n", WSAIsBlocking());
    printf("after: WSACancelBlockingCall %d\n", WSACancelBlockingCall());
    printf("after: WSACleanup %d\n", WSACleanup());
    return 0;
}

// ---- TCP echo over 127.0.0.1 ----

constexpr int kChunk = 8192;

// Starts the library and opens a TCP socket: 0, or the exit status of the failure.
int OpenTcp(SOCKET *s) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    *s = socket(AF_INET, SOCK_STREAM, 0);
    return *s == INVALID_SOCKET ? Fail("socket") : 0;
}

// 127.0.0.1 at a port the system picks.
bool BindLoopback(SOCKET s) {
    sockaddr_in address = Loopback(0);
    return bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

int LocalPort(SOCKET s) {
    sockaddr_in address;
    int length = sizeof address;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

// Receives `length` bytes and compares them with the stream; "intact", or what went wrong.
void ReceiveAndCompare(SOCKET s, unsigned seed, int length, char *verdict, size_t size) {
    static char buffer[kChunk];
    int got = 0;
    while (got < length) {
        int want = length - got < kChunk ? length - got : kChunk;
        int n = recv(s, buffer, want, 0);
        if (n <= 0) {
            snprintf(verdict, size, "recv gave %d (error %d) after %d bytes", n,
                     n < 0 ? WSAGetLastError() : 0, got);
            return;
        }
        for (int i = 0; i < n; ++i)
            if (buffer[i] != StreamByte(seed, unsigned(got + i))) {
                snprintf(verdict, size, "differs at byte %d", got + i);
                return;
            }
        got += n;
    }
    snprintf(verdict, size, "intact");
}

// Echoes one connection until its sender ends, after the test has looked at both ends.
int RunEchoServe(int argc, char **argv) {
    Pacing pacing;
    if (argc != 1 || !PacingOpen(argv[0], &pacing))
        return kExitUsage;
    SOCKET listener;
    if (int failed = OpenTcp(&listener))
        return failed;
    if (!BindLoopback(listener))
        return Fail("bind");
    if (listen(listener, 1) != 0)
        return Fail("listen");
    printf("listening %d\n", LocalPort(listener));
    sockaddr_in from;
    int fromLength = sizeof from;
    SOCKET connection = accept(listener, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (connection == INVALID_SOCKET)
        return Fail("accept");
    printf("accepted from %s\n", inet_ntoa(from.sin_addr));
    AwaitPace(pacing.go, "go");
    static char buffer[kChunk];
    long total = 0;
    for (;;) {
        int n = recv(connection, buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0)
            return Fail("recv");
        if (!SendAll(connection, buffer, n))
            return Fail("send");
        total += n;
    }
    printf("echoed %ld bytes until the peer ended its sending\n", total);
    printf("closesocket %d %d\n", closesocket(connection), closesocket(listener));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

struct StreamSender {
    SOCKET s;
    int length;
    bool sent;
};

// Pieces of changing size, the largest above the echo server's buffer.
DWORD WINAPI StreamSenderMain(LPVOID parameter) {
    StreamSender *sender = static_cast<StreamSender *>(parameter);
    static const int kPieces[] = {1, 700, 4096, 13, kChunk + 1, 2048};
    static char piece[kChunk + 1];
    int done = 0;
    for (int k = 0; done < sender->length; ++k) {
        int n = kPieces[k % 6] < sender->length - done ? kPieces[k % 6] : sender->length - done;
        for (int i = 0; i < n; ++i)
            piece[i] = StreamByte(0, unsigned(done + i));
        if (!SendAll(sender->s, piece, n))
            return 0;
        done += n;
    }
    sender->sent = true;
    return 0;
}

// Messages of the given sizes one after the other, each read back before the next; then a
// stream sent by a second thread while this one receives on the same socket; then the end
// of sending, which the echo server answers by closing.
int RunEchoClient(int argc, char **argv) {
    Pacing pacing;
    if (argc != 4 || !PacingOpen(argv[1], &pacing))
        return kExitUsage;
    u_short port = u_short(atoi(argv[0]));
    int streamLength = atoi(argv[3]);
    SOCKET s;
    if (int failed = OpenTcp(&s))
        return failed;
    sockaddr_in address = Loopback(port);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return Fail("connect");
    sockaddr_in peer;
    int peerLength = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0)
        return Fail("getpeername");
    printf("connected to %s port %d\n", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
    AwaitPace(pacing.go, "go");

    char verdict[96];
    unsigned seed = 1;
    for (const char *p = argv[2]; *p; ++seed) {
        int size = atoi(p);
        char *message = static_cast<char *>(malloc(size_t(size)));
        for (int i = 0; i < size; ++i)
            message[i] = StreamByte(seed, unsigned(i));
        bool sent = SendAll(s, message, size);
        free(message);
        if (!sent)
            return Fail("send");
        ReceiveAndCompare(s, seed, size, verdict, sizeof verdict);
        printf("message of %d bytes: %s\n", size, verdict);
        p = strchr(p, ',');
        p = p ? p + 1 : "";
    }

    StreamSender sender = {s, streamLength, false};
    HANDLE thread = CreateThread(nullptr, 0, StreamSenderMain, &sender, 0, nullptr);
    if (!thread)
        return kExitUsage;
    ReceiveAndCompare(s, 0, streamLength, verdict, sizeof verdict);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    printf("stream of %d bytes from a second thread: %s, %s\n", streamLength,
           sender.sent ? "sent" : "NOT sent", verdict);

    int ended = shutdown(s, 1);
    char rest;
    int last = recv(s, &rest, 1, 0);
    printf("shutdown %d, then recv %d\n", ended, last);
    printf("closesocket %d\n", closesocket(s));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// What comes on standard input, to 127.0.0.1:PORT; what comes back, to standard output:
// a console program used through a pipe or a terminal.
int RunRelay(int argc, char **argv) {
    if (argc != 1)
        return kExitUsage;
    // The bytes as they came: no line-end translation on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    static char input[1 << 16];
    DWORD have = 0, got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (have < sizeof input && ReadFile(in, input + have, sizeof input - have, &got, nullptr) &&
           got > 0)
        have += got;
    SOCKET s;
    if (int failed = OpenTcp(&s))
        return failed;
    sockaddr_in address = Loopback(u_short(atoi(argv[0])));
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return Fail("connect");
    if (!SendAll(s, input, int(have)))
        return Fail("send");
    shutdown(s, 1);
    char buffer[4096];
    int n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0)
        fwrite(buffer, 1, size_t(n), stdout);
    closesocket(s);
    WSACleanup();
    return n < 0 ? Fail("recv") : 0;
}

// A port that was just bound and closed again: nobody listens there.
int RunRefused(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    SOCKET probe;
    if (int failed = OpenTcp(&probe))
        return failed;
    if (!BindLoopback(probe))
        return Fail("bind");
    sockaddr_in address = Loopback(u_short(LocalPort(probe)));
    closesocket(probe);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return Fail("socket");
    int result = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    printf("connect to a closed port: %d, then %d\n", result, WSAGetLastError());
    printf("closesocket %d\n", closesocket(s));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// ---- blocking hook ----

volatile LONG hookCalls;
LONG hookCancelAt; // the hook's call that cancels the blocking call; 0: none does
int hookBlocking = -2, hookCancel = -2;

BOOL WINAPI CountingHook() {
    LONG n = InterlockedIncrement(&hookCalls);
    if (hookCancelAt && n == hookCancelAt) {
        hookBlocking = WSAIsBlocking();
        hookCancel = WSACancelBlockingCall();
    }
    return FALSE;
}

// Waits in select on a socket that never gets data; prints the hook's calls meanwhile.
void SelectQuietly(SOCKET quiet, long ms, const char *label) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(quiet, &set);
    timeval limit = {0, ms * 1000};
    InterlockedExchange(&hookCalls, 0);
    DWORD start = GetTickCount();
    int selected = select(0, &set, nullptr, nullptr, &limit);
    DWORD spent = GetTickCount() - start;
    printf("%s: select %d, hook calls %ld in %lu ms\n", label, selected, hookCalls,
           (unsigned long)spent);
}

// A connected pair of our own whose one end never sends: a recv on the other blocks until
// the hook cancels it.
int RunHook(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    SOCKET listener;
    if (int failed = OpenTcp(&listener))
        return failed;
    if (!BindLoopback(listener) || listen(listener, 1) != 0)
        return Fail("listen");
    SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(u_short(LocalPort(listener)));
    if (peer == INVALID_SOCKET ||
        connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return Fail("connect");
    SOCKET quiet = accept(listener, nullptr, nullptr);
    if (quiet == INVALID_SOCKET)
        return Fail("accept");
    printf("outside a call: blocking %d\n", WSAIsBlocking());
    FARPROC previous = WSASetBlockingHook(reinterpret_cast<FARPROC>(CountingHook));
    printf("hook set, previous %s\n", previous ? "given" : "NULL");
    SelectQuietly(quiet, 300, "hooked");

    InterlockedExchange(&hookCalls, 0);
    hookCancelAt = 3;
    char buffer[16];
    int received = recv(quiet, buffer, sizeof buffer, 0);
    printf("recv %d, then %d\n", received, received < 0 ? WSAGetLastError() : 0);
    printf("inside the hook: blocking %d, cancel %d\n", hookBlocking, hookCancel);
    printf("hook calls until recv ended %ld\n", hookCalls);
    hookCancelAt = 0;

    printf("unhook %d\n", WSAUnhookBlockingHook());
    SelectQuietly(quiet, 300, "unhooked");
    printf("closesocket %d %d %d\n", closesocket(quiet), closesocket(peer), closesocket(listener));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// ---- database lookups ----

void PrintHost(const char *what, const hostent *h) {
    if (!h) {
        printf("%s: NULL, then %d\n", what, WSAGetLastError());
        return;
    }
    const unsigned char *a = reinterpret_cast<const unsigned char *>(h->h_addr_list[0]);
    printf("%s: %s type %d length %d address %u.%u.%u.%u, %s\n", what, h->h_name, h->h_addrtype,
           h->h_length, a[0], a[1], a[2], a[3],
           h->h_addr_list[1] ? "more addresses" : "one address");
}

void PrintService(const char *what, const servent *s) {
    if (s)
        printf("%s: %s port %d proto %s\n", what, s->s_name, ntohs(u_short(s->s_port)), s->s_proto);
    else
        printf("%s: NULL, then %d\n", what, WSAGetLastError());
}

void PrintProtocol(const char *what, const protoent *p) {
    if (p)
        printf("%s: %s number %d\n", what, p->p_name, p->p_proto);
    else
        printf("%s: NULL, then %d\n", what, WSAGetLastError());
}

int RunLookups(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    const hostent *first = gethostbyname("localhost");
    PrintHost("gethostbyname localhost", first);
    unsigned long loopback = inet_addr("127.0.0.1");
    const hostent *byAddress = gethostbyaddr(reinterpret_cast<const char *>(&loopback), 4, AF_INET);
    printf("gethostbyaddr 127.0.0.1: %s, %s\n", byAddress ? byAddress->h_name : "NULL",
           byAddress == first ? "the same entry" : "another entry");
    PrintService("getservbyname http tcp", getservbyname("http", "tcp"));
    PrintService("getservbyport 80 tcp", getservbyport(htons(80), "tcp"));
    PrintService("getservbyname domain any", getservbyname("domain", nullptr));
    PrintProtocol("getprotobyname tcp", getprotobyname("tcp"));
    PrintProtocol("getprotobynumber 17", getprotobynumber(17));
    PrintService("getservbyname no-such-service tcp", getservbyname("no-such-service", "tcp"));
    PrintProtocol("getprotobyname no-such-protocol", getprotobyname("no-such-protocol"));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// ---- capacity: more threads than the server takes ----

struct CapacityThread {
    int index;
    bool firstOk;
    int firstError;   // WSAGetLastError after a first socket that failed
    DWORD firstWin32; // GetLastError, read before it
    bool secondOk;
    int secondError;
};

struct CapacityRun {
    Pacing pacing;
    Meeting first;
    Meeting second;
    CapacityThread slot[kMaxThreads];
};

CapacityRun capacityRun;

// A socket at once; a thread the server refused tries again on release.
DWORD WINAPI CapacityThreadMain(LPVOID parameter) {
    CapacityThread *t = static_cast<CapacityThread *>(parameter);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    t->firstOk = s != INVALID_SOCKET;
    t->firstWin32 = t->firstOk ? 0 : GetLastError();
    t->firstError = t->firstOk ? 0 : WSAGetLastError();
    Arrive(&capacityRun.first);
    if (t->firstOk) {
        AwaitPace(capacityRun.pacing.go, "go");
        closesocket(s);
        return 0;
    }
    AwaitPace(capacityRun.pacing.release, "release");
    s = socket(AF_INET, SOCK_STREAM, 0);
    t->secondOk = s != INVALID_SOCKET;
    t->secondError = t->secondOk ? 0 : WSAGetLastError();
    if (t->secondOk)
        closesocket(s);
    Arrive(&capacityRun.second);
    return 0;
}

// "first done" once every thread's first socket call has returned, one line a thread
// before it; "served ended" once the threads that got a socket have ended (on go);
// "second done" once the refused ones have tried again and ended (on release); on finish
// "cleanup N" and the end.
int RunCapacity(int argc, char **argv) {
    if (argc != 2)
        return kExitUsage;
    CapacityRun &run = capacityRun;
    int threads = atoi(argv[0]);
    if (threads < 1 || threads > kMaxThreads || !PacingOpen(argv[1], &run.pacing))
        return kExitUsage;
    WSADATA data;
    printf("startup %d\n", WSAStartup(MAKEWORD(1, 1), &data));
    MeetingInit(&run.first, threads);
    HANDLE handles[kMaxThreads];
    for (int i = 0; i < threads; ++i) {
        run.slot[i] = CapacityThread();
        run.slot[i].index = i;
        handles[i] = CreateThread(nullptr, 0, CapacityThreadMain, &run.slot[i], 0, nullptr);
        if (!handles[i]) {
            printf("cannot create thread %d\n", i);
            return kExitUsage;
        }
    }
    AwaitPace(run.first.all, "the first sockets");
    HANDLE served[kMaxThreads];
    int servedCount = 0;
    for (int i = 0; i < threads; ++i) {
        const CapacityThread &t = run.slot[i];
        if (t.firstOk) {
            printf("thread %d: first socket ok\n", i);
            served[servedCount++] = handles[i];
        } else {
            printf("thread %d: first socket failed, error %d (win32 %lu)\n", i, t.firstError,
                   (unsigned long)t.firstWin32);
        }
    }
    MeetingInit(&run.second, threads - servedCount);
    printf("first done\n");
    if (servedCount > 0 &&
        WaitForMultipleObjects(DWORD(servedCount), served, TRUE, kPaceWaitMs) != WAIT_OBJECT_0) {
        printf("not paced: the served threads ending\n");
        return kExitNotPaced;
    }
    printf("served ended\n");
    if (servedCount < threads)
        AwaitPace(run.second.all, "the second sockets");
    for (int i = 0; i < threads; ++i) {
        const CapacityThread &t = run.slot[i];
        if (t.firstOk)
            continue;
        if (t.secondOk)
            printf("thread %d: second socket ok\n", i);
        else
            printf("thread %d: second socket failed, error %d\n", i, t.secondError);
    }
    if (WaitForMultipleObjects(DWORD(threads), handles, TRUE, kPaceWaitMs) != WAIT_OBJECT_0) {
        printf("not paced: the threads ending\n");
        return kExitNotPaced;
    }
    printf("second done\n");
    AwaitPace(run.pacing.finish, "finish");
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

} // namespace

// ---- asynchronous lookups (async_lookup_client.cpp) ----

int RunAsyncLookups(int argc, char **argv);
int RunOutageMode(const char *mode, int argc, char **argv);
int RunOptionMode(const char *mode, int argc, char **argv);
int RunAsyncCancel(int argc, char **argv);
int RunAsyncStall(int argc, char **argv);
int RunAsyncOrphan(int argc, char **argv);
int RunBurst(int argc, char **argv);
int RunAsyncAccept(int argc, char **argv);
int RunAsyncConnect(int argc, char **argv);
int RunAsyncRules(int argc, char **argv);
int RunLastError(int argc, char **argv);

namespace {

struct Mode {
    const char *name;
    int (*run)(int argc, char **argv); // the arguments after the mode
};

const Mode kModes[] = {
    {"errors", RunErrors},
    {"startup", RunStartup},
    {"blocking", RunBlocking},
    {"echo-serve", RunEchoServe},
    {"echo-client", RunEchoClient},
    {"refused", RunRefused},
    {"relay", RunRelay},
    {"hook", RunHook},
    {"lookups", RunLookups},
    {"async-lookups", RunAsyncLookups},
    {"async-cancel", RunAsyncCancel},
    {"async-stall", RunAsyncStall},
    {"async-orphan", RunAsyncOrphan},
    {"burst", RunBurst},
    {"async-accept", RunAsyncAccept},
    {"async-connect", RunAsyncConnect},
    {"async-rules", RunAsyncRules},
    {"last-error", RunLastError},
    {"capacity", RunCapacity},
};

} // namespace

int main(int argc, char **argv) {
    // The test reads our lines while we run.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!OwnLibraryLoaded())
        return kExitForeignLibrary;
    for (const Mode &mode : kModes)
        if (argc >= 2 && strcmp(argv[1], mode.name) == 0)
            return mode.run(argc - 2, argv + 2);
    if (argc >= 2) {
        int outage = RunOutageMode(argv[1], argc - 2, argv + 2);
        if (outage >= 0)
            return outage;
        int option = RunOptionMode(argv[1], argc - 2, argv + 2);
        if (option >= 0)
            return option;
    }
    printf("usage: e2e_client errors THREADS BASE ROUNDS PACING | startup VERSION... | "
           "blocking | echo-serve PACING | echo-client PORT PACING SIZES STREAM | refused | "
           "hook | lookups | last-error | async-lookups | async-cancel COUNT [PACING] | "
           "async-stall PACING | async-accept | async-connect ORDER TARGET | async-rules | "
           "server-death PACING | stay PACING | "
           "echo-load THREADS SECONDS | held-options | "
           "multicast GROUP PEERGROUP PEERPORT | capacity THREADS PACING | burst THREADS PACING\n");
    return kExitUsage;
}
