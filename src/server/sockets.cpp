// The socket table, the consumer of the platform's network-event records, the posting of
// selected events, and the blocking wait of the workers.
#include "sockets.h"

#include "capture.h"

#include <stdlib.h>

#include <algorithm>
#include <map>

namespace zem {

CRITICAL_SECTION socketLock;
static std::map<uint32_t, SocketEntry *> sockets; // (socket lock) by client number
static uint32_t nextNumber;                       // (socket lock)

// Client numbers stay positive int32 values: the library passes them as int results, and
// neither 0 nor INVALID_SOCKET can be mistaken for one.
constexpr uint32_t kFirstNumber = 1;
constexpr uint32_t kLastNumber = 0x7FFFFFFE;

static void ReadTestHooks();

void SocketsInit() {
    InitializeCriticalSection(&socketLock);
    nextNumber = kFirstNumber;
    ReadTestHooks();
    ReadinessInit();
}

static uint32_t NextNumber() {
    for (;;) {
        uint32_t number = nextNumber;
        nextNumber = number == kLastNumber ? kFirstNumber : number + 1;
        if (!sockets.count(number))
            return number;
    }
}

// ---- posting selected events (socket lock held) ----

// `errors` are those of the platform's record; without one, the entry's outcomes of connect
// and close.
static void PostSelected(SocketEntry *entry, long happened, const int *errors) {
    // Connection first and close last, so an application reads what came before the end.
    static const int order[] = {FD_CONNECT_BIT, FD_ACCEPT_BIT, FD_READ_BIT,
                                FD_OOB_BIT,     FD_WRITE_BIT,  FD_CLOSE_BIT};
    long wanted = happened & entry->asyncEvents & ~entry->posted;
    if (entry->closed || !wanted)
        return;
    entry->posted |= wanted;
    if (wanted & FD_CONNECT)
        entry->connectReported = true;
    for (int bit : order) {
        long event = 1L << bit;
        if (!(wanted & event))
            continue;
        int error = errors                ? errors[bit]
                    : event == FD_CONNECT ? entry->connectError
                    : event == FD_CLOSE   ? entry->closeError
                                          : 0;
        LPARAM reply = WSAMAKESELECTREPLY(event, error);
        if (!PostMessageA(entry->asyncWindow, entry->asyncMessage, WPARAM(entry->number), reply))
            LogLine(kLogError, 0, 0, "socket %lu: event %ld not posted to %08lX (error %lu)",
                    (unsigned long)entry->number, event,
                    (unsigned long)reinterpret_cast<uintptr_t>(entry->asyncWindow), GetLastError());
    }
}

void SocketsReenable(SocketEntry *entry, long events) {
    LockHold hold(&socketLock);
    entry->posted &= ~events;
}

void SocketsConnectedAtOnce(SocketEntry *entry) {
    LockHold hold(&socketLock);
    entry->connecting = false;
    entry->connectDone = true;
    entry->connectError = 0;
    entry->established = true;
}

bool SocketsConnectLook(SocketEntry *entry, int32_t *outcome) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(entry->real, &writable);
    FD_SET(entry->real, &failed);
    timeval now = {0, 0};
    if (select(0, nullptr, &writable, &failed, &now) <= 0)
        return false;
    int32_t error = 0;
    if (FD_ISSET(entry->real, &failed)) {
        int length = sizeof error;
        if (getsockopt(entry->real, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error),
                       &length) != 0 ||
            error == 0)
            error = WSAECONNREFUSED;
    }
    LockHold hold(&socketLock);
    // The record may have told first; its outcome stands.
    if (!entry->connectDone) {
        entry->connecting = false;
        entry->connectDone = true;
        entry->connectError = error;
        entry->established = error == 0;
    }
    *outcome = entry->connectError;
    return true;
}

// Records lock held: posts what the socket's present state shows. What the platform records
// of it is posted once, and what it recorded before is the entry's to tell (the outcome of a
// connect, a close).
static void PostPresent(SocketEntry *entry) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(entry->real, &readable);
    FD_SET(entry->real, &writable);
    FD_SET(entry->real, &failed);
    timeval now = {0, 0};
    if (select(0, &readable, &writable, &failed, &now) == SOCKET_ERROR)
        return;
    u_long waiting = 0;
    ioctlsocket(entry->real, FIONREAD, &waiting);
    bool canRead = FD_ISSET(entry->real, &readable) != 0;
    bool canWrite = FD_ISSET(entry->real, &writable) != 0;
    LockHold hold(&socketLock);
    long state = 0;
    if (entry->listening) {
        if (canRead)
            state |= FD_ACCEPT;
    } else if (entry->type != SOCK_STREAM) {
        state |= (canRead ? FD_READ : 0) | (canWrite ? FD_WRITE : 0);
    } else {
        // A connection already made is not told again, as the system's library does not; a
        // failed connect is, to the first selection that has not heard of it.
        if (entry->connectDone && entry->connectError && !entry->connectReported)
            state |= FD_CONNECT;
        // Only a connection reads, writes and closes: a stream whose connect failed is in the
        // except set and has nothing else to tell.
        if (entry->established) {
            if (waiting > 0)
                state |= FD_READ; // the close waits until the data are read
            else if (canRead || entry->peerClosed.load(std::memory_order_relaxed))
                state |= FD_CLOSE; // readable with nothing to read: the peer has gone
            if (canWrite)
                state |= FD_WRITE;
            if (FD_ISSET(entry->real, &failed))
                state |= FD_OOB;
        }
    }
    PostSelected(entry, state, nullptr);
}

// ---- the watch on the platform's records ----

// Socket lock held, so that a waiter that arrives takes the watch up only after a drop
// has happened, never before it.
static bool WatchNeeded(const SocketEntry *entry) {
    return !entry->waiters.empty() || entry->asyncEvents != 0 || entry->connecting ||
           entry->listening;
}

static VOID CALLBACK SocketSignalled(PVOID context, BOOLEAN);

// Socket lock held, or the entry's records lock before it has a number: the event the
// platform records on and the wait that takes the records, made the first time the socket
// is watched. A socket nothing ever watches costs neither (four Wine server requests and a
// wake of the wait thread to make, as many to end).
static bool WatchMade(SocketEntry *entry) {
    if (!entry->event) {
        HANDLE event = WSACreateEvent();
        if (event == WSA_INVALID_EVENT)
            return false;
        entry->event = event;
    }
    if (!entry->wait && !RegisterWaitForSingleObject(&entry->wait, entry->event, SocketSignalled,
                                                     entry, INFINITE, WT_EXECUTEINWAITTHREAD)) {
        entry->wait = nullptr;
        return false;
    }
    return true;
}

void SocketsWatch(SocketEntry *entry) {
    if (entry->watched || entry->closed)
        return;
    // The platform records at once what already holds (data waiting, room to send), so a
    // change between a failed attempt and this point still wakes the waiter.
    if (WatchMade(entry) && WSAEventSelect(entry->real, entry->event, kAllNetworkEvents) == 0)
        entry->watched = true;
    else
        LogLine(kLogError, 0, 0, "socket %lu: cannot watch it (error %d)",
                (unsigned long)entry->number, WSAGetLastError());
}

static void DropWatchIfIdle(SocketEntry *entry) {
    if (!entry->watched || entry->closed || WatchNeeded(entry))
        return;
    if (WSAEventSelect(entry->real, entry->event, 0) == 0)
        entry->watched = false;
}

// ---- the consumer of the records ----

// Records lock held: takes what the platform has recorded; `post`: and posts what the
// selection asks for (a new selection posts the present state instead).
static void TakeRecords(SocketEntry *entry, bool post) {
    WSANETWORKEVENTS events;
    if (WSAEnumNetworkEvents(entry->real, entry->event, &events) != 0) {
        // Left signalled, the event would run this again and again.
        ResetEvent(entry->event);
        return;
    }
    if (!events.lNetworkEvents)
        return;
    LockHold hold(&socketLock);
    entry->generation++;
    if (events.lNetworkEvents & FD_CONNECT) {
        entry->connecting = false;
        entry->connectDone = true;
        entry->connectError = events.iErrorCode[FD_CONNECT_BIT];
        entry->connectReported = false; // a new outcome
        if (!entry->connectError)
            entry->established = true;
    }
    if (events.lNetworkEvents & FD_CLOSE) {
        entry->peerClosed.store(true, std::memory_order_relaxed);
        entry->closeError = events.iErrorCode[FD_CLOSE_BIT];
    }
    for (HANDLE waiter : entry->waiters)
        SetEvent(waiter);
    if (post)
        PostSelected(entry, events.lNetworkEvents, events.iErrorCode);
    DropWatchIfIdle(entry);
}

static VOID CALLBACK SocketSignalled(PVOID context, BOOLEAN) {
    SocketEntry *entry = static_cast<SocketEntry *>(context);
    EnterCriticalSection(&entry->records);
    TakeRecords(entry, true);
    LeaveCriticalSection(&entry->records);
}

void SocketsSelect(SocketEntry *entry, HWND window, UINT message, long events) {
    EnterCriticalSection(&entry->records);
    {
        LockHold hold(&socketLock);
        entry->asyncWindow = window;
        entry->asyncMessage = message;
        entry->asyncEvents = events;
        entry->posted = 0;
        SocketsWatch(entry);
        // The standard's rule: asynchronous selection makes the socket non-blocking, and
        // cancelling it (events 0) leaves it so.
        entry->nonBlocking = true;
    }
    // What was recorded until now is part of the present state, which is posted whole.
    TakeRecords(entry, false);
    if (events)
        PostPresent(entry);
    LeaveCriticalSection(&entry->records);
}

// ---- entries ----

static DWORD PlatformTimeout(SOCKET real, int option) {
    DWORD ms = 0;
    int length = sizeof ms;
    if (getsockopt(real, SOL_SOCKET, option, reinterpret_cast<char *>(&ms), &length) != 0)
        ms = 0;
    return ms;
}

// The entry's last user has let go (no lock held: the unregistration waits for a running
// SocketSignalled, which takes the socket lock).
static void Destroy(SocketEntry *entry) {
    CaptureOnDestroy(entry);
    WaitEnd(entry->wait);
    if (closesocket(entry->real) == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A lingering close on our non-blocking socket would not happen at all: let the
        // platform finish it in the background instead.
        linger off = {0, 0};
        setsockopt(entry->real, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&off),
                   sizeof off);
        closesocket(entry->real);
    }
    if (entry->event)
        WSACloseEvent(entry->event);
    DeleteCriticalSection(&entry->records);
    delete entry;
}

void SocketsRelease(SocketEntry *entry) {
    bool last;
    {
        LockHold hold(&socketLock);
        last = --entry->refs == 0;
    }
    if (last)
        Destroy(entry);
}

// Rolls back what SocketsAdd did before the entry was listed; `real` stays the caller's.
static void Unmade(SocketEntry *entry) {
    WaitEnd(entry->wait);
    if (entry->event) {
        WSAEventSelect(entry->real, nullptr, 0);
        WSACloseEvent(entry->event);
    }
    DeleteCriticalSection(&entry->records);
    delete entry;
}

int32_t SocketsAdd(ProcessRecord *process, SOCKET real, int type, SocketEntry *from,
                   SocketEntry **out) {
    // Every call tries the real socket without blocking and waits on its own. A watch would
    // make it so; a socket not watched yet is made so here.
    u_long on = 1;
    if (!from && ioctlsocket(real, FIONBIO, &on) != 0)
        return WSAGetLastError();
    SocketEntry *entry = new SocketEntry();
    entry->real = real;
    entry->owner = process;
    entry->type = type;
    InitializeCriticalSection(&entry->records);
    entry->refs = 2; // the table's and the caller's
    // An accepted socket may carry its listener's timeouts: take the platform's word once. A
    // new one has none, and asking costs two Wine server requests on every connection's road.
    if (from) {
        entry->receiveTimeout = PlatformTimeout(real, SO_RCVTIMEO);
        entry->sendTimeout = PlatformTimeout(real, SO_SNDTIMEO);
    }
    if (from) {
        LockHold hold(&socketLock);
        entry->nonBlocking = from->nonBlocking;
        entry->asyncWindow = from->asyncWindow;
        entry->asyncMessage = from->asyncMessage;
        entry->asyncEvents = from->asyncEvents;
        entry->established = true;
    }
    // An accepted socket is watched at once: its watch also takes it off the listening
    // socket's event, and the records tell of the selection it inherits. What the platform
    // has recorded is posted only once the entry has its number, and before the call is
    // answered. A new socket is watched from when something needs it.
    EnterCriticalSection(&entry->records);
    if (from) {
        int32_t failed = 0;
        if (!WatchMade(entry))
            failed = WSAENOBUFS;
        else if (WSAEventSelect(real, entry->event, kAllNetworkEvents) != 0)
            failed = WSAGetLastError();
        if (failed) {
            LogLine(kLogError, process->pid, 0, "cannot watch a socket (error %d)", int(failed));
            LeaveCriticalSection(&entry->records);
            Unmade(entry);
            return failed;
        }
        entry->watched = true;
    }
    int32_t error = 0;
    {
        LockHold registry(&registryLock);
        if (process->gone)
            error = WSAENETDOWN; // nobody is left to use it
        else if (process->sockets >= kMaxSocketsPerProcess)
            error = WSAEMFILE;
        if (!error) {
            {
                LockHold hold(&socketLock);
                entry->number = NextNumber();
                sockets[entry->number] = entry;
            }
            process->sockets++;
        }
    }
    if (error) {
        {
            // A wait that runs meanwhile posts nothing for it.
            LockHold hold(&socketLock);
            entry->closed = true;
        }
        LeaveCriticalSection(&entry->records);
        Unmade(entry);
        return error;
    }
    if (entry->watched)
        TakeRecords(entry, true);
    LeaveCriticalSection(&entry->records);
    *out = entry;
    return 0;
}

SocketEntry *SocketsAcquire(ProcessRecord *process, uint32_t number) {
    LockHold hold(&socketLock);
    auto found = sockets.find(number);
    SocketEntry *entry = nullptr;
    if (found != sockets.end() && found->second->owner == process) {
        entry = found->second;
        entry->refs++;
    }
    return entry;
}

// Socket lock held: the entry leaves the table; its waiters see it closed.
static bool TakeOut(SocketEntry *entry) {
    entry->closed = true;
    sockets.erase(entry->number);
    for (HANDLE waiter : entry->waiters)
        SetEvent(waiter);
    return --entry->refs == 0;
}

void SocketsClose(SocketEntry *entry) {
    bool last = false;
    {
        LockHold registry(&registryLock);
        LockHold hold(&socketLock);
        if (!entry->closed) {
            last = TakeOut(entry);
            entry->owner->sockets--;
        }
    }
    if (last)
        Destroy(entry);
}

void SocketsCloseProcess(ProcessRecord *process) {
    std::vector<SocketEntry *> unused;
    std::vector<SocketEntry *> owned;
    {
        LockHold registry(&registryLock);
        LockHold hold(&socketLock);
        for (const auto &item : sockets)
            if (item.second->owner == process)
                owned.push_back(item.second);
        for (SocketEntry *entry : owned)
            if (TakeOut(entry))
                unused.push_back(entry);
        process->sockets -= int32_t(owned.size());
    }
    for (SocketEntry *entry : unused)
        Destroy(entry);
    if (!owned.empty())
        LogLine(kLogInfo, process->pid, 0, "%u sockets closed", unsigned(owned.size()));
}

void SocketsShutdown() {
    ReadinessShutdown();
    std::vector<SocketEntry *> unused;
    {
        LockHold hold(&socketLock);
        while (!sockets.empty()) {
            SocketEntry *entry = sockets.begin()->second;
            if (TakeOut(entry))
                unused.push_back(entry);
        }
    }
    for (SocketEntry *entry : unused)
        Destroy(entry);
}

// Every int32-field request that names a socket names it first.
static_assert(kListenReqSocket == 0 && kAcceptReqSocket == 0 && kCloseReqSocket == 0 &&
                  kShutdownReqSocket == 0 && kReceiveReqSocket == 0 && kGetOptReqSocket == 0 &&
                  kNameReqSocket == 0 && kIoctlReqSocket == 0 && kAsyncSelectReqSocket == 0,
              "socket field");

int32_t SocketsRequest(ClientThread *thread, const Request &request, int32_t *fields, size_t count,
                       SocketRef *ref) {
    if (!IntsDecode(RequestPayload(request), fields, count))
        return WSAEINVAL;
    ref->entry = SocketsAcquire(thread->process, uint32_t(fields[0]));
    return ref->entry ? 0 : WSAENOTSOCK;
}

uint32_t SocketGeneration(SocketEntry *entry) {
    LockHold hold(&socketLock);
    return entry->generation;
}

bool SocketNonBlocking(SocketEntry *entry) {
    LockHold hold(&socketLock);
    return entry->nonBlocking;
}

// ---- what the status report shows ----

void SocketsCollect(std::vector<SocketView> *out) {
    LockHold hold(&socketLock);
    out->reserve(out->size() + sockets.size());
    for (const auto &item : sockets) {
        SocketEntry *entry = item.second;
        entry->refs++;
        SocketView view = {};
        view.entry = entry;
        view.owner = entry->owner;
        view.number = entry->number;
        view.type = entry->type;
        // The rest of the states is the platform's to tell.
        view.state = entry->listening    ? kSocketListening
                     : entry->connecting ? kSocketConnecting
                                         : kSocketCreated;
        view.sent = entry->bytesSent.load(std::memory_order_relaxed);
        view.received = entry->bytesReceived.load(std::memory_order_relaxed);
        view.asyncWindow = entry->asyncWindow;
        view.asyncMessage = entry->asyncMessage;
        view.asyncEvents = entry->asyncEvents;
        out->push_back(view);
    }
}

static bool PlatformAddress(SOCKET real, bool peer, sockaddr_in *out) {
    sockaddr_storage address;
    memset(&address, 0, sizeof address);
    int length = sizeof address;
    sockaddr *a = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? getpeername(real, a, &length) : getsockname(real, a, &length)) != 0 ||
        address.ss_family != AF_INET)
        return false;
    memcpy(out, &address, sizeof *out);
    return true;
}

// A connected stream that is readable with nothing to read: its peer has closed, though
// no FD_CLOSE was recorded while nobody watched the socket.
static bool ReadableAndEmpty(SOCKET real) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(real, &readable);
    timeval now = {0, 0};
    u_long waiting = 0;
    return select(0, &readable, nullptr, nullptr, &now) == 1 &&
           ioctlsocket(real, FIONREAD, &waiting) == 0 && waiting == 0;
}

void SocketsInspect(std::vector<SocketView> *views) {
    for (SocketView &view : *views) {
        SocketEntry *entry = view.entry;
        // A socket that is not bound has no port; the platform may still answer 0.0.0.0:0.
        view.hasLocal = PlatformAddress(entry->real, false, &view.local) && view.local.sin_port;
        view.hasPeer = PlatformAddress(entry->real, true, &view.peer);
        if (view.state == kSocketCreated) {
            if (entry->peerClosed.load(std::memory_order_relaxed) ||
                (view.hasPeer && view.type == SOCK_STREAM && ReadableAndEmpty(entry->real)))
                view.state = kSocketPeerClosed;
            else if (view.hasPeer)
                view.state = kSocketConnected;
            else if (view.hasLocal)
                view.state = kSocketBound;
        }
        view.entry = nullptr;
        SocketsRelease(entry);
    }
}

// ---- the blocking wait ----

uint64_t DeadlineAfter(DWORD ms) {
    return ms ? GetTickCount64() + ms : kNoDeadline;
}

void SocketTimeoutsRefresh(SocketEntry *entry) {
    DWORD receive = PlatformTimeout(entry->real, SO_RCVTIMEO);
    DWORD send = PlatformTimeout(entry->real, SO_SNDTIMEO);
    LockHold hold(&socketLock);
    entry->receiveTimeout = receive;
    entry->sendTimeout = send;
}

uint64_t SocketTimeoutDeadline(SocketEntry *entry, int option) {
    DWORD ms;
    {
        LockHold hold(&socketLock);
        ms = option == SO_RCVTIMEO ? entry->receiveTimeout : entry->sendTimeout;
    }
    return DeadlineAfter(ms);
}

// Runs the worker's messages until the wake event, the deadline, a 113 or the worker's end.
static WaitResult Pump(ClientThread *thread, uint64_t deadline) {
    HooksWaitBegins(thread);
    for (;;) {
        WorkerServeQueued(thread);
        if (thread->cancelled || thread->quitPending)
            return kWaitInterrupted;
        DWORD ms = INFINITE;
        if (deadline != kNoDeadline) {
            uint64_t now = GetTickCount64();
            if (now >= deadline)
                return kWaitTimedOut;
            ms = DWORD(std::min<uint64_t>(deadline - now, INFINITE - 1));
        }
        // The client's blocking hook, if it has one, runs at a steady pace meanwhile.
        ms = std::min(ms, HooksRun(thread));
        DWORD woke =
            MsgWaitForMultipleObjectsEx(1, &thread->wake, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0)
            return kWaitChanged;
        if (woke == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    thread->quitPending = true;
                    break;
                }
                DispatchMessageA(&msg);
            }
        } else if (woke != WAIT_TIMEOUT) {
            LogLine(kLogError, thread->pid, thread->tid, "blocking wait failed (error %lu)",
                    GetLastError());
            return kWaitInterrupted;
        }
    }
}

// ZEM_TEST_STALE_RECORD_MS, for the tests only: between a blocking call's failed try and its
// wait, the socket's records are held that long and what the platform recorded meanwhile is
// taken and dropped, as a record of a readiness already gone would be. Read at the start.
static DWORD staleRecordMs;

static void ReadTestHooks() {
    char text[16];
    DWORD n = GetEnvironmentVariableA("ZEM_TEST_STALE_RECORD_MS", text, sizeof text);
    if (n > 0 && n < sizeof text) {
        staleRecordMs = DWORD(strtoul(text, nullptr, 10));
        LogLine(kLogInfo, 0, 0, "test hook: records dropped for %lu ms before a wait",
                (unsigned long)staleRecordMs);
    }
}

static void DropRecordsForTest(SocketEntry *entry) {
    EnterCriticalSection(&entry->records);
    Sleep(staleRecordMs);
    WSANETWORKEVENTS dropped;
    WSAEnumNetworkEvents(entry->real, entry->event, &dropped);
    LeaveCriticalSection(&entry->records);
}

WaitResult SocketsWait(ClientThread *thread, SocketEntry *const *entries, const uint32_t *seen,
                       const unsigned *sets, size_t count, uint64_t deadline) {
    if (staleRecordMs)
        for (size_t i = 0; i < count; ++i)
            DropRecordsForTest(entries[i]);
    bool closed = false, changed = false;
    {
        LockHold hold(&socketLock);
        for (size_t i = 0; i < count; ++i) {
            closed = closed || entries[i]->closed;
            changed = changed || entries[i]->generation != seen[i];
        }
        if (!closed && !changed)
            for (size_t i = 0; i < count; ++i)
                entries[i]->waiters.push_back(thread->wake);
    }
    if (closed)
        return kWaitInterrupted;
    if (changed)
        return kWaitChanged;
    // The poller looks at what holds now, so what holds by then wakes the wait at once, and
    // what comes later wakes it even if no record tells of it. A wait it cannot take is
    // woken by the records, whose watch records at once what already holds; the others
    // need no watch of their own (taking one up and dropping it costs every wait three Wine
    // server requests and two wakes of the wait thread).
    ReadyWait *looks[kSelectSets * kFdSetSlots];
    size_t armed = std::min(count, sizeof looks / sizeof looks[0]);
    bool unarmed = armed < count;
    for (size_t i = 0; i < armed; ++i) {
        looks[i] = ReadinessArm(entries[i]->real, sets[i], thread->wake);
        unarmed = unarmed || !looks[i];
    }
    if (unarmed) {
        LockHold hold(&socketLock);
        for (size_t i = 0; i < count; ++i)
            if (i >= armed || !looks[i])
                SocketsWatch(entries[i]);
    }

    thread->blocking = true;
    WaitResult result = Pump(thread, deadline);
    thread->blocking = false;
    thread->cancelled = false;

    for (size_t i = 0; i < armed; ++i)
        ReadinessDisarm(looks[i]);

    LockHold hold(&socketLock);
    for (size_t i = 0; i < count; ++i) {
        std::vector<HANDLE> &waiters = entries[i]->waiters;
        auto mine = std::find(waiters.begin(), waiters.end(), thread->wake);
        if (mine != waiters.end())
            waiters.erase(mine);
        if (entries[i]->closed)
            result = kWaitInterrupted;
    }
    return result;
}

// ---- addresses ----

void AddressToWire(const sockaddr_storage &address, int length, uint8_t out[kAddressSize],
                   int32_t *wireLength) {
    int n = length < 0 ? 0 : std::min<int>(length, int(kAddressSize));
    memset(out, 0, kAddressSize);
    memcpy(out, &address, size_t(n));
    *wireLength = n;
}

int WireAddressLength(int32_t length) {
    return length < 0 ? -1 : std::min<int>(length, int(kAddressSize));
}

} // namespace zem
