// ZEM_GET_OPTION and ZEM_SET_OPTION against the fake server: the two counting rules of the
// shared record, the length rule of the answer, the pointer checks, overlong texts, and
// answers that do not fit.
#include "switch_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "hostile_replies.h"

namespace zemtest {
namespace {

// The option record as the server answers it.
Bytes OptionReply(int32_t result, int32_t length, const Bytes &value) {
    // The value field is always 512 bytes, padded with zeros. The copy does not check its bounds,
    // so a caller must pass at most 512 bytes; the length argument is separate and may disagree
    // with the value on purpose.
    Bytes field(512, 0);
    std::copy(value.begin(), value.end(), field.begin());
    // The length lands at offset 16, the result at 24 and the value at 28 + 150 = 178, which makes
    // 690 bytes in all. The tests that cut an answer to 689 bytes rely on this total.
    return WireBytes().Zeros(16).I32(length).I32(0).I32(result).Zeros(150).Raw(field);
}

// Twenty bytes, matching the length 20 in the trace test. The tests of bad answers pair it with
// other lengths, such as 513 or -1.
const Bytes kValue = Counting(20, 0x41);

// The expected request, with its ints in wire order. The lengths are kept apart from the texts
// because the two can differ: a text of 49 characters may go out with the length 3.
struct Record {
    // The field named length is the caller's buffer size in a get and stays 0 in a set, which has
    // no such parameter.
    int32_t pathLen, modLen, optLen, valLen, length, ndx;
    std::string path, mod, opt; // the field texts
    std::string val;
};

// Builds the 690 bytes both calls send. The seventh int is zero here because it is the slot where
// the answer puts its result.
Bytes RecordBytes(const Record &r) {
    return WireBytes()
        .I32(r.pathLen)
        .I32(r.modLen)
        .I32(r.optLen)
        .I32(r.valLen)
        .I32(r.length)
        .I32(r.ndx)
        .I32(0)
        .Raw(Field(r.path, 50))
        .Raw(Field(r.mod, 50))
        .Raw(Field(r.opt, 50))
        .Raw(Field(r.val, 512));
}

// ---- the request records ----

struct GetRecordCase {
    const char *name;
    const char *path, *mod, *opt;
    std::string buffer; // the buffer's text on entry, NULL buffer when "-"
    // The value at the length pointer on entry. It must be no smaller than the buffer's text,
    // which the test copies into a block of size + 1 bytes.
    int size;
    Record expected;
};

// A text that fits is sent with its terminator counted, so "abc" gives 4, while NULL gives 0 and
// an empty buffer 1. Too long a path or module name is sent as 49. Too long an option or value is
// sent with the length 3, though its field still holds the first 49 or 511 characters.
TEST_F(SwitchTest, GetCountsTheTerminatorAndCapsItsLengths) {
    // The table keeps bare pointers into the first three strings, so they have to live as long as
    // the loop that uses it.
    const std::string p60 = Letters(60), m49 = Letters(49), o60 = Letters(60), v600 = Letters(600);
    const GetRecordCase cases[] = {
        {"abc", "abc", "m", "o", "", 100, {4, 2, 2, 1, 100, 5, "abc", "m", "o", ""}},
        {"nothing", nullptr, nullptr, nullptr, "-", 0, {0, 0, 0, 0, 0, 5, "", "", "", ""}},
        // 49 characters count 50 with the terminator: sent as 49, the text cut to 49.
        {"forty-nine",
         m49.c_str(),
         m49.c_str(),
         m49.c_str(),
         "v",
         8,
         {49, 49, 3, 2, 8, 5, m49, m49, m49, "v"}},
        {"sixty",
         p60.c_str(),
         nullptr,
         o60.c_str(),
         "",
         4,
         {49, 0, 3, 1, 4, 5, p60.substr(0, 49), "", o60.substr(0, 49), ""}},
        {"value of 600",
         nullptr,
         nullptr,
         nullptr,
         v600,
         700,
         {0, 0, 0, 3, 700, 5, "", "", "", v600.substr(0, 511)}},
        {"value of 510",
         nullptr,
         nullptr,
         nullptr,
         v600.substr(0, 510),
         600,
         {0, 0, 0, 511, 600, 5, "", "", "", v600.substr(0, 510)}},
    };
    for (const GetRecordCase &c : cases) {
        // A value length of 0 fits any buffer, even the missing one of size 0, so the answer does
        // not get in the way of checking the request.
        server_.Script(zem::kFnZemGetOption, Answer{PayloadReply(OptionReply(0, 0, Bytes()))});
        bool noBuffer = c.buffer == "-";
        // One byte more than the stated size, which leaves room for the terminator and keeps the
        // vector from being empty when the size is 0.
        std::vector<char> buffer(size_t(c.size) + 1, 0);
        if (!noBuffer)
            memcpy(buffer.data(), c.buffer.c_str(), c.buffer.size() + 1);
        // A copy, because the call writes the answer's length back through the pointer and the
        // table is const.
        int size = c.size;
        CallOutcome out = Call([&] {
            return sw_.ZEM_GET_OPTION(c.path, c.mod, c.opt, noBuffer ? nullptr : buffer.data(),
                                      &size, 5);
        });
        EXPECT_EQ(0, out.result) << c.name;
        RecordedRequest r = OnlyRequest(out);
        EXPECT_EQ(zem::kFnZemGetOption, r.function) << c.name;
        EXPECT_EQ(HexText(RecordBytes(c.expected)), HexText(r.payload)) << c.name;
    }
}

TEST_F(SwitchTest, GetScansABufferWithoutTerminatorOnlyWithinItsSize) {
    server_.Script(zem::kFnZemGetOption, Answer{PayloadReply(OptionReply(0, 0, Bytes()))});
    // Six letters and then a no-access page: the scan must stop at the size given.
    TestMemory buffer(Memory::kGood, 6, Bytes{'q', 'w', 'e', 'r', 't', 'y'});
    int size = 6;
    CallOutcome out = Call(
        [&] { return sw_.ZEM_GET_OPTION(nullptr, nullptr, nullptr, buffer.As<char>(), &size, 0); });
    EXPECT_EQ(0, out.result);
    // The scan stops after 6 characters and the count still adds one for a terminator, which gives
    // 7, while the length field keeps the caller's 6.
    EXPECT_EQ(HexText(RecordBytes({0, 0, 0, 7, 6, 0, "", "", "", "qwerty"})),
              HexText(OnlyRequest(out).payload));
}

// A set counts characters alone: "abc" is 3 here and 4 in a get. The largest texts, 49 and 511
// characters, go out whole with their true lengths, where a get would send 3 for an option of 49.
TEST_F(SwitchTest, SetCountsWithoutTerminatorAndPlacesWholeTexts) {
    const std::string n49 = Letters(49), v511 = Letters(511);
    const struct {
        const char *name;
        const char *path, *mod, *opt, *val;
        Record expected;
    } cases[] = {
        {"abc", "abc", "mod", "o", "value", {3, 3, 1, 5, 0, -9, "abc", "mod", "o", "value"}},
        {"nothing", nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0, -9, "", "", "", ""}},
        {"largest that fit",
         n49.c_str(),
         n49.c_str(),
         n49.c_str(),
         v511.c_str(),
         {49, 49, 49, 511, 0, -9, n49, n49, n49, v511}},
    };
    for (const auto &c : cases) {
        // The answer's result, 12, is what the call must return.
        server_.Script(zem::kFnZemSetOption, Answer{PayloadReply(OptionReply(12, 0, Bytes()))});
        CallOutcome out = Call([&] { return sw_.ZEM_SET_OPTION(c.path, c.mod, c.opt, c.val, -9); });
        EXPECT_EQ(12, out.result) << c.name;
        RecordedRequest r = OnlyRequest(out);
        EXPECT_EQ(zem::kFnZemSetOption, r.function) << c.name;
        EXPECT_EQ(HexText(RecordBytes(c.expected)), HexText(r.payload)) << c.name;
    }
}

// A text must leave room for a terminator in its field, so 50 characters are too many for a name
// and 512 for a value. A set refuses these where a get shortens them. Each row has one overlong
// text among three good ones, and the exit line tells which was caught.
TEST_F(SwitchTest, SetRefusesTextsThatDoNotFitTheirFields) {
    const std::string n50 = Letters(50), v512 = Letters(512);
    const struct {
        const char *name;
        const char *path, *mod, *opt, *val;
        const char *exit;
    } cases[] = {
        {"path of 50", n50.c_str(), "m", "o", "v",
         "ZEM_SET_OPTION(): Failed invalid pathName parameter"},
        {"module of 50", "p", n50.c_str(), "o", "v",
         "ZEM_SET_OPTION(): Failed invalid modName parameter"},
        {"option of 50", "p", "m", n50.c_str(), "v",
         "ZEM_SET_OPTION(): Failed invalid optName parameter"},
        {"value of 512", "p", "m", "o", v512.c_str(),
         "ZEM_SET_OPTION(): Failed invalid optVal parameter"},
    };
    for (const auto &c : cases) {
        CallOutcome out = Call([&] { return sw_.ZEM_SET_OPTION(c.path, c.mod, c.opt, c.val, 0); });
        EXPECT_EQ(-6, out.result) << c.name;
        // Nothing is traced between entry and exit, so the refusal comes before any of the lines
        // about sending.
        EXPECT_EQ((Lines{" ENTRY:  ZEM_SET_OPTION()", std::string("  EXIT:  ") + c.exit}),
                  out.lines)
            << c.name;
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// ---- the length rule of ZEM_GET_OPTION ----

struct LengthCase {
    const char *name;
    int size;    // the value at length and the buffer's size
    bool buffer; // a buffer at all
    // The length the answer claims. It must be from 0 to 512, since the test builds a value of
    // that many bytes for a 512-byte field.
    int32_t replyLength;
    bool copied;
};

// With a size of 10 and an answer of 20 the buffer stays as it was, but the caller's length
// becomes 20 and the result is still the server's -3. A value as large as the buffer is copied, so
// no room for a terminator is asked for.
TEST_F(SwitchTest, GetCopiesTheValueOnlyWhenItFitsAndAlwaysReportsItsLength) {
    const LengthCase cases[] = {
        {"fits", 100, true, 20, true},      {"exactly", 20, true, 20, true},
        {"too small", 10, true, 20, false}, {"no buffer, size 0", 0, false, 20, false},
        {"empty value", 10, true, 0, true}, {"largest value", 512, true, 512, true},
    };
    for (const LengthCase &c : cases) {
        Bytes value = Counting(size_t(c.replyLength), 0x41);
        server_.Script(zem::kFnZemGetOption,
                       Answer{PayloadReply(OptionReply(-3, c.replyLength, value))});
        // A size of 0 still needs a real block here, so one byte is taken; that row passes NULL to
        // the call anyway.
        FencedBuffer buffer(c.size ? size_t(c.size) : 1, 0xCC);
        FencedInt length(c.size);
        CallOutcome out = Call([&] {
            return sw_.ZEM_GET_OPTION("p", "m", "o", c.buffer ? buffer.Chars() : nullptr,
                                      length.Get(), 1);
        });
        EXPECT_EQ(-3, out.result) << c.name;
        EXPECT_EQ(c.replyLength, length.Value()) << c.name;
        // Bytes behind the value must keep their 0xCC fill. In the first row byte 20 is still
        // 0xCC, so no terminator is added and the reported length marks the end. For the empty
        // value both outcomes look the same.
        Bytes expected(buffer.Size(), 0xCC);
        if (c.copied)
            std::copy(value.begin(), value.end(), expected.begin());
        if (c.buffer) {
            // The buffer's own text was sent too: 0xCC bytes, so compare only what came back.
            EXPECT_EQ(HexText(expected), HexText(buffer.Contents())) << c.name;
        }
        EXPECT_TRUE(buffer.FencesIntact()) << c.name;
        EXPECT_TRUE(length.FencesIntact()) << c.name;
    }
}

TEST_F(SwitchTest, GetWritesItsLinesInOrder) {
    // The result 7 and the length 20 differ, so the trace shows which number came from which field
    // of the answer.
    server_.Script(zem::kFnZemGetOption, Answer{PayloadReply(OptionReply(7, 20, kValue))});
    char buffer[100] = "";
    int length = 100;
    CallOutcome out =
        Call([&] { return sw_.ZEM_GET_OPTION("path", "mod", "opt", buffer, &length, 3); });
    EXPECT_EQ(7, out.result);
    // The trace shows the buffer's address and not its text, so the expected line has to be built
    // from the address at run time.
    std::string b = PointerText(buffer);
    // The name lengths count the terminator, 5 for "path" and 4 for "mod" and "opt". The size
    // given and the length answered stand in one line, 100 and 20, which can be compared when a
    // value was not copied.
    EXPECT_EQ(
        (Lines{" ENTRY:  ZEM_GET_OPTION(): pathName(      path), modName(       mod), "
               "optName(       opt), optVal(" +
                   b + "), length(100), ndx(3)",
               "DETAIL:  ZEM_GET_OPTION(): --> pathNameLen ==> 5",
               "DETAIL:  ZEM_GET_OPTION(): --> modNameLen  ==> 4",
               "DETAIL:  ZEM_GET_OPTION(): --> optNameLen  ==> 4",
               "DETAIL:  ZEM_GET_OPTION(): *length ==> 100", "DETAIL:  ZEM_GET_OPTION(): ndx ==> 3",
               "DETAIL:  ZEM_GET_OPTION(): SENDMessage ==> 1", kWaitObject,
               "DETAIL:  ZEM_GET_OPTION(): length from user ==> 100, length from function ==> 20",
               "  EXIT:  ZEM_GET_OPTION(): optVal(" + b + ") ==> 7"}),
        out.lines);
}

// ---- pointer checks ----

TEST_F(SwitchTest, GetRefusesBadPointersBeforeSending) {
    const std::string exitPath = "  EXIT:  ZEM_GET_OPTION(): Failed invalid pathName parameter";
    const std::string exitLength = "  EXIT:  ZEM_GET_OPTION(): Failed invalid length parameter";
    const std::string exitVal = "  EXIT:  ZEM_GET_OPTION(): Failed invalid optVal parameter";
    for (Memory kind : {Memory::kNoAccess, Memory::kReserved, Memory::kShort}) {
        // Four characters without a terminator, so a scan for the end of the text would leave the
        // block.
        TestMemory bad(kind, 4, Bytes(4, 'x'));
        CallOutcome path = Call([&] {
            return sw_.ZEM_GET_OPTION(bad.As<char>(), nullptr, nullptr, nullptr, nullptr, 0);
        });
        EXPECT_EQ(-6, path.result) << MemoryName(kind);
        EXPECT_EQ(exitPath, path.lines.back()) << MemoryName(kind);
        CallOutcome mod = Call([&] {
            return sw_.ZEM_GET_OPTION(nullptr, bad.As<char>(), nullptr, nullptr, nullptr, 0);
        });
        EXPECT_EQ(-6, mod.result) << MemoryName(kind);
        CallOutcome opt = Call([&] {
            return sw_.ZEM_GET_OPTION(nullptr, nullptr, bad.As<char>(), nullptr, nullptr, 0);
        });
        EXPECT_EQ(-6, opt.result) << MemoryName(kind);
    }
    // The length is written back, so a read-only one is refused as well.
    for (Memory kind : {Memory::kNoAccess, Memory::kReadOnly, Memory::kShort, Memory::kReserved}) {
        TestMemory length(kind, 4, IntBytes(0));
        CallOutcome out = Call([&] {
            return sw_.ZEM_GET_OPTION(nullptr, nullptr, nullptr, nullptr, length.As<int>(), 0);
        });
        EXPECT_EQ(-6, out.result) << MemoryName(kind);
        EXPECT_EQ(exitLength, out.lines.back()) << MemoryName(kind);
    }
    for (Memory kind : {Memory::kNoAccess, Memory::kReadOnly, Memory::kReserved}) {
        // The block is bad and the stated size is 0: the pointer is refused even though no byte
        // could be written through it. The short block is tried in the next test instead, with a
        // size of 16.
        TestMemory value(kind, 16);
        int size = 0;
        CallOutcome out = Call([&] {
            return sw_.ZEM_GET_OPTION(nullptr, nullptr, nullptr, value.As<char>(), &size, 0);
        });
        EXPECT_EQ(-6, out.result) << MemoryName(kind);
        EXPECT_EQ(exitVal, out.lines.back()) << MemoryName(kind);
    }
    // One check after the loops covers the refusals of texts, lengths and buffers together.
    EXPECT_TRUE(server_.Requests().empty());
}

// The check covers the whole stated range, so a block one byte short of 16 is refused. NULL is
// accepted with size 0 but not with 16, and a negative size is refused even with good memory
// behind it.
TEST_F(SwitchTest, GetRefusesABufferSmallerThanItsStatedSize) {
    const struct {
        const char *name;
        Memory kind;
        int size;
    } cases[] = {{"null with size 16", Memory::kNull, 16},
                 {"one byte short", Memory::kShort, 16},
                 {"negative size", Memory::kGood, -1}};
    for (const auto &c : cases) {
        TestMemory value(c.kind, 16);
        int size = c.size;
        CallOutcome out = Call(
            [&] { return sw_.ZEM_GET_OPTION("p", nullptr, nullptr, value.As<char>(), &size, 0); });
        EXPECT_EQ(-6, out.result) << c.name;
        EXPECT_EQ("  EXIT:  ZEM_GET_OPTION(): Failed invalid optVal parameter", out.lines.back())
            << c.name;
        // A refused call must not touch the caller's length either.
        EXPECT_EQ(c.size, size) << c.name;
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// The bad text takes each of the four places in turn while the others hold readable ones, so a
// check left out for a single parameter would show.
TEST_F(SwitchTest, SetRefusesUnreadableTexts) {
    for (Memory kind : {Memory::kNoAccess, Memory::kReserved, Memory::kShort}) {
        TestMemory bad(kind, 4, Bytes(4, 'x'));
        const char *b = bad.As<char>();
        EXPECT_EQ(-6, Call([&] { return sw_.ZEM_SET_OPTION(b, "m", "o", "v", 0); }).result);
        EXPECT_EQ(-6, Call([&] { return sw_.ZEM_SET_OPTION("p", b, "o", "v", 0); }).result);
        EXPECT_EQ(-6, Call([&] { return sw_.ZEM_SET_OPTION("p", "m", b, "v", 0); }).result);
        EXPECT_EQ(-6, Call([&] { return sw_.ZEM_SET_OPTION("p", "m", "o", b, 0); }).result);
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// ---- answers that do not fit ----

TEST_F(SwitchTest, GetAnswersThatDoNotFitWriteNothing) {
    // The records here carry the result 0, so -5 must be the library's own. The two bad lengths
    // sit just outside the range 0 to 512 that the value field can hold.
    const struct {
        const char *name;
        Reply reply;
    } cases[] = {
        {"empty", EmptyReply()},
        {"bare completion", BareReply(20)},
        {"one byte short", PayloadReply(Truncated(OptionReply(0, 4, kValue), 689))},
        {"value length above the field", PayloadReply(OptionReply(0, 513, kValue))},
        {"negative value length", PayloadReply(OptionReply(0, -1, kValue))},
    };
    for (const auto &c : cases) {
        server_.Script(zem::kFnZemGetOption, Answer{c.reply});
        // With 1000 bytes the buffer could take even 513, so it is the answer's field that sets
        // the limit, not the caller's room. The zero fill makes the text sent an empty one.
        FencedBuffer buffer(1000, 0);
        FencedInt length(1000);
        CallOutcome out = Call([&] {
            return sw_.ZEM_GET_OPTION(nullptr, nullptr, nullptr, buffer.Chars(), length.Get(), 0);
        });
        EXPECT_EQ(-5, out.result) << c.name;
        // Unlike a value that is merely too large for the buffer, an answer that does not fit
        // leaves the length as it was.
        EXPECT_EQ(1000, length.Value()) << c.name;
        EXPECT_EQ(Bytes(1000, 0), buffer.Contents()) << c.name;
        EXPECT_TRUE(buffer.FencesIntact()) << c.name;
    }
}

TEST_F(SwitchTest, HostileOptionAnswersStayWithinTheBuffer) {
    HostileReplies hostile(1132);
    for (int i = 0; i < 40; ++i) {
        // No more than 512, because OptionReply copies the value into a field of that size without
        // a check.
        int32_t valueLength = hostile.Int(0, 512);
        // Offset 16 is where the value's length stands in the answer, the number that decides how
        // much would be copied.
        Reply reply =
            hostile.Next(OptionReply(0, valueLength, Counting(size_t(valueLength))), {16});
        server_.Script(zem::kFnZemGetOption, Answer{reply});
        // Sizes run from nothing to more than the field can hold, so either the buffer or the
        // field may be the smaller. Size 0 comes with a real one-byte block, not NULL.
        int size = hostile.Int(0, 600);
        FencedBuffer buffer(size_t(size ? size : 1), 0);
        FencedInt length(size);
        CallOutcome out = Call(
            [&] { return sw_.ZEM_GET_OPTION("p", "m", "o", buffer.Chars(), length.Get(), 0); });
        ASSERT_TRUE(out.returned) << "case " << i;
        EXPECT_TRUE(buffer.FencesIntact()) << "case " << i;
        EXPECT_TRUE(length.FencesIntact()) << "case " << i;
        // Left as it was, or a length the value field can hold.
        int reported = length.Value();
        EXPECT_TRUE(reported == size || (reported >= 0 && reported <= 512))
            << "case " << i << ": " << reported;
        // A rejected answer must not leak its length to the caller, not even one that lies within
        // 0 to 512.
        if (out.result == -5) {
            EXPECT_EQ(size, reported) << "case " << i;
        }
    }
}

// A set needs just the result at offset 24, yet the whole record of 690 bytes is required: a lone
// int or 689 bytes gives -5. The results in these answers are 0 and 4, so the code cannot have
// come from the server.
TEST_F(SwitchTest, SetAnswersWithoutTheRecordGiveMinusFive) {
    const Reply replies[] = {EmptyReply(), BareReply(0), PayloadReply(IntBytes(0)),
                             PayloadReply(Truncated(OptionReply(4, 0, Bytes()), 689))};
    for (const Reply &reply : replies) {
        server_.Script(zem::kFnZemSetOption, Answer{reply});
        EXPECT_EQ(-5, Call([&] { return sw_.ZEM_SET_OPTION("p", "m", "o", "v", 0); }).result);
    }
}

} // namespace
} // namespace zemtest
