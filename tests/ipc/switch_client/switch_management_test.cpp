// IPC_INIT, IPC_RESET, IPC_SHUTDOWN, IPC_GET_STATISTICS and TEST against the fake server:
// the records with their length caps, the out-records copied from the answer, the pointer
// checks that send nothing, and answers that do not fit.
#include "switch_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "case_name.h"
#include "hostile_replies.h"

namespace zemtest {
namespace {

// The two out-records the fake server hands back. Their sizes, 68 and 32 bytes, are those of the
// ErrInfo and IpcStatistics buffers in the tests below, so a full copy can be compared byte for
// byte with the constant.
const Bytes kErrInfo = Counting(68, 0x40);
const Bytes kStatistics = Counting(32, 0x90);

// An answer has the layout of its request, here 184 bytes: four ints, two 50-byte names and the
// 68-byte error record. The result is the fourth int, at offset 12, and the error record begins at
// 16 + 100 = 116.
Bytes InitReply(int32_t result, const Bytes &errInfo = kErrInfo) {
    return WireBytes().I32(0).I32(0).I32(0).I32(result).Zeros(100).Raw(errInfo);
}
// The result is the fifth int, at offset 16, behind the four that the request fills with two
// lengths and two numbers. With the two 50-byte names that makes 20 + 100 = 120 bytes, and there
// is no out-record.
Bytes ResetReply(int32_t result) {
    return WireBytes().Zeros(16).I32(result).Zeros(100);
}
// The result comes first here and the name length second. The statistics begin at 8 + 50 = 58 and
// end the answer at 90 bytes, the size the hostile test below takes for a whole answer.
Bytes StatisticsReply(int32_t result) {
    return WireBytes().I32(result).I32(0).Zeros(50).Raw(kStatistics);
}
// The result is the second int, at offset 4, behind the root node's length. The answer is 8 + 50 =
// 58 bytes long.
Bytes TestReply(int32_t result) {
    return WireBytes().I32(0).I32(result).Zeros(50);
}

// Compares whole lines, so the prefix, its padding and the number at the end must match exactly.
// Position and repetition do not count; tests that care about order compare the full list instead.
bool HasLine(const Lines &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---- IPC_INIT ----

struct InitCase {
    const char *name;
    std::string cfgFile;
    // The length the record carries, which differs from the name's own once the cap applies.
    int32_t lengthSent;
    // Whether the too-big line is expected. The test checks its absence as strictly as its
    // presence.
    bool alarm;
};

// The cap is not a plain minimum: a name of 50 is sent as 50, while 51 and 80 both drop to 49. The
// field still carries the first 50 characters, so for the longer names the text on the wire has
// one character more than the length says.
TEST_F(SwitchTest, InitCapsTheFileNameAboveFiftyAndCopiesTheErrorRecord) {
    const InitCase cases[] = {
        {"short", "ipc.cfg", 7, false},
        {"fifty", Letters(50), 50, false},
        {"fifty-one", Letters(51), 49, true},
        {"eighty", Letters(80), 49, true},
    };
    for (const InitCase &c : cases) {
        server_.Script(zem::kFnIpcInit, Answer{PayloadReply(InitReply(21))});
        // The buffer starts out filled with 0xCC, yet the request expected below ends in 68 zero
        // bytes: the caller's record is filled from the answer but its old contents are not sent.
        FencedBuffer errInfo(68);
        std::string section = Letters(60); // not limited
        CallOutcome out = Call([&] {
            return sw_.IPC_INIT(c.cfgFile.c_str(), section.c_str(),
                                reinterpret_cast<ErrInfo *>(errInfo.Data()));
        });
        EXPECT_EQ(21, out.result) << c.name;
        EXPECT_EQ(HexText(kErrInfo), HexText(errInfo.Contents())) << c.name;
        EXPECT_TRUE(errInfo.FencesIntact()) << c.name;
        RecordedRequest r = OnlyRequest(out);
        EXPECT_EQ(zem::kFnIpcInit, r.function);
        // The section is the contrast to the file name: its length goes out as 60 although its
        // field holds no more than 50 characters. The third and fourth ints are zero in the
        // request; the fourth is where the answer puts the result.
        EXPECT_EQ(HexText(WireBytes()
                              .I32(c.lengthSent)
                              .I32(60)
                              .I32(0)
                              .I32(0)
                              .Raw(Field(c.cfgFile, 50))
                              .Raw(Field(section, 50))
                              .Zeros(68)),
                  HexText(r.payload))
            << c.name;
        // The line reports the full length, 51 or 80, not the 49 that was sent.
        EXPECT_EQ(c.alarm, HasLine(out.lines, " ALARM:  IPC_INIT(cfgFileLen too big!)=>" +
                                                  std::to_string(c.cfgFile.size())))
            << c.name;
    }
}

// NULL is accepted for each of the three arguments: the call still sends a full record of zeros
// and returns the server's -4 unchanged. The answer does carry an error record, so the NO memcpy
// line comes from the missing destination, not from a missing source.
TEST_F(SwitchTest, InitWithNothingSendsEmptyLengthsAndSaysItCopiedNothing) {
    server_.Script(zem::kFnIpcInit, Answer{PayloadReply(InitReply(-4))});
    CallOutcome out = Call([&] { return sw_.IPC_INIT(nullptr, nullptr, nullptr); });
    EXPECT_EQ(-4, out.result);
    EXPECT_EQ(Bytes(zem::kInitRequestSize, 0), OnlyRequest(out).payload);
    EXPECT_EQ(
        (Lines{" ENTRY:  IPC_INIT()",
               "DETAIL:  IPC_INIT(): cfgFile(    <NULL>), section(    <NULL>), "
               "errorInfo(00000000)",
               "  INFO:  IPC_INIT(): before SendMessage", "DETAIL:  IPC_INIT(): SENDMessage ==> 1",
               kWaitObject, "DETAIL:  IPC_INIT(): before if (myThreadInfo->inProgress",
               "DETAIL:  IPC_INIT(): NO memcpy ==> errorInfo was NULL",
               "DETAIL:  IPC_INIT(): ***** ==> -4", "  EXIT:  IPC_INIT(): ==> -4"}),
        out.lines);
}

// ---- IPC_RESET ----

struct ResetCase {
    const char *name;
    std::string path, root;
    // Lengths expected on the wire; the two names have different caps.
    int32_t pathSent, rootSent;
};

// A path above 49 goes out as 49, a root node above 50 as 50. The row of 50 shows the difference:
// the same text is sent with the lengths 49 and 50, while both fields hold its 50 characters.
TEST_F(SwitchTest, ResetCapsPathAt49AndRootNodeAt50) {
    const ResetCase cases[] = {
        {"short", "p1", "root", 2, 4},
        {"forty-nine", Letters(49), Letters(49), 49, 49},
        {"fifty", Letters(50), Letters(50), 49, 50},
        {"seventy", Letters(70), Letters(70), 49, 50},
    };
    for (const ResetCase &c : cases) {
        server_.Script(zem::kFnIpcReset, Answer{PayloadReply(ResetReply(9))});
        // The numbers -3 and 0x10 differ from each other and from the lengths, so a swap or a
        // change of sign would show in the record.
        CallOutcome out =
            Call([&] { return sw_.IPC_RESET(c.path.c_str(), c.root.c_str(), -3, 0x10); });
        EXPECT_EQ(9, out.result) << c.name;
        EXPECT_EQ(HexText(WireBytes()
                              .I32(c.pathSent)
                              .I32(c.rootSent)
                              .I32(-3)
                              .I32(0x10)
                              .I32(0)
                              .Raw(Field(c.path, 50))
                              .Raw(Field(c.root, 50))),
                  HexText(OnlyRequest(out).payload))
            << c.name;
        // One flag serves both alarms because in each row the two names are on the same side of
        // 49. A row with a short path and a long root node would need a second flag.
        bool cut = c.path.size() > 49;
        EXPECT_EQ(cut, HasLine(out.lines, " ALARM:  IPC_RESET(): --> pathNameLen is too big ==> " +
                                              std::to_string(c.path.size())))
            << c.name;
        // This alarm also starts above 49, so a root node of 50 is reported as too big and still
        // sent with its full length.
        EXPECT_EQ(cut, HasLine(out.lines, " ALARM:  IPC_RESET(): --> rootNodeLen is too big ==> " +
                                              std::to_string(c.root.size())))
            << c.name;
        // The trace keeps up to 50 characters of the path, one more than the largest length sent
        // for it.
        EXPECT_TRUE(
            HasLine(out.lines, "DETAIL:  IPC_RESET(): --> pathName ==> " + c.path.substr(0, 50)))
            << c.name;
    }
}

// ---- IPC_SHUTDOWN ----

TEST_F(SwitchTest, ShutdownSendsNoDataAndReturnsTheFirstInt) {
    // The answer is a lone int, with no record around it, and becomes the result as it is, sign
    // included.
    server_.Script(zem::kFnIpcShutdown, Answer{IntReply(-77)});
    CallOutcome out = Call([&] { return sw_.IPC_SHUTDOWN(); });
    EXPECT_EQ(-77, out.result);
    RecordedRequest r = OnlyRequest(out);
    EXPECT_EQ(zem::kFnIpcShutdown, r.function);
    EXPECT_FALSE(r.hasData);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_EQ((Lines{" ENTRY:  IPC_SHUTDOWN():", "DETAIL:  IPC_SHUTDOWN(): SENDMessage ==> 1",
                     kWaitObject, "DETAIL:  IPC_SHUTDOWN(): ==> -77",
                     "  EXIT:  IPC_SHUTDOWN(): ==> -77"}),
              out.lines);
}

// ---- IPC_GET_STATISTICS ----

TEST_F(SwitchTest, StatisticsCutsTheModuleNameAtFiftyAndCopiesTheRecord) {
    // Here the cap is a plain minimum: 60 becomes 50, and length and text agree. The flag marks
    // the NULL case because a std::string cannot hold NULL; its empty text still gives the
    // expected zero field.
    const struct {
        const char *name;
        bool null;
        std::string mod;
        int32_t sent;
    } cases[] = {
        {"short", false, "mod", 3}, {"sixty", false, Letters(60), 50}, {"none", true, "", 0}};
    for (const auto &c : cases) {
        server_.Script(zem::kFnIpcGetStatistics, Answer{PayloadReply(StatisticsReply(2))});
        FencedBuffer stats(32);
        CallOutcome out = Call([&] {
            return sw_.IPC_GET_STATISTICS(reinterpret_cast<IpcStatistics *>(stats.Data()),
                                          c.null ? nullptr : c.mod.c_str());
        });
        EXPECT_EQ(2, out.result) << c.name;
        EXPECT_EQ(HexText(kStatistics), HexText(stats.Contents())) << c.name;
        EXPECT_TRUE(stats.FencesIntact()) << c.name;
        // The first int is the result's slot and goes out as zero. So do the 32 bytes of the
        // record, whatever the caller's buffer holds.
        EXPECT_EQ(HexText(WireBytes().I32(0).I32(c.sent).Raw(Field(c.mod, 50)).Zeros(32)),
                  HexText(OnlyRequest(out).payload))
            << c.name;
    }
}

// ---- TEST ----

TEST_F(SwitchTest, TestSendsTheRootNodeAndRefusesOneLongerThanItsField) {
    // Fifty characters fill the field to its last byte and leave no room for a terminator, so in
    // that record the length, not a zero byte, marks the end of the text.
    const struct {
        const char *name;
        std::string root;
    } sent[] = {{"ten", "0123456789"}, {"fifty", Letters(50)}};
    for (const auto &c : sent) {
        server_.Script(zem::kFnTest, Answer{PayloadReply(TestReply(31))});
        CallOutcome out = Call([&] { return sw_.test(c.root.c_str()); });
        EXPECT_EQ(31, out.result) << c.name;
        EXPECT_EQ(HexText(WireBytes().I32(int32_t(c.root.size())).I32(0).Raw(Field(c.root, 50))),
                  HexText(OnlyRequest(out).payload))
            << c.name;
    }
    // One character more is refused, not cut: the code is -6, no request goes out, and the exit
    // line directly follows the entry line.
    std::string tooLong = Letters(51);
    CallOutcome out = Call([&] { return sw_.test(tooLong.c_str()); });
    EXPECT_EQ(-6, out.result);
    EXPECT_TRUE(out.requests.empty());
    EXPECT_EQ((Lines{" ENTRY:  TEST()", "  EXIT:  TEST(): Failed invalid rootNode parameter"}),
              out.lines);
}

// ---- pointer checks ----

struct RefusedCase {
    std::string name;
    // Makes the call with the bad pointer as the parameter under test. The exports come in as an
    // argument because the cases are built before any fixture, and so its sw_, exists.
    std::function<int(const SwitchApi &, uint8_t *bad)> call;
    size_t size; // of the bad block
    // The text behind the EXIT prefix. It names the parameter, which the shared code -6 does not.
    std::string exit;
    bool nullRefused; // NULL is among the refused values
};

// Lets gtest show a case by its name; without it gtest would fall back to dumping the bytes of the
// struct.
void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.name;
}

// Joins the fixture to the table of cases instantiated below. Each case runs as a test of its own
// and goes through the kinds of bad memory itself.
class ManagementRefusedTest : public SwitchTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ManagementRefusedTest, SendsNothing) {
    const RefusedCase &c = GetParam();
    for (Memory kind : kBadMemory) {
        // For some parameters NULL means an absent argument and is accepted, so trying it there
        // would send a request and fail the checks below.
        if (kind == Memory::kNull && !c.nullRefused)
            continue;
        // Texts run into the no-access page without a terminator when short.
        TestMemory bad(kind, c.size, Bytes(c.size, 'x'));
        viewer_.Clear();
        CallOutcome out = Call([&] { return c.call(sw_, bad.Data()); });
        EXPECT_EQ(-6, out.result) << MemoryName(kind);
        // Calling back() on an empty list is undefined, so a missing trace must end the test here.
        ASSERT_FALSE(out.lines.empty());
        EXPECT_EQ("  EXIT:  " + c.exit, out.lines.back()) << MemoryName(kind);
    }
    // Checked once after the loop, so it covers each kind of memory that was tried.
    EXPECT_TRUE(server_.Requests().empty());
}

// A readable text for the parameter not under test, so that the refusal can be put down to the bad
// one.
const char *const kText = "name";

INSTANTIATE_TEST_SUITE_P(
    Calls, ManagementRefusedTest,
    ::testing::Values(
        RefusedCase{"InitCfgFile",
                    [](const SwitchApi &a, uint8_t *p) {
                        return a.IPC_INIT(reinterpret_cast<char *>(p), kText, nullptr);
                    },
                    4, "IPC_INIT(): Failed invalid cfgFile parameter", false},
        RefusedCase{"InitSection",
                    [](const SwitchApi &a, uint8_t *p) {
                        return a.IPC_INIT(kText, reinterpret_cast<char *>(p), nullptr);
                    },
                    4, "IPC_INIT(): Failed invalid section parameter", false},
        // The whole record is written there, not only its first byte.
        RefusedCase{"InitErrorInfo",
                    [](const SwitchApi &a, uint8_t *p) {
                        return a.IPC_INIT(kText, kText, reinterpret_cast<ErrInfo *>(p));
                    },
                    68, "IPC_INIT(): Failed invalid errorInfo parameter", false},
        RefusedCase{"ResetPathName",
                    [](const SwitchApi &a, uint8_t *p) {
                        return a.IPC_RESET(reinterpret_cast<char *>(p), kText, 0, 0);
                    },
                    4, "IPC_RESET(): Failed invalid pathName parameter", false},
        RefusedCase{"ResetRootNode",
                    [](const SwitchApi &a, uint8_t *p) {
                        return a.IPC_RESET(kText, reinterpret_cast<char *>(p), 0, 0);
                    },
                    4, "IPC_RESET(): Failed invalid rootNode parameter", false},
        RefusedCase{"StatisticsModName",
                    [](const SwitchApi &a, uint8_t *p) {
                        // A real record, because a NULL one is refused in its own right and could
                        // hide the check of the module name.
                        IpcStatistics s;
                        return a.IPC_GET_STATISTICS(&s, reinterpret_cast<char *>(p));
                    },
                    4, "IPC_GET_STATISTICS(): Failed invalid modName parameter", false},
        RefusedCase{"StatisticsRecord",
                    [](const SwitchApi &a, uint8_t *p) {
                        // NULL counts as bad here, unlike the error record of IPC_INIT, which may
                        // be left out.
                        return a.IPC_GET_STATISTICS(reinterpret_cast<IpcStatistics *>(p), kText);
                    },
                    32, "IPC_GET_STATISTICS(): Failed invalid statistics parameter", true},
        RefusedCase{
            "TestRootNode",
            [](const SwitchApi &a, uint8_t *p) { return a.test(reinterpret_cast<char *>(p)); }, 4,
            "TEST(): Failed invalid rootNode parameter", true}),
    CaseName());

// Being readable is not enough for a record the library fills. The other arguments are NULL, which
// both calls accept, so the -6 must come from the record.
TEST_F(SwitchTest, ReadOnlyOutRecordsAreRefused) {
    TestMemory errInfo(Memory::kReadOnly, 68);
    TestMemory stats(Memory::kReadOnly, 32);
    EXPECT_EQ(-6,
              Call([&] { return sw_.IPC_INIT(nullptr, nullptr, errInfo.As<ErrInfo>()); }).result);
    EXPECT_EQ(-6, Call([&] {
                      return sw_.IPC_GET_STATISTICS(stats.As<IpcStatistics>(), nullptr);
                  }).result);
    EXPECT_TRUE(server_.Requests().empty());
}

// ---- answers that do not fit ----

struct ShortCase {
    const char *name;
    uint32_t function;
    std::function<int(const SwitchApi &, uint8_t *out)> call;
    // A complete answer with the result 1. The test shortens it by one byte, and since its result
    // is not -5, that code must be the library's own.
    Bytes wellFormed;
    size_t outSize; // the out-record's size, 0 for none
};

TEST_F(SwitchTest, AnswersShorterThanTheirRecordGiveMinusFiveAndCopyNothing) {
    const ShortCase cases[] = {
        {"IPC_INIT", zem::kFnIpcInit,
         [](const SwitchApi &a, uint8_t *o) {
             return a.IPC_INIT(nullptr, nullptr, reinterpret_cast<ErrInfo *>(o));
         },
         InitReply(1), 68},
        {"IPC_RESET", zem::kFnIpcReset,
         [](const SwitchApi &a, uint8_t *) { return a.IPC_RESET(nullptr, nullptr, 0, 0); },
         ResetReply(1), 0},
        {"IPC_GET_STATISTICS", zem::kFnIpcGetStatistics,
         [](const SwitchApi &a, uint8_t *o) {
             return a.IPC_GET_STATISTICS(reinterpret_cast<IpcStatistics *>(o), nullptr);
         },
         StatisticsReply(1), 32},
        {"TEST", zem::kFnTest, [](const SwitchApi &a, uint8_t *) { return a.test("r"); },
         TestReply(1), 0},
        {"IPC_SHUTDOWN", zem::kFnIpcShutdown,
         [](const SwitchApi &a, uint8_t *) { return a.IPC_SHUTDOWN(); }, IntBytes(1), 0},
    };
    for (const ShortCase &c : cases) {
        const Reply replies[] = {EmptyReply(), BareReply(1),
                                 PayloadReply(Truncated(c.wellFormed, c.wellFormed.size() - 1))};
        for (const Reply &reply : replies) {
            server_.Script(c.function, Answer{reply});
            // Calls without an out-record ignore the pointer. They get 4 spare bytes so that the
            // same checks can run for them.
            FencedBuffer out(c.outSize ? c.outSize : 4);
            EXPECT_EQ(-5, Call([&] { return c.call(sw_, out.Data()); }).result) << c.name;
            // Not even a partial copy is allowed: a statistics answer of 89 bytes still holds 31
            // of the record's 32 bytes, and the buffer must keep its 0xCC fill throughout.
            EXPECT_EQ(Bytes(out.Size(), 0xCC), out.Contents()) << c.name;
            EXPECT_TRUE(out.FencesIntact()) << c.name;
        }
    }
}

TEST_F(SwitchTest, HostileStatisticsAnswersStayWithinTheRecord) {
    HostileReplies hostile(1134);
    for (int i = 0; i < 30; ++i) {
        Bytes wellFormed = StatisticsReply(hostile.EdgeValue());
        // The two ints of the statistics answer begin at the offsets 0 and 4.
        Reply reply = hostile.Next(wellFormed, {0, 4});
        server_.Script(zem::kFnIpcGetStatistics, Answer{reply});
        FencedBuffer stats(32);
        CallOutcome out = Call([&] {
            return sw_.IPC_GET_STATISTICS(reinterpret_cast<IpcStatistics *>(stats.Data()), "m");
        });
        // Ends the test if the call did not come back, since its result and buffer would then mean
        // nothing.
        ASSERT_TRUE(out.returned) << "case " << i;
        EXPECT_TRUE(stats.FencesIntact()) << "case " << i;
        // The expectation is worked out from the reply actually scripted, not from wellFormed. The
        // size must be exactly 8 + 50 + 32 = 90, so a longer answer gives -5 just as a shorter one
        // does. In a whole answer the first int is the result, whatever its value.
        bool whole = reply.kind == ReplyKind::kCopyData && reply.payload.size() == 90;
        int32_t expected = whole ? int32_t(zem::GetU32(reply.payload.data())) : -5;
        EXPECT_EQ(expected, out.result) << "case " << i;
    }
}

} // namespace
} // namespace zemtest
