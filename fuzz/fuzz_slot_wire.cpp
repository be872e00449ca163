// The shared slot's layout (slot_wire.h) fed arbitrary slot contents: the worker's taking of
// a request from any header and cursor, the library's reading of an answer, the writers of
// both, the ask and the grant, the header check and the spin's bound. The first byte picks
// which. Every slot is a heap block of exactly its header and capacity, every copy buffer of
// exactly what it may hold, so a read or write outside them stops the run.
//
// Rules: the worker takes a request exactly when its number is the one after the cursor's
// and its header is a request that fits; it refuses any other new number under that number
// and uses up an in-turn one; what it takes lies within the capacity and is what the slot
// holds; neither side writes the other's words. The library takes an answer only under its
// own number, with a length within the capacity. Fixed layouts encode back to the same words
// (the argument word of a data request, and the length word of an answer without data, are
// not part of their layouts and are written as 0).
#include "fuzz_support.h"
#include "slot_wire.h"

#include <algorithm>

using namespace zem;

namespace {

constexpr size_t kLargestCapacity = 2048;

struct Slot {
    size_t capacity;
    std::vector<uint8_t> bytes;
    explicit Slot(size_t c) : capacity(c), bytes(kSlotHeaderSize + c, 0) {}
    uint8_t *p() { return bytes.data(); }
    uint8_t *Data() { return bytes.data() + kSlotOffData; }
    uint32_t Word(size_t offset) const { return GetU32(bytes.data() + offset); }
};

size_t Capacity(fuzz::Reader &in) {
    return in.U16() % (kLargestCapacity + 1);
}

// Bytes from the input, zeros once it is used up: a buffer of exactly `n`.
std::vector<uint8_t> Fill(fuzz::Reader &in, size_t n) {
    std::vector<uint8_t> v(n, 0);
    for (size_t i = 0; i < n && !in.Done(); ++i)
        v[i] = in.U8();
    return v;
}

bool IsRequest(uint32_t kind, uint32_t length, size_t capacity) {
    if (kind != kSlotKindData && kind != kSlotKindScalar)
        return false;
    return length <= capacity && !(kind == kSlotKindScalar && length != 0);
}

// What SlotPutRequest wrote for `r` matches the words of `from` that make the request, and
// taking it again from a fresh cursor gives the same request.
void PutBackAndTakeAgain(const Slot &from, const SlotRequest &r, const uint8_t *data) {
    Slot again(from.capacity);
    FUZZ_CHECK(SlotPutRequest(again.p(), again.capacity, r, data));
    for (size_t offset :
         {kSlotOffRequestSeq, kSlotOffFunction, kSlotOffKind, kSlotOffRequestLength})
        FUZZ_CHECK(again.Word(offset) == from.Word(offset));
    FUZZ_CHECK(again.Word(kSlotOffArgument) == (r.scalar ? from.Word(kSlotOffArgument) : 0));
    FUZZ_CHECK(fuzz::Same(again.Data(), from.bytes.data() + kSlotOffData, r.length));
    SlotCursor fresh = {r.seq - 1, r.seq - 1};
    SlotRequest r2;
    std::vector<uint8_t> copy(again.capacity);
    FUZZ_CHECK(SlotTakeRequest(again.p(), again.capacity, &fresh, &r2, copy.data()) ==
               SlotTake::kTaken);
    FUZZ_CHECK(r2.seq == r.seq && r2.function == r.function && r2.scalar == r.scalar &&
               r2.length == r.length && (!r.scalar || r2.argument == r.argument));
    FUZZ_CHECK(fuzz::Same(copy.data(), data, r.length));
}

// One look of the worker at the slot, checked against the rules.
void TakeOnce(Slot *s, SlotCursor *cursor) {
    const SlotCursor before = *cursor;
    const std::vector<uint8_t> slotBefore = s->bytes;
    // A canary in the copy buffer shows what the take wrote.
    std::vector<uint8_t> copy(s->capacity, 0xC5);
    SlotRequest r = {0xEEEEEEEE, 0xEEEEEEEE, false, 0xEEEEEEEE, 0xEEEEEEEE};
    SlotTake took = SlotTakeRequest(s->p(), s->capacity, cursor, &r, copy.data());
    FUZZ_CHECK(s->bytes == slotBefore);
    uint32_t seq = s->Word(kSlotOffRequestSeq);
    uint32_t kind = s->Word(kSlotOffKind);
    uint32_t length = s->Word(kSlotOffRequestLength);
    bool inTurn = seq == before.lastTaken + 1;
    if (seq == before.lastSeen) {
        FUZZ_CHECK(took == SlotTake::kNone);
        FUZZ_CHECK(cursor->lastSeen == before.lastSeen && cursor->lastTaken == before.lastTaken);
        FUZZ_CHECK(copy == std::vector<uint8_t>(s->capacity, 0xC5));
        return;
    }
    FUZZ_CHECK(took != SlotTake::kNone);
    FUZZ_CHECK(r.seq == seq && cursor->lastSeen == seq);
    FUZZ_CHECK(cursor->lastTaken == (inTurn ? seq : before.lastTaken));
    bool valid = inTurn && IsRequest(kind, length, s->capacity);
    FUZZ_CHECK(took == (valid ? SlotTake::kTaken : SlotTake::kRefused));
    if (took == SlotTake::kRefused) {
        FUZZ_CHECK(copy == std::vector<uint8_t>(s->capacity, 0xC5));
        return;
    }
    FUZZ_CHECK(r.length <= s->capacity && r.length == length);
    FUZZ_CHECK(r.scalar == (kind == kSlotKindScalar) && (!r.scalar || r.length == 0));
    FUZZ_CHECK(r.function == s->Word(kSlotOffFunction));
    FUZZ_CHECK(r.argument == s->Word(kSlotOffArgument));
    FUZZ_CHECK(fuzz::Same(copy.data(), s->Data(), r.length));
    for (size_t i = r.length; i < s->capacity; ++i)
        FUZZ_CHECK(copy[i] == 0xC5);
    PutBackAndTakeAgain(*s, r, copy.data());
}

// A cursor and a slot, then up to 64 steps: looks of the worker between changes of the
// header's words, of the data, and requests written as the library writes them.
void Take(fuzz::Reader &in) {
    Slot s(Capacity(in));
    uint8_t form = in.U8();
    SlotCursor cursor;
    cursor.lastTaken = in.U32();
    cursor.lastSeen = (form & 1) ? cursor.lastTaken : in.U32();
    for (int step = 0; step < 64 && !in.Done(); ++step) {
        switch (in.Pick(5)) {
        case 0:
            TakeOnce(&s, &cursor);
            break;
        case 1: // any word of the header
            PutU32(s.p() + 4 * in.Pick(kSlotHeaderSize / 4), in.U32());
            break;
        case 2: { // a number near the one in turn
            int8_t delta = int8_t(in.U8());
            PutU32(s.p() + kSlotOffRequestSeq, cursor.lastTaken + 1 + uint32_t(int32_t(delta)));
            break;
        }
        case 3: { // data bytes
            size_t at = in.U16() % (s.capacity + 1);
            std::vector<uint8_t> bytes = Fill(in, in.U8());
            size_t n = bytes.size() < s.capacity - at ? bytes.size() : s.capacity - at;
            if (n)
                memcpy(s.Data() + at, bytes.data(), n);
            break;
        }
        default: { // a request as the library writes it, in turn or not
            SlotRequest r;
            int8_t delta = int8_t(in.U8());
            r.seq = cursor.lastTaken + 1 + uint32_t(int32_t(delta));
            r.function = in.U32();
            r.scalar = in.U8() & 1;
            r.argument = in.U32();
            r.length = in.U16();
            std::vector<uint8_t> data = Fill(in, r.scalar ? 0 : r.length);
            const std::vector<uint8_t> before = s.bytes;
            bool fits = r.scalar || r.length <= s.capacity;
            FUZZ_CHECK(SlotPutRequest(s.p(), s.capacity, r, data.data()) == fits);
            if (!fits) {
                FUZZ_CHECK(s.bytes == before);
                break;
            }
            // Only the request's words and its data are written.
            for (size_t offset = 0; offset < kSlotHeaderSize; offset += 4)
                if (offset < kSlotOffRequestSeq || offset > kSlotOffRequestLength)
                    FUZZ_CHECK(s.Word(offset) == GetU32(before.data() + offset));
            FUZZ_CHECK(fuzz::Same(s.Data(), data.data(), data.size()));
            FUZZ_CHECK(std::equal(s.bytes.begin() + kSlotOffData + data.size(), s.bytes.end(),
                                  before.begin() + kSlotOffData + data.size()));
            break;
        }
        }
    }
    TakeOnce(&s, &cursor);
}

// The library's look at the answer side for its request `seq`, and its copy of the answer.
void ReadAnswer(fuzz::Reader &in) {
    Slot s(Capacity(in));
    uint32_t seq = in.U32();
    uint8_t form = in.U8();
    PutU32(s.p() + kSlotOffAnswerSeq, (form & 1) ? seq : in.U32());
    PutU32(s.p() + kSlotOffStatus, in.U32());
    PutU32(s.p() + kSlotOffAnswerLength, in.U32());
    std::vector<uint8_t> data = Fill(in, s.capacity);
    if (!data.empty())
        memcpy(s.Data(), data.data(), data.size());
    const std::vector<uint8_t> before = s.bytes;
    uint32_t length = 0xEEEEEEEE;
    SlotAnswerState state = SlotAnswerFor(s.p(), s.capacity, seq, &length);
    FUZZ_CHECK(s.bytes == before);
    uint32_t status = s.Word(kSlotOffStatus);
    uint32_t n = s.Word(kSlotOffAnswerLength);
    SlotAnswerState expected =
        s.Word(kSlotOffAnswerSeq) != seq ? SlotAnswerState::kPending
        : status == kSlotAnswered
            ? (n <= s.capacity ? SlotAnswerState::kAnswered : SlotAnswerState::kMalformed)
        : status == kSlotNoAnswer ? SlotAnswerState::kNoAnswer
        : status == kSlotRefused  ? SlotAnswerState::kRefused
                                  : SlotAnswerState::kMalformed;
    FUZZ_CHECK(state == expected);
    if (state != SlotAnswerState::kAnswered) {
        FUZZ_CHECK(length == 0xEEEEEEEE);
    } else {
        FUZZ_CHECK(length == n && length <= s.capacity);
        std::vector<uint8_t> copy(length);
        SlotCopyAnswer(s.p(), length, copy.data());
        FUZZ_CHECK(fuzz::Same(copy.data(), s.Data(), length));
    }
    // Written again by the worker's writer: the same answer words.
    if (state == SlotAnswerState::kAnswered || state == SlotAnswerState::kNoAnswer ||
        state == SlotAnswerState::kRefused) {
        Slot again(s.capacity);
        SlotPutAnswer(again.p(), again.capacity, seq, status, s.Data(),
                      state == SlotAnswerState::kAnswered ? n : 0);
        FUZZ_CHECK(again.Word(kSlotOffAnswerSeq) == seq && again.Word(kSlotOffStatus) == status);
        FUZZ_CHECK(again.Word(kSlotOffAnswerLength) ==
                   (state == SlotAnswerState::kAnswered ? n : 0));
        if (state == SlotAnswerState::kAnswered)
            FUZZ_CHECK(fuzz::Same(again.Data(), s.Data(), n));
    }
}

// The worker's writer fed any status and answer (longer than the slot too), then the
// library's reader: what it publishes is read as what was meant, or as no usable answer.
void PutAnswer(fuzz::Reader &in) {
    Slot s(Capacity(in));
    uint32_t seq = in.U32();
    uint32_t status = in.Pick(2) ? in.Pick(5) : in.U32();
    std::vector<uint8_t> data = Fill(in, in.U16() % (kLargestCapacity + 64));
    const std::vector<uint8_t> before = s.bytes;
    SlotPutAnswer(s.p(), s.capacity, seq, status, data.data(), data.size());
    // Only the answer's words and its data are written.
    for (size_t offset = 0; offset < kSlotHeaderSize; offset += 4)
        if (offset != kSlotOffAnswerSeq && offset != kSlotOffStatus &&
            offset != kSlotOffAnswerLength)
            FUZZ_CHECK(s.Word(offset) == GetU32(before.data() + offset));
    bool fits = data.size() <= s.capacity;
    uint32_t published = status == kSlotAnswered && !fits ? uint32_t(kSlotTooLarge) : status;
    FUZZ_CHECK(s.Word(kSlotOffAnswerSeq) == seq && s.Word(kSlotOffStatus) == published);
    uint32_t length = 0xEEEEEEEE;
    SlotAnswerState state = SlotAnswerFor(s.p(), s.capacity, seq, &length);
    FUZZ_CHECK(SlotAnswerFor(s.p(), s.capacity, seq + 1, &length) == SlotAnswerState::kPending);
    if (published != kSlotAnswered) {
        // Nothing of the data is written.
        FUZZ_CHECK(s.Word(kSlotOffAnswerLength) == 0);
        FUZZ_CHECK(std::vector<uint8_t>(s.bytes.begin() + kSlotOffData, s.bytes.end()) ==
                   std::vector<uint8_t>(s.capacity, 0));
    }
    switch (published) {
    case kSlotAnswered: {
        FUZZ_CHECK(state == SlotAnswerState::kAnswered && length == data.size());
        std::vector<uint8_t> copy(length);
        SlotCopyAnswer(s.p(), length, copy.data());
        FUZZ_CHECK(copy == data);
        break;
    }
    case kSlotNoAnswer:
        FUZZ_CHECK(state == SlotAnswerState::kNoAnswer);
        break;
    case kSlotRefused:
        FUZZ_CHECK(state == SlotAnswerState::kRefused);
        break;
    default:
        FUZZ_CHECK(state == SlotAnswerState::kMalformed);
        break;
    }
}

void Ask(Payload p) {
    SlotAsk ask;
    bool ok = SlotAskDecode(p, &ask);
    FUZZ_CHECK(ok == (p.size == kSlotAskSize));
    if (!ok)
        return;
    uint8_t out[kSlotAskSize];
    SlotAskEncode(out, ask);
    FUZZ_CHECK(fuzz::Same(out, p.data, p.size));
}

// A grant is read from its first bytes; what follows them is not read.
void Grant(Payload p) {
    SlotGrant grant;
    bool ok = SlotGrantDecode(p, &grant);
    FUZZ_CHECK(ok == (p.size >= kSlotGrantSize));
    if (!ok)
        return;
    uint8_t out[kSlotGrantSize];
    SlotGrantEncode(out, grant);
    FUZZ_CHECK(fuzz::Same(out, p.data, kSlotGrantSize));
}

// The library's check of a slot it maps, for any mapped size and header, and the header the
// server writes.
void Header(fuzz::Reader &in) {
    size_t mapped = in.U16() % (kSlotHeaderSize + kLargestCapacity + 1);
    uint32_t nonce[2] = {in.U32(), in.U32()};
    uint32_t capacity =
        in.Pick(2) ? uint32_t(mapped - (mapped < kSlotHeaderSize ? 0 : kSlotHeaderSize)) : in.U32();
    std::vector<uint8_t> slot = Fill(in, mapped);
    bool room = mapped >= kSlotHeaderSize && capacity <= mapped - kSlotHeaderSize;
    bool same = room && GetU32(slot.data() + kSlotOffMagic) == kSlotMagic &&
                GetU32(slot.data() + kSlotOffVersion) == kSlotVersion &&
                GetU32(slot.data() + kSlotOffCapacity) == capacity &&
                GetU32(slot.data() + kSlotOffNonce) == nonce[0] &&
                GetU32(slot.data() + kSlotOffNonce + 4) == nonce[1];
    FUZZ_CHECK(SlotMatches(slot.data(), mapped, nonce, capacity) == same);
    if (mapped < kSlotHeaderSize)
        return;
    SlotInitialise(slot.data(), nonce, capacity);
    FUZZ_CHECK(SlotMatches(slot.data(), mapped, nonce, capacity) == room);
    for (size_t offset = kSlotOffClosed; offset < kSlotHeaderSize; offset += 4)
        FUZZ_CHECK(GetU32(slot.data() + offset) == 0);
    // A fresh slot holds no request and no answer.
    SlotCursor cursor = {0, 0};
    SlotRequest r;
    std::vector<uint8_t> copy(mapped - kSlotHeaderSize);
    FUZZ_CHECK(SlotTakeRequest(slot.data(), copy.size(), &cursor, &r, copy.data()) ==
               SlotTake::kNone);
    uint32_t length = 0;
    FUZZ_CHECK(SlotAnswerFor(slot.data(), copy.size(), 1, &length) == SlotAnswerState::kPending);
}

// Waits as a monotonic clock gives them (up to an hour, in sixteenths of a microsecond): the
// bound stays within its limits, and is the most once the waits are long.
void Spin(fuzz::Reader &in) {
    SlotSpin spin;
    while (!in.Done()) {
        double wait = double(in.U32()) / 16;
        SlotSpinSaw(&spin, wait);
        double bound = SlotSpinBound(spin);
        FUZZ_CHECK(bound >= kSlotSpinMin && bound <= kSlotSpinMax);
        FUZZ_CHECK(spin.average >= 0 && spin.average <= 2 * kSlotSpinMax);
        if (spin.average >= kSlotSpinMax / 2)
            FUZZ_CHECK(bound == kSlotSpinMax);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::Reader in(data + 1, size - 1);
    std::vector<uint8_t> bytes = fuzz::Exact(data + 1, size - 1);
    Payload p = MakePayload(bytes.data(), bytes.size());
    switch (data[0] % 7) {
    case 0:
        Take(in);
        break;
    case 1:
        ReadAnswer(in);
        break;
    case 2:
        PutAnswer(in);
        break;
    case 3:
        Ask(p);
        break;
    case 4:
        Grant(p);
        break;
    case 5:
        Header(in);
        break;
    default:
        Spin(in);
        break;
    }
    return 0;
}
