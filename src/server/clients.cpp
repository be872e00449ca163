// The registry of client processes and threads: registration (651), departure (653), and
// the death watch that frees what a process held when it ends without saying so.
#include "sockets.h"

#include <algorithm>

namespace zem {

CRITICAL_SECTION registryLock;
std::vector<ProcessRecord *> clientProcesses; // (lock)

// How long shutdown waits for the workers before it lets the process end take them.
constexpr DWORD kShutdownWaitMs = 5000;

void ClientsInit() {
    InitializeCriticalSection(&registryLock);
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

static void FreeProcess(ProcessRecord *process) {
    clientProcesses.erase(std::remove(clientProcesses.begin(), clientProcesses.end(), process),
                          clientProcesses.end());
    // The wait may have fired already; its posted message then finds no record.
    if (process->deathWait)
        UnregisterWait(process->deathWait);
    if (process->process)
        CloseHandle(process->process);
    delete process;
}

// ---- death watch ----

static VOID CALLBACK ProcessEnded(PVOID context, BOOLEAN timedOut) {
    (void)timedOut;
    PostMessageA(mainWindow, kMsgProcessGone, WPARAM(reinterpret_cast<uintptr_t>(context)), 0);
}

static ProcessRecord *NewProcess(uint32_t pid) {
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!handle) {
        LogLine(kLogError, pid, 0, "cannot watch the process (error %lu); notice dropped",
                GetLastError());
        return nullptr;
    }
    ProcessRecord *process = new ProcessRecord();
    process->pid = pid;
    process->process = handle;
    process->program = AdminProgramName(pid);
    void *context = reinterpret_cast<void *>(uintptr_t(pid));
    if (!RegisterWaitForSingleObject(&process->deathWait, handle, ProcessEnded, context, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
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
// process, and so must the thread.
static bool SenderPlausible(uint32_t tid, const Notice &notice) {
    HWND window = reinterpret_cast<HWND>(uintptr_t(notice.window));
    DWORD windowPid = 0;
    if (!IsWindow(window) || !GetWindowThreadProcessId(window, &windowPid) ||
        windowPid != notice.processId) {
        LogLine(kLogError, notice.processId, tid,
                "651 dropped: window %08lX does not belong to the process (it is of %lu)",
                (unsigned long)notice.window, windowPid);
        return false;
    }
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
    DWORD threadPid = thread ? GetProcessIdOfThread(thread) : 0;
    if (thread)
        CloseHandle(thread);
    if (threadPid != notice.processId) {
        LogLine(kLogError, notice.processId, tid,
                "651 dropped: the thread does not belong to the process (it is of %lu)", threadPid);
        return false;
    }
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

// Registers the thread; true when it was known already and its worker answers again.
static bool RegisterThread(uint32_t tid, const Notice &notice) {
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
        return true;
    }
    ProcessRecord *process = FindProcess(notice.processId);
    if (!process)
        process = NewProcess(notice.processId);
    if (!process)
        return false;
    ClientThread *thread = new ClientThread();
    thread->tid = tid;
    thread->pid = notice.processId;
    thread->process = process;
    thread->libraryWindow = libraryWindow;
    process->threads.push_back(thread);
    if (!WorkerStart(thread)) {
        process->threads.pop_back();
        LogLine(kLogError, thread->pid, tid, "cannot start a worker (error %lu)", GetLastError());
        delete thread;
    } else {
        LogLine(kLogInfo, thread->pid, tid, "thread registered, library window %08lX",
                (unsigned long)notice.window);
    }
    return false;
}

void ClientsRegister(uint32_t tid, Payload data) {
    Notice notice;
    if (!DecodeNotice(651, tid, data, &notice))
        return;
    if (!SenderPlausible(tid, notice))
        return;
    if (RegisterThread(tid, notice))
        LogLine(kLogInfo, notice.processId, tid, "651 again: answering 652 again");
}

void ClientsThreadGone(uint32_t tid, Payload data) {
    Notice notice;
    if (!DecodeNotice(653, tid, data, &notice))
        return;
    HWND libraryWindow = reinterpret_cast<HWND>(uintptr_t(notice.window));
    bool found;
    {
        LockHold hold(&registryLock);
        ClientThread *thread = FindThread(tid);
        found = thread && thread->pid == notice.processId && thread->libraryWindow == libraryWindow;
        // Sockets belong to the process, so the thread's end closes none.
        if (found)
            EndWorker(thread);
    }
    if (!found) {
        LogLine(kLogError, notice.processId, tid, "653 dropped: no such registered thread");
        return;
    }
    SwitchThreadGone(notice.processId, tid);
    LogLine(kLogInfo, notice.processId, tid, "thread gone");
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
        for (ClientThread *t : p->threads) {
            CloseHandle(t->workerThread);
            delete t;
        }
        p->threads.clear();
        // Wait for a death-watch callback in flight before the record goes.
        if (p->deathWait)
            UnregisterWaitEx(p->deathWait, INVALID_HANDLE_VALUE);
        p->deathWait = nullptr;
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
