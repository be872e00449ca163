// The reply side of the transaction: what the library window does with each answer of the
// server, on the listener thread. Every store into a record happens inside a HeldRecord,
// so the record's thread cannot free it meanwhile; no trace line is written inside one
// (a trace window may belong to a thread that waits to free its record).
//
// Which request an answer is for, when a blocking hook has parked the thread's waiting
// request (sockets_hooks.cpp):
//  - an overtaking answer (kOvertakingReply) was given while the blocking call waited, so
//    it is for the newest request, the hook's;
//  - any other answer comes in the order of the requests: it is for the oldest one still
//    waiting, parked or not.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

// Where an answer goes: the record's own fields or a parked request.
struct ReplyTarget {
    volatile uint16_t *inProgress;
    uint8_t *volatile *replyBuffer;
    volatile size_t *replyLength;
    volatile int32_t *size_copydata;
    bool parked; // its caller is not the one waiting on the reply event now
};

// Reply lock held. False when the answer is for no request (a late answer to one given up,
// or an overtaking answer that nobody waits for); it is then dropped. A request that went
// through the shared slot takes its answer from there: no window answer is for it.
bool RouteReply(ThreadInfo *record, bool overtaking, ReplyTarget *out) {
    ParkedRequest *oldest = nullptr;
    for (ParkedRequest *p = record->parked; p; p = p->outer)
        if (p->inProgress && !p->slotWaiting)
            oldest = p;
    bool slotWaits = record->inProgress && record->slotWaiting;
    if (overtaking) {
        if (!record->inProgress || slotWaits)
            return false;
        // It takes no place in the order of the other answers.
        if (record->currentSerial == record->requestSerial)
            InterlockedDecrement(&record->requestSerial);
    } else {
        LONG serial = oldest                             ? oldest->serial
                      : record->inProgress && !slotWaits ? record->currentSerial
                                                         : record->requestSerial;
        LONG answered = InterlockedIncrement(&record->answeredSerial);
        // A late answer to a request the thread gave up on.
        if (answered < serial)
            return false;
        // An answer nobody asked for still replaces the stored one; count from the request.
        if (answered > serial)
            InterlockedExchange(&record->answeredSerial, serial);
        if (!oldest && slotWaits)
            return false;
    }
    if (oldest && !overtaking) {
        out->inProgress = &oldest->inProgress;
        out->replyBuffer = &oldest->replyBuffer;
        out->replyLength = &oldest->replyLength;
        out->size_copydata = &oldest->size_copydata;
        out->parked = true;
    } else {
        out->inProgress = &record->inProgress;
        out->replyBuffer = &record->replyBuffer;
        out->replyLength = &record->replyLength;
        out->size_copydata = &record->size_copydata;
        out->parked = false;
    }
    return true;
}

// Keeps the copy 8-byte aligned, as the heap's own blocks are.
constexpr size_t kReplyHeader = 8;

} // namespace

uint8_t *NewReply(size_t size) {
    if (size > SIZE_MAX - kReplyHeader)
        return nullptr;
    uint8_t *block = static_cast<uint8_t *>(calloc(1, kReplyHeader + size));
    if (!block)
        return nullptr;
    memcpy(block, &size, sizeof size);
    return block + kReplyHeader;
}

size_t ReplyCapacity(const uint8_t *reply) {
    size_t size;
    memcpy(&size, reply - kReplyHeader, sizeof size);
    return size;
}

void FreeReply(uint8_t *reply) {
    if (reply)
        free(reply - kReplyHeader);
}

void ParkRequest(ThreadInfo *record, ParkedRequest *frame) {
    LockReplies(record);
    frame->inProgress = record->inProgress;
    frame->replyBuffer = record->replyBuffer;
    frame->replyLength = record->replyLength;
    frame->size_copydata = record->size_copydata;
    frame->serial = record->currentSerial;
    frame->slotWaiting = record->slotWaiting;
    frame->outer = record->parked;
    record->parked = frame;
    record->inProgress = 0;
    record->slotWaiting = 0;
    record->replyBuffer = nullptr;
    record->replyLength = 0;
    record->size_copydata = 0;
    UnlockReplies(record);
}

// The event is left as the returning request's caller expects it: signalled when its
// answer came meanwhile (or none can come any more), else reset so that its wait goes on.
void UnparkRequest(ThreadInfo *record, ParkedRequest *frame) {
    LockReplies(record);
    // What a call of the hook left unread (one that gave up its wait).
    uint8_t *left = record->replyBuffer;
    record->replyBuffer = frame->replyBuffer;
    record->replyLength = frame->replyLength;
    record->size_copydata = frame->size_copydata;
    record->currentSerial = frame->serial;
    record->slotWaiting = frame->slotWaiting;
    record->parked = frame->outer;
    MemoryBarrier();
    record->inProgress = frame->inProgress;
    record->eventSeenSignalled = 0;
    if (record->inProgress && !ChannelDown())
        ResetEvent(record->replyEvent);
    else
        SetEvent(record->replyEvent);
    UnlockReplies(record);
    FreeReply(left);
}

void StoreThreadWindow(DWORD threadId, Payload data) {
    Trace(kTraceDetail, "COPYDATA New Thread ThrId=%lX", (unsigned long)threadId);
    uint32_t window = 0;
    bool decoded = ThreadWindowDecode(data, &window) && window != 0;
    ThreadWindowGrant offer;
    bool offered = decoded && sharedChannel && ThreadWindowGrantDecode(data, &offer);
    int32_t refusal = 0;
    bool refused = !decoded && ThreadRefusalDecode(data, &refusal);
    bool found = false;
    BOOL set = FALSE;
    {
        HeldRecord held(threadId);
        if (ThreadInfo *record = held.get()) {
            found = true;
            if (decoded) {
                if (offered) {
                    record->slotOffer = offer;
                    MemoryBarrier();
                    record->slotOffered = 1;
                }
                record->ZEM_THRWINDOW = reinterpret_cast<HWND>(uintptr_t(window));
                set = SetEvent(record->replyEvent);
            } else if (refused) {
                // Stored before sentToZem is reset: the thread reads them in the other order.
                InterlockedExchange(&record->refusalArrived, refusal);
                record->sentToZem = 0;
                set = SetEvent(record->replyEvent);
            } else {
                // No handle in it: let the thread announce itself again on its next cycle.
                record->sentToZem = 0;
            }
        }
    }
    if (!found)
        return;
    if (refused)
        Trace(kTraceWarning, "COPYDATA ThrId=%lX refused, error %d setEvent()=>%d",
              (unsigned long)threadId, int(refusal), int(set));
    else if (!decoded)
        Trace(kTraceAnormal, "COPYDATA ThrId=%lX without thread window (len %d)",
              (unsigned long)threadId, int(data.size));
    else
        Trace(kTraceDetail, "COPYDATA ThrWND=%lX setEvent()=>%d", (unsigned long)window, int(set));
}

void StoreReply(DWORD threadId, Payload data, bool overtaking) {
    // Written before the answer is stored: the caller's lines after its wait come later.
    Trace(kTraceDetail, "COPYDATA ZEMMessage ThrId=%lX len1=%d ", (unsigned long)threadId,
          int(data.size));
    // Ten spare bytes, as callers may read a terminator behind a text payload. Made before
    // the hold, which stays a few stores long.
    uint8_t *copy = NewReply(data.size + 10);
    if (copy && data.size)
        memcpy(copy, data.data, data.size);
    uint8_t *unused = copy;
    bool found = false, stored = false, parked = false;
    int size = 0, waiting = 0;
    BOOL set = FALSE;
    HANDLE event = nullptr;
    {
        HeldRecord held(threadId);
        if (ThreadInfo *record = held.get()) {
            found = true;
            LockReplies(record);
            ReplyTarget target;
            if (RouteReply(record, overtaking, &target)) {
                stored = true;
                parked = target.parked;
                // Without a copy the caller is still released: it sees no reply and fails.
                *target.replyLength = copy ? data.size : 0;
                unused = static_cast<uint8_t *>(InterlockedExchangePointer(
                    reinterpret_cast<void *volatile *>(target.replyBuffer), copy));
                *target.size_copydata = copy ? int32_t(data.size) : 0;
                size = int(*target.size_copydata);
                waiting = int(*target.inProgress);
                MemoryBarrier();
                *target.inProgress = 0;
                event = record->replyEvent;
                // A parked request's caller is not waiting now; it is woken when the hook
                // returns.
                if (!parked)
                    set = SetEvent(event);
            }
            UnlockReplies(record);
        }
    }
    FreeReply(unused);
    if (!found || !stored)
        return;
    Trace(kTraceDetail, "myThreadInfo->size_copydata =%d,  inProgress=%d", size, waiting);
    if (!parked)
        Trace(kTraceDetail, " SetEvent(%lX)=>%d", (unsigned long)(uintptr_t)event, int(set));
}

void StoreBareCompletion(WPARAM value, LPARAM threadId) {
    Trace(kTraceDetail, "GOT ZEMMessage for retval=%d , TrdID = %lX ", int(value),
          (unsigned long)threadId);
    HeldRecord held{uint32_t(threadId)};
    ThreadInfo *record = held.get();
    if (!record)
        return;
    LockReplies(record);
    ReplyTarget target;
    if (RouteReply(record, false, &target)) {
        *target.size_copydata = int32_t(value);
        MemoryBarrier();
        *target.inProgress = 0;
        if (!target.parked)
            SetEvent(record->replyEvent);
    }
    UnlockReplies(record);
}

} // namespace zem
