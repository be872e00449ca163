// select against the fake server and __WSAFDIsSet answered in the library: the request
// with its three whole sets and timeout, the result sets copied back, the set trace lines
// and their bound, the pointer checks in their order, the refusal before WSAStartup, and
// replies a hostile server might send.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"
#include "protocol.h"
#include "sockets_fixture.h"

namespace zemtest {
namespace {

// Four bytes of count and 64 sockets of four bytes each, which holds for a 32-bit build. The sizes
// and offsets used below rest on it: 788 bytes for a reply, 793 for a request.
static_assert(sizeof(fd_set) == 260, "the application's fd_set");

// A set whose first slots hold `sockets` and whose count says `count`; the slots behind
// them hold other values, which travel too.
fd_set MakeSet(std::initializer_list<SOCKET> sockets, u_int count) {
    fd_set set;
    // Every slot gets a value before the listed sockets overwrite the first ones. Sets are
    // compared byte by byte, and slots left uninitialised would make those comparisons random.
    for (u_int i = 0; i < 64; ++i)
        set.fd_array[i] = SOCKET(0xDEAD0000u + i);
    u_int n = 0;
    for (SOCKET s : sockets)
        set.fd_array[n++] = s;
    // The count is stored as given and may disagree with the listed sockets: {8} with 70 fills one
    // slot and claims seventy. At most 64 sockets may be listed, as the copy above has no bound.
    set.fd_count = count;
    return set;
}
fd_set MakeSet(std::initializer_list<SOCKET> sockets) {
    return MakeSet(sockets, u_int(sockets.size()));
}

// The raw image of the whole structure, including the slots behind the count, because the sets
// travel and are copied back in that form.
Bytes SetBytes(const fd_set &set) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&set);
    return Bytes(p, p + sizeof set);
}

// SelectReply {result, error, read set, write set, except set}.
Bytes SelectReplyBytes(int32_t result, int32_t error, const fd_set &r, const fd_set &w,
                       const fd_set &e) {
    // Two words and three sets make 8 + 3 * 260 = 788 bytes, with the sets at offsets 8, 268 and
    // 528.
    return WireBytes().I32(result).I32(error).Raw(SetBytes(r)).Raw(SetBytes(w)).Raw(SetBytes(e));
}

std::string P(const void *p) {
    return PointerText(p);
}

class SelectTest : public SocketsTest {};

TEST_F(SelectTest, BeforeStartupFailsWithoutContactingTheServer) {
    fd_set r = MakeSet({4});
    CallOutcome out = Call([&] { return api_.select(3, &r, nullptr, nullptr, nullptr); });
    EXPECT_EQ(-1, out.result);
    // A single exit line and no entry line: the call is turned away before the entry trace, the
    // registration of the thread and any request.
    EXPECT_EQ((Lines{"  EXIT:   select (3,,)=>-1"}), out.lines);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
    EXPECT_EQ(SetBytes(MakeSet({4})), SetBytes(r));
}

// ---- the request ----

TEST_F(SelectTest, RequestCarriesTheWholeSetsAndTheTimeout) {
    Startup();
    server_.Script(
        zem::kFnSelect,
        Answer{PayloadReply(SelectReplyBytes(0, 0, MakeSet({}), MakeSet({}), MakeSet({})))});
    // Counts that do not match the filled slots: the sets travel whole, as they are.
    fd_set r = MakeSet({4, 7}), w = MakeSet({8}, 70), e = MakeSet({}, 0);
    // The images are taken before the call, because the scripted reply overwrites all three sets
    // and the request could no longer be compared with them.
    const Bytes sentR = SetBytes(r), sentW = SetBytes(w), sentE = SetBytes(e);
    timeval tv = {2, 500};
    CallOutcome out = Call([&] { return api_.select(3, &r, &w, &e, &tv); });
    EXPECT_EQ(0, out.result);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(RequestKind::kCopyData, out.requests[0].kind);
    // The request is nfds, the three sets, seconds, microseconds and one flag byte that is 1 when
    // a timeout was passed: 4 + 780 + 8 + 1 = 793 bytes.
    Bytes expected = WireBytes().I32(3).Raw(sentR).Raw(sentW).Raw(sentE).I32(2).I32(500).U8(1);
    EXPECT_EQ(HexText(expected), HexText(out.requests[0].payload));
}

struct TimeoutCase {
    const char *name;
    bool given;
    timeval tv;
};

void PrintTo(const TimeoutCase &c, std::ostream *os) {
    *os << c.name;
}

class SelectTimeoutTest : public SocketsTest, public ::testing::WithParamInterface<TimeoutCase> {};

// No set given: each travels as a count of 0.
TEST_P(SelectTimeoutTest, NoSetsTravelAsEmptyAndTheFlagTellsTheTimeout) {
    const TimeoutCase &c = GetParam();
    Startup();
    server_.Script(
        zem::kFnSelect,
        Answer{PayloadReply(SelectReplyBytes(0, 0, MakeSet({}), MakeSet({}), MakeSet({})))});
    timeval tv = c.tv;
    CallOutcome out =
        Call([&] { return api_.select(0, nullptr, nullptr, nullptr, c.given ? &tv : nullptr); });
    EXPECT_EQ(0, out.result);
    ASSERT_EQ(1u, out.requests.size());
    const Bytes &p = out.requests[0].payload;
    // The size is asserted before the slices below. The sets start at 4, 264 and 524, the timeout
    // at 784, and the flag is the last byte, at 792.
    ASSERT_EQ(793u, p.size());
    // For a set that was not passed only the count is checked. What its 64 slots contain is left
    // open.
    EXPECT_EQ(Bytes(WireBytes().I32(0).I32(0)), Slice(p, 0, 8)); // nfds, read count
    EXPECT_EQ(Bytes(WireBytes().I32(0)), Slice(p, 264, 4));
    EXPECT_EQ(Bytes(WireBytes().I32(0)), Slice(p, 524, 4));
    // The flag alone separates a missing timeout from a zero one. Without a timeout the eight
    // bytes at 784 are not checked.
    EXPECT_EQ(c.given ? 1 : 0, p[792]);
    if (c.given) {
        EXPECT_EQ(Bytes(WireBytes().I32(c.tv.tv_sec).I32(c.tv.tv_usec)), Slice(p, 784, 8));
    }
    std::string sets = P(nullptr) + "," + P(nullptr) + "," + P(nullptr);
    std::string time =
        c.given ? "(" + std::to_string(c.tv.tv_sec) + "," + std::to_string(c.tv.tv_usec) + ")"
                : "NULL";
    // The two entry forms differ in a space: a given timeout is traced as "select(
    // 0,...,(7,250000))", a missing one as "select(0,...,NULL)". The lines are compared exactly,
    // so such differences must be kept.
    EXPECT_EQ((Lines{c.given ? " ENTRY:  select( 0," + sets + "," + time + ")"
                             : " ENTRY:  select(0," + sets + ",NULL)",
                     " ENTRY:  select::: read{} write{} except{}", "DETAIL:   SENDMessage=>1",
                     kWaitObject, "DETAIL:  while()",
                     "  EXIT:  select (0 ," + sets + ", " + time + ")=>0"}),
              out.lines);
}

// None and Zero hold the same timeval and differ only in whether it is passed. To select, no
// timeout means to wait without limit, while zero means to return at once.
INSTANTIATE_TEST_SUITE_P(Timeouts, SelectTimeoutTest,
                         ::testing::Values(TimeoutCase{"None", false, {0, 0}},
                                           TimeoutCase{"Zero", true, {0, 0}},
                                           TimeoutCase{"Given", true, {7, 250000}}),
                         CaseName());

// ---- the reply ----

struct ReplyCase {
    const char *name;
    Reply reply;
    int result;
    // Whether the caller's sets are expected to hold the reply's afterwards. It is true for a
    // result of 0 as well, and false for each failure.
    bool setsReplaced;
    // The errors the call is expected to store, in order. Empty means that it stores none, which
    // one failing case expects too.
    std::vector<int32_t> errors;
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

// The ready sets differ from those the caller passes, so a set that was not copied shows. The
// except set holds 11 in a slot behind a count of 0: it is copied with the slot, yet traced as
// except{}.
const fd_set kReadyRead = MakeSet({5, 9});
const fd_set kReadyWrite = MakeSet({}, 0);
const fd_set kReadyExcept = MakeSet({11}, 0);

Bytes ReadyReply(int32_t result, int32_t error) {
    return SelectReplyBytes(result, error, kReadyRead, kReadyWrite, kReadyExcept);
}

class SelectReplyTest : public SocketsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SelectReplyTest, CopiesTheResultSetsOverTheCallersUnlessItFailed) {
    const ReplyCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnSelect, Answer{c.reply});
    fd_set r = MakeSet({4, 7}), w = MakeSet({8}), e = MakeSet({});
    // Untouched copies, needed for the failure cases, where the call must leave the caller's sets
    // as they were.
    const fd_set r0 = r, w0 = w, e0 = e;
    timeval tv = {2, 500};
    CallOutcome out = Call([&] { return api_.select(3, &r, &w, &e, &tv); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    EXPECT_EQ(SetBytes(c.setsReplaced ? kReadyRead : r0), SetBytes(r));
    EXPECT_EQ(SetBytes(c.setsReplaced ? kReadyWrite : w0), SetBytes(w));
    EXPECT_EQ(SetBytes(c.setsReplaced ? kReadyExcept : e0), SetBytes(e));
    std::string sets = P(&r) + "," + P(&w) + "," + P(&e);
    Lines exitSets;
    // The second set line is traced only when sockets are ready. A result of 0 or -1 ends with the
    // plain exit line.
    if (c.result != 0 && c.result != -1)
        exitSets = {"  EXIT:  select::: read{5,9} write{} except{}"};
    // Error lines, where there are some, come after the wait and before the exit line.
    EXPECT_EQ(Join({{" ENTRY:  select( 3," + sets + ",(2,500))",
                     " ENTRY:  select::: read{4,7} write{8} except{}", "DETAIL:   SENDMessage=>1",
                     kWaitObject, "DETAIL:  while()"},
                    ErrorLines(c.errors),
                    {"  EXIT:  select (3 ," + sets + ", (2,500))=>" + std::to_string(c.result)},
                    exitSets}),
              out.lines);
}

// The limit is 788 bytes: 800 are accepted and the extra 12 ignored, while 787 fail with
// WSAEFAULT. The value 788 in the bare completion is no substitute for a payload. A server's -1
// stores the error it names, and error 0 stores nothing.
INSTANTIATE_TEST_SUITE_P(
    Replies, SelectReplyTest,
    ::testing::Values(
        ReplyCase{"Ready", PayloadReply(ReadyReply(2, 0)), 2, true, {}},
        // Sets are replaced on a timeout too; there is then no exit set line.
        ReplyCase{"TimedOut", PayloadReply(ReadyReply(0, 0)), 0, true, {}},
        ReplyCase{"FailureWithError", PayloadReply(ReadyReply(-1, 10038)), -1, false, {10038}},
        ReplyCase{"FailureWithoutError", PayloadReply(ReadyReply(-1, 0)), -1, false, {}},
        ReplyCase{"LongerReply",
                  PayloadReply(WireBytes().Raw(ReadyReply(2, 0)).Fill(12, 0xEE)),
                  2,
                  true,
                  {}},
        ReplyCase{
            "OneByteShort", PayloadReply(Truncated(ReadyReply(2, 0), 787)), -1, false, {WSAEFAULT}},
        ReplyCase{"StatusOnly", PayloadReply(WireBytes().I32(2).I32(0)), -1, false, {WSAEFAULT}},
        ReplyCase{"NoPayload", EmptyReply(), -1, false, {WSAEFAULT}},
        ReplyCase{"BareCompletion", BareReply(788), -1, false, {WSAEFAULT}}),
    CaseName());

// A set not passed receives nothing, and the exit set line shows it empty.
TEST_F(SelectTest, OnlyTheSetsPassedAreReplaced) {
    Startup();
    server_.Script(
        zem::kFnSelect,
        Answer{PayloadReply(SelectReplyBytes(3, 0, MakeSet({6}), MakeSet({6}), MakeSet({6})))});
    // The reply names socket 6 in all three sets, but only this one was passed. The call must not
    // write through the two null pointers, and their lists stay empty in the exit line.
    fd_set w = MakeSet({6, 12});
    CallOutcome out = Call([&] { return api_.select(1, nullptr, &w, nullptr, nullptr); });
    EXPECT_EQ(3, out.result);
    EXPECT_EQ(SetBytes(MakeSet({6})), SetBytes(w));
    std::string sets = P(nullptr) + "," + P(&w) + "," + P(nullptr);
    EXPECT_EQ((Lines{" ENTRY:  select(1," + sets + ",NULL)",
                     " ENTRY:  select::: read{} write{6,12} except{}", "DETAIL:   SENDMessage=>1",
                     kWaitObject, "DETAIL:  while()", "  EXIT:  select (1 ," + sets + ", NULL)=>3",
                     "  EXIT:  select::: read{} write{6} except{}"}),
              out.lines);
}

// The library never gives up on a select; the server applies the timeout.
TEST_F(SelectTest, WithoutTimeoutWaitsInCyclesUntilAnswered) {
    Startup();
    // The answer comes after 5500 ms, just past one five-second wait, so the trace shows exactly
    // one timed-out cycle before the one that finds the reply.
    server_.Script(zem::kFnSelect,
                   Answer{After(5500, PayloadReply(SelectReplyBytes(0, 0, MakeSet({}), MakeSet({}),
                                                                    MakeSet({}))))});
    CallOutcome out = Call([&] { return api_.select(0, nullptr, nullptr, nullptr, nullptr); });
    EXPECT_EQ(0, out.result);
    std::string sets = P(nullptr) + "," + P(nullptr) + "," + P(nullptr);
    EXPECT_EQ(
        (Lines{" ENTRY:  select(0," + sets + ",NULL)", " ENTRY:  select::: read{} write{} except{}",
               "DETAIL:   SENDMessage=>1", kWaitTimeout, "DETAIL:  while()", kWaitObject,
               "DETAIL:  while()", "  EXIT:  select (0 ," + sets + ", NULL)=>0"}),
        out.lines);
}

// ---- the set lines are bounded ----

// The list of a set line between `open` ("read{") and the next "}".
std::string ListIn(const std::string &line, const std::string &open) {
    // The search for the closing brace starts behind `open`, so asking for "write{" is not ended
    // by the brace of the read list. The two markers in angle brackets cannot equal a list of
    // numbers and tell which brace was absent.
    size_t start = line.find(open);
    if (start == std::string::npos)
        return "<none>";
    start += open.size();
    size_t end = line.find('}', start);
    return end == std::string::npos ? "<unclosed>" : line.substr(start, end - start);
}

// A list that did not fit: shorter than its 100-byte buffer, ending in ",...", and
// beginning with the set's first numbers in order.
void ExpectCutList(const std::string &list, const fd_set &set) {
    EXPECT_LT(list.size(), 100u) << list;
    // Has to be an assertion: with fewer than four characters the subtraction in the next line
    // would wrap around and substr would throw.
    ASSERT_GE(list.size(), 4u) << list;
    EXPECT_EQ(",...", list.substr(list.size() - 4)) << list;
    std::string shown = list.substr(0, list.size() - 4), whole;
    // Whole numbers are added until the text is at least as long as the one shown. A list cut in
    // the middle of a number therefore comes out shorter than `whole` and fails the comparison.
    for (u_int i = 0; i < 64 && whole.size() < shown.size(); ++i)
        whole += (i ? "," : "") + std::to_string(set.fd_array[i]);
    EXPECT_EQ(whole, shown);
    EXPECT_FALSE(shown.empty());
}

TEST_F(SelectTest, SetListsThatDoNotFitAreCutAndMarked) {
    Startup();
    // 64 numbers of ten digits with their commas need 703 characters. With the mark, eight numbers
    // take 87 + 4 = 91 and fit; a ninth would bring it to 102, past the buffer.
    fd_set many = MakeSet({});
    for (u_int i = 0; i < 64; ++i)
        many.fd_array[i] = SOCKET(1000000000u + i);
    many.fd_count = 64;
    server_.Script(zem::kFnSelect,
                   Answer{PayloadReply(SelectReplyBytes(64, 0, many, MakeSet({3}), MakeSet({})))});
    // The write list takes 44 characters, so one entry line shows a cut list beside a whole one.
    fd_set r = many, w = MakeSet({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    CallOutcome out = Call([&] { return api_.select(64, &r, &w, nullptr, nullptr); });
    EXPECT_EQ(64, out.result);
    ASSERT_EQ(7u, out.lines.size());
    const std::string &entry = out.lines[1], &exit = out.lines[6];
    EXPECT_EQ(0u, entry.find(" ENTRY:  select::: read{")) << entry;
    EXPECT_EQ(0u, exit.find("  EXIT:  select::: read{")) << exit;
    ExpectCutList(ListIn(entry, "read{"), many);
    ExpectCutList(ListIn(exit, "read{"), many);
    // A list that fits is shown whole.
    EXPECT_EQ("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", ListIn(entry, "write{"));
    EXPECT_EQ("3", ListIn(exit, "write{"));
    EXPECT_EQ("", ListIn(entry, "except{"));
}

// ---- refused arguments ----

class SelectRefusalTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(SelectRefusalTest, SetsFaultAndSendsNothing) {
    ExpectRefused(GetParam());
}

std::vector<CallCase> SelectRefusalCases() {
    std::vector<CallCase> cases;
    const Lines fault = SetErrorLines(WSAEFAULT);
    const Bytes set = SetBytes(MakeSet({4}));
    // Read-only memory is among the bad kinds for sets because the call writes its results back
    // into them; being readable is not enough.
    for (Memory kind : {Memory::kNoAccess, Memory::kReadOnly, Memory::kReserved, Memory::kShort}) {
        std::string m = MemoryName(kind);
        for (int which = 0; which < 3; ++which) {
            const char *names[] = {"Read", "Write", "Except"};
            // The texts are compared exactly, and the except line has a space after the
            // parenthesis that the other two lack.
            const char *lines[] = {"  EXIT:  select(fails - bad readfds pointer)=>-1",
                                   "  EXIT:  select(fails - bad writefds pointer)=>-1",
                                   "  EXIT:  select( fails - bad exceptfds pointer)=>-1"};
            // The lambda runs after this function has returned, so it captures by value. The test
            // memory is made inside it and lives just as long as the one call.
            cases.push_back({std::string(names[which]) + "Set" + m,
                             [kind, which, set](const SocketsApi &a) {
                                 TestMemory bad(kind, 260, set);
                                 fd_set good[3] = {MakeSet({1}), MakeSet({2}), MakeSet({3})};
                                 // The other two pointers are good, so the line traced can only
                                 // come from the set under test.
                                 fd_set *sets[3] = {&good[0], &good[1], &good[2]};
                                 sets[which] = bad.As<fd_set>();
                                 return a.select(3, sets[0], sets[1], sets[2], nullptr);
                             },
                             Join({{lines[which]}, fault})});
        }
        // The timeout is only read, so read-only memory is valid for it and left out here; a later
        // test passes one and expects success.
        if (kind != Memory::kReadOnly)
            cases.push_back({"Timeout" + m,
                             [kind](const SocketsApi &a) {
                                 TestMemory tv(kind, 8);
                                 fd_set r = MakeSet({1});
                                 return a.select(3, &r, nullptr, nullptr, tv.As<timeval>());
                             },
                             Join({{"  EXIT:  select( fails - bad timeout pointer)=>-1"}, fault})});
    }
    // The checks run in order: the first bad pointer names the line.
    cases.push_back({"ReadSetBeforeTimeout",
                     [](const SocketsApi &a) {
                         TestMemory r(Memory::kReadOnly, 260), tv(Memory::kNoAccess, 8);
                         return a.select(3, r.As<fd_set>(), nullptr, nullptr, tv.As<timeval>());
                     },
                     Join({{"  EXIT:  select(fails - bad readfds pointer)=>-1"}, fault})});
    cases.push_back({"WriteSetBeforeExceptSet",
                     [](const SocketsApi &a) {
                         TestMemory w(Memory::kNoAccess, 260), e(Memory::kNoAccess, 260);
                         return a.select(3, nullptr, w.As<fd_set>(), e.As<fd_set>(), nullptr);
                     },
                     Join({{"  EXIT:  select(fails - bad writefds pointer)=>-1"}, fault})});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Arguments, SelectRefusalTest, ::testing::ValuesIn(SelectRefusalCases()),
                         CaseName());

// Sets that end at a no-access page and a read-only timeout are what the call needs.
TEST_F(SelectTest, SetsExactlyInReachAndReadOnlyTimeoutAreAccepted) {
    Startup();
    server_.Script(
        zem::kFnSelect,
        Answer{PayloadReply(SelectReplyBytes(1, 0, MakeSet({4}), MakeSet({}), MakeSet({})))});
    TestMemory r(Memory::kGood, 260, SetBytes(MakeSet({4, 5})));
    timeval tv0 = {1, 2};
    // A timeval is two 32-bit longs on Windows, hence the eight bytes.
    TestMemory tv(Memory::kReadOnly, 8,
                  Bytes(reinterpret_cast<uint8_t *>(&tv0), reinterpret_cast<uint8_t *>(&tv0) + 8));
    CallOutcome out =
        Call([&] { return api_.select(1, r.As<fd_set>(), nullptr, nullptr, tv.As<timeval>()); });
    EXPECT_EQ(1, out.result);
    EXPECT_EQ(SetBytes(MakeSet({4})), r.Contents());
    ASSERT_EQ(1u, out.requests.size());
    // Nine bytes from 784 to the end of the request: seconds, microseconds and the flag, which
    // shows that the read-only timeout was really read.
    EXPECT_EQ(Bytes(WireBytes().I32(1).I32(2).U8(1)), Slice(out.requests[0].payload, 784, 9));
}

// ---- __WSAFDIsSet ----

struct IsSetCase {
    const char *name;
    fd_set set;
    SOCKET fd;
    int result;
};

void PrintTo(const IsSetCase &c, std::ostream *os) {
    *os << c.name;
}

class FdIsSetTest : public SocketsTest, public ::testing::WithParamInterface<IsSetCase> {};

// Answered here, before WSAStartup as after; the set sits right before a no-access page.
TEST_P(FdIsSetTest, SearchesTheCountedSlotsOnly) {
    const IsSetCase &c = GetParam();
    // With the set placed against the end of its memory, a read past slot 63 would fault instead
    // of quietly succeeding.
    TestMemory set(Memory::kGood, 260, SetBytes(c.set));
    CallOutcome out = Call([&] { return api_.fdIsSet(c.fd, set.As<fd_set>()); });
    EXPECT_EQ(c.result, out.result);
    EXPECT_TRUE(server_.Requests().empty());
    std::string fd = std::to_string(int(c.fd));
    Lines expected = {" ENTRY:   __WSAFDIsSet(" + fd + "," + P(set.Data()) + ")",
                      "DETAIL:  ff   : nfds=0 , count=" + std::to_string(int(c.set.fd_count))};
    // One line for each counted slot, up to 64, even when the socket is found in the first one.
    // The comparison is signed: a count of 100 gives 64 lines and a count of -1 none.
    for (int i = 0; i < int(c.set.fd_count) && i < 64; ++i)
        expected.push_back("DETAIL:  [" + std::to_string(i) +
                           "]=" + std::to_string(int(c.set.fd_array[i])));
    expected.push_back("  EXIT:   __WSAFDIsSet (" + fd + ")=>" + std::to_string(c.result));
    EXPECT_EQ(expected, out.lines);
}

// Takes the set by value and returns the changed copy. The slot must be below 64; the cases use
// 63, the last.
fd_set WithSlot(fd_set set, u_int slot, SOCKET s) {
    set.fd_array[slot] = s;
    return set;
}

// In BeyondTheCount socket 9 sits in slot 1 while the count is 1, so it must not be found.
// NegativeCount has 9 in slot 0 and still yields 0, since no slot counts as used.
INSTANTIATE_TEST_SUITE_P(
    Sets, FdIsSetTest,
    ::testing::Values(IsSetCase{"Last", MakeSet({7, 9}), 9, 1},
                      IsSetCase{"First", MakeSet({7, 9}), 7, 1},
                      IsSetCase{"Absent", MakeSet({7, 9}), 8, 0},
                      IsSetCase{"Empty", MakeSet({9}, 0), 9, 0},
                      IsSetCase{"BeyondTheCount", MakeSet({7, 9}, 1), 9, 0},
                      IsSetCase{"LastSlot", WithSlot(MakeSet({}, 64), 63, 77), 77, 1},
                      // A count above 64 searches the 64 slots and reads nothing behind them.
                      IsSetCase{"CountAboveTheSlots", WithSlot(MakeSet({}, 100), 63, 77), 77, 1},
                      IsSetCase{"NegativeCount", MakeSet({9}, 0xFFFFFFFFu), 9, 0}),
    CaseName());

TEST_F(SelectTest, FdIsSetReadsAReadOnlySet) {
    // Unlike select, this call writes nothing to the set, so read-only memory is enough.
    TestMemory set(Memory::kReadOnly, 260, SetBytes(MakeSet({3, 4})));
    CallOutcome out = Call([&] { return api_.fdIsSet(4, set.As<fd_set>()); });
    EXPECT_EQ(1, out.result);
}

class FdIsSetBadSetTest : public SocketsTest, public ::testing::WithParamInterface<Memory> {};

TEST_P(FdIsSetBadSetTest, AnUnreadableSetHoldsNothing) {
    TestMemory set(GetParam(), 260);
    CallOutcome out = Call([&] { return api_.fdIsSet(9, set.As<fd_set>()); });
    EXPECT_EQ(0, out.result);
    // No count or slot lines appear, because nothing could be read from the set.
    EXPECT_EQ(
        (Lines{" ENTRY:   __WSAFDIsSet(9," + P(set.Data()) + ")", "  EXIT:   __WSAFDIsSet (9)=>0"}),
        out.lines);
    // 0 is an answer, not a failure: the probe of the set leaves nothing behind.
    EXPECT_EQ(kProgramLastError, out.lastError);
}

INSTANTIATE_TEST_SUITE_P(Memory, FdIsSetBadSetTest,
                         ::testing::Values(Memory::kNull, Memory::kNoAccess, Memory::kReserved),
                         CaseName());

// ---- hostile replies ----

TEST_F(SelectTest, HostileRepliesFailCleanlyAndStayInsideTheSets) {
    Startup();
    HostileReplies hostile(0xC0FFEE04);
    Call(
        [&] {
            const DWORD me = GetCurrentThreadId();
            // Stops at the first failing iteration, so the report shows the one reply that caused
            // it and not hundreds of follow-on failures.
            for (int i = 0; i < 300 && !HasFailure(); ++i) {
                fd_set replySets[3];
                for (fd_set &s : replySets) {
                    Bytes b = hostile.RandomBytes(260);
                    memcpy(&s, b.data(), 260);
                    // The count is set apart from the random slots, so that it takes edge values
                    // and the cut to 64 is exercised.
                    s.fd_count = u_int(hostile.EdgeValue());
                }
                // The result is forced to -1 whenever Int(0, 3) gives 0, and the error is either 0
                // or 10038. That covers failures with and without a code as well as successes that
                // carry a code.
                Bytes wellFormed = SelectReplyBytes(hostile.Int(0, 3) ? hostile.EdgeValue() : -1,
                                                    hostile.Int(0, 1) * 10038, replySets[0],
                                                    replySets[1], replySets[2]);
                // The listed offsets are where the result and the three sets begin in a reply: 0,
                // 8, 8 + 260 = 268 and 268 + 260 = 528.
                Reply reply = hostile.Next(wellFormed, {0, 8, 268, 528});
                server_.Script(zem::kFnSelect, Answer{reply});
                SCOPED_TRACE("iteration " + std::to_string(i) + ", reply " +
                             (reply.kind == ReplyKind::kBare ? std::string("bare")
                                                             : HexText(reply.payload)));
                FencedBuffer sets[3] = {FencedBuffer(260), FencedBuffer(260), FencedBuffer(260)};
                fd_set *args[3];
                Bytes before[3];
                for (int k = 0; k < 3; ++k) {
                    Bytes b = hostile.RandomBytes(260);
                    WireBytes count;
                    count.I32(hostile.EdgeValue());
                    // Overwrites the first four bytes, the count, and leaves the random slots
                    // behind it as they are.
                    std::copy(count.Get().begin(), count.Get().end(), b.begin());
                    sets[k].Set(b);
                    before[k] = b;
                    // Some sets are passed as null. Their buffers are still compared below and
                    // must keep their old contents.
                    args[k] =
                        hostile.Int(0, 3) ? reinterpret_cast<fd_set *>(sets[k].Data()) : nullptr;
                }
                timeval tv = {hostile.EdgeValue(), hostile.EdgeValue()};
                // Errors add up over the iterations on this one thread, so the number so far is
                // noted to pick out those of the next call.
                size_t errorsBefore = ErrorsSetBy(me).size();
                int result = api_.select(hostile.EdgeValue(), args[0], args[1], args[2],
                                         hostile.Int(0, 1) ? &tv : nullptr);
                std::vector<int32_t> errors = ErrorsSetBy(me, errorsBefore);

                const Bytes &p = reply.payload;
                bool usable = reply.kind == ReplyKind::kCopyData && p.size() >= 788;
                int32_t field = 0, code = 0;
                // Both values matter only for a usable reply, which is at least 788 bytes long and
                // so contains them. For other replies they are not looked at.
                zem::PayloadI32(zem::MakePayload(p.data(), p.size()), 0, &field);
                zem::PayloadI32(zem::MakePayload(p.data(), p.size()), 4, &code);
                if (!usable) {
                    EXPECT_EQ(-1, result);
                    EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                } else {
                    EXPECT_EQ(field, result);
                    // A code that comes with any result other than -1 is ignored, and -1 with code
                    // 0 stores nothing.
                    if (field == -1 && code != 0) {
                        EXPECT_EQ(std::vector<int32_t>{code}, errors);
                    } else {
                        EXPECT_TRUE(errors.empty());
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    EXPECT_TRUE(sets[k].FencesIntact());
                    bool replaced = usable && field != -1 && args[k];
                    // Set k starts at 8 + 260 * k, so the except set, k = 2, is read from 528.
                    // Sets that were not replaced must equal their image from before the call.
                    Bytes expected = replaced ? Slice(p, 8 + 260 * size_t(k), 260) : before[k];
                    // A count past the 64 slots is cut to them: nothing reads past the array.
                    if (replaced && zem::GetU32(expected.data()) > 64)
                        zem::PutU32(expected.data(), 64);
                    EXPECT_EQ(expected, sets[k].Contents());
                }
            }
            return 0;
        },
        120000);
}

} // namespace
} // namespace zemtest
