// Worker threads: one per registered client thread, each with a hidden window
// "ZEM_THRWINDOW" where that client thread's requests arrive and are dispatched.
#include "server.h"

#include <deque>

#include <string.h>

namespace zem {

// Every family of calls the dispatcher knows.
static const CallFamily *const kFamilies[] = {
    &kStartupCalls, &kErrorCalls,  &kConnectionCalls,  &kTransferCalls,
    &kOptionCalls,  &kSelectCalls, &kAsyncCalls,       &kHookCalls,
    &kSwitchCalls,  &kLookupCalls, &kAsyncLookupCalls, &kSlotCalls};

// A request's data arrives on the worker's stack (under Wine a WM_COPYDATA from another
// process is copied there whole), and the library's largest request is a send piece of
// 256 KB with its header. Measured at the debug level over the test suite: the data and
// 4.5 KB, the deepest call without data 14.5 KB; so about 280 KB. Reserved with a margin;
// Wine reserves 1 MB for less.
constexpr SIZE_T kWorkerStackSize = 512 * 1024;
constexpr DWORD kSpareEndWaitMs = 1000;
// What a worker keeps of its stack below the frame that trims it: room for the calls that
// do the trimming.
constexpr uintptr_t kStackSlack = 8 * 1024;
constexpr uint8_t kStackPattern = 0xA5;

// Lives on the worker's stack for as long as its window.
struct WorkerContext {
    ClientThread *thread = nullptr; // NULL while a spare waits for its client thread
    std::deque<Request> queue;
    bool draining = false;
    bool stackFilled = false; // for measuring: StackReport at the end
};

static HINSTANCE workerInstance;

// ---- the worker's stack ----
// Under Wine a new thread's stack is committed whole (1 MB at least, whatever the
// reservation asks) and written over before the thread runs, so an idle worker would hold
// about 1 MB resident that it never uses. A worker gives back what lies below its frame at
// its start; a page that a deep call touches later comes back when it is touched. At the
// debug level the worker fills that part with a pattern instead and logs at its end how
// deep its calls went.

typedef void (*StackAction)(uint8_t *from, size_t size, void *context);

// The committed, writable pages of this thread's stack below `below`, bottom first.
static void ForStackBelow(uintptr_t below, StackAction act, void *context) {
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(reinterpret_cast<void *>(below), &region, sizeof region))
        return;
    uint8_t *at = static_cast<uint8_t *>(region.AllocationBase);
    uint8_t *end = reinterpret_cast<uint8_t *>(below);
    while (at < end && VirtualQuery(at, &region, sizeof region)) {
        uint8_t *next = static_cast<uint8_t *>(region.BaseAddress) + region.RegionSize;
        uint8_t *stop = next < end ? next : end;
        if (region.State == MEM_COMMIT && (region.Protect & 0xFF) == PAGE_READWRITE &&
            !(region.Protect & PAGE_GUARD))
            act(at, size_t(stop - at), context);
        at = next;
    }
}

// Below the frame of the function it is inlined into, with room for the calls that act on
// the stack from there.
static inline __attribute__((always_inline)) uintptr_t StackBelowHere() {
    uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return (frame - kStackSlack) & ~uintptr_t(4095);
}

static void StackGiveBack(uint8_t *from, size_t size, void *) {
    VirtualAlloc(from, size, MEM_RESET, PAGE_READWRITE);
}

static void StackFill(uint8_t *from, size_t size, void *) {
    memset(from, kStackPattern, size);
}

// *context: the lowest byte that is no longer the pattern, once found.
static void StackScan(uint8_t *from, size_t size, void *context) {
    uint8_t **lowest = static_cast<uint8_t **>(context);
    for (size_t i = 0; i < size && !*lowest; i++)
        if (from[i] != kStackPattern)
            *lowest = from + i;
}

// At the start of a worker thread; true when the stack was filled for measuring.
static bool StackTrim() {
    bool measuring = LogDebugOn();
    ForStackBelow(StackBelowHere(), measuring ? StackFill : StackGiveBack, nullptr);
    return measuring;
}

// At the end of a worker whose stack was filled: how deep its calls went.
static void StackReport(const ClientThread *thread) {
    uintptr_t below = StackBelowHere();
    // The stack's top: the end of the committed pages that hold this frame.
    MEMORY_BASIC_INFORMATION region;
    if (!VirtualQuery(__builtin_frame_address(0), &region, sizeof region))
        return;
    uintptr_t top = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    uint8_t *lowest = nullptr;
    ForStackBelow(below, StackScan, &lowest);
    unsigned long used = (unsigned long)(top - (lowest ? uintptr_t(lowest) : below));
    LogLine(kLogDebug, thread->pid, thread->tid, "worker stack: %lu bytes used%s", used,
            lowest ? "" : " at most");
}

// ---- replies ----

void ReplyInt(Reply *reply, int32_t value) {
    reply->send = true;
    reply->data.resize(kIntReplySize);
    IntReplyEncode(reply->data.data(), value);
}

void ReplyStatus(Reply *reply, int32_t result, int32_t error) {
    reply->send = true;
    reply->data.resize(kStatusReplySize);
    StatusEncode(reply->data.data(), result, error);
}

void RefuseStatus(const Request &, int32_t error, Reply *reply) {
    ReplyStatus(reply, SOCKET_ERROR, error);
}

void RefuseInt(const Request &, int32_t, Reply *reply) {
    ReplyInt(reply, SOCKET_ERROR);
}

void RefuseAddress(const Request &, int32_t error, Reply *reply) {
    reply->send = true;
    reply->data.resize(kAddressReplySize);
    AddressReplyEncode(reply->data.data(), SOCKET_ERROR, error, 0, nullptr);
}

static HWND LibraryWindow(ClientThread *thread) {
    LockHold hold(&registryLock);
    return thread->libraryWindow;
}

// WM_COPYDATA to the client's library window. It blocks only this worker: the client's
// reply window runs on its own thread, and a client that dies releases the send.
static void SendToLibrary(ClientThread *thread, WPARAM kind, const void *data, size_t size) {
    COPYDATASTRUCT copy;
    copy.dwData = thread->tid;
    copy.cbData = DWORD(size);
    copy.lpData = size ? const_cast<void *>(data) : nullptr;
    HWND window = LibraryWindow(thread);
    SendMessageA(window, WM_COPYDATA, kind, reinterpret_cast<LPARAM>(&copy));
}

static void SendThreadWindow(ClientThread *thread, HWND own) {
    uint32_t window = uint32_t(reinterpret_cast<uintptr_t>(own));
    uint8_t data[kThreadWindowGrantSize];
    size_t size = kThreadWindowSize;
    ThreadWindowGrant offer;
    // A registration that asked for the shared slot gets it in the same answer.
    bool granted = SlotOfferRegistered(thread, window, &offer);
    if (granted) {
        ThreadWindowGrantEncode(data, offer);
        size = kThreadWindowGrantSize;
    } else {
        ThreadWindowEncode(data, window);
    }
    SendToLibrary(thread, kNoticeThreadWindow, data, size);
    if (granted)
        SlotOfferSent(thread);
    LogLine(kLogDebug, thread->pid, thread->tid, "652 sent, worker window %08lX",
            (unsigned long)reinterpret_cast<uintptr_t>(own));
}

// ---- dispatch ----

static const CallEntry *FindCall(uint32_t function) {
    for (const CallFamily *family : kFamilies)
        for (size_t i = 0; i < family->count; i++)
            if (family->calls[i].function == function)
                return &family->calls[i];
    return nullptr;
}

// While a blocking call waits, the same client thread may still ask these (its blocking hook
// does); everything else is refused with WSAEINPROGRESS, as Windows Sockets 1.1 says.
static bool AnsweredWhileBlocking(uint32_t function) {
    return function == kFnGetLastError || function == kFnSetLastError ||
           function == kFnCancelBlockingCall || function == kFnIsBlocking;
}

// No more is kept: a worker holds only what its thread's small answers need.
constexpr size_t kSpareReplyBytes = 1024;

static void HandleRequest(ClientThread *thread, const Request &request) {
    // Answered from inside a blocking call's wait, this reply comes before that call's.
    bool overtaking = thread->blocking;
    // A small answer's buffer is kept for the thread's next one.
    Reply reply;
    reply.send = true;
    reply.data.swap(thread->spareReply);
    const CallEntry *entry = FindCall(request.function);
    if (!entry) {
        LogLine(kLogError, thread->pid, thread->tid,
                "unknown function %lu (%u bytes): answered WSAEOPNOTSUPP",
                (unsigned long)request.function, unsigned(request.data.size()));
        ReplyStatus(&reply, -1, WSAEOPNOTSUPP);
    } else {
        LogLine(kLogDebug, thread->pid, thread->tid, "%s (%lu), %s %lu", entry->name,
                (unsigned long)request.function, request.scalar ? "argument" : "bytes",
                request.scalar ? (unsigned long)request.argument
                               : (unsigned long)request.data.size());
        int32_t error = 0;
        if (thread->blocking && !AnsweredWhileBlocking(request.function))
            error = WSAEINPROGRESS;
        else if (entry->needsStartup && !ProcessStarted(thread->process))
            error = WSANOTINITIALISED;
        else
            error = entry->handler(thread, request, &reply);
        if (error) {
            LogLine(kLogDebug, thread->pid, thread->tid, "%s failed: %ld", entry->name,
                    long(error));
            thread->lastError = error;
            reply.data.clear();
            (entry->refuse ? entry->refuse : RefuseStatus)(request, error, &reply);
        }
    }
    if (reply.send && request.viaSlot)
        SlotAnswer(thread, reply);
    else if (reply.send)
        SendToLibrary(thread, overtaking ? WPARAM(kOvertakingReply) : WPARAM(zemMessageId),
                      reply.data.data(), reply.data.size());
    if (reply.data.capacity() <= kSpareReplyBytes &&
        reply.data.capacity() > thread->spareReply.capacity()) {
        reply.data.clear();
        thread->spareReply.swap(reply.data);
    }
    if (request.function != kFnOpenSlot)
        SlotDropPrepared();
    // A blocking wait that met the worker's end took its WM_QUIT; the loop needs it back.
    if (thread->quitPending) {
        thread->quitPending = false;
        PostQuitMessage(0);
    }
}

// A request that arrives while a reply is being sent (the client may already send its
// next one) waits in the queue instead of running inside that send.
static void Drain(WorkerContext *context) {
    if (context->draining)
        return;
    context->draining = true;
    while (!context->queue.empty()) {
        Request request = std::move(context->queue.front());
        context->queue.pop_front();
        HandleRequest(context->thread, request);
    }
    context->draining = false;
}

// The context of the worker running on this thread (a worker serves one client thread).
static thread_local WorkerContext *currentContext;

void WorkerServeQueued(ClientThread *thread) {
    WorkerContext *context = currentContext;
    if (!context || context->thread != thread)
        return;
    while (thread->blocking && !context->queue.empty()) {
        Request request = std::move(context->queue.front());
        context->queue.pop_front();
        HandleRequest(thread, request);
    }
}

// A request that came in while the worker was free or busy sending waits its turn; one
// that comes while a blocking call waits is answered from inside that wait.
static void Accept(WorkerContext *context, Request &request) {
    if (context->thread->blocking) {
        HandleRequest(context->thread, request);
        return;
    }
    context->queue.push_back(std::move(request));
    Drain(context);
}

// ---- the worker window ----

static LRESULT CALLBACK WorkerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    WorkerContext *context =
        reinterpret_cast<WorkerContext *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!context)
        return DefWindowProcA(window, message, wParam, lParam);
    ClientThread *thread = context->thread;
    // A spare worker's window serves nobody until it is given its client thread.
    if (!thread)
        return DefWindowProcA(window, message, wParam, lParam);

    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        if (!copy || copy->dwData != zemMessageId) {
            LogLine(kLogError, thread->pid, thread->tid,
                    "request %lu dropped: dwData is not the message id", (unsigned long)wParam);
            return 0;
        }
        Request request;
        request.function = uint32_t(wParam);
        request.scalar = false;
        request.argument = 0;
        Payload payload = MakePayload(copy->lpData, copy->cbData);
        request.data.assign(payload.data, payload.data + payload.size);
        // The data is ours now: release the sender before the work.
        ReplyMessage(0);
        Accept(context, request);
        return 0;
    }
    if (zemMessageId != 0 && message == zemMessageId) {
        Request request;
        request.function = uint32_t(wParam);
        request.scalar = true;
        request.argument = uint32_t(lParam);
        ReplyMessage(0);
        Accept(context, request);
        return 0;
    }
    switch (message) {
    case kMsgWorkerEnd: {
        bool ending;
        {
            LockHold hold(&registryLock);
            ending = thread->ending;
        }
        if (ending)
            PostQuitMessage(0);
        return 0;
    }
    case kMsgWorkerResend:
        SendThreadWindow(thread, window);
        return 0;
    case WM_CLOSE:
        // Only the registry ends a worker.
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool WorkerRegisterClass(HINSTANCE instance) {
    workerInstance = instance;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WorkerWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWorkerClassName;
    return RegisterClassA(&wc) != 0;
}

// Serves `thread` on this worker thread until the registry ends it; `window` and `wake`
// were made by this thread for it.
static DWORD RunWorker(ClientThread *thread, WorkerContext *context, HWND window, HANDLE wake) {
    thread->wake = wake;
    context->thread = thread;
    currentContext = context;
    bool ending;
    {
        LockHold hold(&registryLock);
        thread->window = window;
        ending = thread->ending;
    }

    if (!window) {
        LogLine(kLogError, thread->pid, thread->tid, "cannot create the worker window (%lu)",
                GetLastError());
        // Ended before the refusal goes out: the thread's next 651 makes a record anew.
        {
            LockHold hold(&registryLock);
            thread->ending = true;
        }
        if (!ending)
            ClientsRefuse(thread->pid, thread->tid, LibraryWindow(thread));
    } else if (!ending) {
        SendThreadWindow(thread, window);
        // A new thread costs the Wine server dozens of requests: made once this client
        // thread has its answer, not while it waits for it.
        PostMessageA(mainWindow, kMsgSparesTopUp, 0, 0);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageA(&msg);
            // Given a shared slot: from now on the worker waits on it as well.
            if (SlotServe(thread, HandleRequest))
                break;
        }
    }
    SlotClose(thread);
    if (window)
        DestroyWindow(window);
    if (thread->wake)
        CloseHandle(thread->wake);
    if (context->stackFilled)
        StackReport(thread);

    {
        LockHold hold(&registryLock);
        thread->window = nullptr;
        thread->done = true;
    }
    PostMessageA(mainWindow, kMsgWorkerDone, 0, reinterpret_cast<LPARAM>(thread));
    return 0;
}

static HWND MakeWorkerWindow(WorkerContext *context) {
    return CreateWindowExA(0, kWorkerClassName, kWorkerClassName, 0, 0, 0, 0, 0, nullptr, nullptr,
                           workerInstance, context);
}

static DWORD WINAPI WorkerMain(LPVOID parameter) {
    ClientThread *thread = static_cast<ClientThread *>(parameter);
    WorkerContext context;
    context.stackFilled = StackTrim();
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return RunWorker(thread, &context, MakeWorkerWindow(&context), wake);
}

// ---- spare workers ----
// A new client thread's first call waits for its worker, and starting a thread with its
// queue and window costs milliseconds under Wine: a few workers are made ahead, each waiting
// for the client thread it will serve. Bounded to kSpareWorkers idle threads; a burst of
// registrations beyond them starts workers as before.

constexpr size_t kSpareWorkers = 2;

struct SpareWorker {
    HANDLE thread;
    DWORD threadId;
    HANDLE assign;        // set once `client` is given; a null client means leave
    ClientThread *client; // written before `assign` is set
};

static std::vector<SpareWorker *> readySpares; // (lock) made ahead, waiting for `assign`
static size_t startingSpares;                  // (lock) created, not ready yet
static bool sparesClosed;                      // (lock) the server is stopping

static DWORD WINAPI SpareMain(LPVOID parameter) {
    SpareWorker *spare = static_cast<SpareWorker *>(parameter);
    WorkerContext context;
    context.stackFilled = StackTrim();
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWND window = MakeWorkerWindow(&context);
    SlotPrepare();
    bool closed;
    {
        LockHold hold(&registryLock);
        startingSpares--;
        closed = sparesClosed || !window || !wake;
        if (!closed)
            readySpares.push_back(spare);
    }
    ClientThread *thread = nullptr;
    if (!closed) {
        // Messages that reach the window meanwhile (broadcasts) get the default answer.
        while (MsgWaitForMultipleObjectsEx(1, &spare->assign, INFINITE, QS_ALLINPUT,
                                           MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
        }
        thread = spare->client;
    }
    CloseHandle(spare->assign);
    if (!thread) {
        if (closed)
            CloseHandle(spare->thread);
        delete spare;
        if (window)
            DestroyWindow(window);
        if (wake)
            CloseHandle(wake);
        return 0;
    }
    delete spare;
    return RunWorker(thread, &context, window, wake);
}

void WorkerSparesTopUp() {
    for (;;) {
        {
            LockHold hold(&registryLock);
            if (sparesClosed || readySpares.size() + startingSpares >= kSpareWorkers)
                return;
            startingSpares++;
        }
        SpareWorker *spare = new SpareWorker();
        spare->assign = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Suspended until its handle is stored, as it may be handed out once it runs.
        spare->thread = spare->assign
                            ? CreateThread(nullptr, kWorkerStackSize, SpareMain, spare,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED,
                                           &spare->threadId)
                            : nullptr;
        if (!spare->thread) {
            {
                LockHold hold(&registryLock);
                startingSpares--;
            }
            if (spare->assign)
                CloseHandle(spare->assign);
            delete spare;
            return;
        }
        ResumeThread(spare->thread);
    }
}

void WorkerSparesEnd() {
    std::vector<SpareWorker *> idle;
    {
        LockHold hold(&registryLock);
        sparesClosed = true;
        idle.swap(readySpares);
    }
    for (SpareWorker *spare : idle) {
        HANDLE thread = spare->thread;
        spare->client = nullptr;
        SetEvent(spare->assign);
        WaitForSingleObject(thread, kSpareEndWaitMs);
        CloseHandle(thread);
    }
}

bool WorkerStart(ClientThread *thread) {
    SpareWorker *spare = nullptr;
    {
        LockHold hold(&registryLock);
        if (!readySpares.empty()) {
            spare = readySpares.back();
            readySpares.pop_back();
        }
    }
    if (spare) {
        thread->workerThread = spare->thread;
        thread->workerThreadId = spare->threadId;
        spare->client = thread;
        SetEvent(spare->assign);
        return true;
    }
    thread->workerThread = CreateThread(nullptr, kWorkerStackSize, WorkerMain, thread,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, &thread->workerThreadId);
    return thread->workerThread != nullptr;
}

} // namespace zem
