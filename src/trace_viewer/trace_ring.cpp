#include "trace_ring.h"

#include <string.h>

#include <new>

namespace zem {

bool TraceRingInit(TraceRing *ring, size_t lines, size_t bytes) {
    if (lines == 0 || bytes < 2 || bytes > UINT32_MAX)
        return false;
    *ring = TraceRing();
    // A million lines take tens of MB: a refusal is an answer, not an exception.
    try {
        ring->records.reset(new TraceRecord[lines]);
        ring->bytes.reset(new char[bytes]);
    } catch (const std::bad_alloc &) {
        *ring = TraceRing();
        return false;
    }
    ring->lines = lines;
    ring->room = bytes;
    return true;
}

void TraceRingClear(TraceRing *ring) {
    ring->firstSeq += ring->count;
    ring->first = 0;
    ring->count = 0;
    ring->tail = 0;
    ring->wrapped = false;
}

static void DropOldest(TraceRing *ring) {
    uint32_t head = ring->records[ring->first].offset;
    ring->first = (ring->first + 1) % ring->lines;
    ring->count--;
    ring->firstSeq++;
    ring->dropped++;
    if (ring->count == 0) {
        ring->tail = 0;
        ring->wrapped = false;
    } else if (ring->records[ring->first].offset < head) {
        // The oldest text is now the first one written after the wrap.
        ring->wrapped = false;
    }
}

// Where a text of `size` bytes goes, dropping the oldest lines until it fits.
static uint32_t MakeRoom(TraceRing *ring, size_t size) {
    const size_t room = ring->room;
    for (;;) {
        if (ring->count == ring->lines) {
            DropOldest(ring);
            continue;
        }
        if (ring->count == 0)
            return 0;
        uint32_t head = ring->records[ring->first].offset;
        if (!ring->wrapped) {
            if (ring->tail + size <= room)
                return ring->tail;
            // Start again at the front; the bytes left at the end are free once the oldest
            // line has passed them.
            if (head > 0 && size <= head) {
                ring->wrapped = true;
                return 0;
            }
        } else if (ring->tail + size <= head) {
            return ring->tail;
        }
        DropOldest(ring);
    }
}

void TraceRingAppend(TraceRing *ring, const TraceRecord &head, const char *text, size_t length) {
    if (ring->lines == 0)
        return;
    if (length > UINT16_MAX)
        length = UINT16_MAX;
    if (length + 1 > ring->room)
        length = ring->room - 1;
    uint32_t at = MakeRoom(ring, length + 1);
    // MakeRoom's return at 0 on an empty ring also restarts the wrap.
    if (ring->count == 0)
        ring->wrapped = false;
    memcpy(ring->bytes.get() + at, text, length);
    ring->bytes[at + length] = '\0';
    TraceRecord &r = ring->records[(ring->first + ring->count) % ring->lines];
    r = head;
    r.offset = at;
    r.length = uint16_t(length);
    ring->count++;
    ring->tail = uint32_t(at + length + 1);
}

const TraceRecord *TraceRingFind(const TraceRing &ring, uint64_t seq) {
    if (seq < ring.firstSeq || seq >= TraceRingEndSeq(ring))
        return nullptr;
    return &ring.records[(ring.first + size_t(seq - ring.firstSeq)) % ring.lines];
}

} // namespace zem
