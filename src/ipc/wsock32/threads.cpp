// The per-thread records: one process-wide list under ThreadQueueMutex.
#include "internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

HANDLE ThreadQueueMutex;

namespace {

ThreadInfo *threadListHead;
ThreadInfo *threadListTail;
ThreadInfo *lastThreadInfo;

// Under Wine every take of a mutex is a round trip to the wine server, and the list is
// searched on every call and every answer. So each thread keeps its own record in a TLS
// slot, and the listener searches under a process-local lock that every change of the
// links also takes (inside ThreadQueueMutex, which still orders the changes).
DWORD ownRecordSlot = TLS_OUT_OF_INDEXES;
SRWLOCK linksLock = SRWLOCK_INIT;

void RememberOwnRecord(ThreadInfo *record) {
    if (ownRecordSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(ownRecordSlot, record);
}

ThreadInfo *OwnRecord() {
    if (ownRecordSlot == TLS_OUT_OF_INDEXES)
        return nullptr;
    return static_cast<ThreadInfo *>(TlsGetValue(ownRecordSlot));
}

void DestroyBlockingWindow(ThreadInfo *record, uint32_t level, const char *closeFailed,
                           const char *destroyFailed) {
    if (!record->blockingWindow)
        return;
    if (!CloseWindow(record->blockingWindow) && GetLastError() != 0)
        WriteLogLine(level, closeFailed, (long)GetLastError());
    if (!DestroyWindow(record->blockingWindow) && GetLastError() != 0)
        WriteLogLine(level, destroyFailed, (long)GetLastError());
    record->blockingWindow = nullptr;
}

} // namespace

void LockList() {
    if (ThreadQueueMutex)
        ZEM_WAIT(ThreadQueueMutex, INFINITE);
}

void UnlockList() {
    if (ThreadQueueMutex)
        ReleaseMutex(ThreadQueueMutex);
}

void OpenRecordCache() {
    if (ownRecordSlot == TLS_OUT_OF_INDEXES)
        ownRecordSlot = TlsAlloc();
}

void CloseRecordCache() {
    if (ownRecordSlot != TLS_OUT_OF_INDEXES)
        TlsFree(ownRecordSlot);
    ownRecordSlot = TLS_OUT_OF_INDEXES;
}

void CleanThreadInfo(ThreadInfo *record) {
    WriteLogLine(kTraceDetail, "CleanThreadInfo= %lx", (unsigned long)record->threadId);
    record->blockingHook = nullptr;
    record->blockingWindow = nullptr;
    memset(record->hostName, 0, sizeof record->hostName);
    memset(record->serviceName, 0, sizeof record->serviceName);
    memset(record->protocolName, 0, sizeof record->protocolName);
    memset(record->serviceProtocol, 0, sizeof record->serviceProtocol);
    char name[32];
    snprintf(name, sizeof name, "Event%8.8lX", (unsigned long)record->threadId);
    // A record cleaned again keeps one event: the old one would leak otherwise.
    if (record->replyEvent)
        CloseHandle(record->replyEvent);
    record->replyEvent = CreateEventA(nullptr, TRUE, FALSE, name);
    record->eventSeenSignalled = 0;
    WriteLogLine(kTraceDetail, "CreatEvent(%s)=>%lX", name,
                 (unsigned long)(uintptr_t)record->replyEvent);
    record->inProgress = 0;
    record->replyBuffer = nullptr;
    record->replyLength = 0;
    record->ZEM_THRWINDOW = nullptr;
    record->sentToZem = 0;
    record->requestSerial = 0;
    record->answeredSerial = 0;
    record->currentSerial = 0;
    record->parked = nullptr;
    record->slotWaiting = 0;
    // An offer not taken is left alone: handles that no slot of ours has vouched for.
    record->slotOffered = 0;
    record->inHook = 0;
    record->replyLock = 0;
    record->refusalArrived = 0;
    record->refused = 0;
    record->localError = 0;
    memset(record->addressSlots, 0, sizeof record->addressSlots);
    memset(record->addressList, 0, sizeof record->addressList);
    memset(record->hostAliases, 0, sizeof record->hostAliases);
    memset(record->serviceAliases, 0, sizeof record->serviceAliases);
    memset(record->protocolAliases, 0, sizeof record->protocolAliases);
    record->addressList[0] = reinterpret_cast<char *>(record->addressSlots[0]);
    record->HostEntry.h_name = record->hostName;
    record->HostEntry.h_aliases = record->hostAliases;
    record->HostEntry.h_addrtype = 0;
    record->HostEntry.h_length = 4;
    record->HostEntry.h_addr_list = record->addressList;
    record->ServiceEntry.s_name = record->serviceName;
    record->ServiceEntry.s_aliases = record->serviceAliases;
    record->ServiceEntry.s_port = 0;
    record->ServiceEntry.s_proto = record->serviceProtocol;
    record->ProtocolEntry.p_name = record->protocolName;
    record->ProtocolEntry.p_aliases = record->protocolAliases;
    record->ProtocolEntry.p_proto = 0;
}

int AddNewThread(uint32_t threadId) {
    WriteLogLine(kTraceDetail, "AddNewThread malloc(%d)", int(sizeof(ThreadInfo)));
    ThreadInfo *record = static_cast<ThreadInfo *>(calloc(1, sizeof(ThreadInfo)));
    lastThreadInfo = record;
    if (!record) {
        WriteLogLine(kTraceAlarm, "malloc=>NULL");
        return 1;
    }
    record->threadId = threadId;
    WriteLogLine(kTraceDetail, "Thread=%lx", (unsigned long)threadId);
    record->CallBackFunction = nullptr;
    record->callbackWindow = nullptr;
    record->callbackThread = 0;
    record->callbackAsiWindow = nullptr;
    CleanThreadInfo(record);
    AcquireSRWLockExclusive(&linksLock);
    bool first = !threadListTail;
    if (first) {
        record->prevThread = record->nextThread = nullptr;
        threadListHead = threadListTail = record;
    } else {
        threadListTail->nextThread = record;
        record->prevThread = threadListTail;
        record->nextThread = nullptr;
        threadListTail = record;
    }
    ReleaseSRWLockExclusive(&linksLock);
    if (threadId == GetCurrentThreadId())
        RememberOwnRecord(record);
    if (first)
        return 0;
    WriteLogLine(kTraceDetail, "AddNewThread:: NotifyZEM (%p[%lX], %d", (void *)record,
                 (unsigned long)threadId, int(kNoticeThreadRegister));
    NotifyZEM(record, kNoticeThreadRegister, kNotifyUnlocked);
    return 0;
}

ThreadInfo *FindThread(int reset) {
    DWORD self = GetCurrentThreadId();
    // Only this thread adds or frees its record, so the one remembered is still listed.
    ThreadInfo *own = reset ? nullptr : OwnRecord();
    if (own) {
        WriteLogLine(kTraceDetail, "FindThread(%d) Current Thread = %lx", reset,
                     (unsigned long)self);
        WriteLogLine(kTraceDetail, "Success %p", (void *)own);
        return own;
    }
    LockList();
    WriteLogLine(kTraceDetail, "FindThread(%d) Current Thread = %lx", reset, (unsigned long)self);
    for (ThreadInfo *r = threadListHead; r; r = r->nextThread) {
        if (r->threadId == self) {
            WriteLogLine(kTraceDetail, "Success %p", (void *)r);
            if (reset)
                CleanThreadInfo(r);
            RememberOwnRecord(r);
            UnlockList();
            return r;
        }
    }
    WriteLogLine(kTraceDetail, "Unsuccess %p", (void *)nullptr);
    ThreadInfo *result = AddNewThread(self) == 0 ? lastThreadInfo : nullptr;
    UnlockList();
    return result;
}

// Record lifetime: the listener holds the links lock (shared) across its whole use of a
// record, and a thread unlinks its record under the same lock taken exclusively before it
// frees it, so no record is freed while the listener stores into it. A hold is a few
// stores and a SetEvent, never a send, a wait or a trace line, so it costs nothing and
// leaves freeing to the record's own thread alone (no reference counts to get wrong).
HeldRecord::HeldRecord(uint32_t threadId) : record_(nullptr) {
    AcquireSRWLockShared(&linksLock);
    WriteLogLine(kTraceDetail, "FindmyThread( %lx)", (unsigned long)threadId);
    for (ThreadInfo *r = threadListHead; r; r = r->nextThread) {
        if (r->threadId == threadId) {
            record_ = r;
            break;
        }
    }
    WriteLogLine(kTraceDetail, record_ ? "Success %p" : "Unsuccess %p", (void *)record_);
}

// ZEM_TEST_LISTENER_HOLD_MS, for the tests only: the listener stays that long in its hold of
// a record after its stores, as one the process's end stops there would. Read at attach.
static DWORD listenerHoldMs;

void ReadListenerTestHook() {
    char text[16];
    DWORD n = GetEnvironmentVariableA("ZEM_TEST_LISTENER_HOLD_MS", text, sizeof text);
    if (n > 0 && n < sizeof text)
        listenerHoldMs = DWORD(strtoul(text, nullptr, 10));
}

HeldRecord::~HeldRecord() {
    if (listenerHoldMs)
        Sleep(listenerHoldMs);
    ReleaseSRWLockShared(&linksLock);
}

void FreeThreadInfo() {
    LockList();
    DWORD self = GetCurrentThreadId();
    WriteLogLine(kTraceDetail, "FreeThreadInfo Current Thread = %lx", (unsigned long)self);
    for (ThreadInfo *r = threadListHead; r; r = r->nextThread) {
        if (r->threadId != self)
            continue;
        WriteLogLine(kTraceDetail, "FREE NODE");
        NotifyZEM(r, kNoticeThreadGone, kNotifyUnlocked);
        DestroyBlockingWindow(r, kTraceAnormal, "CloseWindow error=%ld", "DestroyWindow error=%ld");
        AcquireSRWLockExclusive(&linksLock);
        if (r->prevThread)
            r->prevThread->nextThread = r->nextThread;
        else
            threadListHead = r->nextThread;
        if (r->nextThread)
            r->nextThread->prevThread = r->prevThread;
        else
            threadListTail = r->prevThread;
        ReleaseSRWLockExclusive(&linksLock);
        RememberOwnRecord(nullptr);
        if (lastThreadInfo == r)
            lastThreadInfo = nullptr;
        BOOL closed = CloseHandle(r->replyEvent);
        WriteLogLine(kTraceDetail, "CloseHandle(%X)=>%d", (unsigned)(uintptr_t)r->replyEvent,
                     int(closed));
        SharedChannelClose(r);
        FreeReply(r->replyBuffer);
        free(r);
        break;
    }
    UnlockList();
}

void FreeAllThreadInfo() {
    AcquireSRWLockExclusive(&linksLock);
    ThreadInfo *r = threadListHead;
    threadListHead = threadListTail = lastThreadInfo = nullptr;
    ReleaseSRWLockExclusive(&linksLock);
    RememberOwnRecord(nullptr);
    while (r) {
        ThreadInfo *next = r->nextThread;
        DestroyBlockingWindow(r, kTraceDetail, "CloseWindow error=%ld", "destroyWindow error=%ld");
        CloseHandle(r->replyEvent);
        SharedChannelClose(r);
        FreeReply(r->replyBuffer);
        free(r);
        r = next;
    }
}

void ForgetRegistrations() {
    LockList();
    for (ThreadInfo *r = threadListHead; r; r = r->nextThread) {
        r->ZEM_THRWINDOW = nullptr;
        r->sentToZem = 0;
    }
    UnlockList();
}

void ReleaseAllWaiters() {
    LockList();
    // Every event, not only those of requests in progress: a registration waits too.
    for (ThreadInfo *r = threadListHead; r; r = r->nextThread) {
        r->inProgress = 0;
        SetEvent(r->replyEvent);
        SharedChannelWake(r);
    }
    UnlockList();
}

} // namespace zem
