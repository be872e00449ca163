// The socket table: the numbers clients know, the real sockets behind them, and the waits
// that make the real sockets (always non-blocking underneath) behave as blocking ones.
//
// Every real socket has its own event, on which the platform records all network events
// (WSAEventSelect). A registered wait runs SocketSignalled for it, the main consumer of those
// records: it advances the entry's generation, wakes the workers waiting on the entry and
// posts what WSAAsyncSelect asked for. The platform records each event once until the call
// that re-enables it, as WSAAsyncSelect posts it; the entry keeps what it posted in the same
// way, so a selection's own look at the socket and the records never post one event twice.
//
// A blocking call tries its operation; on WSAEWOULDBLOCK it waits, on its worker's wake event
// and its worker's messages, until the generation it saw before the try has moved (a record
// came) or the poller (readiness.h), armed after the records, sees the socket ready. The records
// alone are edges that can be of a readiness already gone; the poller's look is level-triggered, so
// no wait sleeps on a notice that came and went.
#pragma once

#include "readiness.h"
#include "server.h"
#include "socket_view.h"

#include <atomic>

namespace zem {

// What every real socket records; what WSAAsyncSelect may ask for.
constexpr long kAllNetworkEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr uint64_t kNoDeadline = ~uint64_t(0);

struct SocketEntry {
    uint32_t number; // what the client knows
    SOCKET real;
    ProcessRecord *owner; // compared only, never followed once the entry is closed
    int type;             // SOCK_STREAM, SOCK_DGRAM, ...
    HANDLE event;         // the platform's record of network events
    HANDLE wait;          // registered wait that runs SocketSignalled
    // Held while the platform's records are taken and posted: none is taken before the entry
    // has its number, nor while a selection is changed. Taken before socketLock.
    CRITICAL_SECTION records;
    // The rest under socketLock.
    int refs;    // the table's and every user's
    bool closed; // out of the table; the real socket goes with the last user
    bool nonBlocking;
    bool listening;
    bool connecting;
    bool connectDone; // the outcome of the last connect is known
    int32_t connectError;
    bool established;   // a stream that was accepted, or whose connect succeeded
    int32_t closeError; // of the close the platform recorded
    HWND asyncWindow;
    UINT asyncMessage;
    long asyncEvents;
    // Events posted under the selection in force and not re-enabled since: the standard's
    // rule is one message until the re-enabling call (SocketsReenable), and none again for
    // FD_CONNECT and FD_CLOSE until the next connect or selection.
    long posted;
    // The outcome of the last connect has been posted, under any selection.
    bool connectReported;
    uint32_t generation; // advances with every consumed record
    std::vector<HANDLE> waiters;
    // SO_RCVTIMEO and SO_SNDTIMEO as last set: asking the platform on every call costs a
    // wine server round trip.
    DWORD receiveTimeout;
    DWORD sendTimeout;
    // The platform records network events for the socket. Every recorded event costs the
    // wine server a wake-up and a few round trips, so the watch is dropped while nothing
    // needs it (no waiter, no asynchronous selection, no connect under way, not listening)
    // and taken up again before anything does.
    bool watched;
    // What the status report shows: bytes handed over by send/sendto and to recv/recvfrom,
    // and whether the peer has been seen to close. Kept without the lock.
    std::atomic<uint64_t> bytesSent;
    std::atomic<uint64_t> bytesReceived;
    std::atomic<bool> peerClosed;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counters take no lock");

extern CRITICAL_SECTION socketLock;

void SocketsInit();
// Closes what is left; the workers have ended (or are left to the process end).
void SocketsShutdown();

// Takes ownership of `real` for the process: 0 with *out acquired, or an error code, and
// then `real` is still the caller's. An accepted socket inherits the listening socket's
// mode and selection from `from` (may be NULL).
int32_t SocketsAdd(ProcessRecord *process, SOCKET real, int type, SocketEntry *from,
                   SocketEntry **out);
// The process's socket of that number, acquired; NULL when it has none of that number.
SocketEntry *SocketsAcquire(ProcessRecord *process, uint32_t number);
void SocketsRelease(SocketEntry *entry);
// closesocket: out of the table at once; the real socket closes with the last user.
void SocketsClose(SocketEntry *entry);
// The process ended or cleaned up for the last time: all its sockets close.
void SocketsCloseProcess(ProcessRecord *process);

// ---- what the status report shows of a socket (SocketView, socket_view.h) ----

// Registry lock held: every socket of the table in client number order, acquired, with what
// the table knows of it.
void SocketsCollect(std::vector<SocketView> *out);
// No lock held: adds what the platform knows (addresses, a close by the peer, the state
// that follows) and lets go of each entry.
void SocketsInspect(std::vector<SocketView> *views);

// A user's hold on an entry for the length of a call.
struct SocketRef {
    SocketEntry *entry;
    ~SocketRef() {
        if (entry)
            SocketsRelease(entry);
    }
};
// Decodes a request of `count` int32 fields whose first is a socket and acquires it:
// 0, WSAEINVAL (malformed) or WSAENOTSOCK.
int32_t SocketsRequest(ClientThread *thread, const Request &request, int32_t *fields, size_t count,
                       SocketRef *ref);

uint32_t SocketGeneration(SocketEntry *entry);
bool SocketNonBlocking(SocketEntry *entry);

// WSAAsyncSelect: the new selection (events 0 cancels it) hears of what the socket's present
// state shows, as one made before it happened would have: data waiting, room to send, a
// connection to accept, the outcome of a connect, the peer's close.
void SocketsSelect(SocketEntry *entry, HWND window, UINT message, long events);
// Before the call that re-enables them (recv: FD_READ and FD_OOB, send: FD_WRITE, accept:
// FD_ACCEPT, connect: FD_CONNECT): they may be posted again once the platform records them.
void SocketsReenable(SocketEntry *entry, long events);
// A connect under way, blocking: true with its outcome when the platform's present state
// shows its end (room to send: made; the except set: failed), which is then taken as its
// FD_CONNECT would be, so the wait does not hang on that record alone.
bool SocketsConnectLook(SocketEntry *entry, int32_t *outcome);
// A connect done at once (a datagram socket's): the platform records no FD_CONNECT for it,
// and the system's library posts none.
void SocketsConnectedAtOnce(SocketEntry *entry);

enum WaitResult {
    kWaitChanged,     // a generation moved (or a wake came): try again
    kWaitTimedOut,    // the deadline passed
    kWaitInterrupted, // 113, the worker's end, or one of the sockets was closed
};
// Waits while every entry's generation is still seen[i] and the poller does not see it ready
// for sets[i] (kReady..., readiness.h), pumping the worker's messages.
WaitResult SocketsWait(ClientThread *thread, SocketEntry *const *entries, const uint32_t *seen,
                       const unsigned *sets, size_t count, uint64_t deadline);

// A deadline `ms` from now; 0 means none.
uint64_t DeadlineAfter(DWORD ms);
// The socket's SO_RCVTIMEO or SO_SNDTIMEO as a deadline.
uint64_t SocketTimeoutDeadline(SocketEntry *entry, int option);
// Socket lock held: makes sure the platform records the socket's network events (before a
// connect starts or an asynchronous selection is made).
void SocketsWatch(SocketEntry *entry);
// Takes the platform's SO_RCVTIMEO and SO_SNDTIMEO into the entry (after a setsockopt).
void SocketTimeoutsRefresh(SocketEntry *entry);

// The blocking form of an operation: `attempt(&error)` returns a result or SOCKET_ERROR with
// the error; while it fails with WSAEWOULDBLOCK on a blocking socket, wait until it is ready
// for `sets` (kReady..., what the next try looks for) and try again.
template <typename Attempt>
int32_t SocketsRun(ClientThread *thread, SocketEntry *entry, unsigned sets, uint64_t deadline,
                   Attempt attempt, int32_t *error) {
    for (;;) {
        uint32_t seen = SocketGeneration(entry);
        *error = 0;
        int32_t result = attempt(error);
        if (result != SOCKET_ERROR || *error != WSAEWOULDBLOCK || SocketNonBlocking(entry))
            return result;
        switch (SocketsWait(thread, &entry, &seen, &sets, 1, deadline)) {
        case kWaitChanged:
            break;
        case kWaitTimedOut:
            *error = WSAETIMEDOUT;
            return SOCKET_ERROR;
        case kWaitInterrupted:
            *error = WSAEINTR;
            return SOCKET_ERROR;
        }
    }
}

// 16 address bytes as the wire carries them, from what the platform gave.
void AddressToWire(const sockaddr_storage &address, int length, uint8_t out[kAddressSize],
                   int32_t *wireLength);
// The platform's length for a wire address of `length` bytes: at most 16, -1 when negative.
int WireAddressLength(int32_t length);

} // namespace zem
