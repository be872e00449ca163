// socket, bind, listen, connect, accept, closesocket and shutdown against the fake server:
// their request bytes, the status rule over every call that reads a plain status, the
// address accept hands back, the pointer checks in their order, the refusals before
// WSAStartup, and replies a hostile server might send.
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

// Runs the connection calls against scripted answers, with tables whose rows hold a lambda that
// makes the call and the bytes or trace lines it must produce. Six calls whose answer is just a
// status and an error share one table, crossed with the common status cases; accept has its own,
// since its answer also carries an address. Refused and not-started calls go through shared
// fixture checks. The closing random test reuses the six-call table by position and derives what
// it expects from each reply. Tests that expect a request call Startup first.
const Bytes kAddress = Counting(20, 0x40); // a sockaddr and four bytes more
// The address that AddressReplyBytes puts into a reply when none is given; AcceptTest compares the
// caller's buffer with it.
const Bytes kPeer = PeerAddress();

// Points at 20 readable bytes, so a call may be given any length up to 20 without reading past the
// end.
const sockaddr *AddressArg() {
    return reinterpret_cast<const sockaddr *>(kAddress.data());
}

// ---- before WSAStartup ----

class NotStartedTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(NotStartedTest, FailsWithoutContactingTheServer) {
    ExpectNotStarted(GetParam());
}

// The refusal lines are worded differently from the exit lines after an answer, so they are
// spelled out here. For listen the backlog is hexadecimal on entry and decimal on exit: 1f, then
// 31.
INSTANTIATE_TEST_SUITE_P(
    Calls, NotStartedTest,
    ::testing::Values(CallCase{"Socket",
                               [](const SocketsApi &a) { return int(a.socket(2, 1, 6)); },
                               {" ENTRY:  SOCKET (2,1,6)", "  EXIT:  socket(2,1,6) => -1"}},
                      CallCase{"Bind",
                               [](const SocketsApi &a) { return a.bind(7, AddressArg(), 16); },
                               {" ENTRY:   BIND (7,,)", "  EXIT:   bind (7,,)=>-1"}},
                      CallCase{"Listen",
                               [](const SocketsApi &a) { return a.listen(7, 31); },
                               {" ENTRY:  listen( 7,1f)", "  EXIT:   listen (7,31)=>-1"}},
                      CallCase{"Connect",
                               [](const SocketsApi &a) { return a.connect(7, AddressArg(), 16); },
                               {" ENTRY:  CONNECT (7,,)", "  EXIT:   connect (7,,)=>-1"}},
                      CallCase{"Accept",
                               [](const SocketsApi &a) {
                                   // Both pointers are valid and the room is sufficient, which
                                   // leaves the missing WSAStartup as the only ground for refusal.
                                   FencedBuffer addr(16);
                                   FencedInt length(16);
                                   return int(a.accept(7, reinterpret_cast<sockaddr *>(addr.Data()),
                                                       length.Get()));
                               },
                               {" ENTRY:  accept(7,,)", "  EXIT:  accept()==> NULL"}},
                      CallCase{"CloseSocket",
                               [](const SocketsApi &a) { return a.closesocket(7); },
                               {" ENTRY:  closesocket ( 7)", "  EXIT:   closesocket (7)=>-1"}},
                      CallCase{"Shutdown",
                               [](const SocketsApi &a) { return a.shutdown(7, 2); },
                               {" ENTRY:  shutdown(7,2)", "  EXIT:   shutdown (7,2)=>-1"}}),
    CaseName());

// ---- the calls that read a plain StatusReply ----

struct PlainCall {
    const char *name;
    // Used twice: to script the answer and to check the number that the request arrived under.
    uint32_t function;
    Invoke invoke;
    // The complete payload. It is the same for each reply, because the request goes out before the
    // answer is known.
    Bytes request;
    Lines before;           // the entry line and the transaction's lines
    std::string exitPrefix; // the exit line up to the result
};

void PrintTo(const PlainCall &c, std::ostream *os) {
    *os << c.name;
}

// The order is part of the contract: the random test picks a row by index and pairs it with its
// own list of function numbers, so a call added here has to be added there at the same place.
std::vector<PlainCall> PlainCalls() {
    // The trace texts differ from call to call in spacing, in case and in while(0) against
    // while(), and are compared character for character.
    return {
        {"Socket",
         zem::kFnSocket,
         [](const SocketsApi &a) { return int(a.socket(2, 1, 6)); },
         WireBytes().I32(2).I32(1).I32(6),
         {" ENTRY:  SOCKET (2,1,6)", "DETAIL:  resetEvent=>1 socket SENDMessage",
          "DETAIL:  socket SENDMessage=>1", kWaitObject, "DETAIL:  while(0)"},
         "  EXIT:  SOCKET( 2,1,6)=> "},
        // 20 bytes given: the request carries the first 16 and the length as passed.
        {"Bind",
         zem::kFnBind,
         [](const SocketsApi &a) { return a.bind(7, AddressArg(), 20); },
         WireBytes().I32(7).Raw(Slice(kAddress, 0, 16)).I32(20),
         {" ENTRY:   BIND (7,,)", "DETAIL:   ResetEvent=>1 SENDMessage", "DETAIL:   SENDMessage=>1",
          kWaitObject, "DETAIL:  while(0)"},
         "  EXIT:  BIND ( 7,...)=>"},
        {"Listen",
         zem::kFnListen,
         [](const SocketsApi &a) { return a.listen(7, 31); },
         WireBytes().I32(7).I32(31),
         {" ENTRY:  listen( 7,1f)", "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while()"},
         "  EXIT:  listen( 7,1f)=> "},
        {"Connect",
         zem::kFnConnect,
         [](const SocketsApi &a) { return a.connect(7, AddressArg(), 16); },
         WireBytes().I32(7).Raw(Slice(kAddress, 0, 16)).I32(16),
         {" ENTRY:  CONNECT (7,,)", "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while(0)"},
         "  EXIT:  connect(7,,)=>"},
        {"CloseSocket",
         zem::kFnCloseSocket,
         [](const SocketsApi &a) { return a.closesocket(7); },
         WireBytes().I32(7),
         {" ENTRY:  closesocket ( 7)", "DETAIL:   CLOSESOCKET_ZEM=1 SENDMessage",
          "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while(0)"},
         "  EXIT:  closesocket( 7)=>"},
        {"Shutdown",
         zem::kFnShutdown,
         [](const SocketsApi &a) { return a.shutdown(7, 2); },
         WireBytes().I32(7).I32(2),
         {" ENTRY:  shutdown(7,2)", "DETAIL:   SENDMessage=>1", kWaitObject, "DETAIL:  while()"},
         "  EXIT:  shutdown (7,2)=> "},
    };
}

// Each parameter pairs one call with one reply, so a call that handled a single kind of reply
// differently from the others would fail under its own name.
class PlainStatusTest : public SocketsTest,
                        public ::testing::WithParamInterface<std::tuple<PlainCall, StatusCase>> {};

TEST_P(PlainStatusTest, SendsItsFieldsAndAppliesTheStatusRule) {
    const PlainCall &call = std::get<0>(GetParam());
    const StatusCase &c = std::get<1>(GetParam());
    Startup();
    // Scripted before the call is made, under the call's own number, so that the answer is ready
    // when the request arrives.
    server_.Script(call.function, Answer{c.reply});
    CallOutcome out = Call([&] { return call.invoke(api_); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    // Guards the reference taken on the next line, which needs an element to refer to.
    ASSERT_EQ(1u, out.requests.size());
    const RecordedRequest &r = out.requests[0];
    EXPECT_EQ(call.function, r.function);
    EXPECT_EQ(RequestKind::kCopyData, r.kind);
    EXPECT_EQ(uintptr_t(server_.ZemMessageId()), r.dwData);
    EXPECT_EQ(call.request, r.payload);
    // Order matters: the transaction's lines, then those of storing the error, then the exit line
    // with the result.
    EXPECT_EQ(
        Join({call.before, ErrorLines(c.errors), {call.exitPrefix + std::to_string(c.result)}}),
        out.lines);
}

INSTANTIATE_TEST_SUITE_P(Replies, PlainStatusTest,
                         ::testing::Combine(::testing::ValuesIn(PlainCalls()),
                                            ::testing::ValuesIn(StatusCases())),
                         CaseName());

// ---- what reaches the server for pointer arguments that are good enough ----

struct AcceptedCase {
    const char *name;
    uint32_t function;
    // The lambda creates the memory it passes, so the pages exist for exactly as long as the call
    // needs them.
    Invoke invoke;
    Bytes request;
    Reply reply;
    int result;
};

void PrintTo(const AcceptedCase &c, std::ostream *os) {
    *os << c.name;
}

class AcceptedArgumentsTest : public SocketsTest,
                              public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedArgumentsTest, AreSentAsTheLayoutSays) {
    const AcceptedCase &c = GetParam();
    Startup();
    server_.Script(c.function, Answer{c.reply});
    CallOutcome out = Call([&] { return c.invoke(api_); });
    EXPECT_EQ(c.result, out.result);
    // An accepted argument must leave no error behind, even one that the call went on to ignore.
    ExpectStored({}, out);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(c.function, out.requests[0].function);
    EXPECT_EQ(HexText(c.request), HexText(out.requests[0].payload));
}

// The shortest complete success for the plain calls. The accept rows cannot use it: their reply
// must be 28 bytes, and 8 would count as a failure.
Reply StatusZero() {
    return PayloadReply(WireBytes().I32(0).I32(0));
}

// These rows mark the edge of what is let through; RefusalCases holds their counterparts. Connect
// takes a name of 8 bytes, or none with length 0, where bind refuses both.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedArgumentsTest,
    ::testing::Values(
        AcceptedCase{"BindReadOnlyName", zem::kFnBind,
                     [](const SocketsApi &a) {
                         // Bind only reads the name, so a check that asked for write access would
                         // wrongly refuse this page.
                         TestMemory name(Memory::kReadOnly, 16, kAddress);
                         return a.bind(7, name.As<sockaddr>(), 16);
                     },
                     WireBytes().I32(7).Raw(Slice(kAddress, 0, 16)).I32(16), StatusZero(), 0},
        AcceptedCase{"ConnectReadOnlyName", zem::kFnConnect,
                     [](const SocketsApi &a) {
                         TestMemory name(Memory::kReadOnly, 16, kAddress);
                         return a.connect(7, name.As<sockaddr>(), 16);
                     },
                     WireBytes().I32(7).Raw(Slice(kAddress, 0, 16)).I32(16), StatusZero(), 0},
        // Only the 8 bytes given are read (a no-access page follows them); zeros fill the rest.
        AcceptedCase{"ConnectEightByteName", zem::kFnConnect,
                     [](const SocketsApi &a) {
                         TestMemory name(Memory::kGood, 8, kAddress);
                         return a.connect(7, name.As<sockaddr>(), 8);
                     },
                     WireBytes().I32(7).Raw(Slice(kAddress, 0, 8)).Zeros(8).I32(8), StatusZero(),
                     0},
        AcceptedCase{"ConnectTwentyByteName", zem::kFnConnect,
                     [](const SocketsApi &a) {
                         // The copy stops at 16 bytes but the length goes out as 20, so the server
                         // sees what the caller passed and not what was copied.
                         TestMemory name(Memory::kGood, 20, kAddress);
                         return a.connect(7, name.As<sockaddr>(), 20);
                     },
                     WireBytes().I32(7).Raw(Slice(kAddress, 0, 16)).I32(20), StatusZero(), 0},
        AcceptedCase{"ConnectNoNameNoLength", zem::kFnConnect,
                     [](const SocketsApi &a) { return a.connect(7, nullptr, 0); },
                     WireBytes().I32(7).Zeros(16).I32(0), StatusZero(), 0},
        AcceptedCase{"AcceptReadOnlyLengthWithoutAddress", zem::kFnAccept,
                     [](const SocketsApi &a) {
                         // Without an address the length is only read, to put 24 into the request,
                         // and is not written back. With an address buffer the same read-only page
                         // is refused.
                         TestMemory length(Memory::kReadOnly, 4, WireBytes().I32(24));
                         return int(a.accept(7, nullptr, length.As<int>()));
                     },
                     WireBytes().I32(7).I32(24), PayloadReply(AddressReplyBytes(9, 0, 16)), 9},
        // Without a length the address is neither checked nor written.
        AcceptedCase{"AcceptUnwritableAddressWithoutLength", zem::kFnAccept,
                     [](const SocketsApi &a) {
                         // The reply does hold a 16-byte address, so a write to this page would
                         // fault if the missing length were overlooked. The request carries 0 in
                         // place of the length.
                         TestMemory addr(Memory::kNoAccess, 16);
                         return int(a.accept(7, addr.As<sockaddr>(), nullptr));
                     },
                     WireBytes().I32(7).I32(0), PayloadReply(AddressReplyBytes(9, 0, 16)), 9},
        AcceptedCase{
            "AcceptHandlesAreNotChecked", zem::kFnAccept,
            [](const SocketsApi &a) { return int(a.accept(SOCKET(-7), nullptr, nullptr)); },
            WireBytes().I32(-7).I32(0), PayloadReply(AddressReplyBytes(0x7FFFFFFF, 0, 0)),
            0x7FFFFFFF}),
    CaseName());

// ---- accept's address ----

struct AcceptCase {
    const char *name;
    bool withAddr;   // a 20-byte buffer
    bool withLength; // addrlen given
    // Put into the integer even when its pointer is withheld, which lets the test see that it
    // stays unchanged.
    int lengthIn;
    Reply reply;
    int result;
    // Equal to lengthIn when nothing is to be written back; otherwise the number of address bytes
    // delivered.
    int lengthOut;
    size_t copied; // bytes of the reply's address that reach the buffer
    std::vector<int32_t> errors;
};

void PrintTo(const AcceptCase &c, std::ostream *os) {
    *os << c.name;
}

class AcceptTest : public SocketsTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(AcceptTest, ReturnsTheHandleAndAtMostTheRoomForTheAddress) {
    const AcceptCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnAccept, Answer{c.reply});
    // Always 20 bytes, also for rows that offer room for 16, so writing beyond the offered room
    // changes filler bytes and is caught.
    FencedBuffer addr(20);
    FencedInt length(c.lengthIn);
    CallOutcome out = Call([&] {
        // The buffers exist in every row; only the pointers are withheld, so the checks below need
        // no special cases.
        return int(api_.accept(7, c.withAddr ? reinterpret_cast<sockaddr *>(addr.Data()) : nullptr,
                               c.withLength ? length.Get() : nullptr));
    });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    EXPECT_EQ(c.lengthOut, length.Value());
    // 0xCC is what an untouched buffer holds. ShortAddress, for example, expects 8 bytes of the
    // peer's address followed by 12 bytes of 0xCC.
    Bytes expected(20, 0xCC);
    std::copy(kPeer.begin(), kPeer.begin() + long(c.copied), expected.begin());
    EXPECT_EQ(HexText(expected), HexText(addr.Contents()));
    EXPECT_TRUE(addr.FencesIntact());
    EXPECT_TRUE(length.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // The request carries the handle and the room, 0 when no length is given. Whether an address
    // buffer was passed is not visible to the server.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(c.withLength ? c.lengthIn : 0)),
              out.requests[0].payload);
    // The inProgress line comes before the error's lines, so the flag is already cleared when the
    // error is stored.
    EXPECT_EQ(Join({{" ENTRY:  accept(7,,)", "DETAIL:  SENDMessage=>1", kWaitObject,
                     "DETAIL:  while()", "DETAIL:  myThreadInfo->inProgress=0"},
                    ErrorLines(c.errors),
                    {"  EXIT:  accept() ==> " + std::to_string(c.result)}}),
              out.lines);
}

// The address copied is as long as the reply says, but at most 16 bytes: a length of 8 gives 8,
// and 40 gives 16. A handle of -1 counts as failure only together with an error, so -1 with 0
// still delivers the address, and handle 0 is a success. A reply needs 4 + 4 + 4 + 16 = 28 bytes;
// at 27 the call fails with WSAEFAULT and leaves buffer and length alone.
INSTANTIATE_TEST_SUITE_P(
    Replies, AcceptTest,
    ::testing::Values(
        AcceptCase{"NoAddressWanted",
                   false,
                   false,
                   16,
                   PayloadReply(AddressReplyBytes(9, 0, 16)),
                   9,
                   16,
                   0,
                   {}},
        AcceptCase{"LengthWithoutAddress",
                   false,
                   true,
                   16,
                   PayloadReply(AddressReplyBytes(9, 0, 16)),
                   9,
                   16,
                   0,
                   {}},
        AcceptCase{"AddressWithoutLength",
                   true,
                   false,
                   16,
                   PayloadReply(AddressReplyBytes(9, 0, 16)),
                   9,
                   16,
                   0,
                   {}},
        AcceptCase{
            "Exact", true, true, 16, PayloadReply(AddressReplyBytes(9, 0, 16)), 9, 16, 16, {}},
        AcceptCase{"RoomToSpare",
                   true,
                   true,
                   20,
                   PayloadReply(AddressReplyBytes(9, 0, 16)),
                   9,
                   16,
                   16,
                   {}},
        AcceptCase{
            "ShortAddress", true, true, 20, PayloadReply(AddressReplyBytes(9, 0, 8)), 9, 8, 8, {}},
        AcceptCase{"ReplyLengthBeyondAnAddress",
                   true,
                   true,
                   20,
                   PayloadReply(AddressReplyBytes(9, 0, 40)),
                   9,
                   16,
                   16,
                   {}},
        AcceptCase{"ReplyLengthZero",
                   true,
                   true,
                   16,
                   PayloadReply(AddressReplyBytes(9, 0, 0)),
                   9,
                   0,
                   0,
                   {}},
        AcceptCase{
            "HandleZero", true, true, 16, PayloadReply(AddressReplyBytes(0, 0, 16)), 0, 16, 16, {}},
        AcceptCase{"FailureWithError",
                   true,
                   true,
                   16,
                   PayloadReply(AddressReplyBytes(-1, 10054, 16)),
                   -1,
                   16,
                   0,
                   {10054}},
        AcceptCase{"FailureWithoutErrorStillGivesTheAddress",
                   true,
                   true,
                   20,
                   PayloadReply(AddressReplyBytes(-1, 0, 16)),
                   -1,
                   16,
                   16,
                   {}},
        AcceptCase{"LongerReply",
                   true,
                   true,
                   16,
                   PayloadReply(WireBytes().Raw(AddressReplyBytes(9, 0, 16)).Fill(8, 0xEE)),
                   9,
                   16,
                   16,
                   {}},
        AcceptCase{"StatusOnly",
                   true,
                   true,
                   16,
                   PayloadReply(WireBytes().I32(9).I32(0)),
                   -1,
                   16,
                   0,
                   {WSAEFAULT}},
        AcceptCase{"OneByteShort",
                   true,
                   true,
                   16,
                   PayloadReply(Truncated(AddressReplyBytes(9, 0, 16), 27)),
                   -1,
                   16,
                   0,
                   {WSAEFAULT}},
        AcceptCase{"NoPayload", true, true, 16, EmptyReply(), -1, 16, 0, {WSAEFAULT}},
        AcceptCase{"BareCompletion", true, true, 16, BareReply(28), -1, 16, 0, {WSAEFAULT}}),
    CaseName());

class ConnectionTest : public SocketsTest {};

// A negative length in a reply counts as no address, or makes the reply unusable.
TEST_F(ConnectionTest, NegativeReplyAddressLengthCopiesNothing) {
    Startup();
    server_.Script(zem::kFnAccept, Answer{PayloadReply(AddressReplyBytes(9, 0, -4))});
    FencedBuffer addr(16);
    FencedInt length(16);
    CallOutcome out = Call([&] {
        return int(api_.accept(7, reinterpret_cast<sockaddr *>(addr.Data()), length.Get()));
    });
    // Holds for either outcome below. Taken as an unsigned size, -4 would be an enormous count, so
    // the fences are checked as well.
    EXPECT_EQ(Bytes(16, 0xCC), addr.Contents());
    EXPECT_TRUE(addr.FencesIntact());
    // Two behaviours are allowed: the handle with a length of 0, or a failure with WSAEFAULT.
    // Mixtures of the two are not.
    if (out.result == 9) {
        EXPECT_EQ(0, length.Value());
        ExpectStored({}, out);
    } else {
        EXPECT_EQ(-1, out.result);
        ExpectStored({WSAEFAULT}, out);
    }
}

// ---- refused arguments: WSAEFAULT, the check's line, nothing sent ----

class RefusalTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(RefusalTest, SetsFaultAndSendsNothing) {
    ExpectRefused(GetParam());
}

// Read-only memory is missing here because these arguments are only read.
const Memory kUnreadable[] = {Memory::kNull, Memory::kNoAccess, Memory::kReserved, Memory::kShort};
// Null is missing here because accept takes a null address or a null length as not wanted.
const Memory kUnwritable[] = {Memory::kNoAccess, Memory::kReadOnly, Memory::kReserved,
                              Memory::kShort};

std::vector<CallCase> RefusalCases() {
    std::vector<CallCase> cases;
    const Lines fault = SetErrorLines(WSAEFAULT);
    for (Memory kind : kUnreadable) {
        // Bind stores the error first and then writes its ALARM line; connect, below, writes its
        // exit line first and stores the error afterwards. The expected lines are joined in those
        // different orders.
        cases.push_back(
            {std::string("BindName") + MemoryName(kind),
             [kind](const SocketsApi &a) {
                 // Allocated when the lambda runs, not when the table is built. The kind is
                 // captured by value because the loop variable is gone by then.
                 TestMemory name(kind, 16, kAddress);
                 return a.bind(7, name.As<sockaddr>(), 16);
             },
             Join({{" ENTRY:   BIND (7,,)"}, fault, {" ALARM:  bind(invalid addr pointer)=>-1"}})});
        cases.push_back(
            {std::string("ConnectName") + MemoryName(kind),
             [kind](const SocketsApi &a) {
                 TestMemory name(kind, 16, kAddress);
                 return a.connect(7, name.As<sockaddr>(), 16);
             },
             Join({{" ENTRY:  CONNECT (7,,)", "  EXIT:   connect(fails - bad name pointer)=>-1"},
                   fault})});
    }
    // Readable, but too short for an address: refused once the thread is registered.
    const Lines bindShort = Join({{" ENTRY:   BIND (7,,)"}, fault, {"  EXIT:  BIND ( 7,...)=>-1"}});
    // The 8 bytes can be read, so the pointer check passes and the length is what gets refused.
    // That path ends with the ordinary exit line, not the ALARM line.
    cases.push_back({"BindEightBytes",
                     [](const SocketsApi &a) {
                         TestMemory name(Memory::kGood, 8, kAddress);
                         return a.bind(7, name.As<sockaddr>(), 8);
                     },
                     bindShort});
    // One byte less than an address, with 20 bytes actually readable, so the length argument alone
    // decides.
    cases.push_back({"BindFifteenBytes",
                     [](const SocketsApi &a) { return a.bind(7, AddressArg(), 15); }, bindShort});
    // Null with length 0 gets through the pointer check as well and fails on the length, whereas
    // connect sends the same arguments.
    cases.push_back({"BindNoNameNoLength",
                     [](const SocketsApi &a) { return a.bind(7, nullptr, 0); }, bindShort});

    const Lines acceptEntry = {" ENTRY:  accept(7,,)"};
    const std::string badLength = "WARNING: accept(fails - bad option length pointer)=>-1";
    const std::string badName = "WARNING: accept(fails - bad name pointer)=>-1";
    for (Memory kind : kUnwritable) {
        cases.push_back({std::string("AcceptLength") + MemoryName(kind),
                         [kind](const SocketsApi &a) {
                             // The address buffer is good here, so the length pointer is the only
                             // possible cause; the next group turns this around.
                             FencedBuffer addr(16);
                             TestMemory length(kind, 4, WireBytes().I32(16));
                             return int(a.accept(7, reinterpret_cast<sockaddr *>(addr.Data()),
                                                 length.As<int>()));
                         },
                         Join({acceptEntry, {badLength}, fault})});
        cases.push_back({std::string("AcceptAddr") + MemoryName(kind),
                         [kind](const SocketsApi &a) {
                             TestMemory addr(kind, 16);
                             FencedInt length(16);
                             return int(a.accept(7, addr.As<sockaddr>(), length.Get()));
                         },
                         Join({acceptEntry, {badName}, fault})});
    }
    // With no address buffer the length is still read, for the request.
    for (Memory kind : {Memory::kNoAccess, Memory::kReserved, Memory::kShort})
        cases.push_back({std::string("AcceptLengthAlone") + MemoryName(kind),
                         [kind](const SocketsApi &a) {
                             TestMemory length(kind, 4, WireBytes().I32(16));
                             return int(a.accept(7, nullptr, length.As<int>()));
                         },
                         Join({acceptEntry, {badLength}, fault})});
    // One byte too few and no room at all. The buffer itself is writable, so both pass the pointer
    // check and are stopped by the size check, which has a line of its own.
    for (int tooShort : {15, 0}) {
        cases.push_back({"AcceptRoomFor" + std::to_string(tooShort),
                         [tooShort](const SocketsApi &a) {
                             TestMemory addr(Memory::kGood, 16);
                             FencedInt length(tooShort);
                             return int(a.accept(7, addr.As<sockaddr>(), length.Get()));
                         },
                         Join({acceptEntry,
                               {"WARNING: accept(fails - arrdlen< sizeof(struct sockaddr) )=>-1: "},
                               fault})});
    }
    // A length of -1 is reported as a bad name pointer and not as too little room, so the check of
    // the buffer over that length comes before the comparison with the address size.
    cases.push_back({"AcceptNegativeRoom",
                     [](const SocketsApi &a) {
                         FencedBuffer addr(16);
                         FencedInt length(-1);
                         return int(
                             a.accept(7, reinterpret_cast<sockaddr *>(addr.Data()), length.Get()));
                     },
                     Join({acceptEntry, {badName}, fault})});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Arguments, RefusalTest, ::testing::ValuesIn(RefusalCases()), CaseName());

// ---- waiting ----

TEST_F(ConnectionTest, AnswerDuringTheThirdWaitIsStillUsed) {
    Startup();
    // The answer is held back until two waits have run out and the third is under way.
    server_.Script(zem::kFnListen, Answer{After(10500, PayloadReply(WireBytes().I32(0).I32(0)))});
    // The limit given to Call has to exceed the delay of the answer, or the test would give up
    // before the call does.
    CallOutcome out = Call([&] { return api_.listen(7, 1); }, 30000);
    EXPECT_EQ(0, out.result);
    // SENDMessage appears once, so a wait that times out leads to another wait and not to a second
    // request.
    EXPECT_EQ((Lines{" ENTRY:  listen( 7,1)", "DETAIL:   SENDMessage=>1", kWaitTimeout,
                     "DETAIL:  while()", kWaitTimeout, "DETAIL:  while()", kWaitObject,
                     "DETAIL:  while()", "  EXIT:  listen( 7,1)=> 0"}),
              out.lines);
}

// ---- hostile replies ----

TEST_F(ConnectionTest, HostileRepliesFailCleanlyAndStayInsideTheBuffers) {
    Startup();
    // A fixed seed, so the same replies come in the same order on each run and a failing iteration
    // can be reproduced.
    HostileReplies hostile(0xC0FFEE01);
    // The loop runs inside one Call, so all iterations share a thread and whatever state the
    // library keeps for it.
    Call(
        [&] {
            const DWORD me = GetCurrentThreadId();
            for (int i = 0; i < 350 && !HasFailure(); ++i) {
                // 0 to 5 select a row of PlainCalls and 6 selects accept.
                int which = hostile.Int(0, 6);
                bool accepting = which == 6;
                Bytes wellFormed =
                    accepting
                        ? AddressReplyBytes(hostile.EdgeValue(), hostile.Int(0, 1) * 10054,
                                            hostile.EdgeValue(), hostile.RandomBytes(16))
                        : Bytes(
                              WireBytes().I32(hostile.EdgeValue()).I32(hostile.Int(0, 1) * 10061));
                // Offset 8 is the address length in an accept reply, after the handle and the
                // error; offset 0 is the status of a plain one.
                Reply reply = hostile.Next(wellFormed, accepting ? std::vector<size_t>{8}
                                                                 : std::vector<size_t>{0});
                // Must stay in the order of PlainCalls, with accept last; otherwise the answer is
                // scripted for a different function than the one called.
                const uint32_t functions[] = {
                    zem::kFnSocket,      zem::kFnBind,     zem::kFnListen, zem::kFnConnect,
                    zem::kFnCloseSocket, zem::kFnShutdown, zem::kFnAccept};
                server_.Script(functions[which], Answer{reply});
                // Puts the function and the reply's bytes into a failure message, since the random
                // input is not visible otherwise.
                SCOPED_TRACE("iteration " + std::to_string(i) + ", function " +
                             std::to_string(functions[which]) + ", reply " +
                             (reply.kind == ReplyKind::kBare ? std::string("bare")
                                                             : HexText(reply.payload)));
                // 16, 20 or 24 bytes. Never below 16, because accept would then refuse the call
                // and the scripted reply would go unused.
                int capacity = 16 + 4 * hostile.Int(0, 2);
                bool withAddr = hostile.Int(0, 3) != 0;
                // The braces matter: with parentheses this line would declare a function taking a
                // size_t named capacity.
                FencedBuffer addr{size_t(capacity)};
                FencedInt length(capacity);
                // The list of errors grows with each iteration, so its length is noted to separate
                // this call's errors from earlier ones.
                size_t errorsBefore = ErrorsSetBy(me).size();
                int result;
                if (accepting)
                    result = int(api_.accept(
                        9, withAddr ? reinterpret_cast<sockaddr *>(addr.Data()) : nullptr,
                        length.Get()));
                else
                    result = PlainCalls()[size_t(which)].invoke(api_);
                std::vector<int32_t> errors = ErrorsSetBy(me, errorsBefore);

                EXPECT_TRUE(addr.FencesIntact());
                EXPECT_TRUE(length.FencesIntact());
                const Bytes &p = reply.payload;
                size_t header = accepting ? 28 : 8;
                // Judged from the reply as it was sent, not from wellFormed, so altered and
                // shortened replies are covered too. A 20-byte payload is enough for a plain call
                // but not for accept.
                bool usable = reply.kind == ReplyKind::kCopyData && p.size() >= header;
                if (!usable) {
                    EXPECT_EQ(-1, result);
                    EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                    // A failed call must leave both outputs as they were, with no partial address
                    // and no changed length.
                    EXPECT_EQ(capacity, length.Value());
                    EXPECT_EQ(Bytes(size_t(capacity), 0xCC), addr.Contents());
                    continue;
                }
                zem::Payload payload = zem::MakePayload(p.data(), p.size());
                int32_t field = 0, error = 0;
                zem::PayloadI32(payload, 0, &field);
                zem::PayloadI32(payload, 4, &error);
                // The field is returned as it is, whether or not an error comes with it; the error
                // only decides what is stored.
                EXPECT_EQ(field, result);
                if (field == -1 && error != 0)
                    EXPECT_EQ(std::vector<int32_t>{error}, errors);
                else
                    EXPECT_TRUE(errors.empty());
                if (!accepting)
                    continue;
                // Without a buffer, or with -1 and an error, nothing is delivered. With -1 and
                // error 0 the test goes on to expect the address.
                if (!withAddr || (field == -1 && error != 0)) {
                    EXPECT_EQ(capacity, length.Value());
                    EXPECT_EQ(Bytes(size_t(capacity), 0xCC), addr.Contents());
                    continue;
                }
                // Reached only by an accept that has a complete reply, a buffer and no error; the
                // reply's own length field, which may be an extreme value, and the capacity decide
                // how much may have been copied.
                ExpectCopiedAddress(p, capacity, length.Value(), addr.Contents());
            }
            return 0;
        },
        120000);
}

} // namespace
} // namespace zemtest
