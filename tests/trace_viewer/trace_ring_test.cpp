// The viewer's ring against a plain model: after every append it holds the newest lines,
// in order, with their texts intact, and drops only what the room forces out.
#include "trace_ring.h"
#include "viewer_filter.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace {

using zem::TraceRecord;
using zem::TraceRing;

struct Held {
    uint64_t seq;
    std::string text;
};

void ExpectHolds(const TraceRing &ring, const std::deque<Held> &model, uint64_t sent) {
    ASSERT_EQ(ring.count, model.size());
    ASSERT_EQ(zem::TraceRingEndSeq(ring), sent);
    ASSERT_EQ(ring.dropped, sent - model.size());
    for (const Held &h : model) {
        const TraceRecord *r = zem::TraceRingFind(ring, h.seq);
        ASSERT_NE(r, nullptr) << h.seq;
        ASSERT_EQ(r->tid, uint32_t(h.seq)) << h.seq;
        ASSERT_EQ(std::string(zem::TraceRingText(ring, *r), r->length), h.text) << h.seq;
        ASSERT_EQ(zem::TraceRingText(ring, *r)[r->length], '\0');
    }
    if (!model.empty()) {
        EXPECT_EQ(zem::TraceRingFind(ring, model.front().seq - 1), nullptr);
        EXPECT_EQ(zem::TraceRingFind(ring, sent), nullptr);
    }
}

TEST(TraceRing, HoldsTheNewestLinesWithinItsLinesAndBytes) {
    struct Case {
        const char *name;
        size_t lines, bytes, maxText;
    } cases[] = {
        {"bounded by lines", 16, 4096, 20},
        {"bounded by bytes", 1000, 300, 40},
        {"texts near the byte room", 50, 64, 63},
        {"one line", 1, 100, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TraceRing ring;
        ASSERT_TRUE(zem::TraceRingInit(&ring, c.lines, c.bytes));
        std::mt19937 random(7);
        std::deque<Held> model;
        size_t modelBytes = 0;
        for (uint64_t seq = 0; seq < 3000; seq++) {
            size_t length = random() % (c.maxText + 1);
            std::string text(length, char('a' + seq % 26));
            TraceRecord head = {};
            head.tid = uint32_t(seq);
            uint64_t droppedBefore = ring.dropped;
            zem::TraceRingAppend(&ring, head, text.data(), text.size());
            model.push_back({seq, text});
            modelBytes += length + 1;
            while (model.size() > c.lines || modelBytes > c.bytes) {
                modelBytes -= model.front().text.size() + 1;
                model.pop_front();
            }
            // The ring may drop more than the model: the bytes a wrap leaves at the end,
            // and the gap before the oldest text, each under one text's room.
            while (model.size() > ring.count) {
                modelBytes -= model.front().text.size() + 1;
                model.pop_front();
            }
            if (ring.dropped > droppedBefore && ring.count < c.lines) {
                ASSERT_GE(modelBytes + 2 * (c.maxText + 1), c.bytes)
                    << "dropped more than the room forces, at " << seq;
            }
            ExpectHolds(ring, model, seq + 1);
        }
    }
}

TEST(TraceRing, ClearKeepsTheNumbering) {
    TraceRing ring;
    ASSERT_TRUE(zem::TraceRingInit(&ring, 8, 256));
    TraceRecord head = {};
    for (int i = 0; i < 5; i++)
        zem::TraceRingAppend(&ring, head, "abc", 3);
    zem::TraceRingClear(&ring);
    EXPECT_EQ(ring.count, 0u);
    EXPECT_EQ(ring.firstSeq, 5u);
    EXPECT_EQ(zem::TraceRingFind(ring, 4), nullptr);
    zem::TraceRingAppend(&ring, head, "new", 3);
    const TraceRecord *r = zem::TraceRingFind(ring, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(zem::TraceRingText(ring, *r), "new");
    // Clearing is no dropping.
    EXPECT_EQ(ring.dropped, 0u);
}

TEST(TraceRing, RefusesARoomItCannotUse) {
    TraceRing ring;
    EXPECT_FALSE(zem::TraceRingInit(&ring, 0, 100));
    EXPECT_FALSE(zem::TraceRingInit(&ring, 10, 1));
    // A text longer than the room is cut to it.
    ASSERT_TRUE(zem::TraceRingInit(&ring, 4, 8));
    TraceRecord head = {};
    zem::TraceRingAppend(&ring, head, "0123456789", 10);
    ASSERT_EQ(ring.count, 1u);
    EXPECT_STREQ(zem::TraceRingText(ring, *zem::TraceRingFind(ring, 0)), "0123456");
}

TEST(TraceFilter, ParsesWordsProcessesAndThreads) {
    zem::TraceFilter f;
    ASSERT_TRUE(zem::TraceFilterParse("  pid:42 tid:2c  Alarm prog:ECHO  lost ", &f));
    EXPECT_FALSE(f.anyPid);
    EXPECT_EQ(f.pid, 42u);
    EXPECT_FALSE(f.anyTid);
    EXPECT_EQ(f.tid, 0x2Cu);
    EXPECT_EQ(f.program, "echo");
    EXPECT_EQ(f.words, (std::vector<std::string>{"alarm", "lost"}));
    for (const char *bad : {"pid:", "pid:x1", "tid:zz", "pid:99999999999"}) {
        EXPECT_FALSE(zem::TraceFilterParse(bad, &f)) << bad;
        EXPECT_TRUE(zem::TraceFilterKeepsAll(f)) << bad;
    }
    EXPECT_TRUE(zem::TraceFilterParse("   ", &f));
    EXPECT_TRUE(zem::TraceFilterKeepsAll(f));
}

} // namespace
