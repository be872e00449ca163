// The asynchronous lookups (102 to 107) and their cancel (108). A lookup becomes a task
// that a small pool of threads runs, so the requesting thread's worker answers at once
// with the task's handle and stays free; the task's result goes to the client's library
// window as ASYNC_REPLY (654). A cancelled task, and every task of a process that has
// ended, sends nothing.
#include "lookup.h"
#include "server.h"

#include <algorithm>
#include <deque>
#include <map>

namespace zem {

namespace {

// Started as tasks wait and none is idle, up to this bound: 32 threads of 256 KB stacks
// (about 1 MB resident each under Wine) at most, however many lookups are asked for.
constexpr int kPoolThreads = 32;
// Half the pool at most for the tasks of one process: a client that does not take its
// results holds the threads that send them, and must not hold them all.
constexpr int kMaxRunningPerProcess = kPoolThreads / 2;
constexpr SIZE_T kPoolStackSize = 256 * 1024;
// Bounds on what clients can leave waiting; beyond them a lookup is refused (WSAENOBUFS).
constexpr size_t kMaxTasks = 1024;
constexpr size_t kMaxTasksPerProcess = 256;
// Handles of recently finished tasks, so a late cancel is told "already completed".
constexpr size_t kFinishedMemory = 256;
// A client that does not take its completion in this time loses it; the pool goes on.
constexpr UINT kCompletionTimeoutMs = 5000;

struct Task {
    int32_t handle;
    uint32_t pid;
    uint32_t tid;
    HWND libraryWindow;
    bool running;
    bool cancelled;
    AsyncLookupRequest request;
};

struct Finished {
    uint32_t pid;
    int32_t handle;
};

// taskLock guards everything below. It is never held while the registry lock is taken.
INIT_ONCE poolOnce = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION taskLock;
CONDITION_VARIABLE taskQueued;
std::deque<Task *> queue;  // waiting tasks, oldest first
std::vector<Task *> tasks; // waiting and running tasks
Finished finished[kFinishedMemory];
size_t finishedNext;
int32_t lastHandle;
int poolThreads;
int idleThreads; // pool threads waiting for a task

BOOL CALLBACK InitPool(PINIT_ONCE, PVOID, PVOID *) {
    InitializeCriticalSection(&taskLock);
    InitializeConditionVariable(&taskQueued);
    return TRUE;
}

void PoolInit() {
    InitOnceExecuteOnce(&poolOnce, InitPool, nullptr, nullptr);
}

// ---- lock held ----

Task *FindTask(uint32_t pid, int32_t handle) {
    for (Task *t : tasks)
        if (t->pid == pid && t->handle == handle)
            return t;
    return nullptr;
}

void Forget(Task *task) {
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
    queue.erase(std::remove(queue.begin(), queue.end(), task), queue.end());
}

bool HandleInUse(int32_t handle) {
    for (Task *t : tasks)
        if (t->handle == handle)
            return true;
    return false;
}

// Positive, never 0 (that says no lookup was started), unique among the live tasks.
int32_t NewHandle() {
    do {
        lastHandle = lastHandle >= 0x7FFFFFFF - 1 ? 1 : lastHandle + 1;
    } while (HandleInUse(lastHandle));
    return lastHandle;
}

bool RecentlyFinished(uint32_t pid, int32_t handle) {
    for (const Finished &f : finished)
        if (f.handle == handle && f.pid == pid && handle != 0)
            return true;
    return false;
}

// ---- a task's work ----

bool IsEmpty(const char *text) {
    return text[0] == '\0';
}

// The lookup of the request into `record`; returns the error code (0: found) and the
// record's size.
int32_t RunLookup(const AsyncLookupRequest &r, uint8_t *record, size_t *size) {
    const char *proto = IsEmpty(r.proto) ? nullptr : r.proto;
    switch (r.function) {
    case kFnAsyncGetHostByName:
        *size = kHostRecordSize;
        return LookupHostByName(r.name, record);
    case kFnAsyncGetHostByAddr:
        *size = kHostRecordSize;
        return LookupHostByAddr(r.address, r.addressLength, r.type, record);
    case kFnAsyncGetProtoByName:
        *size = kProtocolRecordSize;
        return LookupProtoByName(r.name, record);
    case kFnAsyncGetProtoByNumber:
        *size = kProtocolRecordSize;
        return LookupProtoByNumber(r.number, record);
    case kFnAsyncGetServByName:
        *size = kServiceRecordSize;
        return LookupServByName(r.name, proto, record);
    default: // kFnAsyncGetServByPort
        *size = kServiceRecordSize;
        return LookupServByPort(uint16_t(r.number), proto, record);
    }
}

// lParam of the completion as Windows Sockets 1.1 composes it: success with the buffer's
// length, WSAENOBUFS with the length the entry needs, any other error with 0.
uint32_t ReplyParam(const AsyncLookupRequest &r, int32_t error, Payload record) {
    if (error)
        return AsyncReplyParam(0, uint32_t(error));
    size_t needed = 0;
    if (AsyncEntrySize(r.function, record, &needed) != kEntryFound)
        return AsyncReplyParam(0, WSANO_RECOVERY);
    if (r.bufferLength < 0 || needed > size_t(r.bufferLength))
        return AsyncReplyParam(uint32_t(needed), WSAENOBUFS);
    return AsyncReplyParam(uint32_t(r.bufferLength), 0);
}

// The window must still be the client's: a handle of an ended process may name another
// program's window by now.
void SendCompletion(const Task *task, const uint8_t *data, size_t size) {
    DWORD windowPid = 0;
    if (!IsWindow(task->libraryWindow) ||
        !GetWindowThreadProcessId(task->libraryWindow, &windowPid) || windowPid != task->pid) {
        LogLine(kLogInfo, task->pid, task->tid, "task %ld: library window gone, result dropped",
                long(task->handle));
        return;
    }
    COPYDATASTRUCT copy;
    copy.dwData = task->tid;
    copy.cbData = DWORD(size);
    copy.lpData = const_cast<uint8_t *>(data);
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(task->libraryWindow, WM_COPYDATA, kAsyncReply,
                             reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG,
                             kCompletionTimeoutMs, &ignored))
        LogLine(kLogError, task->pid, task->tid, "task %ld: result not taken (%lu)",
                long(task->handle), GetLastError());
}

void Complete(Task *task) {
    uint8_t record[kServiceRecordSize];
    size_t recordSize = 0;
    int32_t error = RunLookup(task->request, record, &recordSize);
    Payload entry = MakePayload(record, recordSize);
    AsyncReply reply = {ReplyParam(task->request, error, entry), task->handle,
                        task->request.function, entry};
    uint8_t data[kAsyncReplyHeaderSize + kServiceRecordSize];
    size_t size = AsyncReplyEncode(data, sizeof data, reply);

    bool cancelled;
    {
        LockHold hold(&taskLock);
        cancelled = task->cancelled;
        Forget(task);
        finished[finishedNext] = Finished{task->pid, task->handle};
        finishedNext = (finishedNext + 1) % kFinishedMemory;
    }

    LogLine(kLogDebug, task->pid, task->tid, "task %ld (%lu) done: %08lX%s", long(task->handle),
            (unsigned long)task->request.function, (unsigned long)reply.param,
            cancelled ? ", cancelled: not sent" : "");
    if (!cancelled)
        SendCompletion(task, data, size);
}

// Pool threads at work for a process, from taking its task to the end of sending the result.
std::map<uint32_t, int> busyThreads;

int BusyFor(uint32_t pid) {
    auto found = busyThreads.find(pid);
    return found == busyThreads.end() ? 0 : found->second;
}

// Lock held: the oldest waiting task whose process may run one more, taken off the queue.
Task *NextRunnable() {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        Task *task = *it;
        if (BusyFor(task->pid) < kMaxRunningPerProcess) {
            queue.erase(it);
            return task;
        }
    }
    return nullptr;
}

DWORD WINAPI PoolMain(LPVOID) {
    for (;;) {
        Task *task;
        uint32_t pid;
        {
            LockHold hold(&taskLock);
            ++idleThreads;
            while (!(task = NextRunnable()))
                SleepConditionVariableCS(&taskQueued, &taskLock, INFINITE);
            --idleThreads;
            task->running = true;
            pid = task->pid;
            ++busyThreads[pid];
        }
        Complete(task);
        delete task;
        {
            LockHold hold(&taskLock);
            if (--busyThreads[pid] == 0)
                busyThreads.erase(pid);
            // A waiting task of the same process may run now.
            WakeAllConditionVariable(&taskQueued);
        }
    }
}

// Lock held. The pool grows to its size while tasks wait for want of an idle thread; a
// thread that cannot be made leaves the work to those that exist.
void GrowPool() {
    if (poolThreads >= kPoolThreads || queue.size() <= size_t(idleThreads))
        return;
    HANDLE thread = CreateThread(nullptr, kPoolStackSize, PoolMain, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread)
        return;
    CloseHandle(thread);
    ++poolThreads;
}

size_t TasksOf(uint32_t pid) {
    size_t n = 0;
    for (const Task *t : tasks)
        n += t->pid == pid;
    return n;
}

// ---- the calls ----

int32_t CallAsyncLookup(ClientThread *thread, const Request &request, Reply *reply) {
    Task *task = new Task();
    if (request.scalar ||
        !AsyncLookupRequestDecode(request.function, RequestPayload(request), &task->request)) {
        LogLine(kLogError, thread->pid, thread->tid, "async lookup %lu refused: %u bytes",
                (unsigned long)request.function, unsigned(request.data.size()));
        delete task;
        return WSAEINVAL;
    }
    {
        LockHold hold(&registryLock);
        task->libraryWindow = thread->libraryWindow;
    }
    task->pid = thread->pid;
    task->tid = thread->tid;

    PoolInit();
    bool full;
    int32_t handle = 0;
    {
        LockHold hold(&taskLock);
        full = tasks.size() >= kMaxTasks || TasksOf(thread->pid) >= kMaxTasksPerProcess;
        if (!full) {
            task->handle = NewHandle();
            handle = task->handle;
            tasks.push_back(task);
            queue.push_back(task);
            GrowPool();
            WakeConditionVariable(&taskQueued);
        }
    }
    if (full) {
        LogLine(kLogError, thread->pid, thread->tid, "async lookup refused: too many waiting");
        delete task;
        return WSAENOBUFS;
    }
    LogLine(kLogDebug, thread->pid, thread->tid, "task %ld (%lu) queued", long(handle),
            (unsigned long)request.function);
    ReplyInt(reply, handle);
    return 0;
}

// A waiting task is dropped; a running one finishes, but its result is not sent.
int32_t CallCancelAsyncRequest(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t handle = 0;
    if (request.scalar || !CancelRequestDecode(RequestPayload(request), &handle))
        return WSAEINVAL;
    PoolInit();
    int32_t error = 0;
    {
        LockHold hold(&taskLock);
        Task *task = FindTask(thread->pid, handle);
        if (!task) {
            error = RecentlyFinished(thread->pid, handle) ? WSAEALREADY : WSAEINVAL;
        } else if (task->running) {
            task->cancelled = true;
        } else {
            Forget(task);
            delete task;
        }
    }
    LogLine(kLogDebug, thread->pid, thread->tid, "cancel of task %ld: %ld", long(handle),
            long(error));
    if (error)
        return error;
    ReplyInt(reply, 0);
    return 0;
}

// A refused lookup answers the handle 0: no lookup was started.
void RefuseNoTask(const Request &, int32_t, Reply *reply) {
    ReplyInt(reply, 0);
}

const CallEntry kCalls[] = {
    {kFnAsyncGetHostByAddr, "WSAAsyncGetHostByAddr", CallAsyncLookup, RefuseNoTask, true},
    {kFnAsyncGetHostByName, "WSAAsyncGetHostByName", CallAsyncLookup, RefuseNoTask, true},
    {kFnAsyncGetProtoByNumber, "WSAAsyncGetProtoByNumber", CallAsyncLookup, RefuseNoTask, true},
    {kFnAsyncGetProtoByName, "WSAAsyncGetProtoByName", CallAsyncLookup, RefuseNoTask, true},
    {kFnAsyncGetServByPort, "WSAAsyncGetServByPort", CallAsyncLookup, RefuseNoTask, true},
    {kFnAsyncGetServByName, "WSAAsyncGetServByName", CallAsyncLookup, RefuseNoTask, true},
    {kFnCancelAsyncRequest, "WSACancelAsyncRequest", CallCancelAsyncRequest, RefuseInt, true},
};

} // namespace

const CallFamily kAsyncLookupCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

void AsyncLookupsProcessGone(uint32_t pid) {
    PoolInit();
    size_t dropped = 0;
    {
        LockHold hold(&taskLock);
        for (Task *t : std::vector<Task *>(tasks)) {
            if (t->pid != pid)
                continue;
            ++dropped;
            if (t->running) {
                t->cancelled = true;
            } else {
                Forget(t);
                delete t;
            }
        }
    }
    if (dropped)
        LogLine(kLogInfo, pid, 0, "%u asynchronous lookups dropped", unsigned(dropped));
}

} // namespace zem
