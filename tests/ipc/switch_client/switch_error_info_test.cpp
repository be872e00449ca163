// asiErrorGet and asiErrorText against the fake server: the scalar request and the record it
// brings back, the text request and the text handed out (its bounds, its release), and the
// pointer checks that send nothing.
#include "switch_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "hostile_replies.h"

namespace zemtest {
namespace {

const Bytes kRecord = Counting(68, 0x20);

// The record follows the result even when the result is not 0, so a test can show that such a
// record is ignored.
Bytes ErrorGetReply(int32_t result, const Bytes &record = kRecord) {
    return WireBytes().I32(result).Raw(record);
}

// ---- asiErrorGet ----

TEST_F(SwitchTest, ErrorGetSendsTheScalarRequestAndCopiesTheRecord) {
    server_.Script(zem::kFnAsiErrorGet, Answer{PayloadReply(ErrorGetReply(0))});
    // Exactly the size of an ErrInfo, so a write of even one byte too many shows up in the fence
    // check below.
    FencedBuffer info(68);
    CallOutcome out =
        Call([&] { return sw_.asiErrorGet(reinterpret_cast<ErrInfo *>(info.Data())); });
    EXPECT_EQ(0, out.result);
    EXPECT_EQ(HexText(kRecord), HexText(info.Contents()));
    EXPECT_TRUE(info.FencesIntact());
    RecordedRequest r = OnlyRequest(out);
    EXPECT_EQ(RequestKind::kScalar, r.kind);
    EXPECT_EQ(zem::kFnAsiErrorGet, r.function);
    EXPECT_EQ(0u, r.scalar);
    std::string p = PointerText(info.Data());
    char target[96];
    // The window and the message number are known only at run time, so this line is built from the
    // recorded request.
    snprintf(target, sizeof target, "DETAIL:  SendMessage to %lX Msg=%d, wParam=138 lParam=0 ",
             (unsigned long)(uintptr_t)r.window, int(server_.ZemMessageId()));
    // The whole trace is compared, so a missing, extra or reordered line fails, as does a change
    // of spelling: one line has a small g in "asiErrorget".
    EXPECT_EQ((Lines{" ENTRY:  asiErrorGet", "DETAIL:  asiErrorGet(" + p + ")", target,
                     "DETAIL:  asiErrorGet SENDMessage=>1", kWaitObject,
                     "DETAIL:  asiErrorget()=>0", "  EXIT:  asiErrorGet  => 0"}),
              out.lines);
}

TEST_F(SwitchTest, ErrorGetWithoutARecordLeavesTheCallersMemory) {
    // A full reply is 4 bytes of result and 68 of record, 72 in all, so 71 is one byte short. The
    // server's own result comes back only with a full reply; the others give -5, even where the
    // result sent was 0.
    const struct {
        const char *name;
        Reply reply;
        int result;
    } cases[] = {
        {"server has none", PayloadReply(ErrorGetReply(3)), 3},
        {"empty", EmptyReply(), -5},
        {"bare completion", BareReply(0), -5},
        {"result only", PayloadReply(IntBytes(0)), -5},
        {"record cut short", PayloadReply(Truncated(ErrorGetReply(0), 71)), -5},
    };
    for (const auto &c : cases) {
        server_.Script(zem::kFnAsiErrorGet, Answer{c.reply});
        // Filled with 0x77, so that a partial copy or a clearing of the caller's record would be
        // seen, not just a full copy.
        FencedBuffer info(68, 0x77);
        EXPECT_EQ(c.result, Call([&] {
                                return sw_.asiErrorGet(reinterpret_cast<ErrInfo *>(info.Data()));
                            }).result)
            << c.name;
        EXPECT_EQ(Bytes(68, 0x77), info.Contents()) << c.name;
        EXPECT_TRUE(info.FencesIntact()) << c.name;
    }
}

// Read-only memory is among the kinds because this call writes the record. The matching
// asiErrorText test leaves it out, since that call only reads.
TEST_F(SwitchTest, ErrorGetRefusesMemoryItCannotWrite) {
    for (Memory kind :
         {Memory::kNull, Memory::kNoAccess, Memory::kReadOnly, Memory::kShort, Memory::kReserved}) {
        TestMemory info(kind, 68);
        CallOutcome out = Call([&] { return sw_.asiErrorGet(info.As<ErrInfo>()); });
        EXPECT_EQ(-6, out.result) << MemoryName(kind);
        EXPECT_EQ((Lines{" ENTRY:  asiErrorGet",
                         "  EXIT:  asiErrorGet(): Failed invalid errInfo parameter"}),
                  out.lines)
            << MemoryName(kind);
    }
    // Checked once after the loop, so it covers every kind of memory above.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.NoticesOf(651).empty());
}

// ---- asiErrorText ----

// What the call returned, copied out and released as an application releases it.
struct TextOutcome {
    bool returned;
    bool isNull;
    const void *pointer; // as the exit line shows it (released by then)
    Bytes block;         // all 73 bytes
    Lines lines;
    std::vector<RecordedRequest> requests;
};

class ErrorTextTest : public SwitchTest {
  protected:
    // The lambda returns 0 only because Call expects a number; the text comes out through the
    // captured pointer. The block belongs to the caller, so it is copied first and then released
    // to the process heap.
    TextOutcome Text(const ErrInfo *info, long param) {
        TextOutcome t{};
        char *text = nullptr;
        CallOutcome out = Call([&] {
            text = sw_.asiErrorText(info, param);
            return 0;
        });
        t.returned = out.returned;
        t.isNull = text == nullptr;
        t.pointer = text;
        t.lines = out.lines;
        t.requests = out.requests;
        if (text) {
            // 73 bytes are 72 characters and a terminator. The block must have them all even for a
            // short text, because the next line copies all 73.
            EXPECT_GE(HeapSize(GetProcessHeap(), 0, text), SIZE_T(73));
            t.block.assign(text, text + 73);
            EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, text));
        }
        return t;
    }
};

TEST_F(ErrorTextTest, SendsTheRecordAndHandsOutABoundedText) {
    const std::string hundred = Letters(100);
    // The limit is 72 characters, so 100 come back as the first 72. A reply without a terminator
    // loses its last byte: "abcdef" becomes "abcde". An empty text and an empty reply both give
    // NULL, not a pointer to "".
    const struct {
        const char *name;
        Bytes reply;
        std::string text; // "" for NULL
    } cases[] = {
        {"short", WireBytes().Text("disk full").U8(0), "disk full"},
        {"100 characters come back as 72", WireBytes().Text(hundred).U8(0), hundred.substr(0, 72)},
        {"last byte is taken as the terminator", WireBytes().Text("abcdef"), "abcde"},
        {"empty", WireBytes().U8(0), ""},
        {"no payload", Bytes(), ""},
    };
    ErrInfo info;
    memcpy(info.bytes, kRecord.data(), 68);
    for (const auto &c : cases) {
        server_.Script(zem::kFnAsiErrorText, Answer{PayloadReply(c.reply)});
        TextOutcome t = Text(&info, -42);
        ASSERT_TRUE(t.returned) << c.name;
        ASSERT_EQ(1u, t.requests.size()) << c.name;
        EXPECT_EQ(zem::kFnAsiErrorText, t.requests[0].function) << c.name;
        // The parameter goes first, as a signed 32-bit number, and the 68 bytes of the record
        // follow; -42 shows that the sign is kept.
        EXPECT_EQ(HexText(WireBytes().I32(-42).Raw(kRecord)), HexText(t.requests[0].payload))
            << c.name;
        EXPECT_EQ(c.text.empty(), t.isNull) << c.name;
        if (!t.isNull) {
            // Field pads to 73, so the bytes after the text must be zero too: "disk full" is 9
            // characters and then 64 zeros.
            EXPECT_EQ(HexText(Field(c.text, 73)), HexText(t.block)) << c.name;
        }
        EXPECT_EQ("  EXIT:  asiErrorText==>" + PointerText(t.pointer) + ":" +
                      (t.isNull ? "<NULL>" : c.text),
                  t.lines.back())
            << c.name;
    }
}

// A null record is allowed here, unlike in asiErrorGet, and the request keeps its full size with
// zeros in the record's place.
TEST_F(ErrorTextTest, WithoutARecordAsksAboutARecordOfZeros) {
    server_.Script(zem::kFnAsiErrorText, Answer{PayloadReply(WireBytes().Text("none").U8(0))});
    TextOutcome t = Text(nullptr, 5);
    EXPECT_FALSE(t.isNull);
    ASSERT_EQ(1u, t.requests.size());
    EXPECT_EQ(HexText(WireBytes().I32(5).Zeros(68)), HexText(t.requests[0].payload));
}

TEST_F(ErrorTextTest, RefusesARecordItCannotRead) {
    // Null is not in this list because the call accepts it, as the test above shows.
    for (Memory kind : {Memory::kNoAccess, Memory::kShort, Memory::kReserved}) {
        TestMemory info(kind, 68);
        TextOutcome t = Text(info.As<ErrInfo>(), 0);
        EXPECT_TRUE(t.isNull) << MemoryName(kind);
        EXPECT_EQ((Lines{" ENTRY:  asiErrorText",
                         "  EXIT:  asiErrorText(): Failed invalid errInfo parameter"}),
                  t.lines)
            << MemoryName(kind);
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ErrorTextTest, HostileTextsStayWithinTheirBlock) {
    HostileReplies hostile(1139);
    for (int i = 0; i < 40; ++i) {
        // Lengths from 0 to 200 fall on both sides of the 72-character limit.
        Bytes text = WireBytes().Text(Letters(size_t(hostile.Int(0, 200)))).U8(0);
        server_.Script(zem::kFnAsiErrorText, Answer{hostile.Next(text, {})});
        TextOutcome t = Text(nullptr, 0);
        ASSERT_TRUE(t.returned) << "case " << i;
        // What text comes back is not predicted, only the rules that hold for any reply: a
        // non-null block ends in a zero at index 72, and it is never empty, since an empty text
        // must come as NULL.
        if (!t.isNull) {
            EXPECT_EQ(0, t.block[72]) << "case " << i;
            EXPECT_NE(0, t.block[0]) << "case " << i;
        }
    }
}

} // namespace
} // namespace zemtest
