#include "slot_wire.h"

namespace zem {

namespace {

// The offset must be a multiple of 4 from an aligned slot, so that the atomic operations below
// touch one whole word.
const uint32_t *Word(const uint8_t *slot, size_t offset) {
    return reinterpret_cast<const uint32_t *>(slot + offset);
}

uint32_t *Word(uint8_t *slot, size_t offset) {
    return reinterpret_cast<uint32_t *>(slot + offset);
}

} // namespace

uint32_t SlotLoad(const uint8_t *slot, size_t offset) {
    return __atomic_load_n(Word(slot, offset), __ATOMIC_ACQUIRE);
}

void SlotStore(uint8_t *slot, size_t offset, uint32_t value) {
    __atomic_store_n(Word(slot, offset), value, __ATOMIC_RELEASE);
}

// Unlike SlotStore, which lets a later load of another word overtake it, this orders the write
// before the loads that follow.
uint32_t SlotExchange(uint8_t *slot, size_t offset, uint32_t value) {
    return __atomic_exchange_n(Word(slot, offset), value, __ATOMIC_SEQ_CST);
}

void SlotInitialise(uint8_t *slot, const uint32_t nonce[2], uint32_t capacity) {
    // Zeroes the sequence numbers, the closed word and both waiting flags; the data area is left
    // as it is.
    memset(slot, 0, kSlotHeaderSize);
    SlotStore(slot, kSlotOffVersion, kSlotVersion);
    SlotStore(slot, kSlotOffCapacity, capacity);
    SlotStore(slot, kSlotOffNonce, nonce[0]);
    SlotStore(slot, kSlotOffNonce + 4, nonce[1]);
    // Stored last, so a reader that finds the magic also finds the fields above.
    SlotStore(slot, kSlotOffMagic, kSlotMagic);
}

bool SlotMatches(const uint8_t *slot, size_t mapped, const uint32_t nonce[2], uint32_t capacity) {
    // The first test keeps the subtraction from wrapping below zero.
    if (mapped < kSlotHeaderSize || capacity > mapped - kSlotHeaderSize)
        return false;
    return SlotLoad(slot, kSlotOffMagic) == kSlotMagic &&
           SlotLoad(slot, kSlotOffVersion) == kSlotVersion &&
           SlotLoad(slot, kSlotOffCapacity) == capacity &&
           SlotLoad(slot, kSlotOffNonce) == nonce[0] &&
           SlotLoad(slot, kSlotOffNonce + 4) == nonce[1];
}

double SlotSpinBound(const SlotSpin &spin) {
    double bound = 2 * spin.average;
    return bound < kSlotSpinMin ? kSlotSpinMin : bound > kSlotSpinMax ? kSlotSpinMax : bound;
}

void SlotSpinSaw(SlotSpin *spin, double microseconds) {
    // One long wait (a call that blocks for seconds) moves the average a step, not for good.
    double capped = microseconds > 2 * kSlotSpinMax ? 2 * kSlotSpinMax : microseconds;
    spin->average = 0.75 * spin->average + 0.25 * capped;
}

bool SlotPutRequest(uint8_t *slot, size_t capacity, const SlotRequest &request, const void *data) {
    // A scalar request carries its value in the argument word, so its length and data are ignored.
    uint32_t length = request.scalar ? 0 : request.length;
    if (length > capacity)
        return false;
    if (length)
        memcpy(slot + kSlotOffData, data, length);
    SlotStore(slot, kSlotOffFunction, request.function);
    SlotStore(slot, kSlotOffKind, request.scalar ? kSlotKindScalar : kSlotKindData);
    SlotStore(slot, kSlotOffArgument, request.scalar ? request.argument : 0);
    SlotStore(slot, kSlotOffRequestLength, length);
    // Last: once the number is there, the worker may take the request.
    SlotStore(slot, kSlotOffRequestSeq, request.seq);
    return true;
}

SlotAnswerState SlotAnswerFor(const uint8_t *slot, size_t capacity, uint32_t seq,
                              uint32_t *length) {
    // Compares for equality only, so the number may wrap; an older answer still in the slot reads
    // as pending.
    if (SlotLoad(slot, kSlotOffAnswerSeq) != seq)
        return SlotAnswerState::kPending;
    uint32_t status = SlotLoad(slot, kSlotOffStatus);
    switch (status) {
    case kSlotAnswered: {
        uint32_t n = SlotLoad(slot, kSlotOffAnswerLength);
        if (n > capacity)
            return SlotAnswerState::kMalformed;
        *length = n;
        return SlotAnswerState::kAnswered;
    }
    case kSlotNoAnswer:
        return SlotAnswerState::kNoAnswer;
    case kSlotRefused:
        return SlotAnswerState::kRefused;
    // kSlotTooLarge ends here as well.
    default:
        return SlotAnswerState::kMalformed;
    }
}

void SlotCopyAnswer(const uint8_t *slot, uint32_t length, void *out) {
    if (length)
        memcpy(out, slot + kSlotOffData, length);
}

SlotTake SlotTakeRequest(const uint8_t *slot, size_t capacity, SlotCursor *cursor,
                         SlotRequest *request, uint8_t *data) {
    uint32_t seq = SlotLoad(slot, kSlotOffRequestSeq);
    if (seq == cursor->lastSeen)
        return SlotTake::kNone;
    // Set before any check, so a refused number is reported once. With lastTaken 4, a request 7 is
    // refused and leaves lastTaken at 4, so 5 is still the next one accepted.
    cursor->lastSeen = seq;
    request->seq = seq;
    // Each field once, into our own memory; only the copies are checked and used.
    uint32_t function = SlotLoad(slot, kSlotOffFunction);
    uint32_t kind = SlotLoad(slot, kSlotOffKind);
    uint32_t argument = SlotLoad(slot, kSlotOffArgument);
    uint32_t length = SlotLoad(slot, kSlotOffRequestLength);
    // A number that goes back or jumps ahead is no request we were sent in turn.
    if (seq != cursor->lastTaken + 1)
        return SlotTake::kRefused;
    // One in turn that is no request still uses up its number.
    cursor->lastTaken = seq;
    // On refusal only request->seq has been set, which is enough to answer it.
    if ((kind != kSlotKindData && kind != kSlotKindScalar) || length > capacity ||
        (kind == kSlotKindScalar && length != 0))
        return SlotTake::kRefused;
    if (length)
        memcpy(data, slot + kSlotOffData, length);
    request->function = function;
    request->scalar = kind == kSlotKindScalar;
    request->argument = argument;
    request->length = length;
    return SlotTake::kTaken;
}

void SlotPutAnswer(uint8_t *slot, size_t capacity, uint32_t seq, uint32_t status, const void *data,
                   size_t length) {
    // The status changes before anything is copied, so an oversized answer never reaches the data
    // area.
    if (status == kSlotAnswered && length > capacity)
        status = kSlotTooLarge;
    if (status != kSlotAnswered)
        length = 0;
    // Overwrites the request's data, which SlotTakeRequest has already copied out.
    if (length)
        memcpy(slot + kSlotOffData, data, length);
    SlotStore(slot, kSlotOffAnswerLength, uint32_t(length));
    SlotStore(slot, kSlotOffStatus, status);
    SlotStore(slot, kSlotOffAnswerSeq, seq);
}

} // namespace zem
