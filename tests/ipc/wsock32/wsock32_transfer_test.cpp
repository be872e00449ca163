// send, sendto, recv and recvfrom against the fake server: the data requests byte for byte,
// the status rule of the two sends, how received data and the sender's address reach the
// caller (never beyond the room given), the WSAEMSGSIZE exception, the pointer checks in
// their order, the refusals before WSAStartup, and replies a hostile server might send.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"
#include "protocol.h"
#include "sockets_fixture.h"

namespace zemtest {
namespace {

const Bytes kTo = Counting(16, 0x40); // the destination of sendto
const Bytes kPeer = PeerAddress();    // the sender a receive reply names
// Bytes from 0x80 up appear sign-extended in the library's dump line, 0xE0 as FFFFFFE0. The final
// zero would be lost by code that treated the data as a string.
const Bytes kSixBytes = {0x41, 0xE0, 0x7F, 0x80, 0xFF, 0x00};

// DataReply {result, error, address length, 16 address bytes, data length, data}.
Bytes DataReplyBytes(int32_t result, int32_t error, int32_t addressLength, const Bytes &data,
                     int32_t dataLength) {
    // The address reply fills the first 28 bytes, so the data length sits at offset 28 and the
    // data start at 32. The length is a parameter of its own so that a test can make it disagree
    // with the data that follow.
    return WireBytes()
        .Raw(AddressReplyBytes(result, error, addressLength))
        .I32(dataLength)
        .Raw(data);
}
// The well-formed variant: a full 16-byte address and a data length that matches the data.
Bytes DataReplyBytes(int32_t result, int32_t error, const Bytes &data) {
    return DataReplyBytes(result, error, 16, data, int32_t(data.size()));
}

// The pointer leads into the vector's own storage, so the vector must outlive the call and stay
// unchanged during it.
const char *Text(const Bytes &b) {
    return reinterpret_cast<const char *>(b.data());
}

class TransferTest : public SocketsTest {};

// ---- before WSAStartup ----

class NotStartedTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

// No Startup() comes before this, unlike in the other tests of these calls; that is the state
// being tested.
TEST_P(NotStartedTest, FailsWithoutContactingTheServer) {
    ExpectNotStarted(GetParam());
}

// The spacing in the expected lines matters. These failures write "EXIT:" with three spaces before
// "send", while a completed send writes two and "=" in place of "=>".
INSTANTIATE_TEST_SUITE_P(
    Calls, NotStartedTest,
    ::testing::Values(
        CallCase{"Send",
                 [](const SocketsApi &a) { return a.send(7, Text(kSixBytes), 6, 2); },
                 {" ENTRY:  send (7,,6,2)", "  EXIT:   send (7,,6,2)=>-1"}},
        // sendto writes no line before its checks.
        CallCase{"SendTo",
                 [](const SocketsApi &a) {
                     return a.sendto(7, Text(kSixBytes), 6, 2,
                                     reinterpret_cast<const sockaddr *>(kTo.data()), 16);
                 },
                 {"  EXIT:   sendto(7,,6,2)=>-1"}},
        CallCase{"Recv",
                 [](const SocketsApi &a) {
                     // The buffer is made inside the lambda, so it exists for the duration of this
                     // call and needs no place in the case table.
                     FencedBuffer buf(10);
                     return a.recv(7, buf.Chars(), 10, 0);
                 },
                 {" ENTRY:  recv(7,10)", "  EXIT:  recv (7)=>-1"}},
        CallCase{"RecvFrom",
                 [](const SocketsApi &a) {
                     FencedBuffer buf(10), from(16);
                     FencedInt fromlen(16);
                     return a.recvfrom(7, buf.Chars(), 10, 2,
                                       reinterpret_cast<sockaddr *>(from.Data()), fromlen.Get());
                 },
                 {" ENTRY:  recvfrom (7,,10,2)", "  EXIT:   recvfrom (7,,10,2)=>-1"}}),
    CaseName());

// ---- the data requests ----

struct SendCase {
    const char *name;
    uint32_t function;
    // Takes the API as an argument, because the table is built before any fixture has one to
    // offer.
    Invoke invoke;
    // The whole expected payload, header and data, not just the part that differs between the
    // cases.
    Bytes request;
    Lines entry; // the lines before the transaction's
    // The closing line, written after the transaction's lines. It contains the 4321 that the test
    // scripts as the server's answer.
    std::string exit;
};

void PrintTo(const SendCase &c, std::ostream *os) {
    *os << c.name;
}

class SendRequestTest : public SocketsTest, public ::testing::WithParamInterface<SendCase> {};

// The server's count is returned whatever the length sent.
TEST_P(SendRequestTest, CarriesTheHeaderAndTheData) {
    const SendCase &c = GetParam();
    Startup();
    // 4321 differs from every length sent in the table, so a library that returned its own length
    // instead of the server's count would be caught.
    server_.Script(c.function, Answer{PayloadReply(WireBytes().I32(4321).I32(0))});
    CallOutcome out = Call([&] { return c.invoke(api_); });
    EXPECT_EQ(4321, out.result);
    ExpectStored({}, out);
    // Stops the test unless there is exactly one request, since the checks below index the first
    // one.
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(c.function, out.requests[0].function);
    EXPECT_EQ(RequestKind::kCopyData, out.requests[0].kind);
    EXPECT_EQ(c.request.size(), out.requests[0].payload.size());
    // The hex of the first 64 bytes gives a readable failure message. The check after it compares
    // everything without printing, which matters for the large case with its 36 + 65536 bytes.
    EXPECT_EQ(HexText(Truncated(c.request, 64)), HexText(Truncated(out.requests[0].payload, 64)));
    EXPECT_TRUE(c.request == out.requests[0].payload) << "the data differ";
    // The order is part of the check: the call's own entry lines, then the send, the wait and the
    // cycle line of the transaction, then the exit line.
    EXPECT_EQ(
        Join({c.entry, {"DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while(0)", c.exit}}),
        out.lines);
}

// The send header: s, len, flags, 16 address bytes, address length, address flag.
WireBytes SendHeader(int32_t len, int32_t flags) {
    // The header takes 36 bytes: three integers, 16 address bytes and two more integers. A plain
    // send leaves the address part zero. The builder is returned by value so that a case can
    // append its data with Raw().
    WireBytes b;
    b.I32(7).I32(len).I32(flags).Zeros(16).I32(0).I32(0);
    return b;
}
WireBytes SendToHeader(int32_t len, int32_t flags, const Bytes *to, int32_t tolen) {
    WireBytes b;
    b.I32(7).I32(len).I32(flags);
    // A missing address still takes up its 16 bytes, as zeros, so the data start at offset 36
    // either way.
    if (to)
        b.Raw(*to);
    else
        b.Zeros(16);
    // The caller's length is sent even when there is no address: SendToNoAddress expects 16 here
    // with the flag 0. The server therefore has to go by the flag, not by the length.
    b.I32(tolen).I32(to ? 1 : 0);
    return b;
}

// One more than the largest 16-bit value, so a length cut to 16 bits anywhere on the way would
// arrive as 0.
const Bytes kLarge = Counting(65536, 0);

std::vector<SendCase> SendCases() {
    const char *sendExit = "  EXIT:  send (7,,6,2)=4321";
    // The sendto lambdas copy this pointer and run long after this function has returned. It stays
    // valid because kTo lives at namespace scope.
    const sockaddr *to = reinterpret_cast<const sockaddr *>(kTo.data());
    // The dump line with the first five bytes appears in the sendto cases that send 6 bytes and is
    // absent in those that send 5. That is why some cases pass 5 although six bytes are at hand.
    return {
        {"Send",
         zem::kFnSend,
         [](const SocketsApi &a) { return a.send(7, Text(kSixBytes), 6, 2); },
         SendHeader(6, 2).Raw(kSixBytes),
         {" ENTRY:  send (7,,6,2)"},
         sendExit},
        {"SendNothing",
         zem::kFnSend,
         [](const SocketsApi &a) { return a.send(7, "x", 0, 0); },
         SendHeader(0, 0),
         {" ENTRY:  send (7,,0,0)"},
         "  EXIT:  send (7,,0,0)=4321"},
        {"SendNothingFromNull",
         zem::kFnSend,
         [](const SocketsApi &a) { return a.send(7, nullptr, 0, 0); },
         SendHeader(0, 0),
         {" ENTRY:  send (7,,0,0)"},
         "  EXIT:  send (7,,0,0)=4321"},
        {"SendFromReadOnly",
         zem::kFnSend,
         [](const SocketsApi &a) {
             // Sending has to read the data and nothing more, so a read-only page must work just
             // like ordinary memory.
             TestMemory buf(Memory::kReadOnly, 6, kSixBytes);
             return a.send(7, buf.As<char>(), 6, 2);
         },
         SendHeader(6, 2).Raw(kSixBytes),
         {" ENTRY:  send (7,,6,2)"},
         sendExit},
        {"SendLarge",
         zem::kFnSend,
         [](const SocketsApi &a) { return a.send(7, Text(kLarge), int(kLarge.size()), 0); },
         SendHeader(65536, 0).Raw(kLarge),
         {" ENTRY:  send (7,,65536,0)"},
         "  EXIT:  send (7,,65536,0)=4321"},
        {"SendTo",
         zem::kFnSendTo,
         [to](const SocketsApi &a) { return a.sendto(7, Text(kSixBytes), 6, 1, to, 16); },
         SendToHeader(6, 1, &kTo, 16).Raw(kSixBytes),
         {" ENTRY:   sendto(7,,6,1)", " ENTRY:   41-FFFFFFE0-7F-FFFFFF80-FFFFFFFF..."},
         "  EXIT:  sendto (7,,6,1)=>4321"},
        // Sixteen address bytes whatever the length says.
        {"SendToShortLength",
         zem::kFnSendTo,
         [to](const SocketsApi &a) { return a.sendto(7, Text(kSixBytes), 5, 0, to, 8); },
         SendToHeader(5, 0, &kTo, 8).Raw(Slice(kSixBytes, 0, 5)),
         {" ENTRY:   sendto(7,,5,0)"},
         "  EXIT:  sendto (7,,5,0)=>4321"},
        {"SendToNoAddress",
         zem::kFnSendTo,
         [](const SocketsApi &a) { return a.sendto(7, Text(kSixBytes), 6, 0, nullptr, 16); },
         SendToHeader(6, 0, nullptr, 16).Raw(kSixBytes),
         {" ENTRY:   sendto(7,,6,0)", " ENTRY:   41-FFFFFFE0-7F-FFFFFF80-FFFFFFFF..."},
         "  EXIT:  sendto (7,,6,0)=>4321"},
        {"SendToReadOnly",
         zem::kFnSendTo,
         [](const SocketsApi &a) {
             TestMemory buf(Memory::kReadOnly, 5, kSixBytes);
             // This local hides the pointer of the same name outside, which is why the lambda
             // captures nothing. Both the data and the address are read-only here.
             TestMemory to(Memory::kReadOnly, 16, kTo);
             return a.sendto(7, buf.As<char>(), 5, 0, to.As<sockaddr>(), 16);
         },
         SendToHeader(5, 0, &kTo, 16).Raw(Slice(kSixBytes, 0, 5)),
         {" ENTRY:   sendto(7,,5,0)"},
         "  EXIT:  sendto (7,,5,0)=>4321"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, SendRequestTest, ::testing::ValuesIn(SendCases()), CaseName());

// ---- the two sends read a plain StatusReply ----

class SendStatusTest : public SocketsTest,
                       public ::testing::WithParamInterface<std::tuple<bool, StatusCase>> {};

TEST_P(SendStatusTest, AppliesTheStatusRule) {
    // The flag picks the function: true is sendto, false is send. Each status case runs once for
    // either.
    bool sendTo = std::get<0>(GetParam());
    const StatusCase &c = std::get<1>(GetParam());
    Startup();
    server_.Script(sendTo ? zem::kFnSendTo : zem::kFnSend, Answer{c.reply});
    CallOutcome out = Call([&] {
        // sendto gets no address, which is allowed, so that both calls differ as little as
        // possible and the reply alone decides the outcome.
        return sendTo ? api_.sendto(7, "abc", 3, 0, nullptr, 0) : api_.send(7, "abc", 3, 0);
    });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    std::string result = std::to_string(c.result);
    // The error lines come between the cycle line and the exit line. The two exit lines are not
    // built alike: sendto writes "=>" before the result and send writes "=".
    EXPECT_EQ(Join({{sendTo ? " ENTRY:   sendto(7,,3,0)" : " ENTRY:  send (7,,3,0)",
                     "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while(0)"},
                    ErrorLines(c.errors),
                    {sendTo ? "  EXIT:  sendto (7,,3,0)=>" + result
                            : "  EXIT:  send (7,,3,0)=" + result}}),
              out.lines);
}

// The Boolean comes first in the tuple, matching the order in which the test takes it apart and in
// which the two names are given.
INSTANTIATE_TEST_SUITE_P(Replies, SendStatusTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(StatusCases())),
                         FlagCaseName("SendTo", "Send"));

// ---- received data, for recv and for recvfrom without an address ----

struct ReceiveCase {
    const char *name;
    // Both the size of the buffer and the length passed to the call, so the fences begin right
    // where the library must stop.
    int len;
    Reply reply;
    int result;
    // The rest of the buffer must keep its fill, so an empty value means that nothing at all may
    // be written.
    Bytes received; // the bytes that reach the buffer, from its start
    // The codes that the library hands on to the caller. For WSAEMSGSIZE this is empty, and the
    // code shows up in kept instead.
    std::vector<int32_t> errors;
    bool warning; // the data did not fit: "recv returned more data..."
    // Appears in the text of the warning line, so its value has an effect just in the cases that
    // set warning.
    int32_t dataLength;
    int32_t kept = 0; // the answer's code, which the server keeps: the Win32 last error
};

void PrintTo(const ReceiveCase &c, std::ostream *os) {
    *os << c.name;
}

class ReceiveTest : public SocketsTest,
                    public ::testing::WithParamInterface<std::tuple<bool, ReceiveCase>> {};

TEST_P(ReceiveTest, CopiesTheDataButNeverMoreThanTheBuffer) {
    bool from = std::get<0>(GetParam());
    const ReceiveCase &c = std::get<1>(GetParam());
    Startup();
    // Both functions read the same reply layout, so one table serves them both. recvfrom is called
    // without address and length here; those have their own tests further down.
    server_.Script(from ? zem::kFnRecvFrom : zem::kFnRecv, Answer{c.reply});
    FencedBuffer buf(size_t(c.len));
    CallOutcome out = Call([&] {
        return from ? api_.recvfrom(7, buf.Chars(), c.len, 2, nullptr, nullptr)
                    : api_.recv(7, buf.Chars(), c.len, 2);
    });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out, c.kept);
    // The buffer starts out filled with 0xCC. Laying the received bytes over that fill checks two
    // things at once: the right bytes arrived, and none behind them changed.
    Bytes expected(size_t(c.len), 0xCC);
    std::copy(c.received.begin(), c.received.end(), expected.begin());
    EXPECT_EQ(HexText(expected), HexText(buf.Contents()));
    EXPECT_TRUE(buf.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // Socket, length, flags and the address length. The last is 0 for recv and also for recvfrom
    // when no length pointer is given.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(c.len).I32(2).I32(0)), out.requests[0].payload);

    std::string len = std::to_string(c.len), result = std::to_string(c.result);
    Lines warning;
    // Written before the error lines and the exit line. For ten bytes into a buffer of four it
    // reads "more data(10) than app buffer provided (4)".
    if (c.warning)
        warning = {"WARNING: recv returned more data(" + std::to_string(c.dataLength) +
                   ") than app buffer provided (" + len + ")"};
    // recvfrom logs an extra ResetEvent line before the send and spells its exit with " => ". recv
    // shows the socket alone in its exit line.
    Lines expectedLines =
        from ? Join({{" ENTRY:  recvfrom (7,," + len + ",2)", "DETAIL:   ResetEvent=>1 SENDMessage",
                      "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while(0)"},
                     warning,
                     ErrorLines(c.errors),
                     {"  EXIT:  recvfrom (7,," + len + ",2) => " + result}})
             : Join({{" ENTRY:  recv(7," + len + ")", "DETAIL:   SENDMessage=>1", kWaitObject,
                      "DETAIL:  while(0)"},
                     warning,
                     ErrorLines(c.errors),
                     {"  EXIT:  recv (7)=>" + result}});
    EXPECT_EQ(expectedLines, out.lines);
}

// Ten different letters, as many as the larger buffer holds, so "Full" fills it to the last byte.
const Bytes kData = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};

// The result is the smaller of the server's count and the bytes copied, and the bytes copied are
// the smaller of data length and buffer. A count of 8 with three bytes of data gives 3. A count of
// 3 with five bytes gives 3 as well, yet all five bytes reach the buffer.
std::vector<ReceiveCase> ReceiveCases() {
    const Bytes four = Slice(kData, 0, 4);
    // A usable reply needs 32 bytes, up to the end of the data length field. The 31-byte, 28-byte
    // and 8-byte replies stop short of that, and "DataPastTheEnd" claims ten bytes where four
    // follow. All of these give -1 and WSAEFAULT and leave the buffer alone, even though their
    // first field holds a plausible count of 4.
    return {
        {"Data", 10, PayloadReply(DataReplyBytes(4, 0, four)), 4, four, {}, false, 4},
        {"Full", 10, PayloadReply(DataReplyBytes(10, 0, kData)), 10, kData, {}, false, 10},
        // A count beyond the buffer is refused: the caller is told what it got, never more.
        {"MoreThanTheBuffer", 4, PayloadReply(DataReplyBytes(10, 0, kData)), 4, four, {}, true, 10},
        {"CountBeyondTheData",
         10,
         PayloadReply(DataReplyBytes(8, 0, Slice(kData, 0, 3))),
         3,
         Slice(kData, 0, 3),
         {},
         false,
         3},
        // The count and the data length are the server's to agree on.
        {"ResultDiffersFromDataLength",
         10,
         PayloadReply(DataReplyBytes(3, 0, Slice(kData, 0, 5))),
         3,
         Slice(kData, 0, 5),
         {},
         false,
         5},
        {"NothingReceived",
         10,
         PayloadReply(DataReplyBytes(0, 0, Bytes())),
         0,
         Bytes(),
         {},
         false,
         0},
        // A datagram larger than the buffer: its first part, the result -1, no error handed
        // on, and the server's code as the Win32 last error.
        {"MessageTooBig",
         4,
         PayloadReply(DataReplyBytes(-1, WSAEMSGSIZE, four)),
         -1,
         four,
         {},
         false,
         4,
         WSAEMSGSIZE},
        {"MessageTooBigCut",
         4,
         PayloadReply(DataReplyBytes(-1, WSAEMSGSIZE, Slice(kData, 0, 6))),
         -1,
         four,
         {},
         true,
         6,
         WSAEMSGSIZE},
        {"FailureWithError",
         10,
         PayloadReply(DataReplyBytes(-1, 10054, four)),
         -1,
         Bytes(),
         {10054},
         false,
         4},
        {"FailureWithoutError",
         10,
         PayloadReply(DataReplyBytes(-1, 0, four)),
         -1,
         Bytes(),
         {},
         false,
         4},
        {"DataPastTheEnd",
         10,
         PayloadReply(DataReplyBytes(4, 0, 16, four, 10)),
         -1,
         Bytes(),
         {WSAEFAULT},
         false,
         10},
        {"DataLengthMissing",
         10,
         PayloadReply(Truncated(DataReplyBytes(4, 0, four), 31)),
         -1,
         Bytes(),
         {WSAEFAULT},
         false,
         0},
        {"AddressReplyOnly",
         10,
         PayloadReply(AddressReplyBytes(4, 0, 16)),
         -1,
         Bytes(),
         {WSAEFAULT},
         false,
         0},
        {"StatusOnly",
         10,
         PayloadReply(WireBytes().I32(4).I32(0)),
         -1,
         Bytes(),
         {WSAEFAULT},
         false,
         0},
        {"NoPayload", 10, EmptyReply(), -1, Bytes(), {WSAEFAULT}, false, 0},
        {"BareCompletion", 10, BareReply(36), -1, Bytes(), {WSAEFAULT}, false, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Replies, ReceiveTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(ReceiveCases())),
                         FlagCaseName("RecvFrom", "Recv"));

// A zero-length buffer may be NULL: nothing is written to it, whatever the server sends.
TEST_F(TransferTest, ReceiveIntoNoBufferWritesNothing) {
    Startup();
    // Three bytes for a buffer of none: zero bytes are copied, so the count of 3 comes down to 0.
    server_.Script(zem::kFnRecv, Answer{PayloadReply(DataReplyBytes(3, 0, Slice(kData, 0, 3)))});
    CallOutcome out = Call([&] { return api_.recv(7, nullptr, 0, 0); });
    EXPECT_EQ(0, out.result);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(0).I32(0).I32(0)), out.requests[0].payload);
    // The surplus is still reported, with 0 as the room provided. There is no error line, because
    // an empty buffer is not a failure.
    EXPECT_EQ(
        (Lines{" ENTRY:  recv(7,0)", "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while(0)",
               "WARNING: recv returned more data(3) than app buffer provided (0)",
               "  EXIT:  recv (7)=>0"}),
        out.lines);
}

// A negative data length counts as no data, or makes the reply unusable.
TEST_F(TransferTest, NegativeDataLengthCopiesNothing) {
    // Both functions run in one test; the trace message tells which of them a failure belongs to.
    for (bool from : {false, true}) {
        SCOPED_TRACE(from ? "recvfrom" : "recv");
        Startup();
        server_.Script(from ? zem::kFnRecvFrom : zem::kFnRecv,
                       Answer{PayloadReply(DataReplyBytes(4, 0, 16, kData, -4))});
        // Ten real bytes follow the negative length in the reply, so a copy that ignored the sign
        // or used the remaining size would show up in the contents.
        FencedBuffer buf(10);
        CallOutcome out = Call([&] {
            return from ? api_.recvfrom(7, buf.Chars(), 10, 0, nullptr, nullptr)
                        : api_.recv(7, buf.Chars(), 10, 0);
        });
        EXPECT_EQ(Bytes(10, 0xCC), buf.Contents());
        EXPECT_TRUE(buf.FencesIntact());
        // Both outcomes are accepted: -1 together with WSAEFAULT, or the server's count of 4 with
        // nothing copied.
        if (out.result == -1)
            ExpectStored({WSAEFAULT}, out);
        else
            EXPECT_EQ(4, out.result);
    }
}

// ---- the sender's address ----

struct FromCase {
    const char *name;
    bool withFrom;   // a 20-byte buffer
    bool withLength; // fromlen given
    // What the caller's length holds before the call. It tells the library the room for the
    // address and also goes into the request.
    int lengthIn;
    Reply reply;
    int result;
    // Checked even if the call gets no length pointer; the value must then still be lengthIn.
    int lengthOut;
    // Counted from the start of kPeer, the address that the replies carry. 0 means that the
    // address buffer must keep its fill.
    size_t copied; // bytes of the reply's address in the buffer
    std::vector<int32_t> errors;
};

void PrintTo(const FromCase &c, std::ostream *os) {
    *os << c.name;
}

class RecvFromAddressTest : public SocketsTest, public ::testing::WithParamInterface<FromCase> {};

TEST_P(RecvFromAddressTest, ReportsWhatWasCopied) {
    const FromCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnRecvFrom, Answer{c.reply});
    // The address buffer has 20 bytes, four more than an address, so writing past the sixteenth
    // byte is seen in the contents even before it reaches the fence.
    FencedBuffer buf(10), from(20);
    FencedInt length(c.lengthIn);
    CallOutcome out = Call([&] {
        return api_.recvfrom(7, buf.Chars(), 10, 0,
                             c.withFrom ? reinterpret_cast<sockaddr *>(from.Data()) : nullptr,
                             c.withLength ? length.Get() : nullptr);
    });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    EXPECT_EQ(c.lengthOut, length.Value());
    Bytes expected(20, 0xCC);
    // Bytes behind the copied part keep the fill. In "ShortAddress" that is everything from the
    // ninth byte on, although the reply holds 16 address bytes.
    std::copy(kPeer.begin(), kPeer.begin() + long(c.copied), expected.begin());
    EXPECT_EQ(HexText(expected), HexText(from.Contents()));
    EXPECT_TRUE(from.FencesIntact());
    EXPECT_TRUE(length.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // The request carries the value behind the pointer, or 0 without a pointer. It does so even
    // when no address buffer is given: "LengthWithoutAddress" sends 20.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(10).I32(0).I32(c.withLength ? c.lengthIn : 0)),
              out.requests[0].payload);
}

Reply FromReply(int32_t result, int32_t error, int32_t addressLength) {
    // The data part is always two good bytes, so a failed case points to the address handling and
    // not to the data.
    return PayloadReply(DataReplyBytes(result, error, addressLength, Slice(kData, 0, 2), 2));
}

// The length handed back is what was copied, at most 16: a reply that claims 40 gives 16. It
// changes just when both pointers are given. A failure with an error code still delivers the
// address, but a reply cut to 20 bytes ends inside the address field, so neither the buffer nor
// the length is touched.
INSTANTIATE_TEST_SUITE_P(
    Replies, RecvFromAddressTest,
    ::testing::Values(
        FromCase{"Exact", true, true, 16, FromReply(2, 0, 16), 2, 16, 16, {}},
        FromCase{"RoomToSpare", true, true, 20, FromReply(2, 0, 16), 2, 16, 16, {}},
        FromCase{"ShortAddress", true, true, 16, FromReply(2, 0, 8), 2, 8, 8, {}},
        FromCase{"ReplyLengthBeyondAnAddress", true, true, 20, FromReply(2, 0, 40), 2, 16, 16, {}},
        FromCase{"ReplyLengthZero", true, true, 16, FromReply(2, 0, 0), 2, 0, 0, {}},
        FromCase{"FailureStillGivesTheAddress",
                 true,
                 true,
                 16,
                 FromReply(-1, 10054, 16),
                 -1,
                 16,
                 16,
                 {10054}},
        FromCase{"AddressWithoutLength", true, false, 16, FromReply(2, 0, 16), 2, 16, 0, {}},
        FromCase{"LengthWithoutAddress", false, true, 20, FromReply(2, 0, 16), 2, 20, 0, {}},
        FromCase{"ShortReply",
                 true,
                 true,
                 16,
                 PayloadReply(Truncated(DataReplyBytes(2, 0, Bytes()), 20)),
                 -1,
                 16,
                 0,
                 {WSAEFAULT}}),
    CaseName());

TEST_F(TransferTest, NegativeReplyAddressLengthCopiesNothing) {
    Startup();
    server_.Script(zem::kFnRecvFrom, Answer{FromReply(2, 0, -8)});
    // The buffer holds exactly one address, so its end meets the fence at once. A negative length
    // taken as unsigned would run far beyond it.
    FencedBuffer buf(10), from(16);
    FencedInt length(16);
    CallOutcome out = Call([&] {
        return api_.recvfrom(7, buf.Chars(), 10, 0, reinterpret_cast<sockaddr *>(from.Data()),
                             length.Get());
    });
    EXPECT_EQ(Bytes(16, 0xCC), from.Contents());
    EXPECT_TRUE(from.FencesIntact());
    if (out.result == 2) {
        // After a success the caller's length may be 0, for an address of no bytes, or still the
        // 16 it started with. The negative value itself must not come through.
        EXPECT_TRUE(length.Value() == 0 || length.Value() == 16) << length.Value();
    } else {
        EXPECT_EQ(-1, out.result);
        ExpectStored({WSAEFAULT}, out);
    }
}

// Without a length the address is neither checked nor written.
TEST_F(TransferTest, RecvFromUnwritableAddressWithoutLengthIsIgnored) {
    Startup();
    server_.Script(zem::kFnRecvFrom, Answer{FromReply(2, 0, 16)});
    FencedBuffer buf(10);
    // Any access to this page faults, so reading or writing the address would not go unnoticed.
    // The two data bytes have to arrive all the same.
    TestMemory from(Memory::kNoAccess, 16);
    CallOutcome out =
        Call([&] { return api_.recvfrom(7, buf.Chars(), 10, 0, from.As<sockaddr>(), nullptr); });
    EXPECT_EQ(2, out.result);
    ExpectStored({}, out);
    EXPECT_EQ((Bytes{'a', 'b'}), Slice(buf.Contents(), 0, 2));
}

TEST_F(TransferTest, RecvFromReadOnlyLengthWithoutAddressIsSentAndKept) {
    Startup();
    server_.Script(zem::kFnRecvFrom, Answer{FromReply(2, 0, 16)});
    FencedBuffer buf(10);
    // The value 24 is needed for the request, so the library has to read this page. Writing the
    // address length back would fault, and with no address there is nothing to report.
    TestMemory length(Memory::kReadOnly, 4, WireBytes().I32(24));
    CallOutcome out =
        Call([&] { return api_.recvfrom(7, buf.Chars(), 10, 0, nullptr, length.As<int>()); });
    EXPECT_EQ(2, out.result);
    EXPECT_EQ(24, *length.As<int>());
    ASSERT_EQ(1u, out.requests.size());
    // The fourth integer is the 24 from the read-only page, which proves that the length was read
    // and not replaced by 0.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(10).I32(0).I32(24)), out.requests[0].payload);
}

// ---- refused arguments: WSAEFAULT, the check's line, nothing sent ----

class RefusalTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(RefusalTest, SetsFaultAndSendsNothing) {
    ExpectRefused(GetParam());
}

std::vector<CallCase> RefusalCases() {
    // The kinds of memory that fail for data the library reads. Read-only memory is left out
    // because it is good enough there, as the request tests show.
    const Memory unreadable[] = {Memory::kNull, Memory::kNoAccess, Memory::kReserved,
                                 Memory::kShort};
    // The kinds that fail for memory the library writes. Null is left out because it means
    // something else for each argument; the null buffers have their own cases below.
    const Memory unwritable[] = {Memory::kNoAccess, Memory::kReadOnly, Memory::kReserved,
                                 Memory::kShort};
    const Lines fault = SetErrorLines(WSAEFAULT);
    const Lines recvFromEntry = {" ENTRY:  recvfrom (7,,10,0)"};
    // Used where the arguments themselves are refused: a null buffer, or too little room for an
    // address. A bad pointer gets a line that names it instead.
    const std::string recvFromArguments = "  EXIT:   recvfrom (7,,10,0)=>-1";
    std::vector<CallCase> cases;
    for (Memory kind : unreadable) {
        std::string m = MemoryName(kind);
        cases.push_back(
            {"SendBuf" + m,
             [kind](const SocketsApi &a) {
                 // The kind is captured by value because the lambda runs long after this loop is
                 // over. The memory is set up inside it, so it exists just for the one call.
                 TestMemory buf(kind, 6, kSixBytes);
                 return a.send(7, buf.As<char>(), 6, 0);
             },
             Join(
                 {{" ENTRY:  send (7,,6,0)", "  EXIT:   send (fails - bad pointer)=>-1"}, fault})});
        // Unlike send, sendto has no entry line here: its checks come first.
        cases.push_back({"SendToBuf" + m,
                         [kind](const SocketsApi &a) {
                             TestMemory buf(kind, 6, kSixBytes);
                             return a.sendto(7, buf.As<char>(), 6, 0, nullptr, 0);
                         },
                         Join({{"  EXIT:   sendto (fails - bad buf pointer)=>-1"}, fault})});
        // A null destination is not an error for sendto. It sends the request with the address
        // flag 0, so there is nothing to refuse.
        if (kind != Memory::kNull)
            cases.push_back({"SendToTo" + m,
                             [kind](const SocketsApi &a) {
                                 TestMemory to(kind, 16, kTo);
                                 // The data are good here, so the refusal can come from nothing
                                 // but the address.
                                 return a.sendto(7, "abc", 3, 0, to.As<sockaddr>(), 16);
                             },
                             Join({{"  EXIT:   sendto (fails - bad to pointer)=>-1"}, fault})});
    }
    // Sixteen address bytes are read, whatever the length says.
    cases.push_back({"SendToEightByteTo",
                     [](const SocketsApi &a) {
                         // The block ends after eight bytes and the length says so too, yet the
                         // call is refused. "SendToShortLength" passes the same length with 16
                         // readable bytes behind it and goes through.
                         TestMemory to(Memory::kGood, 8, kTo);
                         return a.sendto(7, "abc", 3, 0, to.As<sockaddr>(), 8);
                     },
                     Join({{"  EXIT:   sendto (fails - bad to pointer)=>-1"}, fault})});
    for (Memory kind : unwritable) {
        std::string m = MemoryName(kind);
        cases.push_back(
            {"RecvBuf" + m,
             [kind](const SocketsApi &a) {
                 TestMemory buf(kind, 10);
                 return a.recv(7, buf.As<char>(), 10, 0);
             },
             Join({{" ENTRY:  recv(7,10)", "  EXIT:   recv (fails - bad buf pointer)=>-1"},
                   fault})});
        cases.push_back(
            {"RecvFromBuf" + m,
             [kind](const SocketsApi &a) {
                 TestMemory buf(kind, 10);
                 // Address and length are null, which is allowed, so the buffer is the one
                 // argument that can fail.
                 return a.recvfrom(7, buf.As<char>(), 10, 0, nullptr, nullptr);
             },
             Join({recvFromEntry, {"  EXIT:  recvfrom( fails bad buf pointer)=>-1"}, fault})});
        // The length is written back, so a read-only one is refused too.
        cases.push_back(
            {"RecvFromLength" + m,
             [kind](const SocketsApi &a) {
                 FencedBuffer buf(10), from(16);
                 // The value 16 would be enough room for an address, so where it can be read the
                 // refusal is due to the memory and not to the number.
                 TestMemory length(kind, 4, WireBytes().I32(16));
                 return a.recvfrom(7, buf.Chars(), 10, 0, reinterpret_cast<sockaddr *>(from.Data()),
                                   length.As<int>());
             },
             Join({recvFromEntry, {"  EXIT:  recvfrom( fails bad fromlen)=>-1"}, fault})});
        cases.push_back(
            {"RecvFromFrom" + m,
             [kind](const SocketsApi &a) {
                 FencedBuffer buf(10);
                 TestMemory from(kind, 16);
                 // The length has to be good and present: without it the address pointer would be
                 // ignored and the call would go out.
                 FencedInt length(16);
                 return a.recvfrom(7, buf.Chars(), 10, 0, from.As<sockaddr>(), length.Get());
             },
             Join({recvFromEntry, {"  EXIT:  recvfrom( fails bad from pointer)=>-1"}, fault})});
    }
    // recv reports a null buffer with the same line as the other bad pointers.
    cases.push_back(
        {"RecvBufNull", [](const SocketsApi &a) { return a.recv(7, nullptr, 10, 0); },
         Join({{" ENTRY:  recv(7,10)", "  EXIT:   recv (fails - bad buf pointer)=>-1"}, fault})});
    // recvfrom treats a null buffer as a wrong argument and writes the general exit line, not the
    // one that names the buffer.
    cases.push_back(
        {"RecvFromBufNull",
         [](const SocketsApi &a) { return a.recvfrom(7, nullptr, 10, 0, nullptr, nullptr); },
         Join({recvFromEntry, {recvFromArguments}, fault})});
    cases.push_back({"RecvFromRoomFor12",
                     [](const SocketsApi &a) {
                         FencedBuffer buf(10), from(16);
                         // The memory behind the address is large enough; it is the stated room
                         // that falls short of the 16 bytes of an address.
                         FencedInt length(12);
                         return a.recvfrom(7, buf.Chars(), 10, 0,
                                           reinterpret_cast<sockaddr *>(from.Data()), length.Get());
                     },
                     Join({recvFromEntry, {recvFromArguments}, fault})});
    // Without an address buffer the length is still read, for the request.
    for (Memory kind : {Memory::kNoAccess, Memory::kReserved})
        cases.push_back(
            {std::string("RecvFromLengthAlone") + MemoryName(kind),
             [kind](const SocketsApi &a) {
                 FencedBuffer buf(10);
                 // Read-only memory is not among the kinds of this loop, because without an
                 // address the length is read and not written back, and such a call succeeds.
                 TestMemory length(kind, 4, WireBytes().I32(16));
                 return a.recvfrom(7, buf.Chars(), 10, 0, nullptr, length.As<int>());
             },
             Join({recvFromEntry, {"  EXIT:  recvfrom( fails bad fromlen)=>-1"}, fault})});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Arguments, RefusalTest, ::testing::ValuesIn(RefusalCases()), CaseName());

// ---- hostile replies ----

TEST_F(TransferTest, HostileRepliesFailCleanlyAndStayInsideTheBuffers) {
    Startup();
    // The seed is a constant, so the iteration number in a failure message leads to the same case
    // on the next run.
    HostileReplies hostile(0xC0FFEE02);
    Call(
        [&] {
            // Taken inside the lambda, because the errors are looked up by the thread that makes
            // the calls, and that is the one running this code.
            const DWORD me = GetCurrentThreadId();
            // The first failure ends the loop. Later iterations would just bury the message that
            // describes the case.
            for (int i = 0; i < 400 && !HasFailure(); ++i) {
                int which = hostile.Int(0, 3);
                const uint32_t functions[] = {zem::kFnSend, zem::kFnSendTo, zem::kFnRecv,
                                              zem::kFnRecvFrom};
                // The functions are listed so that 0 and 1 are the sends and 2 and 3 the receives.
                // The two groups expect different reply layouts.
                bool receiving = which >= 2;
                int len = hostile.Int(0, 40);
                // Up to 48 bytes against a buffer of up to 40, so data that do not fit turn up as
                // well as empty data and empty buffers.
                Bytes data = hostile.RandomBytes(size_t(hostile.Int(0, 48)));
                // WSAEMSGSIZE gets its own share of the draws because it is the one code with
                // which a result of -1 still delivers data. The remaining draws give 0 or 10054.
                int32_t error = hostile.Int(0, 2) == 0 ? WSAEMSGSIZE : hostile.Int(0, 1) * 10054;
                Bytes wellFormed =
                    receiving ? DataReplyBytes(hostile.EdgeValue(), error, hostile.EdgeValue(),
                                               data, int32_t(data.size()))
                              : Bytes(WireBytes().I32(hostile.EdgeValue()).I32(error));
                // The offsets of the fields worth spoiling: for a receive the address length at 8
                // and the data length at 28, for a send the result at 0.
                Reply reply = hostile.Next(wellFormed, receiving ? std::vector<size_t>{8, 28}
                                                                 : std::vector<size_t>{0});
                server_.Script(functions[which], Answer{reply});
                SCOPED_TRACE("iteration " + std::to_string(i) + ", function " +
                             std::to_string(functions[which]) + ", len " + std::to_string(len) +
                             ", reply " +
                             (reply.kind == ReplyKind::kBare ? std::string("bare")
                                                             : HexText(reply.payload)));
                // 16, 20 or 24 bytes. With less than 16 recvfrom would refuse the call before
                // sending anything, and the scripted answer would be left for the next iteration.
                int capacity = 16 + 4 * hostile.Int(0, 2);
                FencedBuffer buf{size_t(len)}, from{size_t(capacity)};
                FencedInt length(capacity);
                // The count so far, so that after the call just the errors it added are compared.
                size_t errorsBefore = ErrorsSetBy(me).size();
                sockaddr *fromArg = reinterpret_cast<sockaddr *>(from.Data());
                int result = 0;
                switch (which) {
                case 0:
                    // The sends use the random data as their own input; what comes back is decided
                    // by the reply alone.
                    result = api_.send(7, Text(data), int(data.size()), 0);
                    break;
                case 1:
                    result = api_.sendto(7, Text(data), int(data.size()), 0,
                                         reinterpret_cast<const sockaddr *>(kTo.data()), 16);
                    break;
                case 2:
                    result = api_.recv(7, buf.Chars(), len, 0);
                    break;
                default:
                    result = api_.recvfrom(7, buf.Chars(), len, 0, fromArg, length.Get());
                    break;
                }
                std::vector<int32_t> errors = ErrorsSetBy(me, errorsBefore);
                // The fences are checked whatever the reply looked like and whichever function
                // ran. The checks after them depend on the kind of reply and may skip to the next
                // iteration.
                EXPECT_TRUE(buf.FencesIntact());
                EXPECT_TRUE(from.FencesIntact());
                EXPECT_TRUE(length.FencesIntact());

                const Bytes &p = reply.payload;
                zem::Payload payload = zem::MakePayload(p.data(), p.size());
                // Worked out from the reply's bytes independently of the library. The values start
                // at 0 because a short payload may not contain all of these fields.
                int32_t field = 0, code = 0, dataLength = 0;
                // A send needs 8 bytes for result and error. A receive needs 32, up to the end of
                // the data length. A reply that did not come as copied data has no usable header
                // at all.
                bool header =
                    reply.kind == ReplyKind::kCopyData && p.size() >= (receiving ? 32u : 8u);
                zem::PayloadI32(payload, 0, &field);
                zem::PayloadI32(payload, 4, &code);
                zem::PayloadI32(payload, 28, &dataLength);
                // Without a header nothing may be taken from the reply, not even a field that
                // happens to be complete: all outputs keep the state they had before the call.
                if (!header) {
                    EXPECT_EQ(-1, result);
                    EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                    EXPECT_EQ(Bytes(size_t(len), 0xCC), buf.Contents());
                    EXPECT_EQ(Bytes(size_t(capacity), 0xCC), from.Contents());
                    EXPECT_EQ(capacity, length.Value());
                    continue;
                }
                if (!receiving) {
                    // A send hands on the first field unchanged, even if it is negative or larger
                    // than the length sent.
                    EXPECT_EQ(field, result);
                    continue;
                }
                // Checked before the data are looked at, because the address is delivered even if
                // the call fails or the data turn out to be unusable.
                if (which == 3)
                    ExpectCopiedAddress(p, capacity, length.Value(), from.Contents());
                // Data are passed over just for -1 with a code other than WSAEMSGSIZE. So -1 with
                // 10054 leaves the buffer alone, while -1 with WSAEMSGSIZE, or any other result,
                // goes on to the copy.
                bool dataRead = !(field == -1 && code != WSAEMSGSIZE);
                if (!dataRead) {
                    EXPECT_EQ(-1, result);
                    EXPECT_EQ(Bytes(size_t(len), 0xCC), buf.Contents());
                    continue;
                }
                // The sign is tested first, since a negative length would turn into a huge
                // unsigned one. The subtraction cannot wrap, as the header check has already
                // required 32 bytes.
                bool dataFits = dataLength >= 0 && size_t(dataLength) <= p.size() - 32;
                if (!dataFits) {
                    // A negative length may count as no data, with the server's result returned
                    // and no error. In all other cases the result has to be -1. The buffer stays
                    // untouched either way.
                    if (dataLength < 0 && result == field)
                        EXPECT_TRUE(errors.empty());
                    else
                        EXPECT_EQ(-1, result);
                    EXPECT_EQ(Bytes(size_t(len), 0xCC), buf.Contents());
                    continue;
                }
                // With a length of 20 and a buffer of 10, ten bytes are copied, and a claimed
                // count of 15 must come back as 10. The comparison below casts to a signed type so
                // that a negative count stays negative and is returned as it is.
                size_t copied = size_t(dataLength) < size_t(len) ? size_t(dataLength) : size_t(len);
                // A count is never more than what reached the buffer.
                EXPECT_EQ(field > int32_t(copied) ? int32_t(copied) : field, result);
                Bytes expected(size_t(len), 0xCC);
                // The data start at offset 32, right behind their length. Bytes of the buffer
                // beyond the copied part must still hold the fill.
                std::copy(p.begin() + 32, p.begin() + 32 + long(copied), expected.begin());
                EXPECT_EQ(HexText(expected), HexText(buf.Contents()));
            }
            // The individual results were checked inside the loop, so this value just gives the
            // lambda something to return.
            return 0;
        },
        120000);
}

} // namespace
} // namespace zemtest
