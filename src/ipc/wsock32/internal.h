// The library's one internal header: state and routines shared across its files.
#pragma once

// We define the sockets exports ourselves, so they must not be declared as imports.
#define WINSOCK_API_LINKAGE
#include <winsock.h>
#include <windows.h>

#include <stdint.h>

// winsock.h takes its calling-convention macro back at its end.
#ifndef WSAAPI
#define WSAAPI WINAPI
#endif

#include "protocol.h"
#include "trace_sink.h"
#include "zem_wait.h"

namespace zem {

// ===================== configuration and process state (entry.cpp) =====================

extern char iniPath[256];
extern uint32_t traceMask;
extern int32_t hostentMode;
// FASTWAIT=1: the pauses of the transaction wait on the reply event instead of sleeping.
extern int32_t fastWait;
// CHANNEL=shared: each thread asks its worker for a shared slot (shared_channel.cpp).
extern int32_t sharedChannel;
extern char zemDir[50];
extern int32_t zemDirSet;
extern HINSTANCE libraryInstance;
extern HANDLE listenerThread;
extern DWORD listenerThreadId;
extern PROCESS_INFORMATION serverProcess;
extern HWND volatile serverWindow;

inline bool NoWindow(HWND w) {
    return w == nullptr || w == reinterpret_cast<HWND>(0xFFFF);
}
HWND FindServerWindow();
// Starts ZEM.exe hidden, as attach does (entry.cpp).
bool LaunchServer();

// ===================== the server's end (server_watch.cpp) =====================

// Set once the watched server process has ended; cleared when a server is found again.
extern volatile LONG serverGone;
// Watches the process behind the server window from now on.
void WatchServer(HWND window);
// After the server has ended: finds the running server or launches one, and has every
// thread register again. True when a server is there.
bool ReconnectServer();

// ===================== trace (trace.cpp) =====================

void WriteLogLine(uint32_t level, const char *format, ...);
void LogWaitResult(DWORD waitResult);
// The trace-window sink used by the library itself: tag "WSOCK32", filtered by traceMask.
void Trace(uint32_t level, const char *format, ...);

inline bool TraceOn(uint32_t level) {
    return (level & traceMask) != 0;
}

// Every wait goes through the traced wait of zem_util.dll.
#define ZEM_WAIT(object, ms)                                                                       \
    __ZEMWait((object), (ms), ::zem::kTraceTag, ::zem::traceMask, __FILE__, __LINE__)

// ===================== per-thread records (threads.cpp) =====================

struct ThreadInfo {
    uint32_t threadId;
    FARPROC blockingHook;
    FARPROC CallBackFunction;
    HWND callbackWindow;
    uint32_t callbackThread;
    HWND callbackAsiWindow;
    HWND blockingWindow;
    HANDLE replyEvent;
    volatile uint16_t inProgress;
    HWND volatile ZEM_THRWINDOW;
    uint8_t *volatile replyBuffer;
    volatile uint16_t sentToZem;
    volatile int32_t size_copydata;
    // Length of the copy in replyBuffer, which size_copydata no longer tells after a bare
    // completion.
    volatile size_t replyLength;
    hostent HostEntry;
    servent ServiceEntry;
    protoent ProtocolEntry;
    char hostName[100];
    char serviceName[100];
    char protocolName[100];
    char serviceProtocol[100];
    char addressText[100];
    uint8_t addressSlots[5][4];
    char *addressList[5];
    char *hostAliases[5];
    char *serviceAliases[5];
    char *protocolAliases[5];
    // Requests sent that expect an answer, and answers received: an answer is the current
    // one only when the two agree, so a late answer to an abandoned request is dropped.
    volatile LONG requestSerial;
    volatile LONG answeredSerial;
    // The reply event is known to be signalled: the last wait saw it so and no reset came
    // since. Signalling it again after the call would be a wasted round trip under Wine.
    volatile LONG eventSeenSignalled;
    // A blocking hook makes requests while the thread's own request waits. The fields
    // inProgress to size_copydata then belong to the hook's request, the waiting one is
    // parked beside them, and the reply window gives each answer to its own request
    // (sockets_hooks.cpp). replyLock orders the two threads on all of them.
    volatile LONG replyLock;
    volatile LONG currentSerial;  // requestSerial of the request in the fields above
    struct ParkedRequest *parked; // innermost parked request, NULL when none
    volatile LONG inHook;         // the hook is running: it is not run again inside itself
    // The thread's shared slot (shared_channel.cpp), NULL until asked for; and whether the
    // request in the fields above went through it, so no window answer is for it.
    struct SharedChannel *slot;
    volatile LONG slotWaiting;
    // Under the shared channel the registration asks for the slot too: the nonce it asked
    // with, and the grant its 652 carried (stored by the reply window before the worker
    // window, so a thread that sees the window sees the offer), until the thread takes it.
    uint32_t slotNonce[2];
    ThreadWindowGrant slotOffer;
    volatile LONG slotOffered;
    // A server that has no worker for the thread refuses it (a 652 refusal): the reply
    // window leaves the error here for the registration wait to take; 0 when none waits.
    volatile LONG refusalArrived;
    // The server refused the thread: its calls fail without a request, and its last error
    // is kept here, not in the server, until a later call registers it.
    volatile LONG refused;
    volatile LONG localError;
    ThreadInfo *prevThread;
    ThreadInfo *nextThread;
};

extern HANDLE ThreadQueueMutex;

// ---- answers while a blocking hook runs (sockets_hooks.cpp) ----

// The state of a request that a running blocking hook has set aside.
struct ParkedRequest {
    volatile uint16_t inProgress;
    uint8_t *volatile replyBuffer;
    volatile size_t replyLength;
    volatile int32_t size_copydata;
    LONG serial;
    LONG slotWaiting;
    ParkedRequest *outer;
};

// A blocking hook's requests use the record's fields: the waiting request is set aside
// before the hook runs and comes back after it with whatever arrived for it (replies.cpp).
void ParkRequest(ThreadInfo *record, ParkedRequest *frame);
void UnparkRequest(ThreadInfo *record, ParkedRequest *frame);

// Held only for a few stores: never across a send, a wait or a call out.
inline void LockReplies(ThreadInfo *record) {
    while (InterlockedCompareExchange(&record->replyLock, 1, 0) != 0)
        Sleep(0);
}
inline void UnlockReplies(ThreadInfo *record) {
    InterlockedExchange(&record->replyLock, 0);
}

// The thread list's lock (ThreadQueueMutex), when there is one.
void LockList();
void UnlockList();
ThreadInfo *FindThread(int reset);
int AddNewThread(uint32_t threadId);
void CleanThreadInfo(ThreadInfo *record);
void FreeThreadInfo();
void FreeAllThreadInfo();
void ReadListenerTestHook();
// The calling thread's own record without a search (process attach / detach).
void OpenRecordCache();
void CloseRecordCache();
// Ends the wait of every thread that waits for a reply (the channel has gone).
void ReleaseAllWaiters();
// Every thread announces itself again at its next call (a new server).
void ForgetRegistrations();

// ===================== listener and reply window (listener.cpp) =====================

extern UINT zemMessageId;
extern DWORD processId;
extern HANDLE async_mutex;
extern HANDLE NotifyMutex;
extern HWND volatile WSOCK32WINDOW;
// Set once the library window is gone: no reply can arrive any more.
extern volatile LONG channelClosed;
// No answer can come: the library window is gone or the server has ended.
inline bool ChannelDown() {
    return channelClosed || serverGone;
}

void CreateChannelMutexes();
DWORD WINAPI ListenerThread(LPVOID parameter);
LRESULT CALLBACK Wsock32WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD CurrentProcessId();
// The class of the library's hidden windows; 0 when it cannot be registered (or exists).
ATOM RegisterHiddenClass(const char *className, WNDPROC procedure);

// ===================== registration and the request transaction (transaction.cpp) ========

enum NotifyLocking { kNotifyUnlocked, kNotifyLocked };
void NotifyZEM(ThreadInfo *record, int notice, NotifyLocking locking);
void WaitForZemWindow(ThreadInfo *record);

enum TransactionForm {
    kFormCycle,        // sleep 1 ms before each wait, until answered
    kFormBoundedCycle, // as cycle, at most ten waits
    kFormSlowCycle,    // sleep 10 ms before each wait, until answered
    kFormSingleWait,   // one wait of at most 5000 ms
    kFormNoSleep,      // no sleep, until answered
    kFormNoWait,       // one-way: no reply
};

// What the before-sending line receives.
enum BeforeSendArgs {
    kBeforeSendNone,
    kBeforeSendReset,       // the result of resetting the reply event
    kBeforeSendResetLength, // that result and the payload length
    kBeforeSendTarget,      // ZEM_THRWINDOW, the message, function number, lParam as sent
};

// The per-call trace texts handed to the shared transaction; NULL means no line.
struct RequestTexts {
    const char *resetFailed; // WARNING, with the platform's last error
    const char *beforeSend;  // DETAIL
    BeforeSendArgs beforeSendArgs;
    const char *afterSend; // the send's result, at Request::afterSendLevel
    const char *cycle;     // after each wait, as Request::cycleLine says
};

// What the cycle line of RequestTexts shows, and on which sink.
enum CycleLine {
    kCycleNumber,     // DETAIL, the number of the cycle
    kCycleStateTrace, // STATE, the record, its size_copydata and inProgress
    kCycleStateLog,   // the same as a file-log DETAIL line
};

struct Request {
    uint32_t function;
    bool scalar;         // the message "ZEMWINSOCK32" itself instead of WM_COPYDATA
    uint32_t argument;   // lParam of a scalar request
    const void *payload; // WM_COPYDATA data
    uint32_t size;
    TransactionForm form;
    const RequestTexts *texts;
    // ---- lines a few switch-client calls write otherwise; the defaults are the common ones
    uint32_t afterSendLevel = kTraceDetail;
    int firstCycle = 0; // the number the first cycle line shows
    CycleLine cycleLine = kCycleNumber;
    // File-log DETAIL right after the reset, with the event and the reset's result.
    const char *resetLogLine = nullptr;
    // A request of the channel's own, not of a call: no wait-result lines.
    bool quiet = false;

    // A request with data, sent as WM_COPYDATA.
    static Request Data(uint32_t function, const void *payload, size_t size, TransactionForm form,
                        const RequestTexts &texts) {
        Request r = {function, false, 0, payload, uint32_t(size), form, &texts};
        return r;
    }
    // A scalar request: the message "ZEMWINSOCK32" with one 32-bit argument.
    static Request Scalar(uint32_t function, uint32_t argument, TransactionForm form,
                          const RequestTexts &texts) {
        Request r = {function, true, argument, nullptr, 0, form, &texts};
        return r;
    }
};

// The answer to one request, owned by the call that made it. However the call goes on, the
// reply is consumed and the reply event left signalled when the answer goes out of scope:
// that is how every call leaves its record for the next one.
class Answer {
  public:
    Answer(ThreadInfo *record, bool arrived);
    Answer(Answer &&other) noexcept;
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;
    Answer &operator=(Answer &&) = delete;
    ~Answer();

    // The wait ended with an answer (which may carry no payload).
    bool Arrived() const { return arrived_; }
    // Answered with a payload, or with a bare completion of a positive value.
    bool HasData() const { return arrived_ && size_ > 0; }
    // The stored copy, empty when none.
    Payload Data() const;
    // The status rule: the result of a reply that begins with a StatusReply, handing a
    // reported error to the server. A missing reply, or one shorter than `headerSize`,
    // gives `failure` with WSAEFAULT.
    int32_t Status(int32_t failure, size_t headerSize) const;
    // The int32 of an IntReply, or `fallback` without one.
    int32_t Int(int32_t fallback) const;

  private:
    ThreadInfo *record_;
    bool arrived_;
    int32_t size_; // size_copydata as the wait left it
};

// Sends the request and waits as its form says; the answer owns what came back.
Answer Transact(ThreadInfo *record, const Request &request);
// A one-way request: it expects nothing and leaves the record's waiting state alone, for it
// may be sent while another request of the thread waits (from a blocking hook).
void SendOneWay(ThreadInfo *record, const Request &request);

// The calling thread's record, registered with the server. Without one, writes
// `noRecordLine` (ALARM, showing `shown`; no line when NULL) and returns NULL.
ThreadInfo *CallRecord(const char *noRecordLine, int shown = -1);
// The same for the error-state calls: a thread the server refused is not announced again
// for them, as its error is the one kept in the record.
ThreadInfo *ErrorStateRecord(const char *noRecordLine);
// Copies at most `capacity` bytes of a reply's address to the caller and returns the
// length to report: the reply's length, cut to what was copied.
int32_t CopyReplyAddress(Payload reply, size_t lengthOffset, size_t addressOffset, void *out,
                         int32_t capacity);

// ---- the reply side, on the listener thread (replies.cpp) ----

// A record held for the listener's use: its thread cannot free it until the hold ends
// (threads.cpp).
class HeldRecord {
  public:
    explicit HeldRecord(uint32_t threadId);
    HeldRecord(const HeldRecord &) = delete;
    HeldRecord &operator=(const HeldRecord &) = delete;
    ~HeldRecord();
    ThreadInfo *get() const { return record_; }

  private:
    ThreadInfo *record_;
};

// What the reply window does with each kind of answer.
void StoreThreadWindow(DWORD threadId, Payload data);
// `overtaking`: answered while the thread's blocking call still waits (a request of its
// blocking hook).
void StoreReply(DWORD threadId, Payload data, bool overtaking);
void StoreBareCompletion(WPARAM value, LPARAM threadId);

// ===================== the shared channel (shared_channel.cpp) =====================

// True when the request goes through the thread's shared slot. Asks the worker for one
// first when the process wants it and the thread has none for its worker yet; a refusal
// leaves the thread on window messages.
bool SharedChannelTakes(ThreadInfo *record, const Request &request);
// Notice 651 under the shared channel, with the ask for the slot (a new nonce for the
// record the first time); returns its size.
size_t SharedChannelNotice(ThreadInfo *record, uint32_t library, uint32_t process,
                           uint8_t out[kSlotNoticeSize]);
// Writes the request into the slot and signals the worker; *sent is what the worker's window
// answers a request's send with. False when the worker has gone (as a send to a window that
// is gone). A one-way request returns once the worker has run it.
bool SharedChannelPost(ThreadInfo *record, const Request &request, DWORD_PTR *sent);
// Waits at most `ms` for the answer and stores it in the record as the reply window stores
// one. WAIT_OBJECT_0 when answered or when no answer can come (the channel is down),
// WAIT_TIMEOUT otherwise. Messages sent to the thread's windows are delivered meanwhile.
DWORD SharedChannelWait(ThreadInfo *record, DWORD ms);
// Wakes a wait on the record's slot (the server has ended). Thread list held.
void SharedChannelWake(ThreadInfo *record);
// A reply's copy: zeroed, `size` bytes, its capacity kept in front of it so that whether it
// can be kept for the next answer is known without asking the heap, whose lock every thread
// of the program shares. Null when there is no memory. Freed only by FreeReply.
uint8_t *NewReply(size_t size);
size_t ReplyCapacity(const uint8_t *reply);
void FreeReply(uint8_t *reply);
// Frees a consumed reply, or keeps a small one for the slot's next answer.
void SharedChannelRecycle(ThreadInfo *record, uint8_t *reply);
// Releases the record's slot; the record is being freed.
void SharedChannelClose(ThreadInfo *record);
// Whether the thread's worker window is gone, as IsWindow would say.
bool WorkerWindowGone(const ThreadInfo *record);

// ===================== asynchronous lookups (sockets_async_lookup.cpp) =====================

// An ASYNC_REPLY (654) on the library window: completes the pending request it names.
void AsyncReplyArrived(Payload data);
// Completes every pending request with `error` in the error half of its reply parameter.
void FailPendingLookups(int error);

// ===================== sockets state (startup.cpp) =====================

extern volatile LONG startedCount;
inline bool Started() {
    return startedCount > 0;
}

// ===================== the thread's Win32 last error (last_error.cpp) =====================

// Programs read a failed call's code with GetLastError as well as with WSAGetLastError.
// Each export that makes platform calls opens one scope on its first line. When the call
// returns, after its exit line and every platform call of its own, the thread's Win32 last
// error is the code the call stored (NoteLastError), or else what the program had.
class LastErrorScope {
  public:
    LastErrorScope();
    LastErrorScope(const LastErrorScope &) = delete;
    LastErrorScope &operator=(const LastErrorScope &) = delete;
    ~LastErrorScope();

  private:
    friend void NoteLastError(int32_t code);
    DWORD programError_;
    int32_t code_;
    bool noted_;
    LastErrorScope *outer_;
};

// The TLS slot of the scopes, for the life of the process (process attach and detach).
void OpenLastErrorScopes();
void CloseLastErrorScopes();
// The code the innermost open scope of this thread leaves as the Win32 last error.
void NoteLastError(int32_t code);
// The start-up check of the calls that fail before WSAStartup: true when not started, and
// then the call leaves WSANOTINITIALISED, what WSAGetLastError answers meanwhile.
bool NotStarted();

// ===================== the error state (errors.cpp) =====================

// Stores the code as the thread's error: with the server, as WSASetLastError does with its
// lines, and for the Win32 last error the current call leaves. Every call that fails with a
// code stores it through here.
void StoreError(int32_t code);

// The export opens a scope of its own: a code a call stored through it would be the
// export's, not the call's. Only its definition may name it.
#ifndef ZEM_DEFINES_WSASETLASTERROR
#pragma GCC poison WSASetLastError
#endif

} // namespace zem
