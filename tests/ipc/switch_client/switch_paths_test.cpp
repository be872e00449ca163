// The six path calls and asiAvailPaths against the fake server: the request record, the
// answer passed on, the refusals that send nothing, the table of available paths, and
// replies that do not fit.
#include "switch_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"

namespace zemtest {
namespace {

using PathFn = int(WINAPI *)(const char *);

// Each row describes one path call, so that a single set of tests can run over all six. The
// expected lines are a function and not a fixed list, because the path name and the result appear
// inside them.
struct PathCallInfo {
    const char *name;
    uint32_t function;
    // A pointer to a member of SwitchApi that itself holds a function pointer. A call through it
    // takes two steps: pick the member out of an object, then call what it holds.
    PathFn SwitchApi::*fn;
    // The lines of a call answered with `result` for the path name `shown`.
    std::function<Lines(const std::string &shown, int result)> lines;
    std::string rejected; // its EXIT line for a bad path name
};

std::string N(int v) {
    return std::to_string(v);
}

// The table is a local static, so it is built on first use and doesn't depend on the order in
// which other statics are initialised. The returned reference stays good for the rest of the
// program.
const std::vector<PathCallInfo> &PathCalls() {
    static const std::vector<PathCallInfo> calls = {
        {"IsConnected", zem::kFnAsiIsConnected, &SwitchApi::asiIsConnected,
         [](const std::string &s, int r) {
             // The wording differs from call to call and is compared exactly, so the rows can't
             // share one template. This is the only one of the six that expects a while(0) line
             // after the wait.
             return Lines{" ENTRY:  asiIsConnected()",
                          "DETAIL:  asiIsConnected(): pathName ==> " + s,
                          "DETAIL:  asiIsConnected(): SENDMessage ==> 1",
                          kWaitObject,
                          "DETAIL:  while(0)",
                          "DETAIL:  asiIsConnected(" + s + ") ==> " + N(r),
                          "  EXIT:  asiIsConnected(" + s + ") ==> " + N(r)};
         },
         "  EXIT:  asiIsConnected(): Failed invalid pathName parameter"},
        {"IsSelected", zem::kFnAsiIsSelected, &SwitchApi::asiIsSelected,
         [](const std::string &s, int r) {
             // No DETAIL line carries the result here: it appears in the EXIT line alone, unlike
             // in the other five calls.
             return Lines{" ENTRY:  asiIsSelected()", "DETAIL:  asiIsSelected(): pathName ==> " + s,
                          "DETAIL:  asiIsSelected(): SENDMessage ==> 1", kWaitObject,
                          "  EXIT:  asiIsSelected(" + s + ") ==> " + N(r)};
         },
         "  EXIT:  asiIsSelected(): Failed invalid pathName parameter"},
        {"IsAvailable", zem::kFnAsiIsAvailable, &SwitchApi::asiIsAvailable,
         [](const std::string &s, int r) {
             // The path name comes on a second ENTRY line, where asiIsConnected and asiIsSelected
             // use a DETAIL line.
             return Lines{" ENTRY:  asiIsAvailable()",
                          " ENTRY:  asiIsAvailable(): pathName ==> " + s,
                          "DETAIL:  asiIsAvailable(): SENDMessage ==> 1",
                          kWaitObject,
                          "DETAIL:  asiIsAvailable(" + s + ") ==> " + N(r),
                          "  EXIT:  asiIsAvailable(" + s + ") ==> " + N(r)};
         },
         "  EXIT:  asiIsAvailable(): Failed invalid pathName parameter"},
        {"Select", zem::kFnAsiSelect, &SwitchApi::asiSelect,
         [](const std::string &s, int r) {
             // The ENTRY line already holds the path name, with a space after the opening
             // parenthesis and none before the closing one, so there is no separate pathName line.
             return Lines{" ENTRY:  asiSelect( " + s + ")",
                          "DETAIL:  asiSelect(): SENDMessage ==> 1", kWaitObject,
                          "DETAIL:  asiSelect(" + s + ") ==> " + N(r),
                          "  EXIT:  asiSelect(" + s + ") ==> " + N(r)};
         },
         "  EXIT:  asiSelect(): Failed invalid pathName parameter"},
        {"Connect", zem::kFnAsiConnect, &SwitchApi::asiConnect,
         [](const std::string &s, int r) {
             // The ENTRY line has no parentheses after the name, and the SENDMessage line is
             // tagged INFO.
             return Lines{" ENTRY:  asiConnect",
                          "DETAIL:  asiConnect(): pathName ==> " + s,
                          "  INFO:  asiConnect(): SENDMessage ==> 1",
                          kWaitObject,
                          "DETAIL:  asiConnect(" + s + ") ==> " + N(r),
                          "  EXIT:  asiConnect(" + s + ") ==> " + N(r)};
         },
         "  EXIT:  asiConnect(): Failed invalid pathName parameter"},
        {"Disconnect", zem::kFnAsiDisconnect, &SwitchApi::asiDisconnect,
         [](const std::string &s, int r) {
             return Lines{" ENTRY:  asiDisconnect()",
                          " ENTRY:  asiDisconnect(): pathName ==> " + s,
                          "  INFO:  asiDisconnect(): SENDMessage ==> 1",
                          kWaitObject,
                          "DETAIL:  asiDisconnect(" + s + ") ==> " + N(r),
                          "  EXIT:  asiDisconnect(" + s + ") ==> " + N(r)};
         },
         "  EXIT:  asiDisconnect(): Failed invalid pathName parameter"},
    };
    return calls;
}

// The reply of a path call: the request record with the answer at offset 4.
Bytes PathReply(int32_t result) {
    // The length slot and the name are left zero, so a non-zero result can only have come from
    // offset 4.
    return WireBytes().I32(0).I32(result).Zeros(zem::kPathNameSize);
}

class PathCallTest : public SwitchTest, public ::testing::WithParamInterface<PathCallInfo> {
  protected:
    // The outer parentheses are needed because a call binds tighter than .* does: the member must
    // be read from sw_ before it can be called.
    int Run(const char *pathName) { return (sw_.*(GetParam().fn))(pathName); }
};

// A name as the caller passes it, next to the bytes it must become in the request.
struct NameCase {
    const char *name;
    std::string text;
    Bytes field; // the 255-byte field sent
};

TEST_P(PathCallTest, SendsTheNameWithItsLengthAndReturnsTheServersAnswer) {
    const PathCallInfo &call = GetParam();
    const NameCase cases[] = {
        {"short", "path-one", Field("path-one", 255)},
        {"empty", "", Field("", 255)},
        // 255 characters fill the field without a terminator.
        {"full field", Letters(255), Field(Letters(255), 255)},
    };
    // The sign flips after each case, giving 17, -17 and 17. A result left over from the previous
    // call would therefore be noticed, and negative answers are shown to pass through unchanged.
    int answer = 17;
    for (const NameCase &c : cases) {
        viewer_.Clear();
        server_.Script(call.function, Answer{PayloadReply(PathReply(answer))});
        CallOutcome out = Call([&] { return Run(c.text.c_str()); });
        EXPECT_EQ(answer, out.result) << c.name;
        RecordedRequest r = OnlyRequest(out);
        EXPECT_EQ(call.function, r.function) << c.name;
        // The record is the length, an answer slot of zero and the name field. "path-one" gives 8,
        // 0 and 255 bytes, 263 in all. With 255 letters the field has no terminator, so the length
        // alone tells where the name ends.
        EXPECT_EQ(HexText(WireBytes().I32(int32_t(c.text.size())).I32(0).Raw(c.field)),
                  HexText(r.payload))
            << c.name;
        EXPECT_EQ(call.lines(Shown10(c.text), answer), out.lines) << c.name;
        // The switch's refusals are results, not Windows Sockets codes: the program's
        // Win32 last error stays as it was.
        EXPECT_EQ(kProgramLastError, out.lastError) << c.name;
        answer = -answer;
    }
}

TEST_P(PathCallTest, NullNameIsSentAsEmptyAndShownAsNull) {
    const PathCallInfo &call = GetParam();
    server_.Script(call.function, Answer{PayloadReply(PathReply(3))});
    CallOutcome out = Call([&] { return Run(nullptr); });
    EXPECT_EQ(3, out.result);
    RecordedRequest r = OnlyRequest(out);
    // A null name gives a record of nothing but zeros, just like an empty name. Only the lines
    // written tell the two apart.
    EXPECT_EQ(Bytes(zem::kPathRequestSize, 0), r.payload);
    // <NULL> is padded on the left with four spaces to a width of ten.
    EXPECT_EQ(call.lines("    <NULL>", 3), out.lines);
}

TEST_P(PathCallTest, RefusedNamesSendNothing) {
    const PathCallInfo &call = GetParam();
    // A name longer than the field cannot be sent whole.
    std::string tooLong = Letters(256);
    CallOutcome longOut = Call([&] { return Run(tooLong.c_str()); });
    EXPECT_EQ(-6, longOut.result);
    EXPECT_EQ(kProgramLastError, longOut.lastError);
    for (Memory kind : {Memory::kNoAccess, Memory::kReserved}) {
        TestMemory name(kind, 8);
        CallOutcome out = Call([&] { return Run(name.As<char>()); });
        EXPECT_EQ(-6, out.result) << MemoryName(kind);
        EXPECT_EQ(kProgramLastError, out.lastError) << MemoryName(kind);
        // Only the last line is compared, because what is written before the refusal varies
        // between the calls.
        EXPECT_EQ(Lines{call.rejected}, Lines(out.lines.end() - 1, out.lines.end()))
            << MemoryName(kind);
    }
    // A name that runs into an unreadable page without a terminator.
    TestMemory unterminated(Memory::kGood, 4, Bytes{'a', 'b', 'c', 'd'});
    CallOutcome runOut = Call([&] { return Run(unterminated.As<char>()); });
    EXPECT_EQ(-6, runOut.result);
    // Checked once at the end, this covers all four refused calls above.
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_P(PathCallTest, RepliesWithoutAnAnswerGiveMinusFive) {
    const PathCallInfo &call = GetParam();
    // A reply must hold the whole record. The third case ends at byte 6, halfway through the
    // answer at bytes 4 to 7. The fourth holds the complete answer 9 and lacks only the last byte
    // of the name field, yet 9 must not be returned. Nor may the 5 of the bare completion.
    struct Case {
        const char *name;
        Reply reply;
    } cases[] = {
        {"empty payload", EmptyReply()},
        {"bare completion", BareReply(5)},
        {"cut before the answer", PayloadReply(WireBytes().I32(0).U16(9))},
        {"one byte short", PayloadReply(Truncated(PathReply(9), zem::kPathRequestSize - 1))},
    };
    for (const Case &c : cases) {
        server_.Script(call.function, Answer{c.reply});
        CallOutcome out = Call([&] { return Run("p"); });
        EXPECT_EQ(-5, out.result) << c.name;
        EXPECT_EQ(kProgramLastError, out.lastError) << c.name;
    }
}

// Four parameterised tests over six calls give 24 tests, so a new row in PathCalls is picked up
// without further changes.
INSTANTIATE_TEST_SUITE_P(Calls, PathCallTest, ::testing::ValuesIn(PathCalls()), CaseName());

// asiSelect shows the name in its ENTRY line, which is impossible when the name can't be read. The
// whole list of lines is compared here, to show that nothing precedes the EXIT line.
TEST_F(SwitchTest, SelectWithAnUnreadableNameWritesOnlyItsExitLine) {
    TestMemory name(Memory::kNoAccess, 8);
    CallOutcome out = Call([&] { return sw_.asiSelect(name.As<char>()); });
    EXPECT_EQ(-6, out.result);
    EXPECT_EQ(Lines{"  EXIT:  asiSelect(): Failed invalid pathName parameter"}, out.lines);
}

// ---- asiAvailPaths ----

Bytes Entries(size_t count, uint8_t first = 0x10) {
    // An entry takes 66 bytes both in the reply and in the table, so the two can be compared byte
    // by byte. Another starting value gives a pattern that can be told from an earlier reply's.
    return Counting(count * 66, first);
}

// The count is given apart from the entries, so that a reply can claim more or fewer than it
// carries. The entries start at offset 4.
Bytes AvailReply(int32_t count, const Bytes &entries) {
    return WireBytes().I32(count).Raw(entries);
}

// The result and the number of entries copied are kept apart because they can differ: a count of
// -2 is returned as it is, while nothing is copied.
struct AvailCase {
    const char *name;
    Bytes reply;
    int result;
    size_t entriesCopied; // from the reply's first entry
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const AvailCase &c, std::ostream *os) {
    *os << c.name;
}

class AvailPathsTest : public SwitchTest, public ::testing::WithParamInterface<AvailCase> {};

// The table is filled from its first entry with whole entries the reply holds, never more
// than 20, and the result says how many the table now holds.
TEST_P(AvailPathsTest, FillsTheTableWithinItsTwentyEntries) {
    const AvailCase &c = GetParam();
    // An earlier answer fills all 20 with another pattern.
    server_.Script(zem::kFnAsiAvailPaths, Answer{PayloadReply(AvailReply(20, Entries(20, 0x80)))});
    PathEntry *first = nullptr;
    // These are assertions that stop the test, since the lines below read 20 entries through the
    // pointer.
    ASSERT_EQ(20, Call([&] { return sw_.asiAvailPaths(&first); }).result);
    ASSERT_NE(nullptr, first);
    // A copy of all 1320 bytes is taken now, because the next call writes into this same memory.
    Bytes before(reinterpret_cast<uint8_t *>(first), reinterpret_cast<uint8_t *>(first) + 20 * 66);

    server_.Script(zem::kFnAsiAvailPaths, Answer{PayloadReply(c.reply)});
    FencedBuffer pointer(sizeof(PathEntry *));
    CallOutcome out =
        Call([&] { return sw_.asiAvailPaths(reinterpret_cast<PathEntry **>(pointer.Data())); });
    EXPECT_EQ(c.result, out.result);
    PathEntry *table = *reinterpret_cast<PathEntry **>(pointer.Data());
    // The address doesn't change between calls, so entries a caller got earlier are overwritten by
    // the next answer.
    EXPECT_EQ(first, table);
    EXPECT_TRUE(pointer.FencesIntact());
    // What the new reply doesn't cover must keep its old bytes. For "Three", the first 198 bytes
    // are new and the other 1122 still show the pattern from 0x80.
    Bytes expected = before;
    std::copy(c.reply.begin() + 4, c.reply.begin() + 4 + long(c.entriesCopied * 66),
              expected.begin());
    Bytes now(reinterpret_cast<uint8_t *>(first), reinterpret_cast<uint8_t *>(first) + 20 * 66);
    EXPECT_EQ(HexText(expected), HexText(now));
    RecordedRequest r = OnlyRequest(out);
    EXPECT_EQ(zem::kFnAsiAvailPaths, r.function);
    EXPECT_FALSE(r.hasData);
    EXPECT_TRUE(r.payload.empty());
}

// The result is the smallest of the count, the whole entries present and 20. A count of 5 with two
// entries gives 2, and 197 bytes of entries hold two whole ones, so "LastEntryCut" gives 2 as
// well. 0x7FFFFFFF times 66 does not fit in 32 bits, so the huge count must be limited before it
// is used as a size.
INSTANTIATE_TEST_SUITE_P(
    Replies, AvailPathsTest,
    ::testing::Values(AvailCase{"Three", AvailReply(3, Entries(3)), 3, 3},
                      AvailCase{"None", AvailReply(0, Bytes()), 0, 0},
                      AvailCase{"NegativeCount", AvailReply(-2, Entries(1)), -2, 0},
                      AvailCase{"TwentyFive", AvailReply(25, Entries(25)), 20, 20},
                      AvailCase{"CountAboveTheEntries", AvailReply(5, Entries(2)), 2, 2},
                      AvailCase{"LastEntryCut", AvailReply(3, Truncated(Entries(3), 3 * 66 - 1)), 2,
                                2},
                      AvailCase{"HugeCount", AvailReply(0x7FFFFFFF, Entries(1)), 1, 1}),
    CaseName());

TEST_F(SwitchTest, AvailPathsReportsTheCallAndHandsOutTheSameTable) {
    // The two answers are queued together and used in order, one for each call below.
    server_.Script(zem::kFnAsiAvailPaths, Answer{PayloadReply(AvailReply(1, Entries(1)))});
    server_.Script(zem::kFnAsiAvailPaths, Answer{PayloadReply(AvailReply(2, Entries(2)))});
    PathEntry *first = nullptr;
    PathEntry *second = nullptr;
    CallOutcome out = Call([&] { return sw_.asiAvailPaths(&first); });
    EXPECT_EQ(1, out.result);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The line shows the address of the caller's pointer, not that of the table, and no
    // EXIT line follows.
    EXPECT_EQ((Lines{" ENTRY:  asiAvailPaths()", "DETAIL:  asiAvailPaths(): SENDMessage ==> 1",
                     kWaitObject, "DETAIL:  asiAvailPaths(" + PointerText(&first) + ") ==> 1"}),
              out.lines);
    EXPECT_EQ(2, Call([&] { return sw_.asiAvailPaths(&second); }).result);
    EXPECT_EQ(first, second);
    // Reading through the first pointer shows the second reply's entries.
    EXPECT_EQ(HexText(Entries(2)), HexText(Bytes(reinterpret_cast<uint8_t *>(first),
                                                 reinterpret_cast<uint8_t *>(first) + 2 * 66)));
}

TEST_F(SwitchTest, AvailPathsWithoutAUsableReplyStoresNothing) {
    // Neither the 3 of the bare completion nor three bytes, one short of a count, may be taken as
    // a number of entries.
    const Reply replies[] = {EmptyReply(), BareReply(3), PayloadReply(Bytes{1, 2, 3})};
    for (const Reply &reply : replies) {
        server_.Script(zem::kFnAsiAvailPaths, Answer{reply});
        // The filler shows that the caller's pointer isn't touched at all, not even set to null.
        FencedBuffer pointer(sizeof(PathEntry *), 0x5A);
        CallOutcome out =
            Call([&] { return sw_.asiAvailPaths(reinterpret_cast<PathEntry **>(pointer.Data())); });
        EXPECT_EQ(0, out.result);
        EXPECT_EQ(Bytes(sizeof(PathEntry *), 0x5A), pointer.Contents());
        EXPECT_TRUE(pointer.FencesIntact());
    }
}

TEST_F(SwitchTest, AvailPathsRefusesAPointerItCannotWriteThrough) {
    for (Memory kind :
         {Memory::kNull, Memory::kNoAccess, Memory::kReadOnly, Memory::kReserved, Memory::kShort}) {
        // This memory is where the table's address would be stored. The read-only kind shows that
        // being readable is not enough.
        TestMemory pointer(kind, sizeof(PathEntry *), Bytes(sizeof(PathEntry *), 0x77));
        CallOutcome out = Call([&] { return sw_.asiAvailPaths(pointer.As<PathEntry *>()); });
        EXPECT_EQ(0, out.result) << MemoryName(kind);
        EXPECT_EQ(Lines{"  EXIT:  asiAvailPaths(): Failed invalid pathPtr parameter " +
                        PointerText(pointer.Data())},
                  Lines(out.lines.end() - 1, out.lines.end()))
            << MemoryName(kind);
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SwitchTest, HostileAvailPathsRepliesStayWithinTheTable) {
    HostileReplies hostile(1123);
    PathEntry *table = nullptr;
    for (int i = 0; i < 40; ++i) {
        // The count and the number of entries are drawn separately, so even the starting reply may
        // disagree with itself before it is altered.
        Bytes wellFormed = AvailReply(hostile.Int(0, 25), Entries(size_t(hostile.Int(0, 25))));
        server_.Script(zem::kFnAsiAvailPaths, Answer{hostile.Next(wellFormed, {0})});
        // Zero at the start makes it possible to tell below whether the call stored a pointer.
        FencedBuffer pointer(sizeof(PathEntry *), 0);
        CallOutcome out =
            Call([&] { return sw_.asiAvailPaths(reinterpret_cast<PathEntry **>(pointer.Data())); });
        ASSERT_TRUE(out.returned) << "case " << i;
        // There is an upper limit only, because a negative count is passed on as the result.
        EXPECT_LE(out.result, 20) << "case " << i;
        EXPECT_TRUE(pointer.FencesIntact()) << "case " << i;
        PathEntry *stored = *reinterpret_cast<PathEntry **>(pointer.Data());
        // The first pointer stored sets the reference, and every later one must equal it. Calls
        // that store nothing are left out.
        if (stored) {
            if (!table)
                table = stored;
            EXPECT_EQ(table, stored) << "case " << i;
        }
    }
}

} // namespace
} // namespace zemtest
