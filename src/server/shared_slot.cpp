// The shared channel, the server's side: a client thread that asks (kFnOpenSlot) gets a
// shared slot from its worker: a section and two auto-reset events made here, duplicated
// into the registered process only. From then on the worker waits on the slot as well as on
// its window; a request taken from the slot is copied out before any of it is read and runs
// through the same dispatch as one that came by window; its answer goes back into the slot.
// The slot is the worker's: it is closed when the worker leaves.
#include "server.h"
#include "spin_gate.h"

namespace zem {

namespace {

// The most a worker keeps of a request's buffer between requests.
constexpr size_t kSpareRequestBytes = 4096;

// What the worker's window answers a request's send with (WorkerWndProc).
constexpr uint32_t kRequestSendResult = 0;

struct WorkerSlot {
    HANDLE section;
    uint8_t *view;
    HANDLE requestEvent;
    HANDLE answerEvent;
    SlotCursor cursor;
    uint32_t running; // the number of the request being run
    bool answered;    // its answer has been published
    SlotSpin spin;    // how soon the next request has lately come
    uint8_t *copy;    // where a request is copied to before it is read
};

// The slot of the client thread this worker thread serves (one for its life).
thread_local WorkerSlot *workerSlot;
// Made by a spare worker before it has a client thread, for the slot its thread asks for
// first; given up once the thread's first request is another.
thread_local WorkerSlot *preparedSlot;

double NowMicroseconds() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1e6 / double(frequency.QuadPart);
}

// The workers that spin on a request now.
SpinGate spinners;

void FreeSlot(WorkerSlot *slot) {
    if (slot->view) {
        // A caller that looks from now on sees the worker has gone; one that waits wakes.
        SlotStore(slot->view, kSlotOffClosed, 1);
        if (slot->answerEvent)
            SetEvent(slot->answerEvent);
        UnmapViewOfFile(slot->view);
    }
    if (slot->section)
        CloseHandle(slot->section);
    if (slot->requestEvent)
        CloseHandle(slot->requestEvent);
    if (slot->answerEvent)
        CloseHandle(slot->answerEvent);
    if (slot->copy)
        VirtualFree(slot->copy, 0, MEM_RELEASE);
    delete slot;
}

// A slot with nothing of a client in it yet; NULL when a part of it cannot be had.
WorkerSlot *MakeSlot() {
    WorkerSlot *slot = new WorkerSlot();
    slot->section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSlotSize, nullptr);
    if (slot->section)
        slot->view = static_cast<uint8_t *>(
            MapViewOfFile(slot->section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSlotSize));
    slot->requestEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    slot->answerEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Pages of its own, touched only as far as requests reach: a thousand workers with slots
    // must not hold a quarter megabyte each, and running out refuses the slot, not the server.
    slot->copy = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, kSlotCapacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (slot->view && slot->requestEvent && slot->answerEvent && slot->copy) {
        // The header's page faulted in now, not when the slot is granted.
        SlotStore(slot->view, kSlotOffMagic, 0);
        return slot;
    }
    FreeSlot(slot);
    return nullptr;
}

bool DuplicateInto(HANDLE process, HANDLE source, uint32_t *out) {
    HANDLE remote = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, process, &remote, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    *out = uint32_t(reinterpret_cast<uintptr_t>(remote));
    return true;
}

void CloseRemote(HANDLE process, uint32_t handle) {
    if (handle)
        DuplicateHandle(process, reinterpret_cast<HANDLE>(uintptr_t(handle)), nullptr, nullptr, 0,
                        FALSE, DUPLICATE_CLOSE_SOURCE);
}

// The slot's handles as they are valid in the client's process; false (none left there)
// when one cannot be given.
bool HandOver(uint32_t pid, const WorkerSlot *slot, SlotGrant *grant) {
    // The registration checked the thread is of this process, whose record keeps the id
    // from being given to another process.
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    if (!process)
        return false;
    bool ok = DuplicateInto(process, slot->section, &grant->section) &&
              DuplicateInto(process, slot->requestEvent, &grant->requestEvent) &&
              DuplicateInto(process, slot->answerEvent, &grant->answerEvent);
    if (!ok) {
        CloseRemote(process, grant->section);
        CloseRemote(process, grant->requestEvent);
        CloseRemote(process, grant->answerEvent);
    }
    CloseHandle(process);
    return ok;
}

} // namespace

// A slot made ahead for a process, its handles already valid there: the next thread of
// that process to ask takes it without waiting for the handles to be given.
struct ReadySlot {
    WorkerSlot *slot;
    SlotGrant grant;
};

namespace {

// The process's ready slot, taken; NULL when it has none.
ReadySlot *TakeReady(ProcessRecord *process) {
    LockHold hold(&registryLock);
    ReadySlot *ready = process->readySlot;
    process->readySlot = nullptr;
    return ready;
}

// This worker's slot from now on, with `nonce` in its header; *grant names its handles in
// the client's process. False (and nothing of it left there) when it cannot be had.
bool TakeSlot(ClientThread *thread, const uint32_t nonce[2], SlotGrant *grant) {
    *grant = {0, 0, 0, 0, 0, uint32_t(kSlotCapacity), kRequestSendResult};
    WorkerSlot *slot = nullptr;
    if (ReadySlot *ready = TakeReady(thread->process)) {
        slot = ready->slot;
        *grant = ready->grant;
        delete ready;
    } else {
        // A spare worker made its slot before it was given this thread.
        slot = preparedSlot ? preparedSlot : MakeSlot();
        preparedSlot = nullptr;
        if (slot && !HandOver(thread->pid, slot, grant)) {
            FreeSlot(slot);
            slot = nullptr;
        }
    }
    if (!slot) {
        LogLine(kLogError, thread->pid, thread->tid, "shared slot not made (error %lu)",
                GetLastError());
        return false;
    }
    // Written last: until the header carries the nonce no client takes the slot.
    SlotInitialise(slot->view, nonce);
    // Asked again (the library lost it): the old one goes, and says so to its caller.
    if (workerSlot)
        FreeSlot(workerSlot);
    workerSlot = slot;
    return true;
}

// After the grant has gone: a message of its own makes the worker's loop return and find
// the slot (the ask came in a sent message, which GetMessage runs inside itself), and the
// process's next thread finds a slot ready.
void AfterGrant(const ClientThread *thread) {
    PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
    PostMessageA(mainWindow, kMsgSlotsTopUp, WPARAM(thread->pid), 0);
}

int32_t CallOpenSlot(ClientThread *thread, const Request &request, Reply *reply) {
    SlotAsk ask;
    // Asked by window message, by the library: a slot is not replaced from inside itself.
    if (request.scalar || request.viaSlot || !SlotAskDecode(RequestPayload(request), &ask) ||
        ask.version != kSlotVersion)
        return WSAEINVAL;
    SlotGrant grant;
    // Nothing of it reached the client: it goes on with window messages.
    if (!TakeSlot(thread, ask.nonce, &grant))
        return WSAENOBUFS;
    AfterGrant(thread);
    reply->send = true;
    reply->data.resize(kSlotGrantSize);
    SlotGrantEncode(reply->data.data(), grant);
    LogLine(kLogDebug, thread->pid, thread->tid, "shared slot opened");
    return 0;
}

const CallEntry kCalls[] = {
    {kFnOpenSlot, "open shared slot", CallOpenSlot, nullptr, false},
};

void Publish(WorkerSlot *slot, uint32_t seq, uint32_t status, const void *data, size_t size) {
    SlotPutAnswer(slot->view, kSlotCapacity, seq, status, data, size);
    slot->answered = true;
    if (SlotExchange(slot->view, kSlotOffCallerWaiting, 0))
        SetEvent(slot->answerEvent);
}

// Takes and runs the next request of the slot; false when there is none.
bool RunNext(ClientThread *thread, WorkerSlot *slot,
             void (*handle)(ClientThread *, const Request &)) {
    SlotRequest taken;
    SlotTake took = SlotTakeRequest(slot->view, kSlotCapacity, &slot->cursor, &taken, slot->copy);
    if (took == SlotTake::kNone)
        return false;
    if (took == SlotTake::kRefused) {
        LogLine(kLogError, thread->pid, thread->tid,
                "shared slot: request %lu refused (out of turn, or not a request)",
                (unsigned long)taken.seq);
        Publish(slot, taken.seq, kSlotRefused, nullptr, 0);
        return true;
    }
    // Reused: a small request needs no allocation; one that was large gives its pages back.
    Request &request = thread->slotRequest;
    if (request.data.capacity() > kSpareRequestBytes)
        std::vector<uint8_t>().swap(request.data);
    request.function = taken.function;
    request.scalar = taken.scalar;
    request.argument = taken.argument;
    request.data.assign(slot->copy, slot->copy + taken.length);
    request.viaSlot = true;
    slot->running = taken.seq;
    slot->answered = false;
    handle(thread, request);
    if (!slot->answered)
        Publish(slot, taken.seq, kSlotNoAnswer, nullptr, 0);
    return true;
}

bool RequestWaiting(const WorkerSlot *slot) {
    return SlotLoad(slot->view, kSlotOffRequestSeq) != slot->cursor.lastSeen;
}

} // namespace

const CallFamily kSlotCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

bool SlotServe(ClientThread *thread, void (*handle)(ClientThread *, const Request &)) {
    WorkerSlot *slot = workerSlot;
    if (!slot)
        return false;
    double answeredAt = 0; // when the last request was done; 0 before the first
    for (;;) {
        // Asked again from a window request below: the new slot from now on.
        slot = workerSlot;
        if (RequestWaiting(slot) && answeredAt) {
            SlotSpinSaw(&slot->spin, NowMicroseconds() - answeredAt);
            answeredAt = 0;
        }
        if (RunNext(thread, slot, handle)) {
            answeredAt = NowMicroseconds();
            continue;
        }
        // A caller that makes one call after another finds the worker still looking.
        bool found = false;
        for (unsigned look = 0; !found && look < kSlotQuickLooks; ++look) {
            YieldProcessor();
            found = RequestWaiting(slot);
        }
        if (!found && SpinGateEnter(&spinners)) {
            double until = NowMicroseconds() + SlotSpinBound(slot->spin);
            while (!found && NowMicroseconds() < until) {
                SwitchToThread();
                found = RequestWaiting(slot);
            }
            SpinGateLeave(&spinners);
        }
        if (found)
            continue;
        // Said before the last look: a request written after it signals the event.
        SlotExchange(slot->view, kSlotOffWorkerWaiting, 1);
        if (RequestWaiting(slot)) {
            SlotExchange(slot->view, kSlotOffWorkerWaiting, 0);
            continue;
        }
        DWORD woken = MsgWaitForMultipleObjectsEx(1, &slot->requestEvent, INFINITE, QS_ALLINPUT,
                                                  MWMO_INPUTAVAILABLE);
        SlotExchange(slot->view, kSlotOffWorkerWaiting, 0);
        if (woken != WAIT_OBJECT_0 + 1)
            continue;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                return true;
            DispatchMessageA(&msg);
        }
    }
}

bool SlotAnswer(ClientThread *thread, const Reply &reply) {
    WorkerSlot *slot = workerSlot;
    if (!slot)
        return false;
    if (reply.data.size() > kSlotCapacity)
        LogLine(kLogError, thread->pid, thread->tid,
                "shared slot: an answer of %u bytes does not fit", unsigned(reply.data.size()));
    Publish(slot, slot->running, kSlotAnswered, reply.data.data(), reply.data.size());
    return true;
}

bool SlotOfferRegistered(ClientThread *thread, uint32_t window, ThreadWindowGrant *offer) {
    if (!thread->slotAsked)
        return false;
    thread->slotAsked = false;
    SlotGrant grant;
    if (!TakeSlot(thread, thread->slotNonce, &grant))
        return false;
    *offer = {window,         grant.section, grant.requestEvent, grant.answerEvent,
              grant.capacity, grant.ack};
    LogLine(kLogDebug, thread->pid, thread->tid, "shared slot opened with the registration");
    return true;
}

void SlotOfferSent(ClientThread *thread) {
    if (workerSlot)
        AfterGrant(thread);
}

void SlotsTopUp(uint32_t pid) {
    ProcessRecord *process = nullptr;
    {
        LockHold hold(&registryLock);
        for (ProcessRecord *p : clientProcesses)
            if (p->pid == pid && !p->gone && !p->readySlot)
                process = p;
    }
    if (!process)
        return;
    // Records are freed on this thread only: `process` stays while the slot is made.
    ReadySlot *ready = new ReadySlot();
    ready->grant = {0, 0, 0, 0, 0, uint32_t(kSlotCapacity), kRequestSendResult};
    ready->slot = MakeSlot();
    if (!ready->slot || !HandOver(pid, ready->slot, &ready->grant)) {
        if (ready->slot)
            FreeSlot(ready->slot);
        delete ready;
        return;
    }
    LockHold hold(&registryLock);
    if (!process->gone && !process->readySlot) {
        process->readySlot = ready;
        return;
    }
    FreeSlot(ready->slot);
    delete ready;
}

void SlotDropReady(ProcessRecord *process) {
    ReadySlot *ready = process->readySlot;
    process->readySlot = nullptr;
    if (!ready)
        return;
    // A process that goes on keeps no handles of a slot it was never told of.
    if (WaitForSingleObject(process->process, 0) != WAIT_OBJECT_0) {
        HANDLE remote = OpenProcess(PROCESS_DUP_HANDLE, FALSE, process->pid);
        if (remote) {
            CloseRemote(remote, ready->grant.section);
            CloseRemote(remote, ready->grant.requestEvent);
            CloseRemote(remote, ready->grant.answerEvent);
            CloseHandle(remote);
        }
    }
    FreeSlot(ready->slot);
    delete ready;
}

void SlotPrepare() {
    if (!preparedSlot)
        preparedSlot = MakeSlot();
}

void SlotDropPrepared() {
    if (!preparedSlot)
        return;
    FreeSlot(preparedSlot);
    preparedSlot = nullptr;
}

void SlotClose(ClientThread *thread) {
    SlotDropPrepared();
    if (!workerSlot)
        return;
    FreeSlot(workerSlot);
    workerSlot = nullptr;
    LogLine(kLogDebug, thread->pid, thread->tid, "shared slot closed");
}

} // namespace zem
