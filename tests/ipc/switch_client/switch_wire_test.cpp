// The switch-client records as both ends encode and decode them: offsets written out field
// by field, round trips, and decoders that refuse what does not fit.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "protocol.h"
#include "wire_bytes.h"

using namespace zem;
using zemtest::Bytes;
using zemtest::Counting;
using zemtest::HexText;
using zemtest::WireBytes;

namespace {

// The payload is made from the vector's own pointer and size. A decoded view can point into these
// bytes, as the entries of AvailPathsReply do, so the vector has to outlive whatever is decoded
// from it.
Payload Of(const Bytes &b) {
    return MakePayload(b.data(), b.size());
}

// N is deduced from the array, so the image covers the whole buffer and a comparison checks the
// record's size along with its contents. A plain pointer would not compile here.
template <size_t N> Bytes Image(const uint8_t (&buffer)[N]) {
    return Bytes(buffer, buffer + N);
}

// The expected form of a fixed text field, built without SwitchTextPut so that the two can be
// checked against each other. Shorter text is padded with zeros to the width; text of the width or
// longer is cut there and gets no terminator.
Bytes Field(const std::string &text, size_t width) {
    Bytes b(width, 0);
    memcpy(b.data(), text.data(), text.size() < width ? text.size() : width);
    return b;
}

TEST(SwitchWire, RegisterRequestLaysOutEveryField) {
    RegisterRequest r = {};
    r.params[0] = 1;
    // A negative value shows that the sign survives both the encoding and the way back.
    r.params[1] = -2;
    r.params[2] = 0x30303030;
    r.params[3] = 4;
    SwitchTextPut(r.moduleName, sizeof r.moduleName, "module", 6);
    r.msgId = 0xC123;
    r.window = 0x00450046;
    uint8_t out[kRegisterRequestSize];
    // The buffer starts as 0xEE, so a byte the encoder leaves unwritten shows up in the
    // comparison. The zeros after "module" must therefore have been written and cannot be left
    // over.
    memset(out, 0xEE, sizeof out);
    RegisterRequestEncode(out, r);
    // Four numbers take 16 bytes, the name field 256 and the last two numbers 8, so the record is
    // 280 bytes with msgId at offset 272 and window at 276.
    Bytes expected = WireBytes()
                         .I32(1)
                         .I32(-2)
                         .I32(0x30303030)
                         .I32(4)
                         .Raw(Field("module", 256))
                         .I32(0xC123)
                         .I32(0x00450046);
    EXPECT_EQ(HexText(expected), HexText(Image(out)));

    RegisterRequest back;
    ASSERT_TRUE(RegisterRequestDecode(MakePayload(out, sizeof out), &back));
    EXPECT_EQ(0, memcmp(&r.params, &back.params, sizeof r.params));
    // The whole field is compared, so the padding behind the name has to come back too.
    EXPECT_EQ(0, memcmp(r.moduleName, back.moduleName, sizeof r.moduleName));
    EXPECT_EQ(r.msgId, back.msgId);
    EXPECT_EQ(r.window, back.window);
}

TEST(SwitchWire, TextPutCutsAtTheFieldAndClearsTheRest) {
    char field[8];
    // Non-zero filler makes the clearing visible: after "abc" the remaining five bytes must be
    // zero and not 'x'.
    memset(field, 'x', sizeof field);
    SwitchTextPut(field, sizeof field, "abc", 3);
    EXPECT_EQ(HexText(Field("abc", 8)), HexText(Bytes(field, field + 8)));
    // Ten characters into eight bytes keep "01234567" and fill the field completely. There is no
    // terminating zero then, so a reader has to stop at the field's width.
    SwitchTextPut(field, sizeof field, "0123456789", 10);
    EXPECT_EQ(HexText(Field("01234567", 8)), HexText(Bytes(field, field + 8)));
    // The length is 5 although the source is null: the field must still end up all zeros, with
    // nothing read through the pointer.
    SwitchTextPut(field, sizeof field, nullptr, 5);
    EXPECT_EQ(HexText(Bytes(8, 0)), HexText(Bytes(field, field + 8)));
}

// Builds the wire form by hand, with the two lengths independent of the texts so that a test can
// make them disagree. The leading 16-bit word puts the numbers after it at offsets 2, 6 and 10,
// off their natural alignment. Length 1 is at 14 and its text at 18, length 2 at 274 and its text
// at 278, and the last two numbers are at 534 and 538, which makes 542 bytes.
Bytes CallBackBytes(uint32_t length1, uint32_t length2) {
    return WireBytes()
        .U16(0x1234)
        .I32(0x11111111)
        .I32(0x22222222)
        .I32(0x33333333)
        .I32(int32_t(length1))
        .Raw(Field("first text", 256))
        .I32(int32_t(length2))
        .Raw(Field("second", 256))
        .I32(0x44444444)
        .I32(0x55555555);
}

TEST(SwitchWire, CallBackPayloadRoundTrip) {
    // 10 and 6 are the true lengths of "first text" and "second".
    Bytes wire = CallBackBytes(10, 6);
    ASSERT_EQ(kCallBackPayloadSize, wire.size());
    CallBackMessage m;
    ASSERT_TRUE(CallBackPayloadDecode(Of(wire), &m));
    EXPECT_EQ(0x1234, m.msgWord);
    EXPECT_EQ(0x11111111u, m.msgLong1);
    EXPECT_EQ(0x22222222u, m.msgLong2);
    EXPECT_EQ(0x33333333u, m.msgLong3);
    EXPECT_EQ(0x44444444u, m.msgLong4);
    EXPECT_EQ(0x55555555u, m.msgLong5);
    EXPECT_EQ(10u, m.text1Length);
    // The string is built from the decoded length, so the check does not depend on a terminator in
    // the text.
    EXPECT_EQ("first text", std::string(m.text1, m.text1Length));
    EXPECT_EQ(6u, m.text2Length);
    EXPECT_EQ("second", std::string(m.text2, m.text2Length));

    uint8_t out[kCallBackPayloadSize];
    // Encoding the decoded message must give back the same bytes, which also covers the parts not
    // compared above, such as the padding after both texts.
    ASSERT_TRUE(CallBackPayloadEncode(out, m));
    EXPECT_EQ(HexText(wire), HexText(Image(out)));
}

TEST(SwitchWire, CallBackPayloadThatDoesNotFitIsRefused) {
    // A length may equal its 256-byte field but not exceed it: 256 passes and 257 is refused, for
    // either text. 0xFFFFFFFF is refused as well, so a negative length cannot slip under the
    // limit. The payload size is a minimum: one byte less is refused, while nine extra bytes are
    // ignored.
    struct Case {
        const char *name;
        Bytes wire;
        bool accepted;
    } cases[] = {
        {"whole", CallBackBytes(256, 256), true},
        {"one byte short", zemtest::Truncated(CallBackBytes(1, 1), kCallBackPayloadSize - 1),
         false},
        {"empty", Bytes(), false},
        {"text 1 above its field", CallBackBytes(257, 0), false},
        {"text 2 above its field", CallBackBytes(0, 257), false},
        {"text length negative", CallBackBytes(0xFFFFFFFFu, 0), false},
        {"trailing bytes", WireBytes().Raw(CallBackBytes(3, 3)).Zeros(9), true},
    };
    for (const Case &c : cases) {
        CallBackMessage m;
        EXPECT_EQ(c.accepted, CallBackPayloadDecode(Of(c.wire), &m)) << c.name;
    }
    // The rest of the message is zero, so text 1 is within its limit and the length of text 2
    // alone causes the refusal.
    CallBackMessage tooLong = {};
    tooLong.text2Length = 257;
    uint8_t out[kCallBackPayloadSize];
    EXPECT_FALSE(CallBackPayloadEncode(out, tooLong));
}

TEST(SwitchWire, PathRequestLayout) {
    PathRequest r = {};
    r.nameLength = 5;
    r.result = -3;
    SwitchTextPut(r.name, sizeof r.name, "alpha", 5);
    uint8_t out[kPathRequestSize];
    PathRequestEncode(out, r);
    // The name field here is 255 bytes wide, not 256 as in the register request, so the record is
    // 4 + 4 + 255 = 263 bytes.
    EXPECT_EQ(HexText(WireBytes().I32(5).I32(-3).Raw(Field("alpha", 255))), HexText(Image(out)));
    PathRequest back;
    ASSERT_TRUE(PathRequestDecode(MakePayload(out, sizeof out), &back));
    EXPECT_EQ(5, back.nameLength);
    EXPECT_EQ(-3, back.result);
    EXPECT_EQ(0, memcmp(r.name, back.name, sizeof r.name));
    EXPECT_FALSE(PathRequestDecode(MakePayload(out, sizeof out - 1), &back));
}

TEST(SwitchWire, AvailPathsReplyCountsOnlyWholeEntries) {
    Bytes entries = Counting(3 * kPathEntrySize);
    uint8_t out[4 + 3 * kPathEntrySize];
    // The encoder returns the number of bytes written: the 4-byte count plus three entries.
    ASSERT_EQ(sizeof out, AvailPathsReplyEncode(out, sizeof out, 3, entries.data()));
    EXPECT_EQ(HexText(WireBytes().I32(3).Raw(entries)), HexText(Image(out)));
    // With one byte too little room the result is 0; the list is not shortened to fit.
    EXPECT_EQ(0u, AvailPathsReplyEncode(out, sizeof out - 1, 3, entries.data()));

    // The count is reported as it was sent, while entriesPresent is what a reader may walk: the
    // smaller of the count and the whole entries that follow, and 0 for a negative count. A count
    // of 30 with three entries gives 3, and two entries plus 65 bytes of a third give 2. Decoding
    // fails when the count itself is incomplete, as with three bytes.
    struct Case {
        const char *name;
        Bytes wire;
        bool decoded;
        int32_t count;
        size_t present;
    } cases[] = {
        {"as sent", Image(out), true, 3, 3},
        {"count above the entries", WireBytes().I32(30).Raw(entries), true, 30, 3},
        {"last entry cut",
         WireBytes().I32(3).Raw(zemtest::Truncated(entries, 2 * kPathEntrySize + 65)), true, 3, 2},
        {"more entries than counted", WireBytes().I32(1).Raw(entries), true, 1, 1},
        {"negative count", WireBytes().I32(-4).Raw(entries), true, -4, 0},
        {"count only", WireBytes().I32(0), true, 0, 0},
        {"no count", Bytes(3, 1), false, 0, 0},
    };
    for (const Case &c : cases) {
        AvailPathsReply reply;
        ASSERT_EQ(c.decoded, AvailPathsReplyDecode(Of(c.wire), &reply)) << c.name;
        // After a refusal the reply holds nothing to check.
        if (!c.decoded)
            continue;
        EXPECT_EQ(c.count, reply.count) << c.name;
        EXPECT_EQ(c.present, reply.entriesPresent) << c.name;
        // The entries are not copied: the pointer leads into the wire bytes just after the count
        // and is valid only as long as they are. For "count only" it points at the end of the
        // data, so entriesPresent has to be checked before it is read.
        EXPECT_EQ(c.wire.data() + 4, reply.entries) << c.name;
    }
}

TEST(SwitchWire, ErrorRecordsRoundTrip) {
    ErrorGetReply get = {};
    get.result = 7;
    Bytes info = Counting(kErrInfoSize);
    memcpy(get.errInfo, info.data(), kErrInfoSize);
    uint8_t out[kErrorGetReplySize];
    ErrorGetReplyEncode(out, get);
    EXPECT_EQ(HexText(WireBytes().I32(7).Raw(info)), HexText(Image(out)));
    ErrorGetReply back;
    ASSERT_TRUE(ErrorGetReplyDecode(MakePayload(out, sizeof out), &back));
    EXPECT_EQ(7, back.result);
    EXPECT_EQ(0, memcmp(info.data(), back.errInfo, kErrInfoSize));
    // The same bytes with one fewer declared must be refused; the size passed in decides, not what
    // lies in memory behind it.
    EXPECT_FALSE(ErrorGetReplyDecode(MakePayload(out, sizeof out - 1), &back));

    ErrorTextRequest text = {};
    // The number comes first on the wire and the error record follows it, the same shape as the
    // reply above.
    text.textParam = -9;
    memcpy(text.errInfo, info.data(), kErrInfoSize);
    uint8_t request[kErrorTextRequestSize];
    ErrorTextRequestEncode(request, text);
    EXPECT_EQ(HexText(WireBytes().I32(-9).Raw(info)), HexText(Image(request)));
    ErrorTextRequest textBack;
    ASSERT_TRUE(ErrorTextRequestDecode(MakePayload(request, sizeof request), &textBack));
    EXPECT_EQ(-9, textBack.textParam);
    EXPECT_EQ(0, memcmp(info.data(), textBack.errInfo, kErrInfoSize));
    EXPECT_FALSE(ErrorTextRequestDecode(MakePayload(request, 71), &textBack));
}

TEST(SwitchWire, ErrorTextReplyKeepsWithinItsTerminatorAndTheLimit) {
    std::string hundred(100, 'h');
    // The decoder gives up the last byte as terminator whatever it holds, stops at the first zero
    // before it and keeps at most 72 characters. "abcd" without a zero becomes "abc" and a lone
    // "A" becomes empty. The 101 bytes of the long text leave 100 characters, which are cut to 72.
    // An empty payload has no last byte to give up and yields an empty text.
    struct Case {
        const char *name;
        Bytes wire;
        std::string text;
    } cases[] = {
        {"terminated", WireBytes().Text("disk full").U8(0), "disk full"},
        {"last byte taken as terminator", WireBytes().Text("abcd"), "abc"},
        {"cut to 72", WireBytes().Text(hundred).U8(0), std::string(72, 'h')},
        {"72 and terminator", WireBytes().Text(std::string(72, 'k')).U8(0), std::string(72, 'k')},
        {"empty", WireBytes().U8(0), ""},
        {"one character, no terminator", WireBytes().Text("A"), ""},
        {"no payload", Bytes(), ""},
        {"stops at the first zero", WireBytes().Text("ab").U8(0).Text("cd").U8(0), "ab"},
    };
    for (const Case &c : cases) {
        // One byte more than the longest text, for the terminator.
        char out[kErrorTextMax + 1];
        // With 'z' as filler, the comparison below proves that the decoder zeroes the buffer up to
        // its end and does not merely terminate the text.
        memset(out, 'z', sizeof out);
        EXPECT_EQ(c.text.size(), ErrorTextReplyDecode(Of(c.wire), out)) << c.name;
        EXPECT_EQ(HexText(Field(c.text, kErrorTextMax + 1)), HexText(Bytes(out, out + 73)))
            << c.name;
    }
    uint8_t out[16];
    // The encoder's count includes the terminator, so "text" gives 5, whereas the decoder's count
    // leaves it out.
    ASSERT_EQ(5u, ErrorTextReplyEncode(out, sizeof out, "text"));
    EXPECT_EQ(HexText(WireBytes().Text("text").U8(0)), HexText(Bytes(out, out + 5)));
    // Four bytes would hold the characters but not the terminator, so nothing is reported as
    // written.
    EXPECT_EQ(0u, ErrorTextReplyEncode(out, 4, "text"));
}

TEST(SwitchWire, ManagementRecordsLayout) {
    Bytes info = Counting(kErrInfoSize, 0x40);
    InitRequest init = {};
    init.cfgFileLength = 7;
    init.sectionLength = 3;
    init.result = 12;
    SwitchTextPut(init.cfgFile, kSwitchNameSize, "cfg.ini", 7);
    SwitchTextPut(init.section, kSwitchNameSize, "sec", 3);
    memcpy(init.errInfo, info.data(), kErrInfoSize);
    uint8_t initOut[kInitRequestSize];
    InitRequestEncode(initOut, init);
    // The zero in third place is a member this test leaves unset; it sits between sectionLength
    // and result and has to keep its four bytes, or the fields after it would shift.
    EXPECT_EQ(HexText(WireBytes()
                          .I32(7)
                          .I32(3)
                          .I32(0)
                          .I32(12)
                          .Raw(Field("cfg.ini", 50))
                          .Raw(Field("sec", 50))
                          .Raw(info)),
              HexText(Image(initOut)));
    InitRequest initBack;
    ASSERT_TRUE(InitRequestDecode(MakePayload(initOut, sizeof initOut), &initBack));
    EXPECT_EQ(7, initBack.cfgFileLength);
    EXPECT_EQ(3, initBack.sectionLength);
    EXPECT_EQ(12, initBack.result);
    EXPECT_EQ(0, memcmp(initBack.section, init.section, kSwitchNameSize));
    EXPECT_EQ(0, memcmp(initBack.errInfo, info.data(), kErrInfoSize));

    // The values are given by position, so they follow the order of the struct's members. The
    // checks on nodeFlags and result below tie the fourth and fifth to their names.
    ResetRequest reset = {1, 2, 3, 4, 5, {}, {}};
    SwitchTextPut(reset.pathName, kSwitchNameSize, "p", 1);
    SwitchTextPut(reset.rootNode, kSwitchNameSize, "rr", 2);
    uint8_t resetOut[kResetRequestSize];
    ResetRequestEncode(resetOut, reset);
    EXPECT_EQ(HexText(WireBytes()
                          .I32(1)
                          .I32(2)
                          .I32(3)
                          .I32(4)
                          .I32(5)
                          .Raw(Field("p", 50))
                          .Raw(Field("rr", 50))),
              HexText(Image(resetOut)));
    ResetRequest resetBack;
    ASSERT_TRUE(ResetRequestDecode(MakePayload(resetOut, sizeof resetOut), &resetBack));
    EXPECT_EQ(4, resetBack.nodeFlags);
    EXPECT_EQ(5, resetBack.result);
    EXPECT_EQ(0, memcmp(resetBack.rootNode, reset.rootNode, kSwitchNameSize));

    Bytes stats = Counting(kIpcStatisticsSize, 0x80);
    StatisticsRequest st = {};
    // In this record the result comes first and the name's length second, the reverse of the test
    // request below.
    st.result = -1;
    st.modNameLength = 3;
    SwitchTextPut(st.modName, kSwitchNameSize, "mod", 3);
    memcpy(st.statistics, stats.data(), kIpcStatisticsSize);
    uint8_t stOut[kStatisticsRequestSize];
    StatisticsRequestEncode(stOut, st);
    EXPECT_EQ(HexText(WireBytes().I32(-1).I32(3).Raw(Field("mod", 50)).Raw(stats)),
              HexText(Image(stOut)));
    StatisticsRequest stBack;
    ASSERT_TRUE(StatisticsRequestDecode(MakePayload(stOut, sizeof stOut), &stBack));
    EXPECT_EQ(0, memcmp(stBack.statistics, stats.data(), kIpcStatisticsSize));

    // 10 is the length of the root node set on the next line, and 99 is the result.
    TestRequest test = {10, 99, {}};
    SwitchTextPut(test.rootNode, kSwitchNameSize, "0123456789", 10);
    uint8_t testOut[kTestRequestSize];
    TestRequestEncode(testOut, test);
    EXPECT_EQ(HexText(WireBytes().I32(10).I32(99).Raw(Field("0123456789", 50))),
              HexText(Image(testOut)));
    TestRequest testBack;
    ASSERT_TRUE(TestRequestDecode(MakePayload(testOut, sizeof testOut), &testBack));
    EXPECT_EQ(99, testBack.result);

    // Each fixed record is decoded only at its own size.
    EXPECT_FALSE(InitRequestDecode(MakePayload(initOut, sizeof initOut - 1), &initBack));
    EXPECT_FALSE(ResetRequestDecode(MakePayload(resetOut, sizeof resetOut - 1), &resetBack));
    // The pointer is valid but the size is 0, so the size alone must lead to the refusal.
    EXPECT_FALSE(StatisticsRequestDecode(MakePayload(stOut, 0), &stBack));
    // The other direction: an init record is far longer than the 58 bytes of a test request and is
    // refused, where the callback payload tolerates trailing bytes.
    EXPECT_FALSE(TestRequestDecode(MakePayload(initOut, sizeof initOut), &testBack));
}

TEST(SwitchWire, OptionRecordLayout) {
    ZemOptionRequest r = {};
    // The four lengths are deliberately unequal to the texts set below: 4 against the three
    // characters of "pth", 3 against "md". The encoder must write them as given and not work them
    // out from the text.
    r.pathNameLength = 4;
    r.modNameLength = 3;
    r.optNameLength = 2;
    r.optValLength = 1;
    r.length = 100;
    r.ndx = -7;
    r.result = 42;
    SwitchTextPut(r.pathName, kSwitchNameSize, "pth", 3);
    SwitchTextPut(r.modName, kSwitchNameSize, "md", 2);
    SwitchTextPut(r.optName, kSwitchNameSize, "o", 1);
    SwitchTextPut(r.optVal, kZemOptionValueSize, "", 0);
    uint8_t out[kZemOptionRequestSize];
    ZemOptionRequestEncode(out, r);
    // Seven numbers, three names of 50 bytes and the 512-byte value make 28 + 150 + 512 = 690
    // bytes.
    EXPECT_EQ(HexText(WireBytes()
                          .I32(4)
                          .I32(3)
                          .I32(2)
                          .I32(1)
                          .I32(100)
                          .I32(-7)
                          .I32(42)
                          .Raw(Field("pth", 50))
                          .Raw(Field("md", 50))
                          .Raw(Field("o", 50))
                          .Zeros(512)),
              HexText(Image(out)));
    ZemOptionRequest back;
    ASSERT_TRUE(ZemOptionRequestDecode(MakePayload(out, sizeof out), &back));
    EXPECT_EQ(100, back.length);
    EXPECT_EQ(-7, back.ndx);
    EXPECT_EQ(42, back.result);
    EXPECT_EQ(0, memcmp(back.optName, r.optName, kSwitchNameSize));
    EXPECT_FALSE(ZemOptionRequestDecode(MakePayload(out, sizeof out - 1), &back));
}

TEST(SwitchWire, RegisterReplyNeedsItsResult) {
    uint8_t out[kRegisterReplySize];
    RegisterReplyEncode(out, -17);
    // The decoded number comes back through the pointer and success through the return value, so a
    // negative result such as -17 is not mistaken for a failure. Starting from 0 shows that the
    // decoder really stored it.
    int32_t result = 0;
    ASSERT_TRUE(RegisterReplyDecode(MakePayload(out, sizeof out), &result));
    EXPECT_EQ(-17, result);
    // Three bytes cannot hold the 32-bit result.
    EXPECT_FALSE(RegisterReplyDecode(MakePayload(out, 3), &result));
}

} // namespace
