// getsockopt, setsockopt, getpeername, getsockname, ioctlsocket and gethostname against the
// fake server: their requests, what each copies back (never beyond the room given), the
// single wait and the late answer it leaves behind, the pointer checks in their order, the
// refusals before WSAStartup, and replies a hostile server might send.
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

// NameTest expects the leading bytes of this address in the caller's buffer, so it has to be the
// address that AddressReplyBytes puts into a reply when it is given none.
const Bytes kPeer = PeerAddress();
// Eight bytes, of which the cases use the first two, the first four or the whole, so one value
// serves as a short, an exact and an overlong option.
const Bytes kOption = Counting(8, 0x30);
// The FIONREAD command. It is logged in hexadecimal, as 4004667f in most lines and as 4004667F in
// the exit line of a call made before WSAStartup.
const long kFionread = 0x4004667F;

// OptionReply {result, error, length, value}.
Bytes OptionReplyBytes(int32_t result, int32_t error, int32_t length, const Bytes &value) {
    // The length is passed apart from the value, so a case can claim more bytes than it sends or
    // fewer. The fields lie at offsets 0, 4 and 8, and the value starts at 12.
    return WireBytes().I32(result).I32(error).I32(length).Raw(value);
}
// ioctlsocket's reply {result, error, argument value}.
Bytes IoctlReplyBytes(int32_t result, int32_t error, int32_t value) {
    return WireBytes().I32(result).I32(error).I32(value);
}
// HostNameReply {L, L name bytes, result}.
Bytes HostNameBytes(const std::string &name, int32_t result) {
    // The result follows the name directly, so its offset depends on the name's length: for
    // "alpha" it is at 4 + 5 = 9 and the reply is 13 bytes long, with no padding between.
    return WireBytes().I32(int32_t(name.size())).Text(name).I32(result);
}

// The text "%10.10s" makes of a name.
std::string Shown(const std::string &text) {
    // The format pads on the left to ten characters and cuts after ten: "alpha" becomes five
    // blanks and the name, "host.example.internal" becomes "host.examp", and an empty name becomes
    // ten blanks. Sixteen bytes hold that and the terminator.
    char out[16];
    snprintf(out, sizeof out, "%10.10s", text.c_str());
    return out;
}

class OptionsTest : public SocketsTest {};

// ---- before WSAStartup ----

class NotStartedTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

// getpeername and getsockname fail like the others: a success would hand back a buffer
// nobody filled.
TEST_P(NotStartedTest, FailsWithoutContactingTheServerOrTouchingTheBuffers) {
    ExpectNotStarted(GetParam());
}

// The call on a 16-byte buffer and a length of 16; fails the test when either is touched.
template <typename Fn> int OnUntouchedBuffers(Fn fn) {
    FencedBuffer buf(16);
    FencedInt length(16);
    int result = fn(buf.Data(), length.Get());
    // An unwritten FencedBuffer holds 0xCC in each byte, so a different byte here means that the
    // call wrote to it. These are non-fatal checks, so the result still reaches the caller.
    EXPECT_EQ(Bytes(16, 0xCC), buf.Contents());
    EXPECT_EQ(16, length.Value());
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NotStartedTest,
    ::testing::Values(
        CallCase{"GetSockOpt",
                 [](const SocketsApi &a) {
                     return OnUntouchedBuffers([&](uint8_t *buf, int *length) {
                         return a.getsockopt(7, 0xFFFF, 4, reinterpret_cast<char *>(buf), length);
                     });
                 },
                 {" ENTRY:  getsockopt()", "  EXIT:  getsockopt (7,,)=>-1"}},
        CallCase{"SetSockOpt",
                 [](const SocketsApi &a) {
                     return a.setsockopt(7, 0xFFFF, 4,
                                         reinterpret_cast<const char *>(kOption.data()), 4);
                 },
                 {"  EXIT:  setsockopt (7,,)=>-1"}},
        CallCase{"GetPeerName",
                 [](const SocketsApi &a) {
                     return OnUntouchedBuffers([&](uint8_t *buf, int *length) {
                         return a.getpeername(7, reinterpret_cast<sockaddr *>(buf), length);
                     });
                 },
                 {"  EXIT:  getpeername()=> NULL"}},
        CallCase{"GetSockName",
                 [](const SocketsApi &a) {
                     return OnUntouchedBuffers([&](uint8_t *buf, int *length) {
                         return a.getsockname(7, reinterpret_cast<sockaddr *>(buf), length);
                     });
                 },
                 {"  EXIT:  getsockname(7) ==> NULL"}},
        CallCase{"IoctlSocket",
                 [](const SocketsApi &a) {
                     // ioctlsocket has one output, a u_long, which has the size of an int on
                     // Windows, so the length variable stands in for it and the byte buffer goes
                     // unused.
                     return OnUntouchedBuffers([&](uint8_t *, int *length) {
                         return a.ioctlsocket(7, kFionread, reinterpret_cast<u_long *>(length));
                     });
                 },
                 {" ENTRY:  ioctlsocket( 7,4004667f)", "  EXIT:   ioctlsocket (7,4004667F)=>-1"}},
        CallCase{"GetHostName",
                 [](const SocketsApi &a) {
                     return OnUntouchedBuffers([&](uint8_t *buf, int *) {
                         return a.gethostname(reinterpret_cast<char *>(buf), 16);
                     });
                 },
                 {"  EXIT:  gethostname()=>-1"}}),
    CaseName());

// ---- getsockopt ----

struct GetOptCase {
    const char *name;
    int lengthIn; // also the buffer's size
    Reply reply;
    int result;
    int lengthOut;
    // Bytes of the buffer beyond these must still hold 0xCC, so an empty value here means that
    // nothing may be written.
    Bytes copied; // what reaches the buffer, from its start
    // The codes the call must store, in order. An empty list demands that none is stored, even if
    // the call fails.
    std::vector<int32_t> errors;
};

void PrintTo(const GetOptCase &c, std::ostream *os) {
    *os << c.name;
}

class GetSockOptTest : public SocketsTest, public ::testing::WithParamInterface<GetOptCase> {};

// Scripts the reply, makes one call, and then compares the outcome, the request and the log. The
// result, the error, the length and the buffer are checked separately because a reply can be right
// in one and wrong in another.
TEST_P(GetSockOptTest, CopiesTheValueWithinTheRoomGiven) {
    const GetOptCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnGetSockOpt, Answer{c.reply});
    // The buffer is exactly as large as the length passed in, so a copy of even one byte too many
    // lands in the fence behind it.
    FencedBuffer value{size_t(c.lengthIn)};
    FencedInt length(c.lengthIn);
    CallOutcome out =
        Call([&] { return api_.getsockopt(7, 0xFFFF, 4, value.Chars(), length.Get()); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    EXPECT_EQ(c.lengthOut, length.Value());
    // Starts from an untouched buffer and lays the expected bytes over its beginning. The
    // comparison therefore also catches writes after the value that are still inside the buffer.
    Bytes expected(size_t(c.lengthIn), 0xCC);
    std::copy(c.copied.begin(), c.copied.end(), expected.begin());
    EXPECT_EQ(HexText(expected), HexText(value.Contents()));
    EXPECT_TRUE(value.FencesIntact());
    EXPECT_TRUE(length.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // The request carries the socket, the level, the option and the room available, but no buffer
    // content. The server thus learns how much the caller can take.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(0xFFFF).I32(4).I32(c.lengthIn)),
              out.requests[0].payload);
    std::string args = "getsockopt(7, 65535, 4, " + PointerText(value.Data()) + ", " +
                       std::to_string(c.lengthIn) + ")";
    // Two entry lines come before the request, and "while()" appears once because there is a
    // single wait. Lines for stored errors, if the case has some, come just before the exit line.
    EXPECT_EQ(Join({{" ENTRY:  getsockopt()", " ENTRY:  " + args, "DETAIL:  SENDMessage=>1",
                     kWaitObject, "DETAIL:  while()"},
                    ErrorLines(c.errors),
                    {"  EXIT:  " + args + "=>" + std::to_string(c.result)}}),
              out.lines);
}

// The copied count is the smaller of the room and the reply's length: a length of 8 with room for
// 4 gives 4, and a length of 2 with room for 8 gives 2. ValuePastTheEnd claims 4 bytes and carries
// 2, LengthMissing is 10 bytes long where the header needs 12; both give WSAEFAULT and leave the
// length at 4. A result of -1 copies nothing even when the value is complete.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetSockOptTest,
    ::testing::Values(
        GetOptCase{"Value",
                   4,
                   PayloadReply(OptionReplyBytes(0, 0, 4, Slice(kOption, 0, 4))),
                   0,
                   4,
                   Slice(kOption, 0, 4),
                   {}},
        GetOptCase{"ShorterValue",
                   8,
                   PayloadReply(OptionReplyBytes(0, 0, 2, Slice(kOption, 0, 2))),
                   0,
                   2,
                   Slice(kOption, 0, 2),
                   {}},
        GetOptCase{"LongerValueIsCut",
                   4,
                   PayloadReply(OptionReplyBytes(0, 0, 8, kOption)),
                   0,
                   4,
                   Slice(kOption, 0, 4),
                   {}},
        GetOptCase{
            "EmptyValue", 4, PayloadReply(OptionReplyBytes(0, 0, 0, Bytes())), 0, 0, Bytes(), {}},
        GetOptCase{"FailureWithError",
                   4,
                   PayloadReply(OptionReplyBytes(-1, 10042, 4, Slice(kOption, 0, 4))),
                   -1,
                   4,
                   Bytes(),
                   {10042}},
        GetOptCase{"FailureWithoutError",
                   4,
                   PayloadReply(OptionReplyBytes(-1, 0, 4, Slice(kOption, 0, 4))),
                   -1,
                   4,
                   Bytes(),
                   {}},
        GetOptCase{"ValuePastTheEnd",
                   4,
                   PayloadReply(OptionReplyBytes(0, 0, 4, Slice(kOption, 0, 2))),
                   -1,
                   4,
                   Bytes(),
                   {WSAEFAULT}},
        GetOptCase{"LengthMissing",
                   4,
                   PayloadReply(WireBytes().I32(0).I32(0).U16(4)),
                   -1,
                   4,
                   Bytes(),
                   {WSAEFAULT}},
        GetOptCase{
            "StatusOnly", 4, PayloadReply(WireBytes().I32(0).I32(0)), -1, 4, Bytes(), {WSAEFAULT}},
        GetOptCase{"NoPayload", 4, EmptyReply(), -1, 4, Bytes(), {WSAEFAULT}},
        GetOptCase{"BareCompletion", 4, BareReply(16), -1, 4, Bytes(), {WSAEFAULT}}),
    CaseName());

// A negative option length counts as an empty value, or makes the reply unusable.
TEST_F(OptionsTest, NegativeOptionLengthCopiesNothing) {
    Startup();
    // Read as unsigned, -4 would be 4294967292, and limiting that to the room of 4 would copy four
    // bytes. The reply does carry eight value bytes, so such a copy would succeed and show in the
    // buffer.
    server_.Script(zem::kFnGetSockOpt, Answer{PayloadReply(OptionReplyBytes(0, 0, -4, kOption))});
    FencedBuffer value(4);
    FencedInt length(4);
    CallOutcome out =
        Call([&] { return api_.getsockopt(7, 0xFFFF, 4, value.Chars(), length.Get()); });
    EXPECT_EQ(Bytes(4, 0xCC), value.Contents());
    EXPECT_TRUE(value.FencesIntact());
    // The return value tells which of the two permitted outcomes took place, and the length has to
    // match it: 0 for an empty value, or the untouched 4 together with WSAEFAULT.
    if (out.result == 0) {
        EXPECT_EQ(0, length.Value());
    } else {
        EXPECT_EQ(-1, out.result);
        EXPECT_EQ(4, length.Value());
        ExpectStored({WSAEFAULT}, out);
    }
}

// ---- setsockopt ----

struct SetOptCase {
    const char *name;
    Invoke invoke;
    Bytes request;
};

void PrintTo(const SetOptCase &c, std::ostream *os) {
    *os << c.name;
}

class SetSockOptRequestTest : public SocketsTest,
                              public ::testing::WithParamInterface<SetOptCase> {};

// Looks only at what is sent, under a reply that succeeds. SetSockOptStatusTest covers what the
// call makes of other replies.
TEST_P(SetSockOptRequestTest, CarriesTheValue) {
    Startup();
    server_.Script(zem::kFnSetSockOpt, Answer{PayloadReply(WireBytes().I32(0).I32(0))});
    CallOutcome out = Call([&] { return GetParam().invoke(api_); });
    EXPECT_EQ(0, out.result);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(HexText(GetParam().request), HexText(out.requests[0].payload));
}

// The request is four int32 fields followed by the value bytes. With a null pointer and length 0
// the call still goes out, and its payload ends after the length field.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetSockOptRequestTest,
    ::testing::Values(
        SetOptCase{"Value",
                   [](const SocketsApi &a) {
                       return a.setsockopt(7, 0xFFFF, 4,
                                           reinterpret_cast<const char *>(kOption.data()), 8);
                   },
                   WireBytes().I32(7).I32(0xFFFF).I32(4).I32(8).Raw(kOption)},
        SetOptCase{"ReadOnlyValue",
                   [](const SocketsApi &a) {
                       // The memory belongs to the lambda, so it stays mapped until setsockopt has
                       // returned. Read-only memory is accepted here because the value is only
                       // read, which is also why RefusalCases leaves that kind out for setsockopt.
                       TestMemory value(Memory::kReadOnly, 4, kOption);
                       return a.setsockopt(7, 6, 1, value.As<char>(), 4);
                   },
                   WireBytes().I32(7).I32(6).I32(1).I32(4).Raw(Slice(kOption, 0, 4))},
        SetOptCase{"NoValue",
                   [](const SocketsApi &a) { return a.setsockopt(7, 0xFFFF, 4, nullptr, 0); },
                   WireBytes().I32(7).I32(0xFFFF).I32(4).I32(0)}),
    CaseName());

class SetSockOptStatusTest : public SocketsTest,
                             public ::testing::WithParamInterface<StatusCase> {};

// StatusCases() supplies the replies with their results and error codes. setsockopt has no output
// to check, so the status and the log are the whole outcome.
TEST_P(SetSockOptStatusTest, AppliesTheStatusRule) {
    const StatusCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnSetSockOpt, Answer{c.reply});
    const char *value = reinterpret_cast<const char *>(kOption.data());
    CallOutcome out = Call([&] { return api_.setsockopt(7, 0xFFFF, 4, value, 4); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    std::string p = PointerText(value);
    // In the entry line, 655354 is the level 65535 followed directly by the option 4. The exit
    // line puts a comma between them, so the two texts can't be built from one string.
    EXPECT_EQ(
        Join({{" ENTRY:  setsockopt(7, 655354, " + p + ", 4)", "DETAIL:  SENDMessage=>1",
               kWaitObject, "DETAIL:  setsockopt(): while()"},
              ErrorLines(c.errors),
              {"  EXIT:  setsockopt(7,65535,4, " + p + ", 4) ==> " + std::to_string(c.result)}}),
        out.lines);
}

INSTANTIATE_TEST_SUITE_P(Replies, SetSockOptStatusTest, ::testing::ValuesIn(StatusCases()),
                         CaseName());

// ---- getpeername and getsockname ----

struct NameCase {
    const char *name;
    int lengthIn; // also the buffer's size
    Reply reply;
    int result;
    int lengthOut;
    // Kept apart from `lengthOut` because the two differ on failure: FailureWithError leaves the
    // length at 16 but copies 0 bytes.
    size_t copied; // bytes of the reply's address in the buffer
    std::vector<int32_t> errors;
};

void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

// The bool chooses the function, true for getpeername. Combine pairs both values with each reply,
// so a new NameCase adds two tests.
class NameTest : public SocketsTest,
                 public ::testing::WithParamInterface<std::tuple<bool, NameCase>> {};

// Both functions must give the same results for the same reply. They differ only in the scripted
// function number and in their log lines.
TEST_P(NameTest, CopiesTheAddressWithinTheRoomGiven) {
    bool peer = std::get<0>(GetParam());
    const NameCase &c = std::get<1>(GetParam());
    Startup();
    server_.Script(peer ? zem::kFnGetPeerName : zem::kFnGetSockName, Answer{c.reply});
    FencedBuffer name{size_t(c.lengthIn)};
    FencedInt length(c.lengthIn);
    CallOutcome out = Call([&] {
        sockaddr *addr = reinterpret_cast<sockaddr *>(name.Data());
        return peer ? api_.getpeername(7, addr, length.Get())
                    : api_.getsockname(7, addr, length.Get());
    });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    EXPECT_EQ(c.lengthOut, length.Value());
    Bytes expected(size_t(c.lengthIn), 0xCC);
    // Only the first `copied` bytes are laid over the 0xCC fill, so with room for 20 and a reply
    // length of 40 the last four bytes must stay untouched.
    std::copy(kPeer.begin(), kPeer.begin() + long(c.copied), expected.begin());
    EXPECT_EQ(HexText(expected), HexText(name.Contents()));
    EXPECT_TRUE(name.FencesIntact());
    EXPECT_TRUE(length.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // The request holds only the socket and the room. Nothing from the caller's address buffer is
    // sent.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(c.lengthIn)), out.requests[0].payload);
    std::string result = std::to_string(c.result);
    EXPECT_EQ(Join({{peer ? " ENTRY:  getpeername(7,,)" : " ENTRY:  getsockname(7,,)",
                     "DETAIL:  SENDMessage=>1", kWaitObject, "DETAIL:  while()"},
                    ErrorLines(c.errors),
                    {peer ? "  EXIT:  getpeername(7) => " + result
                          : "  EXIT:  getsockname(7 ) ==> " + result}}),
              out.lines);
}

// A complete reply is 28 bytes, a 12-byte header and a 16-byte address, and OneByteShort at 27 is
// refused. Otherwise the count is the smallest of the room, the reply's length and 16: room 8
// gives 8, length 8 in room 20 gives 8, length 40 in room 20 gives 16. Failure alone does not stop
// the copy; a failure that carries an error code does.
INSTANTIATE_TEST_SUITE_P(
    Replies, NameTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            NameCase{"Exact", 16, PayloadReply(AddressReplyBytes(0, 0, 16)), 0, 16, 16, {}},
            // There is no minimum length.
            NameCase{"EightBytesOfRoom", 8, PayloadReply(AddressReplyBytes(0, 0, 16)), 0, 8, 8, {}},
            NameCase{"ShortAddress", 20, PayloadReply(AddressReplyBytes(0, 0, 8)), 0, 8, 8, {}},
            NameCase{"ReplyLengthBeyondAnAddress",
                     20,
                     PayloadReply(AddressReplyBytes(0, 0, 40)),
                     0,
                     16,
                     16,
                     {}},
            NameCase{"FailureWithError",
                     16,
                     PayloadReply(AddressReplyBytes(-1, 10057, 16)),
                     -1,
                     16,
                     0,
                     {10057}},
            NameCase{"FailureWithoutErrorStillGivesTheAddress",
                     16,
                     PayloadReply(AddressReplyBytes(-1, 0, 16)),
                     -1,
                     16,
                     16,
                     {}},
            NameCase{"OneByteShort",
                     16,
                     PayloadReply(Truncated(AddressReplyBytes(0, 0, 16), 27)),
                     -1,
                     16,
                     0,
                     {WSAEFAULT}},
            NameCase{
                "StatusOnly", 16, PayloadReply(WireBytes().I32(0).I32(0)), -1, 16, 0, {WSAEFAULT}},
            NameCase{"NoPayload", 16, EmptyReply(), -1, 16, 0, {WSAEFAULT}},
            NameCase{"BareCompletion", 16, BareReply(28), -1, 16, 0, {WSAEFAULT}})),
    FlagCaseName("Peer", "Sock"));

// ---- ioctlsocket ----

struct IoctlCase {
    const char *name;
    Reply reply;
    int result;
    u_long argOut;
    std::vector<int32_t> errors;
};

void PrintTo(const IoctlCase &c, std::ostream *os) {
    *os << c.name;
}

class IoctlTest : public SocketsTest, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(IoctlTest, StoresTheArgumentWhateverTheResult) {
    const IoctlCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnIoctlSocket, Answer{c.reply});
    // A nonzero start value that none of the replies sends back, so an unwritten argument can be
    // told from a stored one.
    FencedInt arg(3);
    CallOutcome out =
        Call([&] { return api_.ioctlsocket(7, kFionread, reinterpret_cast<u_long *>(arg.Get())); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    EXPECT_EQ(c.argOut, u_long(arg.Value()));
    EXPECT_TRUE(arg.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // The third field is the argument's value before the call, so ioctlsocket both reads and
    // writes through the pointer.
    EXPECT_EQ(Bytes(WireBytes().I32(7).I32(kFionread).I32(3)), out.requests[0].payload);
    char exit[80];
    // The exit line shows the argument after the call, so a refused reply logs the caller's own 3.
    snprintf(exit, sizeof exit, "  EXIT:  ioctlsocket(7,4004667f,%x)=> %d", unsigned(c.argOut),
             c.result);
    EXPECT_EQ(Join({{" ENTRY:  ioctlsocket( 7,4004667f)", "DETAIL:   SENDMessage=>1", kWaitObject,
                     "DETAIL:  while()"},
                    ErrorLines(c.errors),
                    {exit}}),
              out.lines);
}

// The argument is stored once the reply has its 12 bytes, whether or not the result is -1. Eleven
// bytes are refused and leave the argument at 3, while the four extra bytes of LongerReply are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Replies, IoctlTest,
    ::testing::Values(
        IoctlCase{"Value", PayloadReply(IoctlReplyBytes(0, 0, 5)), 0, 5, {}},
        IoctlCase{
            "FailureStillStores", PayloadReply(IoctlReplyBytes(-1, 10038, 9)), -1, 9, {10038}},
        IoctlCase{"FailureWithoutError", PayloadReply(IoctlReplyBytes(-1, 0, 9)), -1, 9, {}},
        IoctlCase{"LongerReply",
                  PayloadReply(WireBytes().Raw(IoctlReplyBytes(0, 0, 0x12345678)).I32(1)),
                  0,
                  0x12345678,
                  {}},
        IoctlCase{"StatusOnly", PayloadReply(WireBytes().I32(0).I32(0)), -1, 3, {WSAEFAULT}},
        IoctlCase{"ElevenBytes",
                  PayloadReply(Truncated(IoctlReplyBytes(0, 0, 5), 11)),
                  -1,
                  3,
                  {WSAEFAULT}},
        IoctlCase{"NoPayload", EmptyReply(), -1, 3, {WSAEFAULT}},
        IoctlCase{"BareCompletion", BareReply(12), -1, 3, {WSAEFAULT}}),
    CaseName());

// ---- gethostname ----

struct HostNameCase {
    const char *name;
    int namelen; // also the buffer's size
    Reply reply;
    int result;
    // Includes the terminator, so an empty name that was written is one zero byte, and an empty
    // value means that nothing was written at all.
    Bytes written; // what reaches the buffer, from its start
    std::vector<int32_t> errors;
    // Taken from the reply and not from what was written: FarTooLong logs 12 although the call
    // fails with room for 4.
    int shownLength; // the name length of the exit line
};

void PrintTo(const HostNameCase &c, std::ostream *os) {
    *os << c.name;
}

class HostNameTest : public SocketsTest, public ::testing::WithParamInterface<HostNameCase> {};

// Uses a buffer of exactly `namelen` bytes, so a terminator written one byte too far would damage
// the fence.
TEST_P(HostNameTest, WritesTheNameAndTerminatorOnlyWhenBothFit) {
    const HostNameCase &c = GetParam();
    Startup();
    server_.Script(zem::kFnGetHostName, Answer{c.reply});
    FencedBuffer name{size_t(c.namelen)};
    CallOutcome out = Call([&] { return api_.gethostname(name.Chars(), c.namelen); });
    EXPECT_EQ(c.result, out.result);
    ExpectStored(c.errors, out);
    Bytes expected(size_t(c.namelen), 0xCC);
    std::copy(c.written.begin(), c.written.end(), expected.begin());
    EXPECT_EQ(HexText(expected), HexText(name.Contents()));
    EXPECT_TRUE(name.FencesIntact());
    ASSERT_EQ(1u, out.requests.size());
    // The request is a single field, the room the caller has.
    EXPECT_EQ(Bytes(WireBytes().I32(c.namelen)), out.requests[0].payload);
    // The exit line shows the name whenever one was written.
    std::string shown =
        c.written.empty() ? "" : std::string(c.written.begin(), c.written.end() - 1);
    std::string namelen = std::to_string(c.namelen);
    // The entry line has ten blanks where a name would stand, and the exit line has the padded
    // name, its length in the reply, the room and the result.
    EXPECT_EQ(Join({{" ENTRY:  gethostname([" + PointerText(name.Data()) + "]" + Shown("") + ", " +
                         namelen + ")",
                     "DETAIL:  SENDMessage=>1", kWaitObject, "DETAIL:  while()"},
                    ErrorLines(c.errors),
                    {"  EXIT:  gethostname(" + Shown(shown) + ", " + std::to_string(c.shownLength) +
                     ", " + namelen + ")  ==> " + std::to_string(c.result)}}),
              out.lines);
}

Bytes Terminated(const std::string &text) {
    // Builds the text with one zero after it, the form in which gethostname leaves a name in the
    // buffer.
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The name needs its length plus one: "alpha" fits in 6 bytes and is refused in 5. FailureResult
// returns -1 and still writes the name, so the result field alone does not decide about the copy.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostNameTest,
    ::testing::Values(
        HostNameCase{
            "Name", 64, PayloadReply(HostNameBytes("alpha", 0)), 0, Terminated("alpha"), {}, 5},
        HostNameCase{"LongName",
                     64,
                     PayloadReply(HostNameBytes("host.example.internal", 0)),
                     0,
                     Terminated("host.example.internal"),
                     {},
                     21},
        HostNameCase{"EmptyName", 8, PayloadReply(HostNameBytes("", 0)), 0, Terminated(""), {}, 0},
        HostNameCase{
            "ExactFit", 6, PayloadReply(HostNameBytes("alpha", 0)), 0, Terminated("alpha"), {}, 5},
        // The name with its terminator does not fit: refused, not cut to another name.
        HostNameCase{"NoRoomForTheTerminator",
                     5,
                     PayloadReply(HostNameBytes("alpha", 0)),
                     -1,
                     Bytes(),
                     {WSAEFAULT},
                     5},
        HostNameCase{"FarTooLong",
                     4,
                     PayloadReply(HostNameBytes("alphabetical", 0)),
                     -1,
                     Bytes(),
                     {WSAEFAULT},
                     12},
        // The reply has no error field: a failure hands nothing to WSASetLastError.
        HostNameCase{"FailureResult",
                     64,
                     PayloadReply(HostNameBytes("alpha", -1)),
                     -1,
                     Terminated("alpha"),
                     {},
                     5}),
    CaseName());

// Replies gethostname cannot use: the failure value and an untouched buffer.
struct UnusableNameCase {
    const char *name;
    Reply reply;
};

void PrintTo(const UnusableNameCase &c, std::ostream *os) {
    *os << c.name;
}

class HostNameUnusableTest : public SocketsTest,
                             public ::testing::WithParamInterface<UnusableNameCase> {};

TEST_P(HostNameUnusableTest, FailsAndWritesNothing) {
    Startup();
    server_.Script(zem::kFnGetHostName, Answer{GetParam().reply});
    FencedBuffer name(16);
    CallOutcome out = Call([&] { return api_.gethostname(name.Chars(), 16); });
    EXPECT_EQ(-1, out.result);
    // Every failure leaves an error code to ask for.
    ExpectStored({WSAEFAULT}, out);
    EXPECT_EQ(Bytes(16, 0xCC), name.Contents());
    EXPECT_TRUE(name.FencesIntact());
}

// A usable reply needs the 4-byte length, that many name bytes and a 4-byte result.
// NameRunsPastTheEnd claims 10 bytes and has 3; with "alpha" the total would have to be 13, but
// ResultMissing stops at 9 and ResultCutShort at 11. NegativeLength is long enough as a whole, so
// only a check of the sign can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Replies, HostNameUnusableTest,
    ::testing::Values(
        UnusableNameCase{"NameRunsPastTheEnd", PayloadReply(WireBytes().I32(10).Text("abc"))},
        UnusableNameCase{"ResultMissing", PayloadReply(WireBytes().I32(5).Text("alpha"))},
        UnusableNameCase{"ResultCutShort", PayloadReply(WireBytes().I32(5).Text("alpha").U16(0))},
        UnusableNameCase{"NegativeLength", PayloadReply(WireBytes().I32(-3).I32(0).I32(0))},
        UnusableNameCase{"LengthCutShort", PayloadReply(WireBytes().U16(5))},
        UnusableNameCase{"NoPayload", EmptyReply()},
        UnusableNameCase{"BareCompletion", BareReply(9)}),
    CaseName());

// ---- refused arguments: WSAEFAULT, the check's line, nothing sent ----

class RefusalTest : public SocketsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(RefusalTest, SetsFaultAndSendsNothing) {
    ExpectRefused(GetParam());
}

// Builds the table with one bad pointer in each case while the call's other pointer is valid, so
// the log line shows which check refused it. Eight cases are made for each of the five memory
// kinds and one more for setsockopt on four of them, 44 in all.
std::vector<CallCase> RefusalCases() {
    const Memory unwritable[] = {Memory::kNull, Memory::kNoAccess, Memory::kReadOnly,
                                 Memory::kReserved, Memory::kShort};
    // Appended after the exit line in each case: the call logs its exit first and stores the error
    // code afterwards.
    const Lines fault = SetErrorLines(WSAEFAULT);
    std::vector<CallCase> cases;
    for (Memory kind : unwritable) {
        std::string m = MemoryName(kind);
        // The length memory is filled with a plausible 16, so that the read-only kind is refused
        // for lacking write access and not for its value. The lambdas hold their own copy because
        // they run long after this loop has ended.
        const Bytes sixteen = WireBytes().I32(16);
        cases.push_back({"GetSockOptLength" + m,
                         [kind, sixteen](const SocketsApi &a) {
                             FencedBuffer value(16);
                             // The memory is created inside the lambda, so it exists only while
                             // the case runs and not while the table is being built.
                             TestMemory length(kind, 4, sixteen);
                             return a.getsockopt(7, 0xFFFF, 4, value.Chars(), length.As<int>());
                         },
                         Join({{" ENTRY:  getsockopt()",
                                "  EXIT:  getsockopt(fails - bad option length pointer)=>-1"},
                               fault})});
        cases.push_back(
            {"GetSockOptValue" + m,
             [kind](const SocketsApi &a) {
                 TestMemory value(kind, 16);
                 FencedInt length(16);
                 return a.getsockopt(7, 0xFFFF, 4, value.As<char>(), length.Get());
             },
             Join({{" ENTRY:  getsockopt()", "  EXIT:  getsockopt(fails - bad option pointer)=>-1"},
                   fault})});
        // Both name functions get the same two cases. `call` goes into the expected line, and
        // `peer` is captured so that the lambda can choose the function when it runs.
        for (bool peer : {true, false}) {
            std::string call = peer ? "getpeername" : "getsockname";
            cases.push_back(
                {(peer ? "GetPeerNameLength" : "GetSockNameLength") + m,
                 [kind, peer, sixteen](const SocketsApi &a) {
                     FencedBuffer name(16);
                     TestMemory length(kind, 4, sixteen);
                     sockaddr *addr = reinterpret_cast<sockaddr *>(name.Data());
                     return peer ? a.getpeername(7, addr, length.As<int>())
                                 : a.getsockname(7, addr, length.As<int>());
                 },
                 Join({{"  EXIT:  " + call + "(fails - bad option length pointer)=>-1"}, fault})});
            cases.push_back(
                {(peer ? "GetPeerNameName" : "GetSockNameName") + m,
                 [kind, peer](const SocketsApi &a) {
                     TestMemory name(kind, 16);
                     FencedInt length(16);
                     return peer ? a.getpeername(7, name.As<sockaddr>(), length.Get())
                                 : a.getsockname(7, name.As<sockaddr>(), length.Get());
                 },
                 Join({{"  EXIT:  " + call + "(fails - bad name pointer)=>-1"}, fault})});
        }
        cases.push_back({"IoctlSocketArgument" + m,
                         [kind](const SocketsApi &a) {
                             // The argument is an output as well as an input, so read-only memory
                             // is refused here too.
                             TestMemory arg(kind, 4);
                             return a.ioctlsocket(7, kFionread, arg.As<u_long>());
                         },
                         Join({{" ENTRY:  ioctlsocket( 7,4004667f)",
                                "  EXIT:  ioctlsocket( fails - bad option pointer)=>-1"},
                               fault})});
        cases.push_back({"GetHostNameName" + m,
                         [kind](const SocketsApi &a) {
                             TestMemory name(kind, 16);
                             return a.gethostname(name.As<char>(), 16);
                         },
                         Join({{"  EXIT:  gethostname( fails - bad name pointer)=>-1"}, fault})});
        // setsockopt only reads its value, so read-only memory is a valid argument for it. Without
        // this condition the table would demand a refusal that the ReadOnlyValue case contradicts.
        if (kind != Memory::kReadOnly)
            cases.push_back(
                {"SetSockOptValue" + m,
                 [kind](const SocketsApi &a) {
                     TestMemory value(kind, 4, kOption);
                     return a.setsockopt(7, 0xFFFF, 4, value.As<char>(), 4);
                 },
                 Join({{"  EXIT:  setsockopt(fails - bad option pointer)=>-1"}, fault})});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Arguments, RefusalTest, ::testing::ValuesIn(RefusalCases()), CaseName());

// ---- the single wait and the answer it leaves behind ----

// Two gethostname calls on one thread: the first gives up after its single wait, its answer
// comes 6 s after its request; the second, made right after the first has returned, is
// answered with `secondAnswer`, the name "fresh".
struct LateAnswerRun {
    int firstResult;
    Bytes firstName;
    int secondResult;
    // Cut to six bytes, just enough for "fresh" and its terminator. The rest of the 16-byte buffer
    // is not kept.
    Bytes secondName;
    Lines lines;
    // Covers both calls together, so an empty list means that neither of them stored a code.
    std::vector<int32_t> errors;
};

class SingleWaitTest : public SocketsTest {
  protected:
    // Scripts two answers for the same function, makes the two calls back to back and returns what
    // they left behind. The caller chooses only the second answer, and with it whether the late
    // one arrives before or after it.
    LateAnswerRun Run(Reply secondAnswer) {
        Startup();
        // The first call's wait has to end before these 6000 ms have passed, otherwise it would
        // receive its own answer and there would be nothing left over.
        server_.Script(zem::kFnGetHostName,
                       Answer{After(6000, PayloadReply(HostNameBytes("late", 0)))});
        server_.Script(zem::kFnGetHostName, Answer{secondAnswer});
        // Separate buffers, so a late name written into the first one can't be mistaken for the
        // second call's output.
        FencedBuffer first(16), second(16);
        LateAnswerRun run{};
        CallOutcome out = Call(
            [&] {
                // Both calls run in one callable and so on one thread, which makes the first
                // call's leftover answer reach the thread that is waiting again.
                run.firstResult = api_.gethostname(first.Chars(), 16);
                return run.secondResult = api_.gethostname(second.Chars(), 16);
            },
            30000);
        run.firstName = first.Contents();
        run.secondName = Truncated(second.Contents(), 6);
        run.lines = out.lines;
        run.errors = out.errorsSet;
        return run;
    }
};

// The next request is answered at once, before the late answer comes.
// Answers carry no request number: they are matched in the order the server sends them,
// which for one client thread is the order of its requests. So only the call that gave up
// is checked here; the late answer's fate is the next test's.
TEST_F(SingleWaitTest, GivingUpSetsNoErrorAndWritesItsLines) {
    LateAnswerRun run = Run(PayloadReply(HostNameBytes("fresh", 0)));
    EXPECT_EQ(-1, run.firstResult);
    EXPECT_EQ(Bytes(16, 0xCC), run.firstName);
    EXPECT_TRUE(run.errors.empty()) << "a call that gave up set an error code";
    // The first call's lines after its entry line.
    ASSERT_GE(run.lines.size(), 5u);
    // Four lines after the entry line belong to the call that gave up. kWaitTimeout stands where
    // kWaitObject stands in an answered call, and the exit line shows an empty name of length 0
    // and the room of 16. The size check above keeps the slice inside the vector.
    EXPECT_EQ((Lines{"DETAIL:  SENDMessage=>1", kWaitTimeout, "DETAIL:  while()",
                     "  EXIT:  gethostname(" + Shown("") + ", 0, 16)  ==> -1"}),
              Lines(run.lines.begin() + 1, run.lines.begin() + 5));
}

// A server that answers in order sends the late answer first, during the next call's wait.
TEST_F(SingleWaitTest, LateAnswerArrivingDuringTheNextCallIsDropped) {
    // The late answer is due 6 s after the first request, this one 2.5 s after the second, which
    // goes out once the first call gives up. The late one therefore comes first if that wait lasts
    // more than 3.5 s.
    LateAnswerRun run = Run(After(2500, PayloadReply(HostNameBytes("fresh", 0))));
    EXPECT_EQ(-1, run.firstResult);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(0, run.secondResult);
    // Taking the late answer for the second call would leave "late" here and still return 0, so
    // the result alone would not reveal the mix-up.
    EXPECT_EQ(Terminated("fresh"), run.secondName);
}

// ---- hostile replies ----

// The int32 at `offset` of a reply, 0 when the reply is too short for it.
int32_t Field(const Bytes &p, size_t offset) {
    // PayloadI32's own answer is not looked at, so a missing field and a field holding 0 look the
    // same. Callers have to compare the reply's size before they rely on the value.
    int32_t value = 0;
    zem::PayloadI32(zem::MakePayload(p.data(), p.size()), offset, &value);
    return value;
}

// Sends 400 altered replies through the six functions and works out from each payload what the
// call should have done. The expectations repeat the decoding rules independently of the library:
// first the size, then the status, then the bytes copied. A rule changed in the library has to be
// changed here too.
TEST_F(OptionsTest, HostileRepliesFailCleanlyAndStayInsideTheBuffers) {
    Startup();
    HostileReplies hostile(0xC0FFEE03);
    Call(
        [&] {
            // Taken inside the callable so that it is the thread that really makes the calls, the
            // one whose stored errors are counted below.
            const DWORD me = GetCurrentThreadId();
            // Stops after the first failing round, because the trace below already names the reply
            // that caused it and later rounds would only bury it.
            for (int i = 0; i < 400 && !HasFailure(); ++i) {
                // The order must match functions[] below, since `which` indexes that array. Inside
                // this loop kPeer is the enumerator and hides the address constant of the same
                // name.
                enum { kGetOpt, kSetOpt, kPeer, kSock, kIoctl, kHostName };
                int which = hostile.Int(0, 5);
                const uint32_t functions[] = {zem::kFnGetSockOpt,  zem::kFnSetSockOpt,
                                              zem::kFnGetPeerName, zem::kFnGetSockName,
                                              zem::kFnIoctlSocket, zem::kFnGetHostName};
                // One round in four is forced to -1, so that the failure paths are reached often
                // and not just when EdgeValue happens to give it.
                int32_t result = hostile.Int(0, 3) == 0 ? -1 : hostile.EdgeValue();
                // Either 0 or 10022, so that a failure occurs both with an error code and without
                // one.
                int32_t error = hostile.Int(0, 1) * 10022;
                Bytes wellFormed;
                // Offsets handed to Next along with the reply. For getsockopt and the name
                // functions, 8 is the length field and for gethostname it is 0; setsockopt and
                // ioctlsocket have no length field, so 0 is their result.
                std::vector<size_t> lengths;
                switch (which) {
                case kGetOpt:
                    // The claimed length and the number of value bytes are drawn independently, so
                    // the claim is often larger or smaller than what the reply carries.
                    wellFormed = OptionReplyBytes(result, error, hostile.EdgeValue(),
                                                  hostile.RandomBytes(size_t(hostile.Int(0, 24))));
                    lengths = {8};
                    break;
                case kSetOpt:
                    wellFormed = WireBytes().I32(result).I32(error);
                    lengths = {0};
                    break;
                case kPeer:
                case kSock:
                    wellFormed = AddressReplyBytes(result, error, hostile.EdgeValue(),
                                                   hostile.RandomBytes(16));
                    lengths = {8};
                    break;
                case kIoctl:
                    wellFormed = IoctlReplyBytes(result, error, hostile.EdgeValue());
                    lengths = {0};
                    break;
                default: {
                    // Up to 30 bytes against a buffer of at most 24, so some well-formed names
                    // still don't fit.
                    Bytes name = hostile.RandomBytes(size_t(hostile.Int(0, 30)));
                    wellFormed = WireBytes().I32(int32_t(name.size())).Raw(name).I32(result);
                    lengths = {0};
                    break;
                }
                }
                Reply reply = hostile.Next(wellFormed, lengths);
                server_.Script(functions[which], Answer{reply});
                SCOPED_TRACE("iteration " + std::to_string(i) + ", function " +
                             std::to_string(functions[which]) + ", reply " +
                             (reply.kind == ReplyKind::kBare ? std::string("bare")
                                                             : HexText(reply.payload)));
                // Includes 0, where nothing may be copied and even an empty name has no room for
                // its terminator.
                int capacity = hostile.Int(0, 24);
                FencedBuffer buf{size_t(capacity)};
                // Serves as the length for three of the functions and as the argument for
                // ioctlsocket. setsockopt and gethostname never receive it, so it must keep the
                // value `capacity` there.
                FencedInt length(capacity);
                // The thread's list of stored errors grows over the rounds. Remembering its size
                // lets the later call return only the codes stored in this round.
                size_t errorsBefore = ErrorsSetBy(me).size();
                int got = 0;
                switch (which) {
                case kGetOpt:
                    got = api_.getsockopt(7, 1, 2, buf.Chars(), length.Get());
                    break;
                case kSetOpt:
                    got = api_.setsockopt(7, 1, 2, "value", 5);
                    break;
                case kPeer:
                    got =
                        api_.getpeername(7, reinterpret_cast<sockaddr *>(buf.Data()), length.Get());
                    break;
                case kSock:
                    got =
                        api_.getsockname(7, reinterpret_cast<sockaddr *>(buf.Data()), length.Get());
                    break;
                case kIoctl:
                    got = api_.ioctlsocket(7, 1, reinterpret_cast<u_long *>(length.Get()));
                    break;
                default:
                    got = api_.gethostname(buf.Chars(), capacity);
                    break;
                }
                std::vector<int32_t> errors = ErrorsSetBy(me, errorsBefore);
                // The fences are checked before the decoding splits into cases, because they must
                // hold for each function and each reply, including the refused ones.
                EXPECT_TRUE(buf.FencesIntact());
                EXPECT_TRUE(length.FencesIntact());

                const Bytes &p = reply.payload;
                const Bytes untouched(size_t(capacity), 0xCC);
                bool copied = reply.kind == ReplyKind::kCopyData;
                if (which == kHostName) {
                    int32_t l = Field(p, 0);
                    // The 8 is the length field plus the result. The size is compared first
                    // because p.size() - 8 is unsigned and would wrap to a huge number for a
                    // shorter reply. With 13 bytes the largest acceptable length is 5.
                    bool decodable = copied && p.size() >= 8 && l >= 0 && size_t(l) <= p.size() - 8;
                    // This reply has no error field, so the only code that can be stored is the
                    // library's own WSAEFAULT.
                    EXPECT_TRUE(errors.empty() || errors == std::vector<int32_t>{WSAEFAULT});
                    // The extra byte is for the terminator: a name of 5 needs a capacity of 6.
                    if (!decodable || size_t(l) + 1 > size_t(capacity)) {
                        EXPECT_EQ(-1, got);
                        EXPECT_EQ(untouched, buf.Contents());
                        continue;
                    }
                    // The result is returned as it stands in the reply, right after the name,
                    // whatever its value. The name is copied in the same way for a failing and a
                    // succeeding result.
                    EXPECT_EQ(Field(p, 4 + size_t(l)), got);
                    Bytes expected = untouched;
                    std::copy(p.begin() + 4, p.begin() + 4 + l, expected.begin());
                    expected[size_t(l)] = 0;
                    EXPECT_EQ(HexText(expected), HexText(buf.Contents()));
                    continue;
                }
                // The least a reply must hold before a field of it counts: result and error for
                // setsockopt, one more int32 for getsockopt and ioctlsocket, and the 12-byte
                // header with a full 16-byte address for the two name functions.
                size_t header = which == kSetOpt                      ? 8
                                : which == kGetOpt || which == kIoctl ? 12
                                                                      : 28;
                if (!copied || p.size() < header) {
                    EXPECT_EQ(-1, got);
                    // Exactly one WSAEFAULT, so a reply that is too short must not also pass on an
                    // error field it happens to contain.
                    EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                    EXPECT_EQ(untouched, buf.Contents());
                    EXPECT_EQ(capacity, length.Value());
                    continue;
                }
                int32_t field = Field(p, 0), code = Field(p, 4);
                bool failed = field == -1;
                if (which == kIoctl) {
                    // Stands before the status checks because the argument is stored for failures
                    // as well.
                    EXPECT_EQ(Field(p, 8), length.Value());
                }
                // A failure passes on the server's code unchanged, and exactly once. Only -1
                // counts as a failure, so an error code next to another result is not stored.
                if (failed && code != 0) {
                    EXPECT_EQ(std::vector<int32_t>{code}, errors);
                } else if (which != kGetOpt) {
                    // getsockopt is left out because its value is checked later and can still add
                    // a WSAEFAULT to a successful status.
                    EXPECT_TRUE(errors.empty());
                }
                if (which == kSetOpt || which == kIoctl) {
                    EXPECT_EQ(field, got);
                    continue;
                }
                if (which != kGetOpt) {
                    EXPECT_EQ(field, got);
                    // Only a failure with an error code keeps the address back. A failure with
                    // code 0 goes to the other branch, where the address must have been copied
                    // just as after a success.
                    if (failed && code != 0) {
                        EXPECT_EQ(untouched, buf.Contents());
                        EXPECT_EQ(capacity, length.Value());
                    } else {
                        ExpectCopiedAddress(p, capacity, length.Value(), buf.Contents());
                    }
                    continue;
                }
                // getsockopt
                int32_t optionLength = Field(p, 8);
                // Both conditions mean that no value byte may reach the buffer, so the untouched
                // check is shared and only the result and the length are told apart below.
                if (failed || optionLength < 0) {
                    EXPECT_EQ(untouched, buf.Contents());
                    if (failed) {
                        EXPECT_EQ(-1, got);
                        EXPECT_EQ(capacity, length.Value());
                    } else if (got == field) {
                        EXPECT_EQ(0, length.Value());
                    } else {
                        EXPECT_EQ(-1, got);
                        EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                    }
                    continue;
                }
                // The smaller of the claimed length and the room. The conversion to size_t is
                // sound because negative lengths have already left the loop body.
                size_t want = size_t(optionLength) < size_t(capacity) ? size_t(optionLength)
                                                                      : size_t(capacity);
                // Only the bytes that would be copied have to be present. A reply of 20 bytes that
                // claims 1000 is fine for a capacity of 8, since 12 + 8 = 20, but is refused for a
                // capacity of 9.
                if (p.size() < 12 + want) {
                    EXPECT_EQ(-1, got);
                    EXPECT_EQ(std::vector<int32_t>{WSAEFAULT}, errors);
                    EXPECT_EQ(untouched, buf.Contents());
                    continue;
                }
                EXPECT_EQ(field, got);
                // The caller is told how many bytes were copied, not how long the server said the
                // value was.
                EXPECT_EQ(int(want), length.Value());
                Bytes expected = untouched;
                std::copy(p.begin() + 12, p.begin() + 12 + long(want), expected.begin());
                EXPECT_EQ(HexText(expected), HexText(buf.Contents()));
            }
            return 0;
        },
        120000);
}

} // namespace
} // namespace zemtest
