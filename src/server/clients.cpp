// The registry of client processes and threads: registration (651), departure (653), and
// the death watches: a thread's worker ends when the thread has ended, and what a process
// held is freed when it ends without saying so.
#include "sockets.h"

#include <stdlib.h>

#include <algorithm>

namespace zem {

CRITICAL_SECTION registryLock;
std::vector<ProcessRecord *> clientProcesses; // (lock)
uint32_t clientThreadLimit = kDefaultClientThreadLimit;
uint32_t refusedRegistrations; // (lock)

// How long shutdown waits for the workers before it lets the process end take them.
constexpr DWORD kShutdownWaitMs = 5000;
// A refusal is sent from the main window: a client that takes no messages must not stop it.
constexpr UINT kRefusalSendMs = 1000;
constexpr uint32_t kMaxClientThreadLimit = 100000;

// ZEM_MAX_THREADS: the most client threads served at once, read with the other settings at
// the start; a value that is not a number from 1 to kMaxClientThreadLimit keeps the default.
static void ReadThreadLimit() {
    char text[16];
    DWORD n = GetEnvironmentVariableA("ZEM_MAX_THREADS", text, sizeof text);
    if (n > 0 && n < sizeof text) {
        char *end = nullptr;
        unsigned long value = strtoul(text, &end, 10);
        if (end != text && *end == '\0' && text[0] != '-' && value >= 1 &&
            value <= kMaxClientThreadLimit)
            clientThreadLimit = uint32_t(value);
        else
            LogLine(kLogError, 0, 0,
                    "ZEM_MAX_THREADS \"%s\" is not a number from 1 to %lu; using %lu", text,
                    (unsigned long)kMaxClientThreadLimit, (unsigned long)kDefaultClientThreadLimit);
    } else if (n >= sizeof text) {
        LogLine(kLogError, 0, 0, "ZEM_MAX_THREADS is too long; using %lu",
                (unsigned long)kDefaultClientThreadLimit);
    }
    LogLine(kLogInfo, 0, 0, "client threads: at most %lu", (unsigned long)clientThreadLimit);
}

void ClientsInit() {
    InitializeCriticalSection(&registryLock);
    ReadThreadLimit();
}

// (lock held) Every client thread that has a worker, including those told to end.
static size_t ClientThreadCount() {
    size_t n = 0;
    for (const ProcessRecord *p : clientProcesses)
        n += p->threads.size();
    return n;
}

void ClientsRefuse(uint32_t pid, uint32_t tid, HWND libraryWindow) {
    size_t held;
    uint32_t refusals;
    {
        LockHold hold(&registryLock);
        held = ClientThreadCount();
        refusals = ++refusedRegistrations;
    }
    LogLine(kLogInfo, pid, tid, "thread refused (%u client threads, limit %lu, refusal %lu)",
            unsigned(held), (unsigned long)clientThreadLimit, (unsigned long)refusals);
    uint8_t data[kThreadRefusalSize];
    ThreadRefusalEncode(data, WSAENOBUFS);
    COPYDATASTRUCT copy;
    copy.dwData = tid;
    copy.cbData = sizeof data;
    copy.lpData = data;
    DWORD_PTR ignored = 0;
    // SMTO_BLOCK: notices that came in while the send waited were lost under Wine when the
    // main window took them inside the send; they wait their turn instead.
    if (!SendMessageTimeoutA(libraryWindow, WM_COPYDATA, kNoticeThreadWindow,
                             reinterpret_cast<LPARAM>(&copy), SMTO_BLOCK | SMTO_ABORTIFHUNG,
                             kRefusalSendMs, &ignored))
        LogLine(kLogError, pid, tid, "refusal not delivered (error %lu)", GetLastError());
}

// ---- lookups (lock held) ----

static ProcessRecord *FindProcess(uint32_t pid) {
    for (ProcessRecord *p : clientProcesses)
        if (p->pid == pid && !p->gone)
            return p;
    return nullptr;
}

// The live record of a thread; records whose worker is leaving no longer count.
static ClientThread *FindThread(uint32_t tid) {
    for (ProcessRecord *p : clientProcesses)
        for (ClientThread *t : p->threads)
            if (t->tid == tid && !t->ending)
                return t;
    return nullptr;
}

// Tells a worker to leave; it reports back with kMsgWorkerDone.
static void EndWorker(ClientThread *thread) {
    thread->ending = true;
    if (thread->window)
        PostMessageA(thread->window, kMsgWorkerEnd, 0, 0);
}

// ---- death watches ----

// The callbacks post only an id and the handler asks the handle again, so a message that
// comes after its record has gone acts on nothing.
static VOID CALLBACK ProcessEnded(PVOID context, BOOLEAN timedOut) {
    (void)timedOut;
    PostMessageA(mainWindow, kMsgProcessGone, WPARAM(reinterpret_cast<uintptr_t>(context)), 0);
}

static VOID CALLBACK ThreadEnded(PVOID context, BOOLEAN timedOut) {
    (void)timedOut;
    PostMessageA(mainWindow, kMsgThreadEnded, WPARAM(reinterpret_cast<uintptr_t>(context)), 0);
}

static bool WatchStart(HANDLE object, WAITORTIMERCALLBACK ended, uint32_t id, HANDLE *wait) {
    void *context = reinterpret_cast<void *>(uintptr_t(id));
    return RegisterWaitForSingleObject(wait, object, ended, context, INFINITE,
                                       WT_EXECUTEONLYONCE) != 0;
}

// `completion` as for UnregisterWaitEx: INVALID_HANDLE_VALUE waits for a callback in flight.
static void WatchEnd(HANDLE *wait, HANDLE *object, HANDLE completion) {
    if (*wait)
        UnregisterWaitEx(*wait, completion);
    *wait = nullptr;
    if (*object)
        CloseHandle(*object);
    *object = nullptr;
}

static void FreeProcess(ProcessRecord *process) {
    clientProcesses.erase(std::remove(clientProcesses.begin(), clientProcesses.end(), process),
                          clientProcesses.end());
    SlotDropReady(process);
    WatchEnd(&process->deathWait, &process->process, nullptr);
    delete process;
}

static ProcessRecord *NewProcess(uint32_t pid) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!handle) {
        LogLine(kLogError, pid, 0, "cannot watch the process (error %lu)", GetLastError());
        return nullptr;
    }
    ProcessRecord *process = new ProcessRecord();
    process->pid = pid;
    process->process = handle;
    process->program = AdminProgramName(pid);
    if (!WatchStart(handle, ProcessEnded, pid, &process->deathWait)) {
        LogLine(kLogError, pid, 0, "cannot register the death watch (error %lu)", GetLastError());
        CloseHandle(handle);
        delete process;
        return nullptr;
    }
    clientProcesses.push_back(process);
    LogLine(kLogInfo, pid, 0, "new client process");
    return process;
}

// ---- sender checks ----

// As far as Win32 lets us see the sender: the library window must belong to the claimed
// process, and so must the thread. The thread's handle, kept open to watch its end, goes to
// *handle.
static bool SenderPlausible(uint32_t tid, const Notice &notice, HANDLE *handle) {
    HWND window = reinterpret_cast<HWND>(uintptr_t(notice.window));
    DWORD windowPid = 0;
    // No thread and process for a handle that is no window.
    if (!GetWindowThreadProcessId(window, &windowPid) || windowPid != notice.processId) {
        LogLine(kLogError, notice.processId, tid,
                "651 dropped: window %08lX does not belong to the process (it is of %lu)",
                (unsigned long)notice.window, windowPid);
        return false;
    }
    HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
    DWORD threadPid = thread ? GetProcessIdOfThread(thread) : 0;
    if (threadPid != notice.processId) {
        if (thread)
            CloseHandle(thread);
        LogLine(kLogError, notice.processId, tid,
                "651 dropped: the thread does not belong to the process (it is of %lu)", threadPid);
        return false;
    }
    *handle = thread;
    return true;
}

// ---- notices ----

static bool DecodeNotice(int kind, uint32_t tid, Payload data, Notice *notice) {
    if (NoticeDecode(data, notice))
        return true;
    LogLine(kLogError, 0, tid, "%d dropped: %u bytes of data, %u needed", kind, unsigned(data.size),
            unsigned(kNoticeSize));
    return false;
}

// Registers the thread: the new record, which takes the thread's handle (then zeroed), or
// NULL when the thread was known already (*known: its worker answers again) or cannot be
// served (*refuse: it is told so).
static ClientThread *RegisterThread(uint32_t tid, const Notice &notice, const SlotNotice *ask,
                                    HANDLE *handle, bool *wasKnown, bool *refuse) {
    HWND libraryWindow = reinterpret_cast<HWND>(uintptr_t(notice.window));
    LockHold hold(&registryLock);
    ClientThread *known = FindThread(tid);
    if (known && known->pid != notice.processId) {
        // The id now names a thread of another process: the old owner has gone and its
        // death watch has not fired yet.
        LogLine(kLogInfo, known->pid, tid, "thread id reused by process %lu; old record ends",
                (unsigned long)notice.processId);
        EndWorker(known);
        known = nullptr;
    }
    if (known) {
        known->libraryWindow = libraryWindow;
        // A worker without a window yet sends its first 652 with the window stored above.
        if (known->window)
            PostMessageA(known->window, kMsgWorkerResend, 0, 0);
        *wasKnown = true;
        return nullptr;
    }
    *refuse = true;
    if (ClientThreadCount() >= clientThreadLimit)
        return nullptr;
    ProcessRecord *process = FindProcess(notice.processId);
    if (!process)
        process = NewProcess(notice.processId);
    if (!process)
        return nullptr;
    ClientThread *thread = new ClientThread();
    thread->tid = tid;
    thread->pid = notice.processId;
    thread->process = process;
    thread->libraryWindow = libraryWindow;
    thread->handle = *handle;
    if (ask) {
        thread->slotAsked = true;
        thread->slotNonce[0] = ask->nonce[0];
        thread->slotNonce[1] = ask->nonce[1];
    }
    process->threads.push_back(thread);
    if (!WorkerStart(thread)) {
        process->threads.pop_back();
        LogLine(kLogError, thread->pid, tid, "cannot start a worker (error %lu)", GetLastError());
        delete thread;
        return nullptr;
    }
    *refuse = false;
    *handle = nullptr;
    LogLine(kLogInfo, thread->pid, tid, "thread registered, library window %08lX",
            (unsigned long)notice.window);
    return thread;
}

void ClientsRegister(uint32_t tid, Payload data) {
    Notice notice;
    if (!DecodeNotice(651, tid, data, &notice))
        return;
    HANDLE handle = nullptr;
    if (!SenderPlausible(tid, notice, &handle))
        return;
    // Under the shared channel the notice asks for the thread's slot too.
    SlotNotice ask;
    bool asked = SlotNoticeDecode(data, &ask) && ask.version == kSlotVersion;
    bool known = false, refuse = false;
    ClientThread *added =
        RegisterThread(tid, notice, asked ? &ask : nullptr, &handle, &known, &refuse);
    if (known)
        LogLine(kLogInfo, notice.processId, tid, "651 again: answering 652 again");
    if (handle)
        CloseHandle(handle);
    // Told at once, so that the thread's call fails instead of waiting for a worker.
    if (refuse)
        ClientsRefuse(notice.processId, tid, reinterpret_cast<HWND>(uintptr_t(notice.window)));
    if (!added)
        return;
    // Watched once its worker is on its way, so the new thread does not wait for the watch
    // too. Records leave only on this thread: `added` is still there, and a thread that has
    // ended meanwhile fires the watch at once.
    HANDLE endWait = nullptr;
    bool watched = WatchStart(added->handle, ThreadEnded, tid, &endWait);
    LockHold hold(&registryLock);
    if (watched) {
        added->endWait = endWait;
    } else {
        LogLine(kLogError, added->pid, tid, "cannot watch the thread (error %lu); worker ends",
                GetLastError());
        EndWorker(added);
    }
}

// (lock held) Believes only the thread's handle: true when the thread has ended and its
// worker is now told to leave. Sockets belong to the process, so this closes none.
static bool EndIfEnded(ClientThread *thread) {
    if (WaitForSingleObject(thread->handle, 0) != WAIT_OBJECT_0)
        return false;
    EndWorker(thread);
    return true;
}

static void ThreadDeparted(uint32_t pid, uint32_t tid) {
    SwitchThreadGone(pid, tid);
    LogLine(kLogInfo, pid, tid, "thread gone");
}

// Anyone on the desktop can send a 653, so it ends only a thread that has ended. The library
// sends it just before its thread ends: the watch then ends the worker moments later.
void ClientsThreadGone(uint32_t tid, Payload data) {
    Notice notice;
    if (!DecodeNotice(653, tid, data, &notice))
        return;
    HWND libraryWindow = reinterpret_cast<HWND>(uintptr_t(notice.window));
    bool found, ended = false;
    {
        LockHold hold(&registryLock);
        ClientThread *thread = FindThread(tid);
        found = thread && thread->pid == notice.processId && thread->libraryWindow == libraryWindow;
        if (found)
            ended = EndIfEnded(thread);
    }
    if (!found) {
        LogLine(kLogError, notice.processId, tid, "653 dropped: no such registered thread");
        return;
    }
    if (!ended) {
        LogLine(kLogDebug, notice.processId, tid,
                "653 for a running thread: the worker stays until it ends");
        return;
    }
    ThreadDeparted(notice.processId, tid);
}

void ClientsThreadEnded(uint32_t tid) {
    uint32_t pid;
    {
        LockHold hold(&registryLock);
        ClientThread *thread = FindThread(tid);
        // The message may have been posted by anyone. A thread of an ended process goes with
        // it (ClientsProcessGone).
        if (!thread || WaitForSingleObject(thread->process->process, 0) == WAIT_OBJECT_0 ||
            !EndIfEnded(thread))
            return;
        pid = thread->pid;
    }
    ThreadDeparted(pid, tid);
}

void ClientsProcessGone(uint32_t pid) {
    size_t left;
    {
        LockHold hold(&registryLock);
        ProcessRecord *process = FindProcess(pid);
        // The message may have been posted by anyone: believe only the process handle.
        if (!process || WaitForSingleObject(process->process, 0) != WAIT_OBJECT_0)
            return;
        process->gone = true;
        // The peers see the connections end; workers blocked on them are released.
        SocketsCloseProcess(process);
        for (ClientThread *t : process->threads)
            if (!t->ending)
                EndWorker(t);
        left = process->threads.size();
        if (left == 0)
            FreeProcess(process);
    }
    SwitchProcessGone(pid);
    // Its lookups have nobody to go to.
    AsyncLookupsProcessGone(pid);
    LogLine(kLogInfo, pid, 0, "client process ended without leave; %u workers to end",
            unsigned(left));
}

void ClientsWorkerDone(ClientThread *thread) {
    {
        LockHold hold(&registryLock);
        // The pointer came in a posted message: use it only if it is one of ours.
        ProcessRecord *owner = nullptr;
        for (ProcessRecord *p : clientProcesses)
            if (std::find(p->threads.begin(), p->threads.end(), thread) != p->threads.end())
                owner = p;
        if (!owner || !thread->done)
            return;
        owner->threads.erase(std::remove(owner->threads.begin(), owner->threads.end(), thread),
                             owner->threads.end());
        if (owner->gone && owner->threads.empty())
            FreeProcess(owner);
    }
    // The worker posts this as its last act; its exit is at most moments away.
    WaitForSingleObject(thread->workerThread, INFINITE);
    CloseHandle(thread->workerThread);
    WatchEnd(&thread->endWait, &thread->handle, nullptr);
    LogLine(kLogDebug, thread->pid, thread->tid, "worker ended");
    delete thread;
}

void ClientsShutdown() {
    std::vector<HANDLE> workers;
    {
        LockHold hold(&registryLock);
        for (ProcessRecord *p : clientProcesses)
            for (ClientThread *t : p->threads) {
                if (!t->ending)
                    EndWorker(t);
                workers.push_back(t->workerThread);
            }
    }

    // A worker stuck in a send to a hung client is left to the process end.
    DWORD deadline = GetTickCount() + kShutdownWaitMs;
    bool allEnded = true;
    for (HANDLE h : workers) {
        DWORD now = GetTickCount();
        DWORD left = int32_t(deadline - now) > 0 ? deadline - now : 0;
        if (WaitForSingleObject(h, left) != WAIT_OBJECT_0)
            allEnded = false;
    }
    if (!allEnded) {
        LogLine(kLogError, 0, 0, "shutdown: some workers did not end in time");
        return;
    }
    LockHold hold(&registryLock);
    while (!clientProcesses.empty()) {
        ProcessRecord *p = clientProcesses.back();
        // Wait for a death-watch callback in flight before the record goes.
        for (ClientThread *t : p->threads) {
            CloseHandle(t->workerThread);
            WatchEnd(&t->endWait, &t->handle, INVALID_HANDLE_VALUE);
            delete t;
        }
        p->threads.clear();
        WatchEnd(&p->deathWait, &p->process, INVALID_HANDLE_VALUE);
        FreeProcess(p);
    }
}

// ---- started count ----

void ProcessStartedAdd(ProcessRecord *process) {
    LockHold hold(&registryLock);
    process->startedCount++;
}

bool ProcessStartedTake(ProcessRecord *process, int32_t *left) {
    LockHold hold(&registryLock);
    bool had = process->startedCount > 0;
    if (had)
        process->startedCount--;
    *left = process->startedCount;
    return had;
}

bool ProcessStarted(ProcessRecord *process) {
    LockHold hold(&registryLock);
    return process->startedCount > 0;
}

} // namespace zem
