// WSAStartup and WSACleanup: the requests, the WSADATA the caller gets, the vendor text,
// the started count that gates the other calls, bad data pointers and hostile replies.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "library_fixture.h"
#include "pages.h"
#include "protocol.h"
#include "server_replies.h"
#include "worker.h"

namespace zemtest {
namespace {

// Each test scripts the fake server's next answers, calls the library, then compares the recorded
// requests, the result and the caller's WSADATA with what it expects. An answer has to be scripted
// before the call that consumes it; calls without one get the fake's default. The started count is
// not readable from outside, so the tests infer it through NotStarted or through what a further
// cleanup returns and sends. Structures are prefilled with this byte where a test must prove that
// the library wrote nothing.
constexpr uint8_t kUntouched = 0xA5;

// Compares raw bytes, padding included, which works on a structure only because memset filled the
// padding too. An n of 0 gives true.
bool AllBytes(const void *p, size_t n, uint8_t value) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value)
            return false;
    return true;
}

class StartupTest : public LibraryTest {
  protected:
    // True when the started count is 0: WSAGetLastError then answers 10093 by itself.
    bool NotStarted() {
        // The size is taken before the call because the result alone proves little: a server could
        // also answer 10093. Only that result together with an unchanged number of requests shows
        // that the library decided by itself.
        size_t before = server_.RequestsOf(zem::kFnGetLastError).size();
        int result = lib_.getLastError();
        return result == WSANOTINITIALISED &&
               server_.RequestsOf(zem::kFnGetLastError).size() == before;
    }
};

// ---- the request and the structure ----

class StartupVersionTest : public StartupTest, public ::testing::WithParamInterface<WORD> {};

TEST_P(StartupVersionTest, RequestCarriesTheVersionAndTheStructureGetsTheServersImage) {
    WORD version = GetParam();
    // The versions in this image are the same for each requested one, so a request for 0xFFFF must
    // still yield 0x0101 and 0x0202: the library passes on the server's values and does not derive
    // them from its argument.
    StartupFields fields{0x0101, 0x0202, "Sockets by the fake", "All well", 300, 9000, "v"};
    server_.Script(zem::kFnStartup, Answer{PayloadReply(StartupPayload(0, fields))});
    WSADATA data;
    memset(&data, kUntouched, sizeof data);
    ASSERT_EQ(0, lib_.startup(version, &data));

    std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnStartup);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(RequestKind::kScalar, requests[0].kind);
    // The WORD has to arrive zero-extended: 0xFFFF is expected as 65535, not as a sign-extended
    // 0xFFFFFFFF.
    EXPECT_EQ(uint32_t(version), requests[0].scalar);
    EXPECT_EQ(0x0101, data.wVersion);
    EXPECT_EQ(0x0202, data.wHighVersion);
    EXPECT_STREQ("Sockets by the fake", data.szDescription);
    EXPECT_STREQ("All well", data.szSystemStatus);
    EXPECT_EQ(300, data.iMaxSockets);
    EXPECT_EQ(9000, data.iMaxUdpDg);
}

INSTANTIATE_TEST_SUITE_P(Versions, StartupVersionTest,
                         ::testing::Values(WORD(0x0101), WORD(0x0202), WORD(0x0001), WORD(0xFFFF)));

// The library's pointer, not the one in the server's image, and the text it sent.
TEST_F(StartupTest, VendorInfoPointsToLibraryStorageHoldingTheServersText) {
    Bytes withVendor = StartupPayload(0, StartupFields{0x0101, 0x0101, "d", "s", 1, 1, "Acme 1.0"});
    // Plants a recognisable pointer in the image's vendor field. A library that copied the image
    // whole and left that field alone would hand this address to the caller.
    zem::PutU32(withVendor.data() + zem::kStartupOffData + zem::kWsaDataOffVendorInfo, 0xDEADBEEF);
    server_.Script(zem::kFnStartup, Answer{PayloadReply(withVendor)});
    server_.Script(zem::kFnStartup,
                   Answer{PayloadReply(
                       StartupPayload(0, StartupFields{0x0101, 0x0101, "d", "s", 1, 1, "Later"}))});
    WSADATA first, second;
    ASSERT_EQ(0, lib_.startup(0x0101, &first));
    ASSERT_NE(nullptr, first.lpVendorInfo);
    EXPECT_NE(reinterpret_cast<char *>(uintptr_t(0xDEADBEEF)), first.lpVendorInfo);
    HMODULE owner = nullptr;
    // The text's address is looked up as if it were code: the call succeeds only for an address
    // inside a loaded module, so a heap or stack buffer would fail here. The unchanged-refcount
    // flag means there is no module reference to release afterwards.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   first.lpVendorInfo, &owner));
    EXPECT_EQ(lib_.module, owner);
    EXPECT_STREQ("Acme 1.0", first.lpVendorInfo);

    // Each successful start overwrites the one text.
    ASSERT_EQ(0, lib_.startup(0x0101, &second));
    // Both structures share one buffer, so after the second start first.lpVendorInfo reads "Later"
    // as well. That is why "Acme 1.0" had to be checked before this start.
    EXPECT_EQ(first.lpVendorInfo, second.lpVendorInfo);
    EXPECT_STREQ("Later", second.lpVendorInfo);
}

class VendorLengthTest : public StartupTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(VendorLengthTest, VendorTextIsCutTo99Characters) {
    std::string vendor;
    // The letters run through the alphabet, so text taken from a wrong offset differs as well as
    // text of a wrong length. With 100 characters the last one, index 99 and a 'V', must be
    // dropped; with 99 nothing is.
    for (size_t i = 0; i < GetParam(); ++i)
        vendor += char('A' + i % 26);
    server_.Script(zem::kFnStartup,
                   Answer{PayloadReply(
                       StartupPayload(0, StartupFields{0x0101, 0x0101, "d", "s", 1, 1, vendor}))});
    WSADATA data;
    ASSERT_EQ(0, lib_.startup(0x0101, &data));
    // Length 0 passes through here too, so the library must give a pointer to an empty text and
    // not null, which std::string could not take.
    EXPECT_EQ(vendor.substr(0, 99), std::string(data.lpVendorInfo));
}

INSTANTIATE_TEST_SUITE_P(Lengths, VendorLengthTest,
                         ::testing::Values(size_t(0), size_t(1), size_t(99), size_t(100),
                                           size_t(400)));

// ---- failures reported by the server ----

class StartupRefusedTest : public StartupTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(StartupRefusedTest, ResultIsTheServersCodeAndNothingElseChanges) {
    int32_t code = GetParam();
    // A careless server that sends a whole image with its error: only the result counts.
    server_.Script(zem::kFnStartup,
                   Answer{PayloadReply(StartupPayload(code, DefaultStartupFields(0x0101)))});
    WSADATA data;
    // The image sent with the error is complete and valid, so a library that copied it before
    // looking at the code would overwrite some of these bytes.
    memset(&data, kUntouched, sizeof data);
    EXPECT_EQ(code, lib_.startup(0x0101, &data));
    EXPECT_TRUE(AllBytes(&data, sizeof data, kUntouched));
    EXPECT_TRUE(NotStarted());
}

INSTANTIATE_TEST_SUITE_P(Codes, StartupRefusedTest,
                         ::testing::Values(int32_t(10091), int32_t(10092), int32_t(10067),
                                           int32_t(-1)));

// ---- hostile replies: treated as no reply at all ----

Bytes Cut(Bytes b, size_t size) {
    // Callers pass sizes below b.size(); a larger one would append zero bytes instead of cutting.
    b.resize(size);
    return b;
}

// Changes the length field only and leaves the text as it was, so the stated length and the bytes
// present disagree. A length of -1 is stored as 0xFFFFFFFF.
Bytes WithVendorLength(Bytes b, int32_t length) {
    zem::PutU32(b.data() + zem::kStartupOffVendorLength, uint32_t(length));
    return b;
}

struct HostileCase {
    const char *name;
    Answer answer;
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name in a
// failure message instead of the object's bytes.
void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << c.name;
}

class StartupHostileReplyTest : public StartupTest,
                                public ::testing::WithParamInterface<HostileCase> {};

TEST_P(StartupHostileReplyTest, FailsWithoutTouchingTheStructureOrTheCount) {
    server_.Script(zem::kFnStartup, GetParam().answer);
    WSADATA data;
    memset(&data, kUntouched, sizeof data);
    // Starts at a value that no case expects, so the -1 checked below must have come from the
    // library.
    int result = -2;
    // The call runs on a thread of its own so that a library waiting on an unusable reply shows up
    // as a failed Join after 4500 ms instead of hanging the whole run.
    Worker caller([&] { result = lib_.startup(0x0101, &data); });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(-1, result);
    EXPECT_TRUE(AllBytes(&data, sizeof data, kUntouched));
    EXPECT_TRUE(NotStarted());
}

// A complete reply with result 0, from which the damaged ones are made. Because they keep that 0,
// a library that judged by the result alone would report success and count a start.
const Bytes kGood = StartupPayload(0, DefaultStartupFields(0x0101)); // vendor "fake vendor"

INSTANTIATE_TEST_SUITE_P(
    Replies, StartupHostileReplyTest,
    ::testing::Values(
        HostileCase{"Empty", {EmptyReply()}},
        HostileCase{"ShorterThanResult", {PayloadReply(Bytes{0, 0})}},
        HostileCase{"BareCompletion", {BareReply(0)}}, HostileCase{"ResultOnly", {IntReply(0)}},
        HostileCase{"ImageCut", {PayloadReply(Cut(kGood, 200))}},
        HostileCase{"VendorLengthMissing",
                    {PayloadReply(Cut(kGood, zem::kStartupOffVendorLength + 2))}},
        HostileCase{"VendorCut", {PayloadReply(Cut(kGood, kGood.size() - 1))}},
        HostileCase{"VendorLengthNegative", {PayloadReply(WithVendorLength(kGood, -1))}},
        HostileCase{"VendorLengthHuge", {PayloadReply(WithVendorLength(kGood, 0x7FFFFFFF))}},
        // A bare completion after a short reply must not stretch what may be read.
        HostileCase{"ResultOnlyThenLargeBare", {IntReply(0), BareReply(100000)}}),
    CaseName());

// ---- bad data pointers ----

enum class Place { kNull, kLowAddress, kReserved, kNoAccess, kReadOnly, k398BeforeNoAccess };

struct PointerCase {
    const char *name;
    Place place;
};

void PrintTo(const PointerCase &c, std::ostream *os) {
    *os << c.name;
}

class StartupPointerTest : public StartupTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(StartupPointerTest, BadDataPointerIsRefusedWithNothingSent) {
    // In a 32-bit build WSADATA takes 400 bytes, so a block of 398 leaves the last two bytes of
    // lpVendorInfo on the page that cannot be written. A check of the first byte, or of the fields
    // before the pointer, would accept it.
    GuardedBlock block(GetParam().place == Place::k398BeforeNoAccess ? 398 : sizeof(WSADATA));
    ReservedRange reserved;
    LPWSADATA data = reinterpret_cast<LPWSADATA>(block.Data());
    switch (GetParam().place) {
    case Place::kNull:
        data = nullptr;
        break;
    case Place::kLowAddress:
        data = reinterpret_cast<LPWSADATA>(uintptr_t(0x10));
        break;
    case Place::kReserved:
        data = static_cast<LPWSADATA>(reserved.Address());
        break;
    case Place::kNoAccess:
        block.Protect(PAGE_NOACCESS);
        break;
    case Place::kReadOnly:
        // The block can still be read here, so a check that only reads through the pointer would
        // let it pass.
        block.Protect(PAGE_READONLY);
        break;
    case Place::k398BeforeNoAccess:
        break;
    }
    EXPECT_EQ(WSAEFAULT, lib_.startup(0x0101, data));
    // The recordings must be examined before NotStarted is called: if the start had been counted
    // wrongly, its WSAGetLastError would send a request of its own and blur which call had sent
    // something.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
    EXPECT_TRUE(NotStarted());
}

INSTANTIATE_TEST_SUITE_P(Pointers, StartupPointerTest,
                         ::testing::Values(PointerCase{"Null", Place::kNull},
                                           PointerCase{"LowAddress", Place::kLowAddress},
                                           PointerCase{"Reserved", Place::kReserved},
                                           PointerCase{"NoAccess", Place::kNoAccess},
                                           PointerCase{"ReadOnly", Place::kReadOnly},
                                           PointerCase{"Only398Writable",
                                                       Place::k398BeforeNoAccess}),
                         CaseName());

TEST_F(StartupTest, StructureEndingRightAtAnUnwritablePageIsAccepted) {
    // Counterpart of the 398-byte case: the structure's last byte is the last writable one, so a
    // check that probes even one byte too far would refuse a good pointer.
    GuardedBlock block(sizeof(WSADATA));
    LPWSADATA data = reinterpret_cast<LPWSADATA>(block.Data());
    EXPECT_EQ(0, lib_.startup(0x0101, data));
    EXPECT_STREQ("fake vendor", data->lpVendorInfo);
}

// ---- the started count ----

TEST_F(StartupTest, CountNestsAndGatesTheOtherCalls) {
    // The count goes to 2 here, to 1 after the first cleanup, when WSAGetLastError still reaches
    // the server, and to 0 after the second.
    Startup();
    Startup();
    EXPECT_EQ(0, lib_.cleanup());
    server_.Script(zem::kFnGetLastError, Answer{IntReply(10054)});
    EXPECT_EQ(10054, lib_.getLastError()) << "one start is left";

    EXPECT_EQ(0, lib_.cleanup());
    EXPECT_TRUE(NotStarted());
    // At 0 the cleanup is refused inside the library, which is why the server has seen two cleanup
    // requests after three calls.
    EXPECT_EQ(SOCKET_ERROR, lib_.cleanup());
    EXPECT_EQ(2u, server_.RequestsOf(zem::kFnCleanup).size()) << "the third cleanup sent nothing";
}

TEST_F(StartupTest, CleanupBeforeAnyStartupSendsNothing) {
    EXPECT_EQ(SOCKET_ERROR, lib_.cleanup());
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
}

// The expected result is the server's own where the reply holds a whole integer, and -1 where it
// does not.
struct CleanupCase {
    const char *name;
    Reply reply;
    int expected;
};

void PrintTo(const CleanupCase &c, std::ostream *os) {
    *os << c.name;
}

class CleanupTest : public StartupTest, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(CleanupTest, RequestIsScalarZeroAndTheCountDropsWhateverTheAnswer) {
    // One start only, so a single cleanup must bring the count to 0 even when it returns -1. A
    // library that lowered the count only on success would fail NotStarted in three of the four
    // cases.
    Startup();
    server_.Script(zem::kFnCleanup, Answer{GetParam().reply});
    int result = -2;
    Worker caller([&] { result = lib_.cleanup(); });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(GetParam().expected, result);
    std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnCleanup);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(RequestKind::kScalar, requests[0].kind);
    EXPECT_EQ(0u, requests[0].scalar);
    EXPECT_TRUE(NotStarted());
}

// The short reply is three zero bytes, one less than the integer needs. Padding it with a zero
// would read as success, so the expected -1 shows that it was rejected.
INSTANTIATE_TEST_SUITE_P(Answers, CleanupTest,
                         ::testing::Values(CleanupCase{"Success", IntReply(0), 0},
                                           CleanupCase{"Failure", IntReply(-1), -1},
                                           CleanupCase{"EmptyReply", EmptyReply(), -1},
                                           CleanupCase{"ShortReply", PayloadReply(Bytes{0, 0, 0}),
                                                       -1}),
                         CaseName());

// ---- trace lines ----

class StartupTraceTest : public StartupTest {
  protected:
    // Turns tracing on for this class, whose tests compare the lines that MyLines returns.
    LibrarySetup Setup() const override { return TraceSetup("EXD"); }
};

TEST_F(StartupTraceTest, SuccessfulStartupAndCleanupWriteTheirLines) {
    server_.Script(zem::kFnStartup,
                   Answer{PayloadReply(StartupPayload(
                       0, StartupFields{0x0101, 0x0202, "d", "s", 1, 1, "Acme Sockets 1.0"}))});
    Startup(0x0101);
    EXPECT_EQ(0, lib_.cleanup());
    char target[128];
    // The window and the message number come from the fake server, so this line has to be put
    // together at run time. Its lParam is the requested version in hexadecimal without leading
    // zeros: 0x0101 appears as 101 here and as 257 in the entry line.
    snprintf(target, sizeof target, "DETAIL:  SendMessage to %lX Msg=%d, wParam=%d lParam=%X ",
             (unsigned long)(uintptr_t)server_.ThreadWindow(Me()), int(server_.ZemMessageId()), 115,
             0x101u);
    // The whole list is compared, so an extra, missing or reordered line fails. The vendor text
    // appears cut to its first 10 characters, "Acme Socke", although the caller gets up to 99.
    EXPECT_EQ(
        (std::vector<std::string>{
            " ENTRY:  WSAStartup(257,)", target, "DETAIL:  WSAStartup SENDMessage=>1",
            "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0", "DETAIL:  WSAStartup()=>0",
            "DETAIL:  wVersion=101, wHighVersion=202", "DETAIL:  vendor=Acme Socke",
            "  EXIT:  WSAStartup(257,)=> 0", " ENTRY:  WSACleanup()",
            "DETAIL:  WSACleanup SENDMessage=>1", "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0",
            "DETAIL:  while(0)", "  EXIT:  WSACleanup() => 0"}),
        MyLines());
}

TEST_F(StartupTraceTest, RefusedStartupWritesTheServersCode) {
    server_.Script(zem::kFnStartup, Answer{IntReply(10092)});
    WSADATA data;
    EXPECT_EQ(10092, lib_.startup(0x0202, &data));
    std::vector<std::string> lines = MyLines();
    // A successful start writes eight lines; a refused one lacks the version and vendor lines,
    // which leaves six. The assertion stops the test before the indexing below could run past a
    // shorter list.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ(" ENTRY:  WSAStartup(514,)", lines[0]);
    EXPECT_EQ("DETAIL:  WSAStartup()=>10092", lines[4]);
    EXPECT_EQ("  EXIT:  WSAStartup(514,)=> 10092", lines[5]);
}

// No DETAIL line may appear, since both calls end before anything is sent. The exit texts differ
// from those of calls that reach the server, down to the space inside "WSACleanup( )", so they
// have to be kept character for character.
TEST_F(StartupTraceTest, RefusalsBeforeAnyRequestWriteTheirExitLines) {
    EXPECT_EQ(WSAEFAULT, lib_.startup(0x0101, nullptr));
    EXPECT_EQ(SOCKET_ERROR, lib_.cleanup());
    EXPECT_EQ((std::vector<std::string>{" ENTRY:  WSAStartup(257,)",
                                        "  EXIT:  WSAStartup() - bad lpWSAData pointer",
                                        " ENTRY:  WSACleanup()", "  EXIT:  WSACleanup( ) => -1"}),
              MyLines());
}

} // namespace
} // namespace zemtest
