// ZEM.exe's one internal header: the records and the routines shared across its files.
//
// Threads: the main thread owns the main window "ZEM32WINDOW" and the client registry's
// structure; every registered client thread has a worker thread of its own with a hidden
// window, so a slow request of one client never holds up another. The registry lock guards
// the lists and every field marked "(lock)"; the rest of a ClientThread belongs to its worker.
// Sockets belong to processes; their table is in sockets.h. Lock order: the registry lock
// before the socket lock, never the other way round.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "lock_guard.h"
#include "protocol.h"

namespace zem {

// ===================== fixed values =====================

// Per-process socket limit, announced in WSADATA.iMaxSockets; socket creation must refuse
// more than this with WSAEMFILE.
constexpr uint16_t kMaxSocketsPerProcess = 1024;
constexpr uint16_t kMaxUdpDatagram = 65467;
constexpr const char *kWorkerClassName = "ZEM_THRWINDOW";

// Private messages. Anyone on the desktop can post them, so each receiver checks what it
// is told against the registry before it acts.
constexpr UINT kMsgProcessGone = WM_APP + 1;  // main window; wParam = process id
constexpr UINT kMsgWorkerDone = WM_APP + 2;   // main window; lParam = ClientThread
constexpr UINT kMsgWorkerEnd = WM_APP + 3;    // worker window: leave the loop if told to
constexpr UINT kMsgWorkerResend = WM_APP + 4; // worker window: send notice 652 again
constexpr UINT kMsgThreadEnded = WM_APP + 5;  // main window; wParam = client thread id
constexpr UINT kMsgSparesTopUp = WM_APP + 6;  // main window: make spare workers again
constexpr UINT kMsgSlotsTopUp = WM_APP + 7;   // main window; wParam = process id: a ready slot

// Exit codes of the program (also listed in the usage text).
enum ExitCode {
    kExitOk = 0,
    kExitNoServer = 1,
    kExitNoAnswer = 2,
    kExitUsage = 3,
    kExitAlreadyRunning = 4,
    kExitStartFailed = 5,
    kExitRefused = 6, // the server could not do what was asked
};

// ===================== log (log.cpp) =====================

enum LogLevel { kLogError = 0, kLogInfo = 1, kLogDebug = 2 };

// Reads ZEM_LOG (file, default "ZEM.log" in the current folder) and ZEM_LOG_LEVEL.
void LogOpen();
void LogClose();
// The debug level is on: lines of every call, and the workers measure their stacks.
bool LogDebugOn();
// One line: time, level, client pid and tid (0 for the server's own events), the text.
void LogLine(LogLevel level, uint32_t pid, uint32_t tid, const char *format, ...)
    __attribute__((format(gnu_printf, 4, 5)));

// ===================== client registry (clients.cpp) =====================

struct ProcessRecord;

struct Request {
    uint32_t function;
    bool scalar;       // sent as the message "ZEMWINSOCK32" itself
    uint32_t argument; // lParam of a scalar request
    std::vector<uint8_t> data;
    bool viaSlot = false; // taken from the thread's shared slot: answered there
};

struct ClientThread {
    uint32_t tid;
    uint32_t pid;
    ProcessRecord *process; // outlives every thread of it
    HWND libraryWindow;     // (lock) the client's reply window
    HWND window;            // (lock) the worker's window; 0 until created, 0 again when gone
    bool ending;            // (lock) the worker is told to leave
    bool done;              // (lock) the worker has left its loop and is about to end
    HANDLE handle;          // (main thread) the client thread: signalled once it has ended
    HANDLE endWait;         // (main thread) registered wait that posts kMsgThreadEnded
    HANDLE workerThread;
    DWORD workerThreadId;
    // The worker's own state.
    int32_t lastError;
    HANDLE wake;      // set when a socket this worker waits on has news
    bool blocking;    // inside a blocking call's wait: 113 and 114 are answered from there
    bool cancelled;   // 113 came during the wait
    bool quitPending; // the wait took WM_QUIT off the queue; posted again afterwards
    // The client thread's blocking hook (calls_hooks.cpp): its window gets the message
    // while a blocking call waits.
    HWND hookWindow; // 0 when the thread has no hook
    UINT hookMessage;
    bool hookUnanswered;               // a hook message is still being handled: none more is sent
    uint64_t hookDue;                  // when the next one is due
    bool hasSwitchError;               // a switch call of this thread has been refused
    uint8_t switchError[kErrInfoSize]; // the ErrInfo of the last refusal
    // Buffers kept between the worker's requests (worker.cpp, shared_slot.cpp): workers that
    // answer at once would otherwise all queue on the heap's lock, twice a call.
    std::vector<uint8_t> spareReply;
    Request slotRequest;
    // The registration asked for a shared slot (with this nonce): its 652 grants one.
    bool slotAsked;
    uint32_t slotNonce[2];
};

struct ProcessRecord {
    uint32_t pid;
    HANDLE process;                      // keeps the id from being reused while we know it
    HANDLE deathWait;                    // registered wait that posts kMsgProcessGone
    bool gone;                           // (lock) the process has ended; freed with its last thread
    int32_t startedCount;                // (lock) successful WSAStartup minus WSACleanup
    int32_t sockets;                     // (lock) open sockets
    std::vector<ClientThread *> threads; // (lock)
    std::string program;                 // its image's file name (UTF-8); "" when unknown
    struct ReadySlot *readySlot;         // (lock) a shared slot made ahead for its next thread
};

extern CRITICAL_SECTION registryLock;
extern std::vector<ProcessRecord *> clientProcesses; // (lock)
extern HWND mainWindow;
extern UINT zemMessageId;
// Held while this server runs (main.cpp); let go when the main window is destroyed.
extern HANDLE serverMutex;
// The main window's procedure (main_window.cpp).
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The most client threads served at once (ZEM_MAX_THREADS). Each has a worker thread, and
// under Wine every thread takes about 2.1 MB of the server's 4 GB of address space whatever
// its stack reservation (about 1,820 workers fit): the default leaves some 250 MB for the
// spare workers, the lookup pool and the sockets.
constexpr uint32_t kDefaultClientThreadLimit = 1700;
extern uint32_t clientThreadLimit;
extern uint32_t refusedRegistrations; // (lock) since the start

// Reads the limit (a setting, like the log's).
void ClientsInit();
// Main thread only: the notices and the events of the main window.
void ClientsRegister(uint32_t tid, Payload notice);
void ClientsThreadGone(uint32_t tid, Payload notice);
void ClientsThreadEnded(uint32_t tid);
void ClientsProcessGone(uint32_t pid);
void ClientsWorkerDone(ClientThread *thread);
// Counts and logs a thread the server cannot serve, and tells its library window so with a
// refusal (652 naming no window); any thread may call it, without the registry lock.
void ClientsRefuse(uint32_t pid, uint32_t tid, HWND libraryWindow);
// Tells every worker to leave, waits for them (bounded) and frees everything.
void ClientsShutdown();

// Process-wide started count, for the startup calls (any worker).
void ProcessStartedAdd(ProcessRecord *process);
// False when it was 0; else *left is the count after this cleanup.
bool ProcessStartedTake(ProcessRecord *process, int32_t *left);
bool ProcessStarted(ProcessRecord *process);

// ===================== worker thread and request dispatch (worker.cpp) =====================

bool WorkerRegisterClass(HINSTANCE instance);
// Starts the worker of a new record (a spare one when there is one); false when the thread
// cannot be created.
bool WorkerStart(ClientThread *thread);
// Inside a blocking call's wait: the requests that came while the worker was still sending
// an earlier reply, and wait in its queue, are served as if they came during the wait (a
// blocking hook's request may be among them, sent before the call began to wait).
void WorkerServeQueued(ClientThread *thread);
// Main thread: makes spare workers up to their bound; ends the idle ones when stopping.
void WorkerSparesTopUp();
void WorkerSparesEnd();

// A request as the worker keeps it after the sender has been released.
inline Payload RequestPayload(const Request &request) {
    return MakePayload(request.data.data(), request.data.size());
}

struct Reply {
    bool send; // false: no answer (WSASetLastError, dropped input)
    std::vector<uint8_t> data;
};
void ReplyInt(Reply *reply, int32_t value);
void ReplyStatus(Reply *reply, int32_t result, int32_t error);
inline void ReplyNone(Reply *reply) {
    reply->send = false;
}

// A handler returns 0 when it has written the reply itself, else a Windows Sockets error
// code: the dispatcher stores it as the thread's error and answers with the call's refusal.
typedef int32_t (*CallHandler)(ClientThread *thread, const Request &request, Reply *reply);
// Writes the call's reply shape carrying -1 (or the call's failure) and `error`.
typedef void (*CallRefusal)(const Request &request, int32_t error, Reply *reply);
struct CallEntry {
    uint32_t function;
    const char *name;
    CallHandler handler;
    CallRefusal refuse; // NULL: a StatusReply
    bool needsStartup;  // refused with WSANOTINITIALISED while the process has not started
};

// Refusals shared by several families.
void RefuseStatus(const Request &request, int32_t error, Reply *reply);
void RefuseInt(const Request &request, int32_t error, Reply *reply);
void RefuseAddress(const Request &request, int32_t error, Reply *reply);
struct CallFamily {
    const CallEntry *calls;
    size_t count;
};

// ===================== call families (calls_*.cpp) =====================

// Each family lists its calls; adding a call is one row in its family's table.
extern const CallFamily kStartupCalls;
extern const CallFamily kErrorCalls;
extern const CallFamily kConnectionCalls;
extern const CallFamily kTransferCalls;
extern const CallFamily kOptionCalls;
extern const CallFamily kSelectCalls;
extern const CallFamily kAsyncCalls;
extern const CallFamily kHookCalls;

// The blocking hook while a blocking call waits: HooksWaitBegins when the wait starts;
// HooksRun sends the hook's message when it is due and returns the milliseconds until the
// next one (INFINITE without a hook).
void HooksWaitBegins(ClientThread *thread);
DWORD HooksRun(ClientThread *thread);

extern const CallFamily kSwitchCalls;

// The switch's registrations of a departed client thread or process (switch_calls.cpp);
// called without the registry lock.
void SwitchThreadGone(uint32_t pid, uint32_t tid);
void SwitchProcessGone(uint32_t pid);
// The registrations as they are now, for the status report.
struct SwitchRegistration;
void SwitchRegistrationsCopy(std::vector<SwitchRegistration> *out);

extern const CallFamily kAsyncLookupCalls;
extern const CallFamily kLookupCalls;

// ===================== the shared slot (shared_slot.cpp) =====================

extern const CallFamily kSlotCalls;
// When the client thread has asked for a slot: serves it and the worker's window until
// WM_QUIT, each request through `handle`, and returns true; false at once otherwise.
bool SlotServe(ClientThread *thread, void (*handle)(ClientThread *, const Request &));
// Publishes the answer to the slot's request being run.
bool SlotAnswer(ClientThread *thread, const Reply &reply);
// The worker is leaving: its slot goes with it.
void SlotClose(ClientThread *thread);
// A spare worker makes the slot ahead of its client thread's ask (about a third of a
// millisecond under Wine); a thread whose first request is not the ask never uses it, and
// the worker gives it up once that request is answered.
void SlotPrepare();
void SlotDropPrepared();
// Before the worker's 652: when the registration asked for a slot, the worker takes one (the
// one made ahead for the process, if any) and *offer grants it with `window`; false when
// not asked, or when no slot can be had (a plain 652 then).
bool SlotOfferRegistered(ClientThread *thread, uint32_t window, ThreadWindowGrant *offer);
// Once that 652 has gone: the worker serves the slot, and the process gets a ready one.
void SlotOfferSent(ClientThread *thread);
// Main thread: makes the process's ready slot, its handles given to the process, when it
// has none; and frees it (lock held) with the process's record or at shutdown.
void SlotsTopUp(uint32_t pid);
void SlotDropReady(ProcessRecord *process);

// Drops the asynchronous lookups of an ended process: none of them sends its result.
void AsyncLookupsProcessGone(uint32_t pid);

// Version negotiation of WSAStartup: 0, or WSAVERNOTSUPPORTED with *version untouched.
int32_t StartupNegotiate(uint16_t requested, uint16_t *version);

// ===================== ending a wait (wait_end.cpp) =====================

// Unregisters a wait whose callback runs in the wait thread and returns once no callback of
// it runs or will run. Not from a callback in the wait thread, nor holding a lock that such a
// callback takes: the wait thread comes round its loop, past any other wait's callback,
// before the wait is gone.
void WaitEnd(HANDLE wait);

// ===================== status report (admin.cpp) =====================

// The report in `format` (kStatusText or kStatusJson), at most `capacity` - 1 characters,
// always terminated; returns its length.
size_t AdminReport(char *out, size_t capacity, uint32_t format);
// Main window: answer an admin query (notice 700).
void AdminAnswer(Payload query);
// The file name of the process's image (UTF-8), "" when the process does not let us see it.
std::string AdminProgramName(uint32_t pid);
// Command line: --status, --stop and --version as clients of the running server.
int AdminStatusCommand(const char *outPath, uint32_t format);
// The running server's report in `format`: kExitOk, kExitNoServer or kExitNoAnswer. Takes
// the messages of the calling thread while it waits.
int AdminStatusFetch(uint32_t format, std::string *report);
// Writes `text` where the command-line modes write (see AdminUsage).
void AdminWrite(const char *outPath, const char *text, size_t length);
int AdminStopCommand(const char *outPath);
// --capture FILE and --capture-stop.
int AdminCaptureCommand(const char *outPath, const CaptureStart &start);
int AdminCaptureStopCommand(const char *outPath);
void AdminVersion(const char *outPath);
void AdminUsage(const char *outPath);

} // namespace zem
