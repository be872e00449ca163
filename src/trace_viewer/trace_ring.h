// The viewer's store: a bounded ring of received lines. Taking a line in is a copy into the
// ring; when the ring is full, by lines or by text bytes, the oldest lines make room.
// One thread owns it (the window's), so it takes no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace zem {

// The colour a line is drawn in, from its level label.
enum TraceKind : uint8_t { kTraceNormal, kTraceWarning, kTraceAlarm, kTraceFailure };

struct TraceRecord {
    uint64_t time; // FILETIME of arrival, UTC
    uint32_t pid;  // 0 when the sender's process could not be had
    uint32_t tid;
    uint32_t tag; // the sender's dwData: the registered message of its tag
    uint32_t offset;
    uint16_t length; // of the text, without the terminator kept after it
    uint8_t kind;
};

struct TraceRing {
    // Left unwritten until used: a million lines' room costs memory only as lines arrive.
    std::unique_ptr<TraceRecord[]> records;
    size_t lines = 0;
    std::unique_ptr<char[]> bytes;
    size_t room = 0;
    size_t first = 0; // place of the oldest record
    size_t count = 0;
    uint64_t firstSeq = 0; // number of the oldest line; lines are numbered from 0 on arrival
    uint64_t dropped = 0;
    uint32_t tail = 0;    // where the next text goes
    bool wrapped = false; // the live texts run from the oldest's to the end, then from 0
};

// Average text the default byte room is sized for, terminator included.
constexpr size_t kTraceRingBytesPerLine = 64;
constexpr size_t kTraceRingDefaultLines = 1u << 20;

// Room for `lines` lines and `bytes` bytes of text (each text takes its length plus one).
// False when the room cannot be had.
bool TraceRingInit(TraceRing *ring, size_t lines, size_t bytes);
// Takes a copy of `text`; texts longer than the byte room, or than 65535, are cut.
void TraceRingAppend(TraceRing *ring, const TraceRecord &head, const char *text, size_t length);
void TraceRingClear(TraceRing *ring);
// One past the newest line's number.
inline uint64_t TraceRingEndSeq(const TraceRing &ring) {
    return ring.firstSeq + ring.count;
}
// The line numbered `seq`; null once it has been dropped or before it arrived.
const TraceRecord *TraceRingFind(const TraceRing &ring, uint64_t seq);
// A record's text, terminated.
inline const char *TraceRingText(const TraceRing &ring, const TraceRecord &record) {
    return ring.bytes.get() + record.offset;
}

} // namespace zem
