// The shared channel: one shared-memory slot per client thread, an opt-in road for the same
// request and reply payloads as the window messages. The server makes the slot (a section
// and two auto-reset events) for a registered thread that asks for it with kFnOpenSlot and
// hands it to that thread's process only.
//
// The slot holds one request and one answer at a time. The library writes a request and
// publishes its sequence number; the worker copies the request out before it reads any of
// it, runs it, writes the answer and publishes the same number on the answer side. Each side
// spins briefly on the other's number, then blocks on its event; a side that is about to
// block says so in its waiting flag, and the other signals the event only then.
//
// Both processes run on the same machine: the header is made of aligned 32-bit words in the
// machine's order (little-endian), each read and written whole. Everything in it may be
// changed by the other process at any time, so each side reads a field once, checks it, and
// works on its own copy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "channel_wire.h"

namespace zem {

// ---- asking for a slot (our own function number, a request with data) ----
constexpr uint32_t kFnOpenSlot = 670;
constexpr uint32_t kSlotVersion = 1;

// The request (SlotAsk) and the grant (SlotGrant) are described in wire_records.h. The grant
// begins as a StatusReply does.
static_assert(kSlotGrantOffResult == kStatusOffResult && kSlotGrantOffError == kStatusOffError,
              "layout");

// ---- the slot ----
constexpr uint32_t kSlotMagic = 0x544F4C53; // "SLOT"
constexpr size_t kSlotOffMagic = 0;
constexpr size_t kSlotOffVersion = 4;
constexpr size_t kSlotOffCapacity = 8;
constexpr size_t kSlotOffNonce = 12;  // 8 bytes
constexpr size_t kSlotOffClosed = 20; // non-zero once the worker has left
constexpr size_t kSlotOffWorkerWaiting = 24;
constexpr size_t kSlotOffCallerWaiting = 28;
// The request, written by the library.
constexpr size_t kSlotOffRequestSeq = 32;
constexpr size_t kSlotOffFunction = 36;
constexpr size_t kSlotOffKind = 40; // kSlotKindData or kSlotKindScalar
constexpr size_t kSlotOffArgument = 44;
constexpr size_t kSlotOffRequestLength = 48;
// The answer, written by the worker.
constexpr size_t kSlotOffAnswerSeq = 52;
constexpr size_t kSlotOffStatus = 56;
constexpr size_t kSlotOffAnswerLength = 60;
constexpr size_t kSlotHeaderSize = 64;
constexpr size_t kSlotOffData = kSlotHeaderSize; // the request's data, then the answer's

// Big enough for every answer a worker gives (the largest is a receive of 256 KB with its
// header), so no answer ever has to take another road; a request that does not fit (a send
// of more than this) goes by window message. The pages cost address space in both processes,
// memory only as large calls touch them.
constexpr size_t kSlotCapacity = 256 * 1024 + 4096 - kSlotHeaderSize;
constexpr size_t kSlotSize = kSlotHeaderSize + kSlotCapacity;
static_assert(kSlotSize % 4096 == 0, "a slot is whole pages");

enum : uint32_t { kSlotKindData = 0, kSlotKindScalar = 1 };

enum SlotStatus : uint32_t {
    kSlotAnswered = 0, // the answer's payload, of kSlotOffAnswerLength bytes
    kSlotNoAnswer = 1, // done, and the call gets no answer (WSASetLastError)
    kSlotRefused = 2,  // not run: a number out of turn, an unknown kind, a length beyond the slot
    kSlotTooLarge = 3, // run, but its answer did not fit: the call sees no usable reply
};

// Atomic whole-word access to the slot's header.
uint32_t SlotLoad(const uint8_t *slot, size_t offset);
void SlotStore(uint8_t *slot, size_t offset, uint32_t value);
// Stores `value` and returns what was there, as a full barrier.
uint32_t SlotExchange(uint8_t *slot, size_t offset, uint32_t value);

// Written by the server once, before the slot is handed out.
void SlotInitialise(uint8_t *slot, const uint32_t nonce[2], uint32_t capacity = kSlotCapacity);
// The library's check of a slot it was granted: the header is the one it asked for and the
// capacity is the one granted, within what it mapped.
bool SlotMatches(const uint8_t *slot, size_t mapped, const uint32_t nonce[2], uint32_t capacity);

struct SlotRequest {
    uint32_t seq;
    uint32_t function;
    bool scalar;
    uint32_t argument;
    uint32_t length; // bytes of data (0 for a scalar request)
};

// ---- how long a side looks before it blocks ----
// A side spins on the other's number, yielding between looks, before it blocks on its event
// (which costs both sides requests to the Wine server). The bound follows how soon the other
// side has lately answered: about twice that, from kSlotSpinMin to kSlotSpinMax. It stays at
// kSlotSpinMax when the answers come later: 8 threads that stopped spinning once their waits
// passed it blocked on every wait, the Wine server's requests per round trip went from 5 to
// 11, and each wait grew longer still (the figures in docs/performance.md).
// Before that, a side looks kSlotQuickLooks times with only a pause between (about 25 ns
// each): the other side on another processor answers a cheap call within them, and a yield
// costs about a microsecond under Wine. Yielding at every look cost 8 threads of one
// program about half their calls; on one processor, where the pair takes turns, the looks
// halve its calls instead (the figures in docs/performance.md).
constexpr unsigned kSlotQuickLooks = 64;
constexpr double kSlotSpinMin = 20;  // microseconds
constexpr double kSlotSpinMax = 300; // microseconds
struct SlotSpin {
    double average = kSlotSpinMin; // of the recent waits, each counted as at most 2 x max
};
double SlotSpinBound(const SlotSpin &spin);
// A wait of `microseconds` from the request (or answer) to the other side's.
void SlotSpinSaw(SlotSpin *spin, double microseconds);
// The yielding part is for as many threads of a process at once as it has processors
// (spin_gate.h); the quick looks are for every thread.

// ---- the library's side ----
// Writes the request and publishes its number; false (nothing written) when its data does
// not fit in `capacity`.
bool SlotPutRequest(uint8_t *slot, size_t capacity, const SlotRequest &request, const void *data);

enum class SlotAnswerState {
    kPending,   // no answer for this number yet
    kAnswered,  // *length bytes of payload wait in the slot
    kNoAnswer,  // done without an answer
    kRefused,   // the worker did not run it
    kMalformed, // a length beyond the slot, an unknown status, or an answer that did not fit
};
// Reads the answer side once. *length is set only for kAnswered.
SlotAnswerState SlotAnswerFor(const uint8_t *slot, size_t capacity, uint32_t seq, uint32_t *length);
// Copies `length` bytes of answer (checked by SlotAnswerFor) out of the slot.
void SlotCopyAnswer(const uint8_t *slot, uint32_t length, void *out);

// ---- the worker's side ----
// What the worker remembers of the request numbers, in its own memory.
struct SlotCursor {
    uint32_t lastSeen;  // the last number it acted on, taken or refused
    uint32_t lastTaken; // the last number it ran; the next request must carry the one after
};
enum class SlotTake { kNone, kTaken, kRefused };
// A new request number since the cursor's: kTaken with the header in *request and its data
// copied to `data` (room for `capacity` bytes), or kRefused (its number in request->seq): a
// number out of turn, or one in turn whose header is no request (which uses the number up).
SlotTake SlotTakeRequest(const uint8_t *slot, size_t capacity, SlotCursor *cursor,
                         SlotRequest *request, uint8_t *data);
// Writes the answer to request `seq` and publishes its number. An answer of kSlotAnswered
// longer than `capacity` is published as kSlotTooLarge without its data.
void SlotPutAnswer(uint8_t *slot, size_t capacity, uint32_t seq, uint32_t status, const void *data,
                   size_t length);

} // namespace zem
