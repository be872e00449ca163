// e2e_client burst THREADS PACING: many threads that start, call and end at once. All are
// made first and held before their first call; let go together, each starts through the
// library (WSAStartup: its registration and, under CHANNEL=shared, its slot), sets and reads
// its own code, makes and closes a socket, cleans up and ends. Prints "ready" once every
// thread is held, "done N of M" once all have ended (N behaved), then waits to be told to
// finish, so the test can look at the server while this process still lives.
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNotPaced = 4;
constexpr int kMaxBurst = 512;
constexpr DWORD kPaceWaitMs = 60000;

HANDLE OpenPace(const char *pacing, const char *suffix) {
    char name[128];
    snprintf(name, sizeof name, "%s-%s", pacing, suffix);
    return OpenEventA(SYNCHRONIZE, FALSE, name);
}

struct BurstThread {
    HANDLE start;
    int code;
    bool behaved;
};

DWORD WINAPI BurstMain(LPVOID parameter) {
    BurstThread *t = static_cast<BurstThread *>(parameter);
    if (WaitForSingleObject(t->start, kPaceWaitMs) != WAIT_OBJECT_0)
        return 1;
    WSADATA data;
    bool ok = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    WSASetLastError(t->code);
    ok = ok && WSAGetLastError() == t->code;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ok = ok && s != INVALID_SOCKET && closesocket(s) == 0;
    ok = WSACleanup() == 0 && ok;
    t->behaved = ok;
    return 0;
}

} // namespace

int RunBurst(int argc, char **argv) {
    if (argc != 2)
        return kExitUsage;
    int count = atoi(argv[0]);
    HANDLE go = OpenPace(argv[1], "go"), finish = OpenPace(argv[1], "finish");
    if (count < 1 || count > kMaxBurst || !go || !finish)
        return kExitUsage;
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<BurstThread> threads(static_cast<size_t>(count));
    std::vector<HANDLE> handles;
    for (int i = 0; i < count; ++i) {
        threads[size_t(i)] = BurstThread{start, 30000 + i, false};
        HANDLE h = CreateThread(nullptr, 0, BurstMain, &threads[size_t(i)], 0, nullptr);
        if (!h) {
            printf("cannot create thread %d\n", i);
            return kExitUsage;
        }
        handles.push_back(h);
    }
    printf("ready\n");
    if (WaitForSingleObject(go, kPaceWaitMs) != WAIT_OBJECT_0) {
        printf("not paced: go\n");
        return kExitNotPaced;
    }
    SetEvent(start);
    // At most 64 handles a wait.
    for (size_t i = 0; i < handles.size(); i += MAXIMUM_WAIT_OBJECTS) {
        DWORD n = DWORD(handles.size() - i < MAXIMUM_WAIT_OBJECTS ? handles.size() - i
                                                                  : MAXIMUM_WAIT_OBJECTS);
        if (WaitForMultipleObjects(n, &handles[i], TRUE, kPaceWaitMs) != WAIT_OBJECT_0) {
            printf("not paced: the threads ending\n");
            return kExitNotPaced;
        }
    }
    int behaved = 0;
    for (const BurstThread &t : threads)
        behaved += t.behaved;
    for (HANDLE h : handles)
        CloseHandle(h);
    printf("done %d of %d\n", behaved, count);
    if (WaitForSingleObject(finish, kPaceWaitMs) != WAIT_OBJECT_0) {
        printf("not paced: finish\n");
        return kExitNotPaced;
    }
    return 0;
}
