// The shared slot's layout as plain functions over a buffer: which request numbers the
// worker takes, what it refuses and whether the refusal uses the number up; which answers
// the library takes; the ask and the grant; and how the spin's bound follows the waits.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "protocol.h"

using namespace zem;

namespace {

constexpr size_t kCapacity = 64;

struct Slot {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kSlotHeaderSize + kCapacity, 0);
    uint8_t *p() { return bytes.data(); }
};

void WriteRaw(Slot *s, uint32_t seq, uint32_t kind, uint32_t length, uint8_t fill = 0x5A) {
    memset(s->p() + kSlotOffData, fill, kCapacity);
    SlotStore(s->p(), kSlotOffFunction, kFnGetLastError);
    SlotStore(s->p(), kSlotOffKind, kind);
    SlotStore(s->p(), kSlotOffArgument, 7);
    SlotStore(s->p(), kSlotOffRequestLength, length);
    SlotStore(s->p(), kSlotOffRequestSeq, seq);
}

TEST(SlotTakeTest, TakesTheNextNumberOnlyAndCopiesItsData) {
    Slot s;
    SlotCursor cursor = {0, 0};
    SlotRequest r;
    std::vector<uint8_t> out(kCapacity, 0);
    EXPECT_EQ(SlotTake::kNone, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
    WriteRaw(&s, 1, kSlotKindData, 5, 0x11);
    ASSERT_EQ(SlotTake::kTaken, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
    EXPECT_EQ(1u, r.seq);
    EXPECT_EQ(uint32_t(kFnGetLastError), r.function);
    EXPECT_FALSE(r.scalar);
    EXPECT_EQ(5u, r.length);
    EXPECT_EQ(std::vector<uint8_t>(5, 0x11), std::vector<uint8_t>(out.begin(), out.begin() + 5));
    EXPECT_EQ(0, out[5]) << "nothing beyond the request's length is copied";
    // The same number again is nothing new.
    EXPECT_EQ(SlotTake::kNone, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
}

struct Hostile {
    const char *name;
    uint32_t seq; // after request 1 was taken
    uint32_t kind;
    uint32_t length;
    bool usesTheNumber; // in turn: the next request must carry the one after
};

class SlotRefusalTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(SlotRefusalTest, IsRefusedOnceAndTheNextInTurnIsTaken) {
    const Hostile &c = GetParam();
    Slot s;
    SlotCursor cursor = {0, 0};
    SlotRequest r;
    std::vector<uint8_t> out(kCapacity, 0);
    WriteRaw(&s, 1, kSlotKindData, 4);
    ASSERT_EQ(SlotTake::kTaken, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
    std::fill(out.begin(), out.end(), 0);
    WriteRaw(&s, c.seq, c.kind, c.length);
    EXPECT_EQ(SlotTake::kRefused, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
    EXPECT_EQ(c.seq, r.seq);
    EXPECT_EQ(std::vector<uint8_t>(kCapacity, 0), out) << "a refused request is not copied";
    // Seen: not refused again while it stands.
    EXPECT_EQ(SlotTake::kNone, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
    uint32_t next = c.usesTheNumber ? c.seq + 1 : 2;
    WriteRaw(&s, next, kSlotKindData, 4);
    EXPECT_EQ(SlotTake::kTaken, SlotTakeRequest(s.p(), kCapacity, &cursor, &r, out.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SlotRefusalTest,
    ::testing::Values(Hostile{"NumberGoesBack", 0, kSlotKindData, 4, false},
                      Hostile{"NumberRepeatsAnOlderOne", 0xFFFFFFFFu, kSlotKindData, 4, false},
                      Hostile{"NumberJumpsAhead", 3, kSlotKindData, 4, false},
                      Hostile{"LengthOneBeyond", 2, kSlotKindData, kCapacity + 1, true},
                      Hostile{"LengthOfAllBits", 2, kSlotKindData, 0xFFFFFFFFu, true},
                      Hostile{"UnknownKind", 2, 2, 4, true},
                      Hostile{"ScalarWithData", 2, kSlotKindScalar, 1, true}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

TEST(SlotRequestTest, DataBeyondTheCapacityIsNotWritten) {
    Slot s;
    std::vector<uint8_t> data(kCapacity + 1, 0x33);
    SlotRequest r = {1, kFnSend, false, 0, uint32_t(data.size())};
    EXPECT_FALSE(SlotPutRequest(s.p(), kCapacity, r, data.data()));
    EXPECT_EQ(0u, SlotLoad(s.p(), kSlotOffRequestSeq));
    EXPECT_EQ(0, s.bytes[kSlotOffData]);
    // A scalar request carries no data, whatever its length field said.
    SlotRequest scalar = {1, kFnStartup, true, 0x0101, 9};
    ASSERT_TRUE(SlotPutRequest(s.p(), kCapacity, scalar, nullptr));
    EXPECT_EQ(0u, SlotLoad(s.p(), kSlotOffRequestLength));
    EXPECT_EQ(0x0101u, SlotLoad(s.p(), kSlotOffArgument));
    EXPECT_EQ(1u, SlotLoad(s.p(), kSlotOffRequestSeq));
}

TEST(SlotAnswerTest, OnlyItsOwnNumberWithALengthInsideTheSlotIsAnAnswer) {
    struct Row {
        const char *name;
        uint32_t seq, status, length;
        SlotAnswerState state;
    } rows[] = {
        {"Own", 5, kSlotAnswered, 8, SlotAnswerState::kAnswered},
        {"Empty", 5, kSlotAnswered, 0, SlotAnswerState::kAnswered},
        {"Whole", 5, kSlotAnswered, kCapacity, SlotAnswerState::kAnswered},
        {"EarlierNumber", 4, kSlotAnswered, 8, SlotAnswerState::kPending},
        {"LaterNumber", 6, kSlotAnswered, 8, SlotAnswerState::kPending},
        {"LengthBeyond", 5, kSlotAnswered, kCapacity + 1, SlotAnswerState::kMalformed},
        {"LengthOfAllBits", 5, kSlotAnswered, 0xFFFFFFFFu, SlotAnswerState::kMalformed},
        {"TooLarge", 5, kSlotTooLarge, 0, SlotAnswerState::kMalformed},
        {"UnknownStatus", 5, 77, 8, SlotAnswerState::kMalformed},
        {"NoAnswer", 5, kSlotNoAnswer, 8, SlotAnswerState::kNoAnswer},
        {"Refused", 5, kSlotRefused, 0, SlotAnswerState::kRefused},
    };
    for (const Row &row : rows) {
        Slot s;
        SlotStore(s.p(), kSlotOffAnswerLength, row.length);
        SlotStore(s.p(), kSlotOffStatus, row.status);
        SlotStore(s.p(), kSlotOffAnswerSeq, row.seq);
        uint32_t length = 12345;
        EXPECT_EQ(row.state, SlotAnswerFor(s.p(), kCapacity, 5, &length)) << row.name;
        if (row.state == SlotAnswerState::kAnswered)
            EXPECT_EQ(row.length, length) << row.name;
        else
            EXPECT_EQ(12345u, length) << row.name << ": no length but an answer's";
    }
}

TEST(SlotAnswerTest, AnAnswerThatDoesNotFitIsPublishedWithoutItsData) {
    Slot s;
    std::vector<uint8_t> big(kCapacity + 1, 0x44);
    SlotPutAnswer(s.p(), kCapacity, 3, kSlotAnswered, big.data(), big.size());
    EXPECT_EQ(3u, SlotLoad(s.p(), kSlotOffAnswerSeq));
    EXPECT_EQ(uint32_t(kSlotTooLarge), SlotLoad(s.p(), kSlotOffStatus));
    EXPECT_EQ(0u, SlotLoad(s.p(), kSlotOffAnswerLength));
    EXPECT_EQ(0, s.bytes[kSlotOffData]);
    std::vector<uint8_t> fits(kCapacity, 0x55);
    SlotPutAnswer(s.p(), kCapacity, 4, kSlotAnswered, fits.data(), fits.size());
    uint32_t length = 0;
    ASSERT_EQ(SlotAnswerState::kAnswered, SlotAnswerFor(s.p(), kCapacity, 4, &length));
    std::vector<uint8_t> copy(length);
    SlotCopyAnswer(s.p(), length, copy.data());
    EXPECT_EQ(fits, copy);
}

TEST(SlotHeaderTest, MatchesOnlyTheNonceAndCapacityAskedFor) {
    std::vector<uint8_t> slot(kSlotHeaderSize + kCapacity, 0);
    const uint32_t nonce[2] = {0xA1, 0xB2};
    SlotInitialise(slot.data(), nonce, kCapacity);
    EXPECT_TRUE(SlotMatches(slot.data(), slot.size(), nonce, kCapacity));
    const uint32_t other[2] = {0xA1, 0xB3};
    EXPECT_FALSE(SlotMatches(slot.data(), slot.size(), other, kCapacity));
    EXPECT_FALSE(SlotMatches(slot.data(), slot.size(), nonce, kCapacity - 1));
    EXPECT_FALSE(SlotMatches(slot.data(), slot.size() - 1, nonce, kCapacity))
        << "the capacity must lie inside what was mapped";
    EXPECT_FALSE(SlotMatches(slot.data(), kSlotHeaderSize - 1, nonce, 0));
    SlotStore(slot.data(), kSlotOffVersion, kSlotVersion + 1);
    EXPECT_FALSE(SlotMatches(slot.data(), slot.size(), nonce, kCapacity));
}

TEST(SlotAskTest, AskAndGrantTravelWholeAndShortOnesAreRefused) {
    uint8_t ask[kSlotAskSize];
    SlotAskEncode(ask, SlotAsk{kSlotVersion, {7, 9}});
    SlotAsk decoded;
    ASSERT_TRUE(SlotAskDecode(MakePayload(ask, sizeof ask), &decoded));
    EXPECT_EQ(kSlotVersion, decoded.version);
    EXPECT_EQ(7u, decoded.nonce[0]);
    EXPECT_EQ(9u, decoded.nonce[1]);
    EXPECT_FALSE(SlotAskDecode(MakePayload(ask, sizeof ask - 1), &decoded));
    uint8_t grant[kSlotGrantSize];
    SlotGrantEncode(grant, SlotGrant{0, 0, 0x10, 0x20, 0x30, 4096, 1});
    SlotGrant g;
    ASSERT_TRUE(SlotGrantDecode(MakePayload(grant, sizeof grant), &g));
    EXPECT_EQ(0x10u, g.section);
    EXPECT_EQ(0x20u, g.requestEvent);
    EXPECT_EQ(0x30u, g.answerEvent);
    EXPECT_EQ(4096u, g.capacity);
    EXPECT_EQ(1u, g.ack);
    // A refusal is a plain StatusReply: too short to be read as a grant.
    EXPECT_FALSE(SlotGrantDecode(MakePayload(grant, kStatusReplySize), &g));
}

TEST(SlotSpinTest, TheBoundFollowsTheWaitsWithinItsLimits) {
    SlotSpin spin;
    EXPECT_EQ(2 * kSlotSpinMin, SlotSpinBound(spin)) << "a new slot's waits count as the least";
    for (int i = 0; i < 20; ++i)
        SlotSpinSaw(&spin, 100);
    EXPECT_NEAR(200, SlotSpinBound(spin), 5) << "twice the recent waits";
    for (int i = 0; i < 20; ++i)
        SlotSpinSaw(&spin, 1000);
    // Under load every answer is late: a side that stopped spinning then would block on
    // each, and its blocking would cost the Wine server more requests than the answer.
    EXPECT_EQ(kSlotSpinMax, SlotSpinBound(spin)) << "answers later than the bound: the most";
    // One wait of a minute moves it a step only: a few quick answers bring it back.
    SlotSpin quick;
    for (int i = 0; i < 20; ++i)
        SlotSpinSaw(&quick, 50);
    SlotSpinSaw(&quick, 60e6);
    for (int i = 0; i < 6; ++i)
        SlotSpinSaw(&quick, 50);
    EXPECT_GT(SlotSpinBound(quick), kSlotSpinMin);
    EXPECT_LE(SlotSpinBound(quick), kSlotSpinMax);
}

} // namespace
