// The shared channel, the library's side: with CHANNEL=shared a thread asks its worker for a
// shared slot once it has its worker window, and its requests then go through the slot
// instead of as window messages: the same payloads, the same trace lines, the same Answer.
//
// The road of a request: the caller writes it into the slot and signals the worker when the
// worker said it would block; it spins briefly on the answer's number, then blocks on the
// answer event in a wait that does what the traced wait does (sent messages still reach the
// thread's windows, so blocking hooks and switch callbacks run as before); it copies the
// answer out of the slot into a reply buffer of its own and reads it from there with the
// usual decoders.
//
// Window messages still carry what is not an answer (registration, asynchronous lookups'
// completions, WSAAsyncSelect events, hook and callback messages), and the requests the slot
// cannot take: one made while another of the thread waits in the slot (from a blocking
// hook), and one whose data does not fit.
#include "internal.h"
#include "spin_gate.h"

#include <ntsecapi.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

// One per record, made when its thread first asks. Only the owning thread uses it, except
// SharedChannelWake, which signals answerEvent under the thread list's lock; handles are
// closed under the same lock.
struct SharedChannel {
    HWND window;           // the worker this slot, or this refusal, is for
    volatile bool granted; // the fields below are a slot of that worker's
    uint8_t *view;
    size_t capacity;
    HANDLE section;
    HANDLE requestEvent;
    HANDLE answerEvent;
    DWORD_PTR ack;    // what a request's send returns on that worker
    uint32_t posted;  // the number of the last request written
    bool settled;     // its answer, or its end without one, has been seen
    uint32_t waiting; // the request the record's reply fields wait for, 0 for none
    double postedAt;  // when the last request was written, in microseconds
    SlotSpin spin;    // how soon answers have lately come
    uint8_t *spare;   // a consumed small reply, for the next answer to be copied into
};

namespace {

// Kept between answers: threads that call without pause would otherwise queue on the
// program's heap lock twice a call.
constexpr size_t kSpareReplyBytes = 1024;

// A grant's capacity beyond this is no grant of ours.
constexpr uint32_t kCapacityLimit = 64u << 20;

const RequestTexts kOpenTexts = {nullptr, nullptr, kBeforeSendNone, nullptr, nullptr};

double NowMicroseconds() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1e6 / double(frequency.QuadPart);
}

// The process's threads that spin on an answer now.
SpinGate spinners;

// The slot's handles are released; the record's thread keeps using window messages until
// it asks again. Thread list held, or the record is being freed.
void ReleaseSlot(SharedChannel *c) {
    if (c->view)
        UnmapViewOfFile(c->view);
    if (c->granted) {
        CloseHandle(c->section);
        CloseHandle(c->requestEvent);
        CloseHandle(c->answerEvent);
    }
    c->granted = false;
    c->view = nullptr;
    c->section = c->requestEvent = c->answerEvent = nullptr;
}

void NewNonce(uint32_t nonce[2]) {
    if (RtlGenRandom(nonce, 2 * sizeof nonce[0]))
        return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    nonce[0] = uint32_t(now.QuadPart) ^ GetCurrentThreadId();
    nonce[1] = uint32_t(now.QuadPart >> 32) ^ uint32_t(uintptr_t(nonce));
}

// The record's channel state, made when its thread first needs it; NULL without memory.
SharedChannel *ChannelOf(ThreadInfo *record) {
    SharedChannel *c = record->slot;
    if (!c) {
        c = static_cast<SharedChannel *>(calloc(1, sizeof *c));
        if (!c)
            return nullptr;
        MemoryBarrier();
        record->slot = c;
    }
    return c;
}

// What a grant names, by whichever road it came.
struct Granted {
    uint32_t section;
    uint32_t requestEvent;
    uint32_t answerEvent;
    uint32_t capacity;
    uint32_t ack;
};

// Maps the granted slot of `worker` and takes it if its header carries `nonce`: only then
// are the handles the worker's; others are left alone, whatever they name in this process.
bool TakeGrant(SharedChannel *c, HWND worker, const uint32_t nonce[2], const Granted &grant) {
    HANDLE section = reinterpret_cast<HANDLE>(uintptr_t(grant.section));
    uint8_t *view = nullptr;
    if (grant.capacity <= kCapacityLimit)
        view = static_cast<uint8_t *>(MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0,
                                                    kSlotHeaderSize + grant.capacity));
    if (!view || !SlotMatches(view, kSlotHeaderSize + grant.capacity, nonce, grant.capacity)) {
        WriteLogLine(kTraceWarning,
                     "shared slot of worker %lX unusable (error %lu): window messages",
                     (unsigned long)(uintptr_t)worker, (unsigned long)GetLastError());
        if (view)
            UnmapViewOfFile(view);
        return false;
    }
    c->view = view;
    c->capacity = grant.capacity;
    c->section = section;
    c->requestEvent = reinterpret_cast<HANDLE>(uintptr_t(grant.requestEvent));
    c->answerEvent = reinterpret_cast<HANDLE>(uintptr_t(grant.answerEvent));
    c->ack = grant.ack;
    c->posted = 0;
    c->settled = true;
    c->waiting = 0;
    // Last: a wake looks at the handles once it sees the slot granted.
    MemoryBarrier();
    c->granted = true;
    WriteLogLine(kTraceInfo, "shared slot of worker %lX granted, %lu bytes",
                 (unsigned long)(uintptr_t)worker, (unsigned long)grant.capacity);
    return true;
}

// The channel is for `worker` from now on, without a slot until one is taken.
void ForWorker(SharedChannel *c, HWND worker) {
    // A wake may be signalling the old slot's event: it is closed under the list's lock.
    if (c->granted) {
        LockList();
        ReleaseSlot(c);
        UnlockList();
    }
    c->window = worker;
}

// The grant the registration's answer carried, when it is of this worker; false when there
// is none (the server makes slots only when asked by request) or it is not usable.
bool TakeOffer(ThreadInfo *record, HWND worker) {
    if (!record->slotOffered)
        return false;
    MemoryBarrier();
    ThreadWindowGrant offer = record->slotOffer;
    record->slotOffered = 0;
    if (reinterpret_cast<HWND>(uintptr_t(offer.window)) != worker)
        return false;
    SharedChannel *c = ChannelOf(record);
    if (!c)
        return false;
    ForWorker(c, worker);
    Granted grant = {offer.section, offer.requestEvent, offer.answerEvent, offer.capacity,
                     offer.ack};
    return TakeGrant(c, worker, record->slotNonce, grant);
}

// Asks the worker for a slot; a refusal, or a grant that is not what was asked for, is
// remembered for this worker and the thread stays on window messages.
void OpenSlot(ThreadInfo *record, HWND worker) {
    SharedChannel *c = ChannelOf(record);
    if (!c)
        return;
    ForWorker(c, worker);

    SlotAsk ask;
    ask.version = kSlotVersion;
    NewNonce(ask.nonce);
    uint8_t payload[kSlotAskSize];
    SlotAskEncode(payload, ask);
    Request request =
        Request::Data(kFnOpenSlot, payload, sizeof payload, kFormSingleWait, kOpenTexts);
    request.quiet = true;
    SlotGrant grant;
    bool answered;
    {
        Answer answer = Transact(record, request);
        answered = answer.Arrived() && SlotGrantDecode(answer.Data(), &grant);
    }
    if (!answered || grant.result != 0) {
        WriteLogLine(kTraceInfo, "shared slot of worker %lX refused (%d): window messages",
                     (unsigned long)(uintptr_t)worker, answered ? int(grant.error) : -1);
        return;
    }
    Granted granted = {grant.section, grant.requestEvent, grant.answerEvent, grant.capacity,
                       grant.ack};
    TakeGrant(c, worker, ask.nonce, granted);
}

// A request of the thread waits in the slot: this one is made inside that wait (by the
// thread's blocking hook) and goes by window message.
bool SlotBusy(const ThreadInfo *record) {
    if (record->slotWaiting)
        return true;
    for (const ParkedRequest *p = record->parked; p; p = p->outer)
        if (p->slotWaiting)
            return true;
    return false;
}

// Takes the waiting request's reply as the reply window takes one: the copy replaces the
// stored one, then the request is no longer in progress. The copy is freed when no request
// of the slot waits any more.
void StoreAnswer(ThreadInfo *record, uint8_t *copy, size_t size) {
    LockReplies(record);
    bool current = record->inProgress && record->slotWaiting;
    uint8_t *unused = copy;
    if (current) {
        unused = record->replyBuffer;
        record->replyBuffer = copy;
        record->replyLength = copy ? size : 0;
        record->size_copydata = copy ? int32_t(size) : 0;
        MemoryBarrier();
        record->inProgress = 0;
        record->slotWaiting = 0;
    }
    UnlockReplies(record);
    FreeReply(unused);
}

// Looks once at the answer side for the last request written.
void LookForAnswer(ThreadInfo *record, SharedChannel *c) {
    if (c->settled)
        return;
    uint32_t length = 0;
    SlotAnswerState state = SlotAnswerFor(c->view, c->capacity, c->posted, &length);
    if (state == SlotAnswerState::kPending)
        return;
    c->settled = true;
    SlotSpinSaw(&c->spin, NowMicroseconds() - c->postedAt);
    // Done without an answer: the call waits on as for a request the server never answers.
    if (state == SlotAnswerState::kNoAnswer || state == SlotAnswerState::kRefused)
        return;
    // The answer to a request given up on (or a one-way one): nobody reads it.
    if (c->posted != c->waiting)
        return;
    uint8_t *copy = nullptr;
    if (state == SlotAnswerState::kAnswered) {
        // Out of the shared page before anything reads it; ten spare bytes, as the reply
        // window keeps them. Without a copy, or for an answer that is no answer, the call
        // sees no usable reply.
        size_t need = size_t(length) + 10;
        if (c->spare && ReplyCapacity(c->spare) >= need) {
            copy = c->spare;
            c->spare = nullptr;
            memset(copy + length, 0, 10);
        } else {
            copy = NewReply(need);
        }
        if (copy)
            SlotCopyAnswer(c->view, length, copy);
    }
    StoreAnswer(record, copy, copy ? length : 0);
}

bool Answered(ThreadInfo *record, SharedChannel *c) {
    if (ChannelDown() || !record->inProgress)
        return true;
    LookForAnswer(record, c);
    return !record->inProgress;
}

bool Settled(ThreadInfo *record, SharedChannel *c) {
    if (ChannelDown() || SlotLoad(c->view, kSlotOffClosed))
        return true;
    LookForAnswer(record, c);
    return c->settled;
}

// What the traced wait does (messages sent to the thread's windows are delivered while it
// waits, posted ones stay queued, the same POLL lines), without its first look at the event:
// the spin before it has just looked, and under Wine every look is a request to the server.
DWORD WaitServicingSent(HANDLE event, DWORD ms) {
    if (TraceOn(kTracePoll))
        Trace(kTracePoll, "__ZEMWait(%lX, %lu) %s:%d", (unsigned long)(uintptr_t)event,
              (unsigned long)ms, __FILE__, __LINE__);
    DWORD start = GetTickCount();
    DWORD result;
    for (;;) {
        DWORD remaining = INFINITE;
        if (ms != INFINITE) {
            DWORD spent = GetTickCount() - start;
            remaining = spent >= ms ? 0 : ms - spent;
        }
        result =
            MsgWaitForMultipleObjectsEx(1, &event, remaining, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
        if (result != WAIT_OBJECT_0 + 1)
            break;
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        // A procedure run above may have signalled the event (the channel went down).
        result = WaitForSingleObject(event, 0);
        if (result != WAIT_TIMEOUT || remaining == 0)
            break;
    }
    if (TraceOn(kTracePoll))
        Trace(kTracePoll, "__ZEMWait(%lX)=>%lX", (unsigned long)(uintptr_t)event,
              (unsigned long)result);
    return result;
}

// Looks a few times without giving up the processor (a worker on another processor answers a
// cheap call within them), then, yielding between looks, for a short while (so neither side
// asks anything of the Wine server), then blocks on the answer event for at most `ms`
// (INFINITE: no bound). The waiting flag goes up before the last look, so an
// answer published after that look signals the event.
template <class Done> DWORD WaitUntil(SharedChannel *c, DWORD ms, Done done) {
    if (done())
        return WAIT_OBJECT_0;
    for (unsigned look = 0; look < kSlotQuickLooks; ++look) {
        YieldProcessor();
        if (done())
            return WAIT_OBJECT_0;
    }
    if (SpinGateEnter(&spinners)) {
        double until = NowMicroseconds() + SlotSpinBound(c->spin);
        bool answered = false;
        do {
            SwitchToThread();
            answered = done();
        } while (!answered && NowMicroseconds() < until);
        SpinGateLeave(&spinners);
        if (answered)
            return WAIT_OBJECT_0;
    }
    DWORD start = GetTickCount();
    for (;;) {
        SlotExchange(c->view, kSlotOffCallerWaiting, 1);
        if (done()) {
            SlotExchange(c->view, kSlotOffCallerWaiting, 0);
            return WAIT_OBJECT_0;
        }
        DWORD remaining = INFINITE;
        if (ms != INFINITE) {
            DWORD spent = GetTickCount() - start;
            remaining = spent >= ms ? 0 : ms - spent;
        }
        DWORD waited = WaitServicingSent(c->answerEvent, remaining);
        SlotExchange(c->view, kSlotOffCallerWaiting, 0);
        if (done())
            return WAIT_OBJECT_0;
        // Woken for nothing (a signal meant for an earlier wait): on with what is left.
        if (waited != WAIT_OBJECT_0)
            return waited;
    }
}

} // namespace

bool SharedChannelTakes(ThreadInfo *record, const Request &request) {
    if (!sharedChannel || request.function == kFnOpenSlot || record->threadId == listenerThreadId)
        return false;
    HWND worker = record->ZEM_THRWINDOW;
    if (!worker)
        return false;
    SharedChannel *c = record->slot;
    if (c && SlotBusy(record))
        return false;
    // A new worker (the first, or one of a new server): the slot its registration answer
    // granted, or else asked for once, by a request of its own, never inside the wait of
    // another request of the thread.
    if (!c || c->window != worker) {
        if (!TakeOffer(record, worker)) {
            if (record->inProgress || record->parked)
                return false;
            OpenSlot(record, worker);
        }
        c = record->slot;
    }
    if (!c || !c->granted || c->window != worker)
        return false;
    return request.scalar || request.size <= c->capacity;
}

size_t SharedChannelNotice(ThreadInfo *record, uint32_t library, uint32_t process,
                           uint8_t out[kSlotNoticeSize]) {
    if (record->slotNonce[0] == 0 && record->slotNonce[1] == 0)
        NewNonce(record->slotNonce);
    SlotNotice notice = {
        library, process, kSlotVersion, {record->slotNonce[0], record->slotNonce[1]}};
    SlotNoticeEncode(out, notice);
    return kSlotNoticeSize;
}

bool SharedChannelPost(ThreadInfo *record, const Request &request, DWORD_PTR *sent) {
    SharedChannel *c = record->slot;
    *sent = 0;
    c->waiting = 0;
    // The answer to an earlier request the thread gave up on is still owed: the worker runs
    // a thread's requests in turn, so this one waits for it, as a send to a busy worker does.
    WaitUntil(c, INFINITE, [&] { return Settled(record, c); });
    if (ChannelDown() || SlotLoad(c->view, kSlotOffClosed) || !c->settled)
        return false;
    SlotRequest slotRequest = {c->posted + 1, request.function, request.scalar, request.argument,
                               request.scalar ? 0 : request.size};
    if (!SlotPutRequest(c->view, c->capacity, slotRequest, request.payload))
        return false;
    c->posted = slotRequest.seq;
    c->settled = false;
    c->postedAt = NowMicroseconds();
    if (request.form != kFormNoWait)
        c->waiting = slotRequest.seq;
    if (SlotExchange(c->view, kSlotOffWorkerWaiting, 0))
        SetEvent(c->requestEvent);
    *sent = c->ack;
    // One-way: done once the worker has run it, so the thread's requests stay in turn.
    if (request.form == kFormNoWait)
        WaitUntil(c, INFINITE, [&] { return Settled(record, c); });
    return true;
}

DWORD SharedChannelWait(ThreadInfo *record, DWORD ms) {
    SharedChannel *c = record->slot;
    return WaitUntil(c, ms, [&] { return Answered(record, c); });
}

void SharedChannelWake(ThreadInfo *record) {
    SharedChannel *c = record->slot;
    if (c && c->granted)
        SetEvent(c->answerEvent);
}

// A thread with a slot of its worker asks the slot: the worker marks it closed as it ends,
// and the server's end is noticed by its watch. Under Wine IsWindow on another process's
// window is a request to the Wine server, the only one a cheap call would make.
bool WorkerWindowGone(const ThreadInfo *record) {
    const SharedChannel *c = record->slot;
    if (c && c->granted && c->window == record->ZEM_THRWINDOW)
        return ChannelDown() || SlotLoad(c->view, kSlotOffClosed) != 0;
    return !IsWindow(record->ZEM_THRWINDOW);
}

void SharedChannelRecycle(ThreadInfo *record, uint8_t *reply) {
    SharedChannel *c = record->slot;
    if (reply && c && !c->spare && ReplyCapacity(reply) <= kSpareReplyBytes) {
        c->spare = reply;
        return;
    }
    FreeReply(reply);
}

void SharedChannelClose(ThreadInfo *record) {
    SharedChannel *c = record->slot;
    record->slot = nullptr;
    if (!c)
        return;
    FreeReply(c->spare);
    ReleaseSlot(c);
    free(c);
}

} // namespace zem
