// The poller of the blocking waits (readiness.h): one thread in the platform's select over
// every armed wait's socket and a datagram socket of its own, on which each new arming
// nudges it to look again with the new set.
//
// Winsock's fd_set is a counted array whose size is fixed here, before any header.
#define FD_SETSIZE 2048
#include "readiness.h"

#include <algorithm>

namespace zem {

// The platform's select takes this many sockets a set; the poller's own takes one. A client
// thread waits on one socket a call (a select on up to three sets of 64), and the default
// client thread limit is 1700: a wait beyond the set is woken by the records alone.
constexpr size_t kPollerCapacity = FD_SETSIZE - 1;
constexpr DWORD kPollerEndWaitMs = 2000;

struct ReadyWait {
    SOCKET real;
    unsigned sets;
    HANDLE wake;
    bool fired; // woken: out of the poller's set until it is armed anew
};

namespace {

CRITICAL_SECTION pollLock;
std::vector<ReadyWait *> waits; // (lock)
bool nudged;                    // (lock) a datagram is on its way to the poller
bool stopping;                  // (lock)
SOCKET control = INVALID_SOCKET;
sockaddr_in controlAddress;
HANDLE poller;
fd_set pollSets[3]; // the poller's own

// Lock held: the poller is, or is about to be, in select with an older set.
void Nudge() {
    if (nudged)
        return;
    nudged = true;
    char byte = 0;
    sendto(control, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&controlAddress),
           sizeof controlAddress);
}

void Fire(ReadyWait *wait) {
    wait->fired = true;
    SetEvent(wait->wake);
}

bool InSets(const ReadyWait *wait, fd_set *sets) {
    return ((wait->sets & kReadyRead) && FD_ISSET(wait->real, &sets[0])) ||
           ((wait->sets & kReadyWrite) && FD_ISSET(wait->real, &sets[1])) ||
           ((wait->sets & kReadyExcept) && FD_ISSET(wait->real, &sets[2]));
}

// One socket alone, after a select of the whole set failed (one of them was closed meanwhile):
// ready, or failing itself, wakes its waiter, who then finds out which.
bool ReadyAlone(const ReadyWait *wait) {
    fd_set sets[3];
    for (fd_set &set : sets) {
        FD_ZERO(&set);
        FD_SET(wait->real, &set);
    }
    timeval now = {0, 0};
    int n = select(0, &sets[0], &sets[1], &sets[2], &now);
    return n == SOCKET_ERROR || (n > 0 && InSets(wait, sets));
}

DWORD WINAPI PollerMain(LPVOID) {
    char drain[64];
    for (;;) {
        EnterCriticalSection(&pollLock);
        if (stopping) {
            LeaveCriticalSection(&pollLock);
            return 0;
        }
        // An arming from here on nudges again, so it is never left out of a select.
        nudged = false;
        for (fd_set &set : pollSets)
            FD_ZERO(&set);
        FD_SET(control, &pollSets[0]);
        for (const ReadyWait *wait : waits) {
            if (wait->fired)
                continue;
            if (wait->sets & kReadyRead)
                FD_SET(wait->real, &pollSets[0]);
            if (wait->sets & kReadyWrite)
                FD_SET(wait->real, &pollSets[1]);
            if (wait->sets & kReadyExcept)
                FD_SET(wait->real, &pollSets[2]);
        }
        LeaveCriticalSection(&pollLock);
        int n = select(0, &pollSets[0], &pollSets[1], &pollSets[2], nullptr);
        EnterCriticalSection(&pollLock);
        for (ReadyWait *wait : waits)
            if (!wait->fired && (n == SOCKET_ERROR ? ReadyAlone(wait) : InSets(wait, pollSets)))
                Fire(wait);
        LeaveCriticalSection(&pollLock);
        while (recv(control, drain, sizeof drain, 0) > 0) {
        }
    }
}

} // namespace

void ReadinessInit() {
    InitializeCriticalSection(&pollLock);
    control = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&controlAddress, 0, sizeof controlAddress);
    controlAddress.sin_family = AF_INET;
    controlAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof controlAddress;
    u_long on = 1;
    if (control == INVALID_SOCKET ||
        bind(control, reinterpret_cast<sockaddr *>(&controlAddress), sizeof controlAddress) ||
        getsockname(control, reinterpret_cast<sockaddr *>(&controlAddress), &length) ||
        ioctlsocket(control, FIONBIO, &on) ||
        !(poller = CreateThread(nullptr, 0, PollerMain, nullptr, 0, nullptr))) {
        LogLine(kLogError, 0, 0, "the poller of blocking waits cannot start (error %d)",
                WSAGetLastError());
        if (control != INVALID_SOCKET)
            closesocket(control);
        control = INVALID_SOCKET;
        stopping = true;
    }
}

void ReadinessShutdown() {
    EnterCriticalSection(&pollLock);
    bool running = !stopping;
    stopping = true;
    if (running)
        Nudge();
    LeaveCriticalSection(&pollLock);
    if (poller) {
        WaitForSingleObject(poller, kPollerEndWaitMs);
        CloseHandle(poller);
        poller = nullptr;
    }
}

ReadyWait *ReadinessArm(SOCKET real, unsigned sets, HANDLE wake) {
    if (!sets)
        return nullptr;
    LockHold hold(&pollLock);
    if (stopping || waits.size() >= kPollerCapacity)
        return nullptr;
    ReadyWait *wait = new ReadyWait{real, sets, wake, false};
    waits.push_back(wait);
    Nudge();
    return wait;
}

void ReadinessDisarm(ReadyWait *wait) {
    if (!wait)
        return;
    {
        LockHold hold(&pollLock);
        waits.erase(std::remove(waits.begin(), waits.end(), wait), waits.end());
    }
    delete wait;
}

} // namespace zem
