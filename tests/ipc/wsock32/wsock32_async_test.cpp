// WSAAsyncSelect and ICMP_MESSAGE against the fake server: what they send (the arguments
// unchecked and unchanged, the ICMP record and its attached data), how they read the
// answer, their lines, the refusal before WSAStartup that only WSAAsyncSelect has, attached
// data that cannot be read, and replies a hostile server might send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"
#include "protocol.h"
#include "sockets_fixture.h"

namespace zemtest {
namespace {

// Drives the two calls through a fake server: a test scripts the answer for one function number,
// makes the call inside Call, then compares the result, the recorded requests and the trace lines
// in the CallOutcome. The parameterized suites vary one side at a time: arguments, replies or the
// kind of memory behind a pointer. The ICMP tests take their input and their expected bytes and
// lines from shared helpers built around one fixed destination and record. The last test runs many
// random replies inside a single Call and works out each expectation from the reply's own bytes.
class AsyncTest : public SocketsTest {};

// ---- WSAAsyncSelect ----

TEST_F(AsyncTest, AsyncSelectBeforeStartupFailsWithoutContactingTheServer) {
    CallOutcome out =
        Call([&] { return api_.asyncSelect(7, reinterpret_cast<HWND>(0x1234), 0x401, 0x21); });
    EXPECT_EQ(-1, out.result);
    // The refusal has an exit line of its own: it spells out WSAAsyncSelect and prints the message
    // as 401, while the exit line after an answer says AsyncSelect and pads it to 0401.
    EXPECT_EQ((Lines{" ENTRY:  AsyncSelect(7,1234 ,401,00000021) ",
                     "  EXIT:   WSAAsyncSelect(7,1234 ,401,00000021)=>-1"}),
              out.lines);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
}

// One set of arguments with the trace lines it produces. The lines are spelled out per row because
// entry and exit format the same number differently.
struct SelectArgs {
    const char *name;
    SOCKET s;
    uintptr_t window;
    u_int message;
    long events;
    const char *entry;
    const char *exit; // up to the result
};

// googletest finds this through the argument's namespace and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const SelectArgs &c, std::ostream *os) {
    *os << c.name;
}

class AsyncSelectRequestTest : public SocketsTest,
                               public ::testing::WithParamInterface<SelectArgs> {};

// Neither the window nor the events are checked: the server's answer decides.
TEST_P(AsyncSelectRequestTest, ForwardsTheArgumentsAsTheyAre) {
    const SelectArgs &c = GetParam();
    // Has to come before the call: without it the call is refused and no request is recorded.
    Startup();
    server_.Script(zem::kFnAsyncSelect, Answer{PayloadReply(WireBytes().I32(0).I32(0))});
    CallOutcome out = Call([&] {
        return api_.asyncSelect(c.s, reinterpret_cast<HWND>(c.window), c.message, c.events);
    });
    EXPECT_EQ(0, out.result);
    // An ASSERT, because the checks below index requests[0] and must not run on an empty vector.
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(zem::kFnAsyncSelect, out.requests[0].function);
    EXPECT_EQ(RequestKind::kCopyData, out.requests[0].kind);
    // Four 32-bit fields, 16 bytes in all. The socket and window are narrowed to 32 bits; the rows
    // hold values that fit, so nothing is lost.
    EXPECT_EQ(Bytes(WireBytes()
                        .I32(int32_t(c.s))
                        .I32(int32_t(c.window))
                        .I32(int32_t(c.message))
                        .I32(int32_t(c.events))),
              out.requests[0].payload);
    EXPECT_EQ((Lines{c.entry, "DETAIL:  ResetEvent()=>1  SENDMessage", "DETAIL:   SENDMessage=>1",
                     kWaitObject, "DETAIL:  while(0)", std::string(c.exit) + "0"}),
              out.lines);
}

// The socket is traced in decimal, the rest in hexadecimal. In WideValues the message 12345
// already exceeds the four digits that the exit line pads to, and events -1 shows as FFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Arguments, AsyncSelectRequestTest,
    ::testing::Values(SelectArgs{"NotAWindow", 7, 0x1234, 0x401, 0x21,
                                 " ENTRY:  AsyncSelect(7,1234 ,401,00000021) ",
                                 "  EXIT:  AsyncSelect( 7,1234 ,0401,00000021)=> "},
                      // Events 0 is forwarded like any other value, not taken for a cancellation.
                      SelectArgs{"NoEvents", 7, 0x1234, 0x401, 0,
                                 " ENTRY:  AsyncSelect(7,1234 ,401,00000000) ",
                                 "  EXIT:  AsyncSelect( 7,1234 ,0401,00000000)=> "},
                      SelectArgs{"WideValues", 0x7FFFFFFF, 0xABCDE, 0x12345, -1,
                                 " ENTRY:  AsyncSelect(2147483647,ABCDE ,12345,FFFFFFFF) ",
                                 "  EXIT:  AsyncSelect( 2147483647,ABCDE ,12345,FFFFFFFF)=> "}),
    CaseName());

class AsyncSelectStatusTest : public SocketsTest,
                              public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AsyncSelectStatusTest, AppliesTheStatusRule) {
    const StatusCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnAsyncSelect, Answer{c.reply});
    CallOutcome out =
        Call([&] { return api_.asyncSelect(7, reinterpret_cast<HWND>(0x1234), 0x401, 0x21); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    // The error's lines stand between the wait and the exit line, so the error must be stored
    // before the exit line is written.
    EXPECT_EQ(
        Join({{" ENTRY:  AsyncSelect(7,1234 ,401,00000021) ",
               "DETAIL:  ResetEvent()=>1  SENDMessage", "DETAIL:   SENDMessage=>1", kWaitObject,
               "DETAIL:  while(0)"},
              ErrorLines(c.errors),
              {"  EXIT:  AsyncSelect( 7,1234 ,0401,00000021)=> " + std::to_string(c.result)}}),
        out.lines);
}

INSTANTIATE_TEST_SUITE_P(Replies, AsyncSelectStatusTest, ::testing::ValuesIn(StatusCases()),
                         CaseName());

// ---- ICMP_MESSAGE ----

IcmpDestination Destination() {
    IcmpDestination d;
    // Gives each byte a different value, 0x50 to 0x5F, so a shifted or swapped byte shows up in
    // the request.
    for (int i = 0; i < 16; ++i)
        d.bytes[i] = uint8_t(0x50 + i);
    // Bytes 8 to 11 are the ones the entry line prints, as 192.168.0.200. Changing them means
    // changing IcmpLines too.
    d.bytes[8] = 192;
    d.bytes[9] = 168;
    d.bytes[10] = 0;
    d.bytes[11] = 200;
    return d;
}

// Lays the record out by offset: two single bytes, the data address at 2, its length at 6, a byte
// at 8 and a 16-bit value at 9. Only the address is stored, so the caller must keep the data alive
// until the call returns.
IcmpErrorRecord ErrorRecord(const void *data, uint16_t length) {
    IcmpErrorRecord e = {};
    // The numbers are above the signed range of their fields: printed as signed, 255 would come
    // out as -1, 200 as -56 and 65535 as -1.
    e.bytes[0] = 255;
    e.bytes[1] = 200;
    zem::PutU32(e.bytes + 2, uint32_t(uintptr_t(data)));
    zem::PutU16(e.bytes + 6, length);
    e.bytes[8] = 250;
    zem::PutU16(e.bytes + 9, 65535);
    // Not zero, so that sending twelve bytes instead of eleven would be noticed.
    e.bytes[11] = 0x77; // padding: not part of the record
    return e;
}

// dest, the 11 bytes of the record, the timeout, the data.
Bytes IcmpRequestBytes(const IcmpErrorRecord &e, int32_t timeout, const Bytes &data) {
    // 16 + 11 + 4 = 31 bytes come before the data. The record's address field travels with it, so
    // the comparison needs the same record that was passed to the call.
    IcmpDestination d = Destination();
    return WireBytes().Raw(d.bytes, 16).Raw(e.bytes, 11).I32(timeout).Raw(data);
}

// The data length shows up twice: as itself in the entry line and as part of the request size, so
// 4 bytes of data give len=35.
Lines IcmpLines(uint16_t length, int32_t timeout, int result) {
    return {" ENTRY:  ICMP_MESSAGE <dest{192.168.0.200} errStruct{255,200," +
                std::to_string(length) + ",250,65535} Timeout [" + std::to_string(timeout) + "]>",
            "DETAIL:  ResetEvent()=>1  SENDMessage, len=" + std::to_string(31 + length),
            "DETAIL:   SENDMessage=>1",
            kWaitObject,
            "DETAIL:  while(0)",
            "  EXIT:  ICM_MESSAGE()=>" + std::to_string(result)};
}

// No WSAStartup: ICMP_MESSAGE has no started check.
TEST_F(AsyncTest, IcmpMessageCarriesTheRecordAndItsDataWithoutStartup) {
    const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
    server_.Script(zem::kFnIcmpMessage, Answer{IntReply(7)});
    IcmpErrorRecord e = ErrorRecord(data.data(), 4);
    CallOutcome out = Call([&] { return api_.icmpMessage(Destination(), e, 1000); });
    EXPECT_EQ(7, out.result);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(zem::kFnIcmpMessage, out.requests[0].function);
    EXPECT_EQ(RequestKind::kCopyData, out.requests[0].kind);
    EXPECT_EQ(HexText(IcmpRequestBytes(e, 1000, data)), HexText(out.requests[0].payload));
    EXPECT_EQ(IcmpLines(4, 1000, 7), out.lines);
}

// With no data the data address is not read: here it points at a page that cannot be.
TEST_F(AsyncTest, IcmpMessageWithoutDataSendsThirtyOneBytes) {
    Startup();
    server_.Script(zem::kFnIcmpMessage, Answer{IntReply(0)});
    TestMemory unreadable(Memory::kNoAccess, 16);
    // The unreadable address still goes into the record and from there into the request; only
    // following it would fault.
    IcmpErrorRecord e = ErrorRecord(unreadable.Data(), 0);
    CallOutcome out = Call([&] { return api_.icmpMessage(Destination(), e, -5); });
    EXPECT_EQ(0, out.result);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(HexText(IcmpRequestBytes(e, -5, Bytes())), HexText(out.requests[0].payload));
    EXPECT_EQ(IcmpLines(0, -5, 0), out.lines);
}

TEST_F(AsyncTest, IcmpMessageCarriesTheLargestData) {
    Startup();
    server_.Script(zem::kFnIcmpMessage, Answer{IntReply(1)});
    // The largest length the 16-bit field can hold. The request is then 31 + 65535 = 65566 bytes,
    // which a 16-bit total would wrap to 30.
    const Bytes data = Counting(65535, 0);
    IcmpErrorRecord e = ErrorRecord(data.data(), 65535);
    CallOutcome out = Call([&] { return api_.icmpMessage(Destination(), e, 1); });
    EXPECT_EQ(1, out.result);
    ASSERT_EQ(1u, out.requests.size());
    // Compared as a boolean so that a mismatch does not print both 64 KB buffers.
    EXPECT_TRUE(IcmpRequestBytes(e, 1, data) == out.requests[0].payload);
}

TEST_F(AsyncTest, IcmpMessageReadsReadOnlyData) {
    Startup();
    server_.Script(zem::kFnIcmpMessage, Answer{IntReply(3)});
    const Bytes bytes = {9, 8, 7};
    // Read access has to be enough: a check that asked for write access would refuse this data.
    TestMemory data(Memory::kReadOnly, 3, bytes);
    IcmpErrorRecord e = ErrorRecord(data.Data(), 3);
    CallOutcome out = Call([&] { return api_.icmpMessage(Destination(), e, 2); });
    EXPECT_EQ(3, out.result);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(HexText(IcmpRequestBytes(e, 2, bytes)), HexText(out.requests[0].payload));
}

struct IcmpReplyCase {
    const char *name;
    Reply reply;
    int result;
};

void PrintTo(const IcmpReplyCase &c, std::ostream *os) {
    *os << c.name;
}

class IcmpReplyTest : public SocketsTest, public ::testing::WithParamInterface<IcmpReplyCase> {};

// The reply has no error field: nothing is handed to WSASetLastError.
TEST_P(IcmpReplyTest, ReturnsTheReplysFirstField) {
    const IcmpReplyCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnIcmpMessage, Answer{c.reply});
    const Bytes data = {1, 2};
    IcmpErrorRecord e = ErrorRecord(data.data(), 2);
    CallOutcome out = Call([&] { return api_.icmpMessage(Destination(), e, 30); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored({}, out);
    EXPECT_EQ(IcmpLines(2, 30, c.result), out.lines);
}

// Four bytes are enough and later ones are ignored: StatusShaped yields -1 without storing 10054,
// and LongerReply yields 12. ThreeBytes, NoPayload and BareCompletion offer no complete field and
// yield -1.
INSTANTIATE_TEST_SUITE_P(
    Replies, IcmpReplyTest,
    ::testing::Values(IcmpReplyCase{"Result", IntReply(7), 7},
                      IcmpReplyCase{"Zero", IntReply(0), 0},
                      IcmpReplyCase{"Failure", IntReply(-1), -1},
                      IcmpReplyCase{"StatusShaped", PayloadReply(WireBytes().I32(-1).I32(10054)),
                                    -1},
                      IcmpReplyCase{"LongerReply", PayloadReply(WireBytes().I32(12).I32(99)), 12},
                      IcmpReplyCase{"ThreeBytes", PayloadReply(Bytes{1, 0, 0}), -1},
                      IcmpReplyCase{"NoPayload", EmptyReply(), -1},
                      IcmpReplyCase{"BareCompletion", BareReply(4), -1}),
    CaseName());

class IcmpBadDataTest : public SocketsTest, public ::testing::WithParamInterface<Memory> {};

// Attached data that cannot be read: -1 with WSAEFAULT, and nothing sent.
TEST_P(IcmpBadDataTest, FailsWithFaultAndSendsNothing) {
    Startup();
    TestMemory data(GetParam(), 8);
    // The length must not be 0 here, since the address would then be left alone and the request
    // sent.
    IcmpErrorRecord e = ErrorRecord(data.Data(), 8);
    CallOutcome out = Call([&] { return api_.icmpMessage(Destination(), e, 30); });
    EXPECT_EQ(-1, out.result);
    ExpectStored({WSAEFAULT}, out);
    EXPECT_TRUE(out.requests.empty());
    // Its entry line first, WSASetLastError's lines last, and no sending between.
    ASSERT_GE(out.lines.size(), 4u);
    // Only the entry line is taken from IcmpLines, so the result passed to it plays no part.
    EXPECT_EQ(IcmpLines(8, 30, -1).front(), out.lines.front());
    // The size check above makes this range valid and keeps the entry line out of it.
    EXPECT_EQ(SetErrorLines(WSAEFAULT), Lines(out.lines.end() - 3, out.lines.end()));
    for (const std::string &line : out.lines)
        EXPECT_EQ(std::string::npos, line.find("len=")) << line;
}

// Null belongs here because the length is 8: a null address is no substitute for a length of 0.
INSTANTIATE_TEST_SUITE_P(Memory, IcmpBadDataTest,
                         ::testing::Values(Memory::kNull, Memory::kNoAccess, Memory::kReserved,
                                           Memory::kShort),
                         CaseName());

// ---- hostile replies ----

TEST_F(AsyncTest, HostileRepliesGiveTheFailureValueWhenUnusable) {
    Startup();
    // The fixed seed makes a failing iteration repeatable. An added or removed draw changes the
    // replies that follow it.
    HostileReplies hostile(0xC0FFEE05);
    const Bytes data = Counting(40);
    Call(
        [&] {
            const DWORD me = GetCurrentThreadId();
            // Stops at the first failure, so the report shows one bad reply and not hundreds.
            for (int i = 0; i < 300 && !HasFailure(); ++i) {
                bool icmp = hostile.Int(0, 1) == 1;
                Bytes wellFormed =
                    icmp ? Bytes(WireBytes().I32(hostile.EdgeValue()))
                         : Bytes(
                               WireBytes().I32(hostile.EdgeValue()).I32(hostile.Int(0, 1) * 10038));
                Reply reply = hostile.Next(wellFormed, {0});
                server_.Script(icmp ? zem::kFnIcmpMessage : zem::kFnAsyncSelect, Answer{reply});
                SCOPED_TRACE("iteration " + std::to_string(i) + (icmp ? " ICMP" : " select") +
                             ", reply " +
                             (reply.kind == ReplyKind::kBare ? std::string("bare")
                                                             : HexText(reply.payload)));
                // Errors pile up over the whole loop; the count taken here lets the slice below
                // hold this call's errors alone.
                size_t errorsBefore = ErrorsSetBy(me).size();
                int result =
                    icmp ? api_.icmpMessage(Destination(),
                                            ErrorRecord(data.data(), uint16_t(hostile.Int(0, 40))),
                                            hostile.EdgeValue())
                         : api_.asyncSelect(7, nullptr, 0x401, hostile.EdgeValue());
                std::vector<int32_t> errors = ErrorsSetBy(me, errorsBefore);
                const Bytes &p = reply.payload;
                // A 6-byte payload, for instance, is usable for ICMP_MESSAGE but too short for
                // WSAAsyncSelect, which needs both the status and the error.
                bool usable = reply.kind == ReplyKind::kCopyData && p.size() >= (icmp ? 4u : 8u);
                int32_t field = -1, code = 0;
                zem::PayloadI32(zem::MakePayload(p.data(), p.size()), 0, &field);
                zem::PayloadI32(zem::MakePayload(p.data(), p.size()), 4, &code);
                EXPECT_EQ(usable ? field : -1, result);
                if (icmp) {
                    EXPECT_TRUE(errors.empty());
                } else if (!usable) {
                    EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                } else if (field == -1 && code != 0) {
                    // Both conditions count: -1 with 10038 stores 10038, while -1 with 0, or 5
                    // with 10038, stores nothing.
                    EXPECT_EQ(std::vector<int32_t>{code}, errors);
                } else {
                    EXPECT_TRUE(errors.empty());
                }
            }
            return 0;
        },
        120000);
}

} // namespace
} // namespace zemtest
