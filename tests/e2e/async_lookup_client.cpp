// The asynchronous lookups of e2e_client: each completion is taken from the program's own
// window and printed, one fact a line.
//
//   e2e_client async-lookups          lookups completing to a window (RunAsyncLookups)
//   e2e_client async-cancel COUNT [PACING]   COUNT lookups, each cancelled at once; with
//                                     PACING the completions are awaited only after its
//                                     go event (RunAsyncCancel)
//   e2e_client async-stall PACING     lookups whose results this process never takes
//                                     (RunAsyncStall)
//   e2e_client async-orphan           a lookup, then its completion, however it comes
//                                     (RunAsyncOrphan)
#include <winsock.h>
#include <windows.h>

#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitSocketFailed = 5;
constexpr UINT kDone = WM_USER + 0x321;
// Long enough for a slow machine; a completion that takes longer counts as none.
constexpr DWORD kCompletionWaitMs = 20000;
constexpr DWORD kQuietMs = 1500;
constexpr DWORD kStallWaitMs = 60000;

HWND MakeWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "E2EASYNCLOOKUPS";
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

// The next completion posted to `window`, or false after `ms`.
bool NextCompletion(HWND window, DWORD ms, MSG *out) {
    DWORD start = GetTickCount();
    for (;;) {
        if (PeekMessageA(out, window, kDone, kDone, PM_REMOVE))
            return true;
        DWORD spent = GetTickCount() - start;
        if (spent >= ms)
            return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, ms - spent, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
    }
}

// What every completion line starts with: whether it named our handle, its error and length.
bool Await(HWND window, HANDLE handle, const char *what, MSG *m) {
    if (!handle) {
        printf("%s: not started, %d\n", what, WSAGetLastError());
        return false;
    }
    if (!NextCompletion(window, kCompletionWaitMs, m)) {
        printf("%s: no completion\n", what);
        return false;
    }
    printf("%s: %s, error %d, length %d", what,
           reinterpret_cast<HANDLE>(m->wParam) == handle ? "our handle" : "another handle",
           int(WSAGETASYNCERROR(m->lParam)), int(WSAGETASYNCBUFLEN(m->lParam)));
    return true;
}

bool InsideBuffer(const void *p, const char *buf, size_t size) {
    const char *c = static_cast<const char *>(p);
    return c >= buf && c < buf + size;
}

} // namespace

// A lookup whose completion this process awaits, however long: one that the test keeps
// queued and then takes from the server by ending it.
int RunAsyncOrphan(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return kExitSocketFailed;
    HWND window = MakeWindow();
    static char host[MAXGETHOSTSTRUCT];
    HANDLE h = WSAAsyncGetHostByName(window, kDone, "localhost", host, sizeof host);
    printf("issued\n");
    MSG m;
    if (Await(window, h, "orphan", &m))
        printf("\n");
    WSACleanup();
    return 0;
}

int RunAsyncLookups(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return kExitSocketFailed;
    HWND window = MakeWindow();
    MSG m;

    static char host[MAXGETHOSTSTRUCT];
    HANDLE h = WSAAsyncGetHostByName(window, kDone, "localhost", host, sizeof host);
    if (Await(window, h, "host localhost", &m) && WSAGETASYNCERROR(m.lParam) == 0) {
        const hostent *e = reinterpret_cast<const hostent *>(host);
        const unsigned char *a = reinterpret_cast<const unsigned char *>(e->h_addr_list[0]);
        printf(", %s type %d length %d address %u.%u.%u.%u, %s, %s\n", e->h_name, e->h_addrtype,
               e->h_length, a[0], a[1], a[2], a[3],
               e->h_addr_list[1] ? "more addresses" : "one address",
               InsideBuffer(e->h_name, host, sizeof host) && InsideBuffer(a, host, sizeof host)
                   ? "inside the buffer"
                   : "OUTSIDE the buffer");
    } else {
        printf("\n");
    }

    static char serv[MAXGETHOSTSTRUCT];
    h = WSAAsyncGetServByName(window, kDone, "http", "tcp", serv, sizeof serv);
    if (Await(window, h, "serv http tcp", &m) && WSAGETASYNCERROR(m.lParam) == 0) {
        const servent *s = reinterpret_cast<const servent *>(serv);
        printf(", %s port %d proto %s\n", s->s_name, ntohs(u_short(s->s_port)), s->s_proto);
    } else {
        printf("\n");
    }

    static char proto[MAXGETHOSTSTRUCT];
    h = WSAAsyncGetProtoByNumber(window, kDone, 17, proto, sizeof proto);
    if (Await(window, h, "proto 17", &m) && WSAGETASYNCERROR(m.lParam) == 0) {
        const protoent *p = reinterpret_cast<const protoent *>(proto);
        printf(", %s number %d\n", p->p_name, p->p_proto);
    } else {
        printf("\n");
    }

    h = WSAAsyncGetServByName(window, kDone, "no-such-service", "tcp", serv, sizeof serv);
    Await(window, h, "serv no-such-service tcp", &m);
    printf("\n");

    // Too small for the entry: nothing written, the length needed reported.
    static char small[20];
    memset(small, 0x5A, sizeof small);
    h = WSAAsyncGetHostByName(window, kDone, "localhost", small, sizeof small);
    if (Await(window, h, "host localhost in 20 bytes", &m)) {
        bool untouched = true;
        for (char c : small)
            untouched = untouched && c == 0x5A;
        printf(", buffer %s\n", untouched ? "untouched" : "WRITTEN");
    } else {
        printf("\n");
    }
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// Each lookup is cancelled as soon as its handle is known; then the completions that came
// are counted. A cancel that succeeded must never be followed by its completion; one that
// came too late finds the lookup done and its completion delivered.
int RunAsyncCancel(int argc, char **argv) {
    if (argc != 1 && argc != 2)
        return kExitUsage;
    int count = atoi(argv[0]);
    HANDLE go = argc == 2 ? OpenEventA(SYNCHRONIZE, FALSE, (std::string(argv[1]) + "-go").c_str())
                          : nullptr;
    if (count < 1 || count > 64 || (argc == 2 && !go))
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return kExitSocketFailed;
    HWND window = MakeWindow();
    static char buf[64][MAXGETHOSTSTRUCT];
    HANDLE handles[64];
    int results[64], errors[64];
    bool completed[64] = {};
    for (int i = 0; i < count; ++i) {
        handles[i] = WSAAsyncGetHostByName(window, kDone, "localhost", buf[i], sizeof buf[i]);
        results[i] = WSACancelAsyncRequest(handles[i]);
        errors[i] = results[i] ? WSAGetLastError() : 0;
    }
    if (go) {
        printf("cancels sent\n");
        WaitForSingleObject(go, kStallWaitMs);
    }
    int unknown = 0;
    MSG m;
    while (NextCompletion(window, kQuietMs, &m)) {
        bool ours = false;
        for (int i = 0; i < count; ++i)
            if (reinterpret_cast<HANDLE>(m.wParam) == handles[i])
                ours = completed[i] = true;
        unknown += !ours;
    }
    int cancelled = 0, late = 0, completedAfterCancel = 0, other = unknown;
    for (int i = 0; i < count; ++i) {
        if (results[i] == 0 && !completed[i])
            ++cancelled;
        else if (results[i] == 0)
            ++completedAfterCancel;
        else if (errors[i] == WSAEALREADY && completed[i])
            ++late;
        else
            ++other;
    }
    printf("cancelled %d, too late %d, completed after a cancel %d, other %d\n", cancelled, late,
           completedAfterCancel, other);
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

namespace {

// One more than a process may have running at once (half the server's 32 task threads).
constexpr int kStallThreads = 17;

struct StallThread {
    HANDLE registered;
    HANDLE go;
    DWORD id;
};

DWORD WINAPI StallMain(LPVOID parameter) {
    StallThread *t = static_cast<StallThread *>(parameter);
    WSAGetLastError(); // registers the thread while the library can still take answers
    SetEvent(t->registered);
    WaitForSingleObject(t->go, INFINITE);
    // The answer can no longer be taken: this call never returns, and neither does the
    // server's send of its result.
    static char buf[MAXGETHOSTSTRUCT];
    WSAAsyncGetHostByName(nullptr, 0, "localhost", buf, sizeof buf);
    return 0;
}

// Suspends every thread of this process but the main thread and `keep`: the library's
// reply window then takes nothing more.
void SuspendOthers(const DWORD *keep, int count) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() ||
            entry.th32ThreadID == GetCurrentThreadId())
            continue;
        bool kept = false;
        for (int i = 0; i < count; ++i)
            kept = kept || keep[i] == entry.th32ThreadID;
        HANDLE thread =
            kept ? nullptr : OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (thread) {
            SuspendThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

} // namespace

// A client that stops taking what the server sends: its lookups' results hold the server's
// task threads until this process ends, so lookups of others wait their turn meanwhile.
int RunAsyncStall(int argc, char **argv) {
    if (argc != 1)
        return kExitUsage;
    HANDLE finish = OpenEventA(SYNCHRONIZE, FALSE, (std::string(argv[0]) + "-finish").c_str());
    if (!finish)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return kExitSocketFailed;
    static StallThread threads[kStallThreads];
    DWORD keep[kStallThreads];
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0; i < kStallThreads; ++i) {
        threads[i].registered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        threads[i].go = go;
        CloseHandle(CreateThread(nullptr, 0, StallMain, &threads[i], 0, &threads[i].id));
        keep[i] = threads[i].id;
    }
    for (StallThread &t : threads)
        WaitForSingleObject(t.registered, kStallWaitMs);
    SuspendOthers(keep, kStallThreads);
    SetEvent(go);
    printf("stalled\n");
    WaitForSingleObject(finish, kStallWaitMs);
    // Its library cannot end in order with its reply window suspended.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
