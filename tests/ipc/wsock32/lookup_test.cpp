// The blocking database lookups against the fake server: the entry records and requests of
// the protocol module, the request each call sends, the entries it builds in the thread's
// record, the HOSTENT setting, the pointer checks, the single wait, and hostile records
// that must never make the library write outside the thread's record.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"
#include "protocol.h"
#include "sockets_fixture.h"
#include "worker.h"

namespace zemtest {
namespace {

// ---- the records in the test's own words ----

// A 100-byte text field: the text, then bytes that are not zero, so that a reader that
// goes by the terminator rather than the length shows.
Bytes Field(const std::string &text) {
    // A text shorter than 100 bytes is followed straight by 'Z' with no zero byte between: "http"
    // gives 4 characters and 96 'Z'. A decoder that looked for a terminator would read "httpZZ..."
    // and fail the comparison.
    Bytes b(text.begin(), text.end());
    b.resize(100, 'Z');
    return b;
}

// The length is passed apart from the text so that a case can make the two disagree. With a 4-byte
// address the record is 122 bytes: name length at 0, name at 4, type at 104, address length at
// 106, ten filler bytes at 108 and the address at 118.
Bytes HostRecordBytes(int32_t nameLength, const std::string &name, int16_t type, int16_t length,
                      const Bytes &address) {
    return WireBytes()
        .I32(nameLength)
        .Raw(Field(name))
        .U16(uint16_t(type))
        .U16(uint16_t(length))
        .Fill(10, 0xEE)
        .Raw(address);
}
// The consistent form: the name length is the text's own size. The last argument is just the
// address length the record reports, so passing 16 changes that field and leaves the record at 122
// bytes.
Bytes HostBytes(const std::string &name, const Bytes &address, int16_t length = 4) {
    return HostRecordBytes(int32_t(name.size()), name, AF_INET, length, address);
}

// The layout is 210 bytes: name length at 0, name at 4, port at 104, protocol length at 106,
// protocol at 110. Service requests have the same layout, so the request decoder test builds its
// input here too, with -1 as the protocol length for a request without protocol.
Bytes ServiceRecordBytes(int32_t nameLength, const std::string &name, uint16_t port,
                         int32_t protoLength, const std::string &proto) {
    return WireBytes()
        .I32(nameLength)
        .Raw(Field(name))
        .U16(port)
        .I32(protoLength)
        .Raw(Field(proto));
}
Bytes ServiceBytes(const std::string &name, uint16_t port, const std::string &proto) {
    return ServiceRecordBytes(int32_t(name.size()), name, port, int32_t(proto.size()), proto);
}

// A protocol record is the shortest of the three at 106 bytes: name length at 0, name at 4, number
// at 104.
Bytes ProtocolRecordBytes(int32_t nameLength, const std::string &name, int16_t number) {
    return WireBytes().I32(nameLength).Raw(Field(name)).U16(uint16_t(number));
}
Bytes ProtocolBytes(const std::string &name, int16_t number) {
    return ProtocolRecordBytes(int32_t(name.size()), name, number);
}

// The length -1 is what marks the record as "none". The four address bytes keep it at the full 122
// bytes, so it is refused for its length field and not for its size.
const Bytes kNoHost = HostRecordBytes(-1, "", 0, 0, Bytes(4, 0));
// The last byte is above 127 on purpose of the HOSTENT test, where it has to show both as 200 and
// as a sign-extended character. The constant must stay above kHost, which is built from it during
// the same start-up initialization.
const Bytes kAddress = {10, 1, 2, 200};

// The text "%10.10s" makes of a text.
std::string Shown(const std::string &text) {
    // Ten is both the least width and the most characters: "tcp" becomes seven spaces and "tcp",
    // while "a-rather-long-host-name" becomes "a-rather-l". The output is therefore 10 characters,
    // which fits the 16-byte buffer with its zero byte.
    char out[16];
    snprintf(out, sizeof out, "%10.10s", text.c_str());
    return out;
}

// Several callers pass a temporary. They decode in the same full expression, so the bytes still
// exist while the decoder reads them; keeping the view of a temporary for a later statement would
// break that.
zem::Payload View(const Bytes &b) {
    return zem::MakePayload(b.data(), b.size());
}

// ---- protocol module: what the server writes is what the library reads ----

TEST(LookupWire, EncodedRecordsHaveTheirLayoutAndDecodeBack) {
    // Each encoder is checked twice: against bytes laid down by hand, then by decoding what it
    // wrote. The first check catches a layout error that encoder and decoder share, which a round
    // trip alone would not show.
    zem::HostRecord host = {};
    strcpy(host.name, "gateway.example");
    host.nameLength = 15;
    host.addrType = AF_INET;
    host.addrLength = 4;
    memcpy(host.address, kAddress.data(), 4);
    Bytes hostWire(zem::kHostRecordSize);
    zem::HostRecordEncode(hostWire.data(), host);
    // The name field is 15 characters and 85 zeros, 100 bytes in total. The filler is zero here,
    // unlike in Field, because this is what the encoder itself must write.
    Bytes expected = WireBytes()
                         .I32(15)
                         .Text("gateway.example")
                         .Zeros(85)
                         .U16(AF_INET)
                         .U16(4)
                         .Zeros(10)
                         .Raw(kAddress);
    EXPECT_EQ(HexText(expected), HexText(hostWire));
    zem::HostRecord back = {};
    ASSERT_EQ(zem::kEntryFound, zem::HostRecordDecode(View(hostWire), &back));
    EXPECT_STREQ("gateway.example", back.name);
    EXPECT_EQ(Bytes(kAddress), Bytes(back.address, back.address + 4));

    zem::ServiceRecord service = {};
    strcpy(service.name, "http");
    service.nameLength = 4;
    service.port = 0x5000; // 80 in network order, as it travels
    strcpy(service.proto, "tcp");
    service.protoLength = 3;
    Bytes serviceWire(zem::kServiceRecordSize);
    zem::ServiceRecordEncode(serviceWire.data(), service);
    EXPECT_EQ(
        HexText(WireBytes().I32(4).Text("http").Zeros(96).U16(0x5000).I32(3).Text("tcp").Zeros(97)),
        HexText(serviceWire));
    zem::ServiceRecord serviceBack = {};
    ASSERT_EQ(zem::kEntryFound, zem::ServiceRecordDecode(View(serviceWire), &serviceBack));
    EXPECT_STREQ("tcp", serviceBack.proto);
    EXPECT_EQ(0x5000, serviceBack.port);

    zem::ProtocolRecord proto = {};
    strcpy(proto.name, "udp");
    proto.nameLength = 3;
    proto.number = 17;
    Bytes protoWire(zem::kProtocolRecordSize);
    zem::ProtocolRecordEncode(protoWire.data(), proto);
    EXPECT_EQ(HexText(WireBytes().I32(3).Text("udp").Zeros(97).U16(17)), HexText(protoWire));

    // The buffer starts as 0x77 so that bytes the encoder leaves alone would show. The expected
    // result is -1 in the first 4 bytes and zeros in the other 206 of the 210.
    Bytes none(zem::kServiceRecordSize, 0x77);
    zem::EntryNoneEncode(none.data(), none.size());
    EXPECT_EQ(HexText(WireBytes().I32(-1).Zeros(206)), HexText(none));
}

// A name longer than its field is cut to 99 bytes, so the record stays readable.
TEST(LookupWire, EncoderCutsOverlongTexts) {
    zem::ProtocolRecord proto = {};
    memset(proto.name, 'n', sizeof proto.name); // not terminated
    // Neither the length nor a zero byte bounds the text here, so the encoder has to go by the
    // size of the field. One of its 100 bytes is needed for the terminator, which leaves the 99
    // that the decoder must report.
    proto.nameLength = 500;
    Bytes wire(zem::kProtocolRecordSize);
    zem::ProtocolRecordEncode(wire.data(), proto);
    zem::ProtocolRecord back = {};
    ASSERT_EQ(zem::kEntryFound, zem::ProtocolRecordDecode(View(wire), &back));
    EXPECT_EQ(99u, back.nameLength);
    EXPECT_EQ(std::string(99, 'n'), back.name);
}

// One decoder input with the verdict it must get. The name ends up in the name of the generated
// test, so within one list it has to be unique and made of letters, digits and underscores, as
// gtest demands.
struct RecordCase {
    const char *name;
    Bytes bytes;
    zem::EntryDecode expected;
};

// gtest finds this overload through the namespace of the parameter's type and uses it in its
// messages. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RecordCase &c, std::ostream *os) {
    *os << c.name;
}

// The fixtures are empty and differ just in name. TEST_P and its value list are tied together by
// that name, so three types are what lets each decoder have its own list of the same RecordCase.
class HostRecordDecodeTest : public ::testing::TestWithParam<RecordCase> {};
class ServiceRecordDecodeTest : public ::testing::TestWithParam<RecordCase> {};
class ProtocolRecordDecodeTest : public ::testing::TestWithParam<RecordCase> {};

// Just the verdict is compared. The output record starts uninitialized and is not read afterwards,
// since a refused input gives it no promised content.
TEST_P(HostRecordDecodeTest, SaysWhetherTheRecordHoldsAnEntry) {
    zem::HostRecord r;
    EXPECT_EQ(GetParam().expected, zem::HostRecordDecode(View(GetParam().bytes), &r));
}
TEST_P(ServiceRecordDecodeTest, SaysWhetherTheRecordHoldsAnEntry) {
    zem::ServiceRecord r;
    EXPECT_EQ(GetParam().expected, zem::ServiceRecordDecode(View(GetParam().bytes), &r));
}
TEST_P(ProtocolRecordDecodeTest, SaysWhetherTheRecordHoldsAnEntry) {
    zem::ProtocolRecord r;
    EXPECT_EQ(GetParam().expected, zem::ProtocolRecordDecode(View(GetParam().bytes), &r));
}

// Whole records to cut from: 122, 210 and 106 bytes. The "one byte short" cases below use 121, 209
// and 105, so these builders and those numbers must change together.
const Bytes kHost = HostBytes("alpha", kAddress);
const Bytes kService = ServiceBytes("http", 0x5000, "tcp");
const Bytes kProtocol = ProtocolBytes("tcp", 6);

// Sizes from 122 bytes up are accepted, so nine extra bytes do no harm, and a length of 99 is the
// largest because the 100-byte field also holds a zero byte. Strings with a zero inside are built
// with an explicit count, or they would end at that zero. In LengthPastTheName the 7 counted bytes
// are "alpha", the zero at index 5 and one 'Z' of filler, so the zero lies inside the name and the
// record is malformed.
INSTANTIATE_TEST_SUITE_P(
    Records, HostRecordDecodeTest,
    ::testing::Values(
        RecordCase{"Whole", kHost, zem::kEntryFound},
        RecordCase{"LongerThanTheRecord", WireBytes().Raw(kHost).Zeros(9), zem::kEntryFound},
        RecordCase{"EmptyName", HostBytes("", kAddress), zem::kEntryFound},
        RecordCase{"NameOf99", HostBytes(std::string(99, 'h'), kAddress), zem::kEntryFound},
        RecordCase{"NoEntry", kNoHost, zem::kEntryNotFound},
        // A record that says "none" needs nothing after its length.
        RecordCase{"NoEntryAlone", WireBytes().I32(-1), zem::kEntryNotFound},
        RecordCase{"OneByteShort", Truncated(kHost, 121), zem::kEntryMalformed},
        RecordCase{"LengthCutShort", Truncated(kHost, 3), zem::kEntryMalformed},
        RecordCase{"Empty", Bytes(), zem::kEntryMalformed},
        RecordCase{"NameOf100", HostRecordBytes(100, "", 2, 4, kAddress), zem::kEntryMalformed},
        RecordCase{"LengthMinus2", HostRecordBytes(-2, "", 2, 4, kAddress), zem::kEntryMalformed},
        RecordCase{"HugeLength", HostRecordBytes(0x7FFFFFFF, "", 2, 4, kAddress),
                   zem::kEntryMalformed},
        // The length must be the name's own: no zero byte inside it.
        RecordCase{"ZeroInsideTheName",
                   HostRecordBytes(5, std::string("ab\0cd", 5), 2, 4, kAddress),
                   zem::kEntryMalformed},
        RecordCase{"LengthPastTheName",
                   HostRecordBytes(7, std::string("alpha\0", 6), 2, 4, kAddress),
                   zem::kEntryMalformed}),
    CaseName());

// The cut at 108 falls in the middle of the protocol length, which takes bytes 106 to 109. A
// protocol length of 0 is an entry with an empty text, but -1 is malformed there, whereas -1 as
// the name length means no entry. BothOf99 fills both texts to their limit.
INSTANTIATE_TEST_SUITE_P(
    Records, ServiceRecordDecodeTest,
    ::testing::Values(
        RecordCase{"Whole", kService, zem::kEntryFound},
        RecordCase{"EmptyProtocol", ServiceBytes("x", 1, ""), zem::kEntryFound},
        RecordCase{"BothOf99", ServiceBytes(std::string(99, 's'), 7, std::string(99, 'p')),
                   zem::kEntryFound},
        RecordCase{"NoEntry", WireBytes().I32(-1), zem::kEntryNotFound},
        RecordCase{"OneByteShort", Truncated(kService, 209), zem::kEntryMalformed},
        RecordCase{"ProtocolLengthCut", Truncated(kService, 108), zem::kEntryMalformed},
        // A service always names its protocol; -1 there is not "none".
        RecordCase{"ProtocolMinus1", ServiceRecordBytes(4, "http", 80, -1, ""),
                   zem::kEntryMalformed},
        RecordCase{"ProtocolOf100", ServiceRecordBytes(4, "http", 80, 100, ""),
                   zem::kEntryMalformed},
        RecordCase{"NameOf100", ServiceRecordBytes(100, "", 80, 3, "tcp"), zem::kEntryMalformed},
        RecordCase{"ZeroInsideTheName",
                   ServiceRecordBytes(6, std::string("doma\0\0", 6), 0x3500, 2, "ay"),
                   zem::kEntryMalformed},
        RecordCase{"ZeroInsideTheProtocol",
                   ServiceRecordBytes(4, "http", 80, 5, std::string("tcp\0\0", 5)),
                   zem::kEntryMalformed}),
    CaseName());

// INT32_MIN shows that -1 alone, not negative lengths in general, means "none". In the last case
// the length 4 counts the zero byte after "udp" and is refused: lengths cover the characters
// without their terminator.
INSTANTIATE_TEST_SUITE_P(
    Records, ProtocolRecordDecodeTest,
    ::testing::Values(
        RecordCase{"Whole", kProtocol, zem::kEntryFound},
        RecordCase{"NoEntry", ProtocolRecordBytes(-1, "", 0), zem::kEntryNotFound},
        RecordCase{"OneByteShort", Truncated(kProtocol, 105), zem::kEntryMalformed},
        RecordCase{"NameOf100", ProtocolRecordBytes(100, "", 6), zem::kEntryMalformed},
        RecordCase{"NegativeLength", ProtocolRecordBytes(INT32_MIN, "", 6), zem::kEntryMalformed},
        RecordCase{"ZeroInsideTheName", ProtocolRecordBytes(4, std::string("udp\0", 4), 17),
                   zem::kEntryMalformed}),
    CaseName());

// The server reads requests only through these; each refuses what does not fit its fields.
TEST(LookupWire, RequestDecodersRefuseWhatDoesNotFit) {
    // Replies may be longer than their record, but an address request must be exactly 122 bytes:
    // 104 reserved bytes, type, length and 14 address bytes. One byte fewer and one byte more are
    // both refused.
    zem::HostByAddrRequest byAddr;
    Bytes addr = WireBytes().Zeros(104).U16(2).U16(4).Raw(kAddress).Zeros(10);
    ASSERT_TRUE(zem::HostByAddrRequestDecode(View(addr), &byAddr));
    EXPECT_EQ(2, byAddr.type);
    EXPECT_EQ(4, byAddr.length);
    EXPECT_EQ(Bytes(kAddress), Bytes(byAddr.address, byAddr.address + 4));
    EXPECT_FALSE(zem::HostByAddrRequestDecode(View(Truncated(addr, 121)), &byAddr));
    EXPECT_FALSE(zem::HostByAddrRequestDecode(View(WireBytes().Raw(addr).U8(0).Get()), &byAddr));
    // The address field holds 14 bytes, so a length of 15 would make a reader go one byte past it
    // although the request itself has the right size.
    Bytes fifteen = WireBytes().Zeros(104).U16(2).U16(15).Zeros(14);
    EXPECT_FALSE(zem::HostByAddrRequestDecode(View(fifteen), &byAddr));
    // The length is signed: 0xFFFF arrives as -1. A check against the upper bound of 14 alone
    // would let it through.
    Bytes negative = WireBytes().Zeros(104).U16(2).U16(0xFFFF).Zeros(14);
    EXPECT_FALSE(zem::HostByAddrRequestDecode(View(negative), &byAddr));

    zem::ServiceRequest service;
    // In a request the protocol length -1 means that the caller named no protocol, and the decoder
    // reports that as hasProto false. It is the one negative value with a meaning, so -2 is
    // refused further down.
    Bytes byName = ServiceRecordBytes(4, "http", 0, -1, "");
    ASSERT_TRUE(zem::ServByNameRequestDecode(View(byName), &service));
    EXPECT_STREQ("http", service.name);
    EXPECT_FALSE(service.hasProto);
    EXPECT_FALSE(zem::ServByNameRequestDecode(View(Truncated(byName, 209)), &service));
    EXPECT_FALSE(
        zem::ServByNameRequestDecode(View(ServiceRecordBytes(100, "", 0, -1, "")), &service));
    EXPECT_FALSE(
        zem::ServByNameRequestDecode(View(ServiceRecordBytes(4, "http", 0, -2, "")), &service));
    // A length past its text's zero byte would name one text and send another.
    EXPECT_FALSE(zem::ServByNameRequestDecode(
        View(ServiceRecordBytes(6, std::string("http\0\0", 6), 0, -1, "")), &service));
    EXPECT_FALSE(zem::ServByNameRequestDecode(
        View(ServiceRecordBytes(4, "http", 0, 5, std::string("tcp\0\0", 5))), &service));
    // The port request's name field is reserved: whatever it holds is not read.
    Bytes byPort = ServiceRecordBytes(-77, "", 0x5000, 3, "udp");
    // The name length of -77 would be refused in a request by name. Here it has to pass, which
    // proves that the decoder skips the field and checks the protocol text alone.
    ASSERT_TRUE(zem::ServByPortRequestDecode(View(byPort), &service));
    EXPECT_EQ(0x5000, service.port);
    EXPECT_TRUE(service.hasProto);
    EXPECT_STREQ("udp", service.proto);
    EXPECT_FALSE(
        zem::ServByPortRequestDecode(View(ServiceRecordBytes(0, "", 1, 100, "")), &service));
    EXPECT_FALSE(zem::ServByPortRequestDecode(
        View(ServiceRecordBytes(0, "", 1, 5, std::string("udp\0\0", 5))), &service));

    // These requests are bare text: the payload's size is the length, and no zero byte travels.
    // The decoder adds the terminator, so an 8-byte buffer takes 7 characters and refuses 8. A
    // zero inside the payload is refused as well, and an empty payload gives the empty text.
    char name[8];
    EXPECT_TRUE(zem::LookupNameDecode(View(WireBytes().Text("1234567").Get()), name, 8));
    EXPECT_STREQ("1234567", name);
    EXPECT_FALSE(zem::LookupNameDecode(View(WireBytes().Text("12345678").Get()), name, 8));
    EXPECT_FALSE(
        zem::LookupNameDecode(View(WireBytes().Text("ab").U8(0).Text("c").Get()), name, 8));
    EXPECT_TRUE(zem::LookupNameDecode(View(Bytes()), name, 8));
    EXPECT_STREQ("", name);
}

// ---- the library ----

struct LookupApi {
    // The pointers must carry WINAPI, the calling convention of the exports; in a 32-bit process a
    // mismatch would unbalance the stack. LookupTest::SetUp fills them by ordinal, and the
    // ordinals 51 to 56 are also the function numbers under which the requests reach the server.
    hostent *(WINAPI *gethostbyaddr)(const char *addr, int len, int type);
    hostent *(WINAPI *gethostbyname)(const char *name);
    protoent *(WINAPI *getprotobyname)(const char *name);
    protoent *(WINAPI *getprotobynumber)(int number);
    servent *(WINAPI *getservbyname)(const char *name, const char *proto);
    servent *(WINAPI *getservbyport)(int port, const char *proto);
};

// An ordinal is passed in the place of the name, as MAKEINTRESOURCEA packs it. The pointer is
// stored even when the export is missing, so *out is then null and the return value has to be
// checked before a call. Going through void * avoids the warning compilers can give for a cast
// between unlike function types.
template <typename Fn> bool ResolveOrdinal(HMODULE module, WORD ordinal, Fn *out) {
    FARPROC p = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    *out = reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
    return p != nullptr;
}

// A pointer result as an int, for the fixture's call runner (NULL is 0).
int AsInt(const void *p) {
    // The value survives the trip through int as long as pointers are no wider than int, that is,
    // in a 32-bit build. TraceTest turns the number back into an address and depends on this.
    return int(reinterpret_cast<intptr_t>(p));
}

class LookupTest : public SocketsTest {
  protected:
    // A failed ASSERT in the base SetUp returns from that function alone, so the state has to be
    // asked for here. Without the check the ordinals would be looked up in a module that may not
    // be loaded.
    void SetUp() override {
        SocketsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ResolveOrdinal(lib_.module, 51, &lookups_.gethostbyaddr));
        ASSERT_TRUE(ResolveOrdinal(lib_.module, 52, &lookups_.gethostbyname));
        ASSERT_TRUE(ResolveOrdinal(lib_.module, 53, &lookups_.getprotobyname));
        ASSERT_TRUE(ResolveOrdinal(lib_.module, 54, &lookups_.getprotobynumber));
        ASSERT_TRUE(ResolveOrdinal(lib_.module, 55, &lookups_.getservbyname));
        ASSERT_TRUE(ResolveOrdinal(lib_.module, 56, &lookups_.getservbyport));
    }
    // Value-initialized, so a pointer that SetUp did not reach is null and not a random address.
    LookupApi lookups_{};
};

using LookupInvoke = std::function<const void *(const LookupApi &)>;

// ---- the requests ----

struct RequestCase {
    // One call and the request it must cause. The function number does double duty: it selects the
    // scripted answer, and it is compared with the number the server received.
    std::string name;
    LookupInvoke invoke;
    uint32_t function;
    Bytes payload;
};

void PrintTo(const RequestCase &c, std::ostream *os) {
    *os << c.name;
}

// LookupTest already brings in ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would add a second Test base and make the class ambiguous.
class RequestTest : public LookupTest, public ::testing::WithParamInterface<RequestCase> {};

// Whatever the server answers "none" with, the request went out as laid down.
TEST_P(RequestTest, SendsItsPayload) {
    // The four bytes of -1 answer every kind of lookup, because a decoder needs nothing after a
    // length that says "none". One script therefore serves the whole table. The call must then
    // return NULL, leave no error code and have sent exactly one request.
    const RequestCase &c = GetParam();
    Startup();
    server_.Script(c.function, Answer{PayloadReply(WireBytes().I32(-1))});
    CallOutcome out = Call([&] { return AsInt(c.invoke(lookups_)); });
    EXPECT_EQ(0, out.result);
    ExpectStored({}, out);
    // An ASSERT, because the lines after it index the first request. It also shows that a missing
    // entry does not make the library ask again.
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(RequestKind::kCopyData, out.requests[0].kind);
    EXPECT_EQ(c.function, out.requests[0].function);
    EXPECT_EQ(HexText(c.payload), HexText(out.requests[0].payload));
}

// 80 in network order: the test links no sockets library for htons.
constexpr int kPort80 = 0x5000;
// Fourteen bytes are the most an address request takes. The literal adds a zero byte of its own,
// so the users pass the count 14 and do not take the size of the array.
const char kAddr14[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e";
// The longest host name that is accepted. RefusedTest covers the other side of the limit with 512
// characters.
const std::string kName511(511, 'q');

// A request text field: the text, its zero byte, zeros after.
Bytes RequestField(const std::string &text) {
    // The rest is zero and not 'Z' as in Field, because this is compared byte for byte with what
    // the library sends. Leftovers after a short text would show as a difference.
    Bytes b(text.begin(), text.end());
    b.resize(100, 0);
    return b;
}

// Host and protocol names travel as bare text, so the empty name is an empty payload. An address
// request starts with 104 zero bytes, the space that length and name take in a record, and pads
// the address to 14 bytes. A NULL address is accepted when its length is 0. A missing protocol is
// sent as -1 with 100 zeros, which differs from an empty text with length 0.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RequestTest,
    ::testing::Values(
        RequestCase{"HostByName", [](const LookupApi &a) { return a.gethostbyname("localhost"); },
                    52, WireBytes().Text("localhost")},
        RequestCase{"HostByEmptyName", [](const LookupApi &a) { return a.gethostbyname(""); }, 52,
                    Bytes()},
        RequestCase{"HostByLongestName",
                    [](const LookupApi &a) { return a.gethostbyname(kName511.c_str()); }, 52,
                    WireBytes().Text(kName511)},
        RequestCase{"HostByAddr",
                    [](const LookupApi &a) { return a.gethostbyaddr("\x7f\0\0\x01", 4, 2); }, 51,
                    WireBytes().Zeros(104).U16(2).U16(4).Raw("\x7f\0\0\x01", 4).Zeros(10)},
        RequestCase{"HostByLongestAddr",
                    [](const LookupApi &a) { return a.gethostbyaddr(kAddr14, 14, 23); }, 51,
                    WireBytes().Zeros(104).U16(23).U16(14).Raw(kAddr14, 14)},
        RequestCase{"HostByEmptyAddr",
                    [](const LookupApi &a) { return a.gethostbyaddr(nullptr, 0, 2); }, 51,
                    WireBytes().Zeros(104).U16(2).U16(0).Zeros(14)},
        RequestCase{
            "ServByName", [](const LookupApi &a) { return a.getservbyname("http", "tcp"); }, 55,
            WireBytes().I32(4).Raw(RequestField("http")).U16(0).I32(3).Raw(RequestField("tcp"))},
        RequestCase{"ServByNameAnyProtocol",
                    [](const LookupApi &a) { return a.getservbyname("domain", nullptr); }, 55,
                    WireBytes().I32(6).Raw(RequestField("domain")).U16(0).I32(-1).Zeros(100)},
        RequestCase{"ServByLongestName",
                    [](const LookupApi &a) {
                        static const std::string n(99, 's');
                        return a.getservbyname(n.c_str(), "tcp");
                    },
                    55,
                    WireBytes()
                        .I32(99)
                        .Text(std::string(99, 's'))
                        .U8(0)
                        .U16(0)
                        .I32(3)
                        .Raw(RequestField("tcp"))},
        RequestCase{"ServByPort",
                    [](const LookupApi &a) { return a.getservbyport(kPort80, "udp"); }, 56,
                    WireBytes().Zeros(104).U16(kPort80).I32(3).Raw(RequestField("udp"))},
        // Only the low 16 bits travel, unchanged.
        RequestCase{"ServByPortAnyProtocol",
                    [](const LookupApi &a) { return a.getservbyport(0x12345678, nullptr); }, 56,
                    WireBytes().Zeros(104).U16(0x5678).I32(-1).Zeros(100)},
        RequestCase{"ProtoByName", [](const LookupApi &a) { return a.getprotobyname("tcp"); }, 53,
                    WireBytes().Text("tcp")},
        RequestCase{"ProtoByNumber", [](const LookupApi &a) { return a.getprotobynumber(17); }, 54,
                    WireBytes().I32(17)},
        RequestCase{"ProtoByNegativeNumber",
                    [](const LookupApi &a) { return a.getprotobynumber(-5); }, 54,
                    WireBytes().I32(-5)}),
    CaseName());

// ---- lines and results of a found and a missing entry, per call ----

struct TraceCase {
    std::string name;
    LookupInvoke invoke;
    uint32_t function;
    Bytes record;
    // What the lines say between the wait's and the exit line, given the entry's address.
    std::function<Lines(const void *entry)> middle;
    // The three texts are given without " ENTRY:  ", "  EXIT:  " and "DETAIL:  ", which the test
    // puts in front. The exit line also lacks the returned pointer, since that is known only after
    // the call.
    std::string entryLine;
    std::string exitLine; // before the result
    std::string sendLine;
};

void PrintTo(const TraceCase &c, std::ostream *os) {
    *os << c.name;
}

class TraceTest : public LookupTest, public ::testing::WithParamInterface<TraceCase> {};

// The lines must come in this order: entry, send, the end of the wait, "while(0)", the lines about
// the record, exit. The whole list is compared, so an extra line fails the test just as a missing
// one does.
TEST_P(TraceTest, WritesItsLinesAndReturnsTheEntry) {
    const TraceCase &c = GetParam();
    Startup();
    server_.Script(c.function, Answer{PayloadReply(c.record)});
    CallOutcome out = Call([&] { return AsInt(c.invoke(lookups_)); });
    // The address is used to compare and print. It must not be followed here, since the entry
    // belonged to the thread that ran the call.
    const void *result = reinterpret_cast<const void *>(intptr_t(out.result));
    ExpectStored({}, out);
    EXPECT_EQ(Join({{" ENTRY:  " + c.entryLine, "DETAIL:  " + c.sendLine, kWaitObject,
                     "DETAIL:  while(0)"},
                    c.middle(result),
                    {"  EXIT:  " + c.exitLine + PointerText(result)}}),
              out.lines);
}

// The pointers the lines show: the entry the call returned, and the thread's host entry,
// which the protocol calls name in their consumed line.
std::string P(const void *p) {
    return PointerText(p);
}
// The count in parentheses is the full length while the text is cut to ten characters:
// "a-rather-long-host-name" shows as (23) with "a-rather-l". The blanks inside the parentheses
// differ from line to line and matter, because the comparison is exact.
Lines HostFound(const void *entry, const std::string &name, int type, int length) {
    std::string n = std::to_string(name.size());
    return {"DETAIL:  RetHost((" + n + ")name, addrtype, length) (" + Shown(name) + ", " +
                std::to_string(type) + "," + std::to_string(length) + ")",
            "DETAIL:  myThreadInfo->HostEntry ((" + n + ")name, type,len) ( " + Shown(name) + ", " +
                std::to_string(type) + ", " + std::to_string(length) + ")",
            "DETAIL:   &myThreadInfo->HostEntry=" + P(entry),
            "DETAIL:  &myThreadInfo->HostEntry=" + P(entry) + ", result=" + P(entry)};
}

// The port in the service lines is the decimal form of the value as passed: 0x5000 is 20480, with
// no conversion to 80. A NULL protocol appears as 00000000 where a line prints the pointer and as
// "<NULL>", padded to ten characters, where it prints text.
INSTANTIATE_TEST_SUITE_P(
    Calls, TraceTest,
    ::testing::Values(
        TraceCase{"HostByName", [](const LookupApi &a) { return a.gethostbyname("localhost"); }, 52,
                  HostBytes("localhost", {127, 0, 0, 1}),
                  [](const void *e) { return HostFound(e, "localhost", 2, 4); },
                  "gethostbyname(" + Shown("localhost") + ")",
                  "gethostbyname(" + Shown("localhost") + ")=>", "gethostbyname SENDMessage=>1"},
        TraceCase{
            "HostByAddr", [](const LookupApi &a) { return a.gethostbyaddr("\x7f\0\0\x01", 4, 2); },
            51, HostBytes("a-rather-long-host-name", {127, 0, 0, 1}),
            [](const void *e) { return HostFound(e, "a-rather-long-host-name", 2, 4); },
            "gethostbyaddr(4,2)", "gethostbyaddr( ,4,2) ==> ", "gethostbyaddr SENDMessage ==> 1"},
        TraceCase{
            "ServByName", [](const LookupApi &a) { return a.getservbyname("http", nullptr); }, 55,
            ServiceBytes("http", 0x5000, "tcp"),
            [](const void *e) {
                // The 4 and 3 are the lengths of "http" and "tcp" from the record below, so they
                // change with it.
                return Lines{"DETAIL:  SERVent((4)name, (3)proto) (" + Shown("http") + ", " +
                                 Shown("tcp") + ")",
                             "DETAIL:  &myThreadInfo->ServiceEntry=" + P(e) + ", result=" + P(e)};
            },
            "getservbyname(" + Shown("http") + ", 00000000)",
            "getservbyname(" + Shown("http") + ", 00000000) ==> ", "getservbyname SENDMessage=>1"},
        TraceCase{
            "ServByPort", [](const LookupApi &a) { return a.getservbyport(0x5000, nullptr); }, 56,
            ServiceBytes("http", 0x5000, "tcp"),
            [](const void *e) {
                return Lines{"DETAIL:  SERVent((4)name, (3)proto) (" + Shown("http") + ", " +
                                 Shown("tcp") + ")",
                             "DETAIL:  &myThreadInfo->ServiceEntry=" + P(e) + ", result=" + P(e)};
            },
            "getservbyport(20480, 00000000)",
            // A NULL protocol is shown, not read.
            "getservbyport(20480, " + Shown("<NULL>") + ") ==> ", "getservbyport SENDMessage=>1"}),
    CaseName());

// Its entry line shows the name's address.
const char kUdp[] = "udp";

// The protocol calls name the thread's host entry in their consumed line: its address is
// learned from a host lookup on the same thread.
struct ProtoTraceCase {
    std::string name;
    LookupInvoke invoke;
    uint32_t function;
    std::string entryLine;
    std::string exitLine;
    std::string sendLine;
};

void PrintTo(const ProtoTraceCase &c, std::ostream *os) {
    *os << c.name;
}

class ProtoTraceTest : public LookupTest, public ::testing::WithParamInterface<ProtoTraceCase> {};

// Both lookups must run in one Call, because the host entry's address has to come from the same
// thread's record. The protocol entry's fields are copied out inside the lambda for the same
// reason: the record is gone once the thread has ended.
TEST_P(ProtoTraceTest, WritesItsLinesAndReturnsTheEntry) {
    const ProtoTraceCase &c = GetParam();
    Startup();
    server_.Script(52, Answer{PayloadReply(HostBytes("h", kAddress))});
    server_.Script(c.function, Answer{PayloadReply(ProtocolBytes("udp", 17))});
    const void *host = nullptr;
    const void *proto = nullptr;
    size_t hostLines = 0;
    std::string name;
    int number = 0;
    bool noAliases = false;
    CallOutcome out = Call([&] {
        host = lookups_.gethostbyname("h");
        // The number of lines so far marks where the host lookup ends, so that the comparison
        // below covers the protocol call alone.
        hostLines = viewer_.LinesOf(GetCurrentThreadId()).size();
        proto = c.invoke(lookups_);
        if (const protoent *p = static_cast<const protoent *>(proto)) {
            name = p->p_name;
            number = p->p_proto;
            noAliases = p->p_aliases && !p->p_aliases[0];
        }
        return 0;
    });
    // Both are checked before the trace is compared, since the expected lines contain both
    // addresses and a NULL would make the difference hard to read.
    ASSERT_NE(nullptr, host);
    ASSERT_NE(nullptr, proto);
    Lines lines(out.lines.begin() + long(hostLines), out.lines.end());
    EXPECT_EQ(
        (Lines{" ENTRY:  " + c.entryLine, "DETAIL:  " + c.sendLine, kWaitObject,
               "DETAIL:  while(0)", "DETAIL:  PROTO((3)name, type) (" + Shown("udp") + ", 17)",
               "DETAIL:  CopyPROTO", "DETAIL:  memcpy",
               "DETAIL:  &myThreadInfo->HostEntry=" + P(host) + ", result=" + P(proto),
               "  EXIT:  " + c.exitLine + P(proto)}),
        lines);
    EXPECT_EQ("udp", name);
    EXPECT_EQ(17, number);
    EXPECT_TRUE(noAliases);
}

// The entry line shows the address of the name and the exit line its text. The call and the
// expected line must therefore use the same array kUdp; two separate "udp" literals need not have
// the same address. The send lines of these two calls are spelled "SendMessage", those of the
// others "SENDMessage".
INSTANTIATE_TEST_SUITE_P(
    Calls, ProtoTraceTest,
    ::testing::Values(ProtoTraceCase{"ProtoByName",
                                     [](const LookupApi &a) { return a.getprotobyname(kUdp); }, 53,
                                     "getprotobyname(" + PointerText(kUdp) + ")",
                                     "getprotobyname(" + Shown("udp") + ") ==> ",
                                     "getprotobyname SendMessage ==> 1"},
                      ProtoTraceCase{"ProtoByNumber",
                                     [](const LookupApi &a) { return a.getprotobynumber(17); }, 54,
                                     "getprotobynumber(17)", "getprotobynumber(17) ==> ",
                                     "getprotobynumber SendMessage ==> 1"}),
    CaseName());

// ---- the entries in the thread's record ----

// A host entry as read on its own thread: the record it lives in is freed when the
// thread ends.
struct HostSeen {
    // The texts and the address are copies that outlive the thread. The two pointers are kept as
    // plain addresses, to be compared or printed but not followed.
    bool found = false;
    const void *at = nullptr;
    std::string name;
    int type = 0, length = 0;
    Bytes address;
    const void *listHead = nullptr;
    bool oneAddress = false, noAliases = false;
};

// This has to run on the thread that made the lookup, before that thread ends. A NULL entry leaves
// found false and the rest at its defaults, so a failed lookup shows as a failed check and not as
// a crash.
HostSeen See(const hostent *h) {
    HostSeen s;
    s.at = h;
    if (!h)
        return s;
    s.found = true;
    s.name = h->h_name;
    s.type = h->h_addrtype;
    s.length = h->h_length;
    // Four bytes are copied whatever h_length says. With a reported length of 16, copying by that
    // length would read past the one address in the entry.
    if (h->h_addr_list && h->h_addr_list[0])
        s.address.assign(h->h_addr_list[0], h->h_addr_list[0] + 4);
    s.listHead = h->h_addr_list ? h->h_addr_list[0] : nullptr;
    s.oneAddress = h->h_addr_list && h->h_addr_list[0] && !h->h_addr_list[1];
    s.noAliases = h->h_aliases && !h->h_aliases[0];
    return s;
}

// The last field is the length the server reports. The record that the test sends carries four
// address bytes whatever it says.
struct HostCase {
    const char *name;
    std::string hostName;
    int16_t addrLength;
};

void PrintTo(const HostCase &c, std::ostream *os) {
    *os << c.name;
}

class HostEntryTest : public LookupTest, public ::testing::WithParamInterface<HostCase> {};

// Exactly one 4-byte address and the NULL after it, whatever length the server reports,
// and never an alias.
TEST_P(HostEntryTest, CarriesOneFourByteAddressAndNoAliases) {
    // The entry is read by See inside the lambda, and the checks follow on the test's own thread.
    // If the lookup failed, the ASSERT on found stops the test before the fields are compared.
    const HostCase &c = GetParam();
    Startup();
    server_.Script(52, Answer{PayloadReply(HostBytes(c.hostName, kAddress, c.addrLength))});
    HostSeen h;
    Call([&] {
        h = See(lookups_.gethostbyname("h"));
        return 0;
    });
    ASSERT_TRUE(h.found);
    EXPECT_EQ(c.hostName, h.name);
    EXPECT_EQ(AF_INET, h.type);
    EXPECT_EQ(c.addrLength, h.length);
    EXPECT_EQ(HexText(kAddress), HexText(h.address));
    EXPECT_TRUE(h.oneAddress);
    EXPECT_TRUE(h.noAliases);
}

// LengthSixteen expects 16 back in h_length together with the same single 4-byte address. NameOf99
// fills the name up to its limit, and the empty name must be an entry with an empty text and not a
// missing one.
INSTANTIATE_TEST_SUITE_P(Entries, HostEntryTest,
                         ::testing::Values(HostCase{"Plain", "gateway.example", 4},
                                           HostCase{"LengthSixteen", "six", 16},
                                           HostCase{"NameOf99", std::string(99, 'w'), 4},
                                           HostCase{"EmptyName", "", 4}),
                         CaseName());

// A named array, so that the pointer given to a call and the address expected in its lines are the
// same.
const char kTcp[] = "tcp";

// The second answer uses 99 characters for both texts, the most a record can hold, and overwrites
// an entry that held short ones. The ports are compared as sent: 0x7700 is 119 in network order
// and must not come back swapped.
TEST_F(LookupTest, ServiceEntryKeepsThePortAsSentAndBothTexts) {
    Startup();
    const std::string longName(99, 'n'), longProto(99, 'p');
    server_.Script(55, Answer{PayloadReply(ServiceBytes("nntp", 0x7700, "tcp"))});
    server_.Script(56, Answer{PayloadReply(ServiceBytes(longName, 0x0102, longProto))});
    std::string first[2], second[2];
    short ports[2] = {};
    bool aliasesEmpty = false, same = false;
    Call([&] {
        servent *s = lookups_.getservbyname("nntp", kTcp);
        if (!s)
            return 0;
        // Copied before the second lookup, which writes into the same entry. Reading through s
        // afterwards would give the texts of the second answer.
        first[0] = s->s_name;
        first[1] = s->s_proto;
        ports[0] = s->s_port;
        aliasesEmpty = s->s_aliases && !s->s_aliases[0];
        servent *t = lookups_.getservbyport(0x0102, nullptr);
        same = t == s;
        if (t) {
            second[0] = t->s_name;
            second[1] = t->s_proto;
            ports[1] = t->s_port;
        }
        return 0;
    });
    EXPECT_EQ("nntp", first[0]);
    EXPECT_EQ("tcp", first[1]);
    EXPECT_EQ(short(0x7700), ports[0]);
    EXPECT_TRUE(aliasesEmpty);
    EXPECT_TRUE(same) << "both service calls share the thread's one entry";
    EXPECT_EQ(longName, second[0]);
    EXPECT_EQ(longProto, second[1]);
    EXPECT_EQ(short(0x0102), ports[1]);
}

// One entry per kind and thread: the next lookup of the kind overwrites it, one that ends
// without entry leaves it, another thread has its own.
TEST_F(LookupTest, EntriesBelongToTheThreadAndKindAndLastUntilTheNextEntry) {
    // Answers for one function are used in the order they were scripted. The three for 52
    // therefore serve the names "a", "b" and "c": an entry, a "none" record and one that is a byte
    // short. The answer for 51 falls between the first two and overwrites "first" with "second".
    Startup();
    server_.Script(52, Answer{PayloadReply(HostBytes("first", {1, 1, 1, 1}))});
    server_.Script(51, Answer{PayloadReply(HostBytes("second", {2, 2, 2, 2}))});
    server_.Script(52, Answer{PayloadReply(kNoHost)});
    server_.Script(52, Answer{PayloadReply(Truncated(HostBytes("cut", {3, 3, 3, 3}), 121))});
    server_.Script(53, Answer{PayloadReply(ProtocolBytes("tcp", 6))});
    const hostent *h1 = nullptr, *h2 = nullptr;
    // The pointers that must end up NULL start out non-null, and proto the other way round. A
    // lookup that was not reached would thus fail its check and not pass by accident.
    const void *miss = kAddress.data(), *cut = kAddress.data(), *proto = nullptr;
    std::string afterSecond, afterMisses, afterOther;
    // The first thread stays alive (its record with it) while another thread looks up.
    Gate looked, otherDone;
    // A Worker and not Call, because this thread has to stay alive while another lookup runs
    // through Call. The gate looked tells the test that the first thread's lookups are over, and
    // otherDone lets that thread read its entry once more.
    Worker first([&] {
        h1 = lookups_.gethostbyname("a");
        h2 = lookups_.gethostbyaddr("\x02\x02\x02\x02", 4, AF_INET);
        if (h1 && h2) {
            afterSecond = h1->h_name;
            miss = lookups_.gethostbyname("b");
            cut = lookups_.gethostbyname("c");
            afterMisses = std::string(h1->h_name) + " " +
                          HexText(Bytes(h1->h_addr_list[0], h1->h_addr_list[0] + 4));
            proto = lookups_.getprotobyname("tcp");
        }
        // Opened even when a lookup failed, so that the test goes on to its checks at once and
        // does not sit out the whole wait.
        looked.Open();
        if (h1 && otherDone.Wait(20000))
            afterOther = h1->h_name;
    });
    ASSERT_TRUE(looked.Wait(20000));
    ASSERT_NE(nullptr, h1);
    // A lookup by name and one by address return the same pointer: the host entry is shared by
    // both calls, just as the service entry is shared by its two.
    EXPECT_EQ(h1, h2);
    EXPECT_EQ("second", afterSecond);
    EXPECT_EQ(nullptr, miss);
    EXPECT_EQ(nullptr, cut);
    EXPECT_EQ("second 02 02 02 02", afterMisses);
    EXPECT_NE(nullptr, proto);
    EXPECT_NE(static_cast<const void *>(h1), proto);

    // Scripted after the first thread has used up its three answers for 52, so this one goes to
    // the other thread's lookup.
    server_.Script(52, Answer{PayloadReply(HostBytes("other", {4, 4, 4, 4}))});
    HostSeen other;
    Call([&] {
        other = See(lookups_.gethostbyname("o"));
        return 0;
    });
    // The first thread may read its entry again only now, when the other lookup is finished.
    // Opening the gate earlier would let it look before there was anything to disturb.
    otherDone.Open();
    ASSERT_TRUE(first.Join(20000));
    ASSERT_TRUE(other.found);
    // Both threads were alive when the addresses were taken, so different values prove separate
    // entries. Had the first thread ended before, its memory could have been used again for the
    // second.
    EXPECT_NE(static_cast<const void *>(h1), other.at);
    EXPECT_EQ("other", other.name);
    EXPECT_EQ("second", afterOther) << "another thread's lookup changed this thread's entry";
}

// The server holds the code of a lookup without entry: the library sets none.
TEST_F(LookupTest, NoEntryWritesItsLinesAndSetsNoCode) {
    // The first lookup is there to learn the address of the service entry, which the failed lookup
    // still names in its consumed line. That line then shows the entry's address next to a result
    // of zero.
    Startup();
    server_.Script(56, Answer{PayloadReply(ServiceBytes("echo", 0x0700, "udp"))});
    server_.Script(55, Answer{PayloadReply(WireBytes().I32(-1).Zeros(206))});
    // none starts non-null, so the NULL expected below can come only from the second call.
    const void *entry = nullptr, *none = kAddress.data();
    size_t before = 0;
    CallOutcome out = Call([&] {
        entry = lookups_.getservbyport(0x0700, nullptr);
        before = viewer_.LinesOf(GetCurrentThreadId()).size();
        none = lookups_.getservbyname("none", kTcp);
        return 0;
    });
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(nullptr, none);
    ExpectStored({}, out);
    Lines lines(out.lines.begin() + long(before), out.lines.end());
    std::string args = Shown("none") + ", " + PointerText(kTcp);
    EXPECT_EQ(
        (Lines{" ENTRY:  getservbyname(" + args + ")", "DETAIL:  getservbyname SENDMessage=>1",
               kWaitObject, "DETAIL:  while(0)", "DETAIL:  SERVent=NULL",
               "DETAIL:  &myThreadInfo->ServiceEntry=" + PointerText(entry) + ", result=00000000",
               "  EXIT:  getservbyname(" + args + ") ==> 00000000"}),
        lines);
}

// A record the library cannot use is a lookup without entry, with a warning.
TEST_F(LookupTest, UnusableRecordIsNoEntryWithAWarning) {
    // The record has the full 106 bytes but claims a name of 100, one more than the field can hold
    // with its terminator. The first four lines are entry, send, wait and "while(0)"; the warning
    // is therefore at index 4 and the usual "none" line follows at 5.
    Startup();
    server_.Script(54, Answer{PayloadReply(ProtocolRecordBytes(100, "", 6))});
    CallOutcome out = Call([&] { return AsInt(lookups_.getprotobynumber(6)); });
    EXPECT_EQ(0, out.result);
    ExpectStored({}, out);
    ASSERT_EQ(8u, out.lines.size());
    EXPECT_EQ("WARNING: entry record unusable (106 bytes)", out.lines[4]);
    EXPECT_EQ("DETAIL:  PROTO=NULL", out.lines[5]);
}

// ---- the HOSTENT setting ----

class HostentOneTest : public LookupTest {
  protected:
    // The set-up keeps the trace letters of the sockets module and adds one key, because the test
    // checks the list and also the lines written about it.
    LibrarySetup Setup() const override {
        LibrarySetup setup = TraceSetup(kSocketsTraceLetters);
        setup.keys.push_back(IniKey{"HOSTENT", "1"});
        return setup;
    }
};

// The other list mode would build an unusable list; the standard one is built and the
// mode's four lines report it.
TEST_F(HostentOneTest, BuildsTheStandardListAndReportsIt) {
    Startup();
    server_.Script(52, Answer{PayloadReply(HostBytes("alpha", kAddress))});
    HostSeen h;
    CallOutcome out = Call([&] {
        h = See(lookups_.gethostbyname("alpha"));
        return 0;
    });
    ASSERT_TRUE(h.found);
    EXPECT_EQ(HexText(kAddress), HexText(h.address));
    EXPECT_TRUE(h.oneAddress);
    char list[32];
    // The lines print this pointer as bare hexadecimal without leading zeros, unlike PointerText,
    // so the expected text is made separately.
    snprintf(list, sizeof list, "%lX", (unsigned long)(uintptr_t)h.listHead);
    // At least nine lines are needed, since the comparison takes those at index 5 to 8. The
    // address byte 200 is 0xC8, which is -56 as a signed character and 4294967240 once widened to
    // 32 unsigned bits. The bytes 0A 01 02 C8 read as a little-endian number give C802010A.
    ASSERT_GE(out.lines.size(), 9u);
    // After the wait and the entry-found line; 200 shown as a signed character.
    EXPECT_EQ((Lines{"DETAIL:   addresses[0] =10.1.2.200", "DETAIL:   10.1.2.4294967240",
                     std::string("DETAIL:    h_addr_list[0]=") + list,
                     "DETAIL:    m_in.s_addr=C802010A"}),
              Lines(out.lines.begin() + 5, out.lines.begin() + 9));
}

// ---- refused arguments ----

struct RefusedCase {
    std::string name;
    // Runs the call; *shown receives the pointer its lines show with %p, if any.
    std::function<const void *(const LookupApi &, const void **shown)> invoke;
    // The lines are built after the call, from the pointer that invoke passed out. The test memory
    // is created inside invoke, so its address is not known when the case is set up.
    std::function<Lines(const void *shown)> lines;
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.name;
}

class RefusedTest : public LookupTest, public ::testing::WithParamInterface<RefusedCase> {};

// The shown pointer starts as NULL, which is what the lines of a NULL argument expect. The
// expected trace is the case's entry and exit lines followed by those for setting WSAEFAULT, and
// no line about sending may appear.
TEST_P(RefusedTest, GivesNullWithFaultAndSendsNothing) {
    const RefusedCase &c = GetParam();
    Startup();
    const void *shown = nullptr;
    CallOutcome out = Call([&] { return AsInt(c.invoke(lookups_, &shown)); });
    EXPECT_EQ(0, out.result);
    ExpectStored({WSAEFAULT}, out);
    EXPECT_TRUE(out.requests.empty());
    EXPECT_EQ(Join({c.lines(shown), SetErrorLines(WSAEFAULT)}), out.lines);
}

Bytes Chars(size_t count, char c) {
    // No zero byte is added; Terminated below does that.
    return Bytes(count, uint8_t(c));
}

// A text of `count` characters `c` ending right at a no-access page, with or without its
// zero byte.
RefusedCase HostNameCase(const std::string &name, Memory kind, size_t size, Bytes fill,
                         const std::string &shown) {
    // The lambdas capture by value because they run long after this function has returned. The
    // memory is created inside the call and lives until the lookup has come back. The last
    // argument is the text the entry line must show, which for a pointer that cannot be read is a
    // marker such as "<BAD>".
    return RefusedCase{name,
                       [=](const LookupApi &a, const void **) {
                           TestMemory m(kind, size, fill);
                           return a.gethostbyname(m.As<const char>());
                       },
                       [=](const void *) {
                           return Lines{" ENTRY:  gethostbyname(" + Shown(shown) + ")",
                                        "  EXIT:  gethostbyname(fails - bad name pointer)=>-1"};
                       }};
}

RefusedCase HostAddrCase(const std::string &name, Memory kind, size_t size, int len) {
    // The size of the memory and the length passed to the call are separate. A case can therefore
    // fail on the length while the memory is readable, as with 15 bytes or a length of -1.
    return RefusedCase{name,
                       [=](const LookupApi &a, const void **) {
                           TestMemory m(kind, size, kAddress);
                           return a.gethostbyaddr(m.As<const char>(), len, AF_INET);
                       },
                       [=](const void *) {
                           return Lines{" ENTRY:  gethostbyaddr(" + std::to_string(len) + ",2)",
                                        "  EXIT:  gethostbyaddr(fails - bad name pointer)=>-1"};
                       }};
}

RefusedCase ServNameCase(const std::string &name, Memory kind, size_t size, Bytes fill,
                         const std::string &shown) {
    // The protocol is a good one, so the name is the one possible reason for the refusal.
    return RefusedCase{name,
                       [=](const LookupApi &a, const void **) {
                           TestMemory m(kind, size, fill);
                           return a.getservbyname(m.As<const char>(), kTcp);
                       },
                       [=](const void *) {
                           return Lines{" ENTRY:  getservbyname(" + Shown(shown) + ", " +
                                            PointerText(kTcp) + ")",
                                        "  EXIT:  getservbyaddr(fails - bad name pointer)=>-1"};
                       }};
}

RefusedCase ServProtoCase(const std::string &name, bool byPort, Memory kind, size_t size,
                          Bytes fill) {
    // One builder covers both calls that take a protocol; the other arguments are valid, so the
    // protocol decides. The exit line is the same for both and names getservbyname. The entry line
    // shows the protocol as a pointer, hence the address handed out through shown.
    return RefusedCase{
        name,
        [=](const LookupApi &a, const void **shown) {
            TestMemory m(kind, size, fill);
            *shown = m.Data();
            return byPort ? static_cast<const void *>(a.getservbyport(80, m.As<const char>()))
                          : a.getservbyname("http", m.As<const char>());
        },
        [=](const void *shown) {
            std::string entry =
                byPort ? "getservbyport(80, " + PointerText(shown) + ")"
                       : "getservbyname(" + Shown("http") + ", " + PointerText(shown) + ")";
            return Lines{" ENTRY:  " + entry,
                         "  EXIT:  getservbyname(fails - bad protocol pointer)=>-1"};
        }};
}

RefusedCase ProtoNameCase(const std::string &name, Memory kind, size_t size, Bytes fill) {
    // The entry line prints the name as a pointer and not as text, so the address has to be passed
    // out of the call.
    return RefusedCase{name,
                       [=](const LookupApi &a, const void **shown) {
                           TestMemory m(kind, size, fill);
                           *shown = m.Data();
                           return a.getprotobyname(m.As<const char>());
                       },
                       [=](const void *shown) {
                           return Lines{" ENTRY:  getprotobyname(" + PointerText(shown) + ")",
                                        "  EXIT:  getprotobyname(fails - bad name pointer)=>-1"};
                       }};
}

Bytes Terminated(size_t count, char c) {
    // The result is one byte longer than count: 512 characters need 513 bytes, which is the size
    // the matching cases give their memory.
    Bytes b = Chars(count, c);
    b.push_back(0);
    return b;
}

// The limits follow from the requests: 511 characters for a host name, 99 for a service or
// protocol name, 14 bytes for an address. Unterminated texts end at a page without access, so a
// scan that went beyond the limit would fault. A NULL protocol is missing from the list because it
// is a valid argument meaning no particular protocol.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedTest,
    ::testing::Values(
        HostNameCase("HostNameNull", Memory::kNull, 1, {}, "<NULL>"),
        HostNameCase("HostNameNoAccess", Memory::kNoAccess, 16, {}, "<BAD>"),
        HostNameCase("HostNameReserved", Memory::kReserved, 16, {}, "<BAD>"),
        // 512 characters are more than the request takes: refused, not cut.
        HostNameCase("HostNameUnterminated", Memory::kGood, 512, Chars(512, 'a'), "aaaaaaaaaa"),
        HostNameCase("HostNameOf512", Memory::kGood, 513, Terminated(512, 'a'), "aaaaaaaaaa"),
        HostAddrCase("HostAddrNull", Memory::kNull, 4, 4),
        HostAddrCase("HostAddrShort", Memory::kShort, 4, 4),
        HostAddrCase("HostAddrNoAccess", Memory::kNoAccess, 4, 4),
        // The request holds 14 address bytes.
        HostAddrCase("HostAddrOf15", Memory::kGood, 15, 15),
        HostAddrCase("HostAddrNegative", Memory::kGood, 4, -1),
        ServNameCase("ServNameNull", Memory::kNull, 1, {}, "<NULL>"),
        ServNameCase("ServNameNoAccess", Memory::kNoAccess, 8, {}, "<BAD>"),
        ServNameCase("ServNameOf100", Memory::kGood, 101, Terminated(100, 's'), "ssssssssss"),
        ServProtoCase("ServProtoNoAccess", false, Memory::kNoAccess, 8, {}),
        ServProtoCase("ServProtoOf100", false, Memory::kGood, 101, Terminated(100, 'p')),
        ServProtoCase("PortProtoNoAccess", true, Memory::kNoAccess, 8, {}),
        ServProtoCase("PortProtoUnterminated", true, Memory::kGood, 100, Chars(100, 'p')),
        ProtoNameCase("ProtoNameNull", Memory::kNull, 1, {}),
        ProtoNameCase("ProtoNameReserved", Memory::kReserved, 8, {})),
    CaseName());

// ---- before WSAStartup ----

struct NotStartedCase {
    std::string name;
    LookupInvoke invoke;
    // The complete trace of the call, since nothing but its entry and exit lines may appear.
    Lines lines;
};

void PrintTo(const NotStartedCase &c, std::ostream *os) {
    *os << c.name;
}

class NotStartedTest : public LookupTest, public ::testing::WithParamInterface<NotStartedCase> {};

// Startup is left out on purpose. HostByAddr passes NULL with length 4, which gives WSAEFAULT once
// the library is started; here the lines show no error being set, so the start-up check comes
// before the pointer checks.
TEST_P(NotStartedTest, GivesNullWithoutContactingTheServer) {
    const NotStartedCase &c = GetParam();
    CallOutcome out = Call([&] { return AsInt(c.invoke(lookups_)); });
    EXPECT_EQ(0, out.result);
    EXPECT_EQ(c.lines, out.lines);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
}

// The exit texts differ from call to call in their blanks and in whether the argument is repeated.
// They are compared exactly, so they must not be made uniform here.
INSTANTIATE_TEST_SUITE_P(
    Calls, NotStartedTest,
    ::testing::Values(
        NotStartedCase{
            "HostByName",
            [](const LookupApi &a) { return a.gethostbyname("x"); },
            {" ENTRY:  gethostbyname(" + Shown("x") + ")", "  EXIT:   gethostbyname ()=>NULL"}},
        NotStartedCase{"HostByAddr",
                       [](const LookupApi &a) { return a.gethostbyaddr(nullptr, 4, 2); },
                       {" ENTRY:  gethostbyaddr(4,2)", "  EXIT:   gethostbyaddr ()=>NULL"}},
        NotStartedCase{"ServByName",
                       [](const LookupApi &a) { return a.getservbyname("http", kTcp); },
                       {" ENTRY:  getservbyname(" + Shown("http") + ", " + PointerText(kTcp) + ")",
                        "  EXIT:   getservbyname ()=>NULL"}},
        NotStartedCase{"ServByPort",
                       [](const LookupApi &a) { return a.getservbyport(80, nullptr); },
                       {" ENTRY:  getservbyport(80, 00000000)", "  EXIT:   getservbyport()=>NULL"}},
        NotStartedCase{"ProtoByName",
                       [](const LookupApi &a) { return a.getprotobyname(kUdp); },
                       {" ENTRY:  getprotobyname(" + PointerText(kUdp) + ")",
                        "  EXIT:   getprotobyname()=>NULL"}},
        NotStartedCase{"ProtoByNumber",
                       [](const LookupApi &a) { return a.getprotobynumber(-3); },
                       {" ENTRY:  getprotobynumber(-3)", "  EXIT:   getprotobynumber (-3)=>NULL"}}),
    CaseName());

// ---- the single wait ----

// The first lookup gives up after its one wait; its answer comes 6 s after the request,
// during the second lookup's wait, which is answered 2.5 s after its own request.
TEST_F(LookupTest, GivingUpSetsNoCodeAndTheLateAnswerIsNotTheNextLookupsOwn) {
    // Both answers are scripted for the same function, so nothing but their order ties them to
    // "one" and "two". If the second lookup took whatever arrives first, it would return "late".
    Startup();
    server_.Script(52, Answer{After(6000, PayloadReply(HostBytes("late", {6, 6, 6, 6})))});
    server_.Script(52, Answer{After(2500, PayloadReply(HostBytes("fresh", {7, 7, 7, 7})))});
    // kNoHost is not empty, so this starts as the address 1, which is not followed. The NULL
    // expected below then proves that the first lookup really returned it.
    const hostent *first = kNoHost.empty() ? nullptr : reinterpret_cast<hostent *>(1);
    std::string second;
    CallOutcome out = Call(
        [&] {
            first = lookups_.gethostbyname("one");
            const hostent *h = lookups_.gethostbyname("two");
            second = h ? h->h_name : "NULL";
            return 0;
        },
        30000);
    EXPECT_EQ(nullptr, first);
    EXPECT_TRUE(out.errorsSet.empty()) << "a lookup that gave up set an error code";
    EXPECT_EQ("fresh", second);
    ASSERT_GE(out.lines.size(), 5u);
    // The wait ends with the timeout line, and the exit line follows straight after "while(0)". No
    // line about a record or a consumed entry stands between them, because there was no answer to
    // decode.
    EXPECT_EQ((Lines{" ENTRY:  gethostbyname(" + Shown("one") + ")",
                     "DETAIL:  gethostbyname SENDMessage=>1", kWaitTimeout, "DETAIL:  while(0)",
                     "  EXIT:  gethostbyname(" + Shown("one") + ")=>00000000"}),
              Lines(out.lines.begin(), out.lines.begin() + 5));
}

// ---- hostile records ----

enum Kind { kHostKind, kServiceKind, kProtocolKind };

// The caller must have checked that four bytes exist at the offset. The bytes are widened to
// unsigned before the shift, so a high byte of 0x80 or more does not overflow a signed int: FF FF
// FF FF comes out as -1.
int32_t At32(const Bytes &b, size_t offset) {
    return int32_t(uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 |
                   uint32_t(b[offset + 2]) << 16 | uint32_t(b[offset + 3]) << 24);
}
uint16_t At16(const Bytes &b, size_t offset) {
    return uint16_t(b[offset] | b[offset + 1] << 8);
}
// This also turns down -1. "None" and malformed records have the same effect on the entry, so the
// expectation does not tell them apart.
bool TextLength(int32_t n) {
    return n >= 0 && n <= 99;
}
// The text of a field as the entry must show it: `n` bytes, up to a zero among them.
std::string FieldText(const Bytes &b, size_t offset, int32_t n) {
    // The range has to lie inside the payload. ExpectedEntry makes sure of that by checking the
    // record's size and the limit of 99 first.
    return std::string(std::string(b.begin() + long(offset), b.begin() + long(offset) + n).c_str());
}

// What the thread's entry must show after a reply: a whole record with lengths in 0..99
// replaces it; anything else leaves it as it was.
struct Shown3 {
    // One shape for the three kinds, so that one comparison serves them all. For a host, a is the
    // address type and b the reported length; for a service a is the port, for a protocol the
    // number. Fields that a kind does not use stay 0 or empty on both sides.
    std::string name, proto;
    int16_t a, b;
    Bytes address;
    bool operator==(const Shown3 &o) const {
        return name == o.name && proto == o.proto && a == o.a && b == o.b && address == o.address;
    }
};

// The rule is written out again from the raw bytes and does not call the library's decoders, so a
// mistake in them cannot hide in the expectation. *out is written only when the result is true.
bool ExpectedEntry(Kind kind, const Reply &reply, Shown3 *out) {
    if (reply.kind != ReplyKind::kCopyData)
        return false;
    const Bytes &b = reply.payload;
    // Indexed by Kind, like the other arrays here and in the hostile test, so the order of the
    // enumerators matters. The size is tested before a length is read, which keeps At32 inside a
    // payload that may be empty.
    const size_t sizes[] = {122, 210, 106};
    if (b.size() < sizes[kind] || !TextLength(At32(b, 0)))
        return false;
    if (kind == kServiceKind && !TextLength(At32(b, 106)))
        return false;
    Shown3 s;
    s.name = FieldText(b, 4, At32(b, 0));
    // 104 is the 4-byte length plus the 100-byte name. For a host the reported length follows at
    // 106, and the address sits at 118 after ten filler bytes.
    s.a = int16_t(At16(b, 104));
    s.b = kind == kHostKind ? int16_t(At16(b, 106)) : 0;
    if (kind == kHostKind)
        s.address.assign(b.begin() + 118, b.begin() + 122);
    if (kind == kServiceKind)
        s.proto = FieldText(b, 110, At32(b, 106));
    *out = s;
    return true;
}

// Reads the live entry, so it must run on the thread that owns it. The texts are read up to their
// zero byte; a terminator lost to a bad record would show as a longer text.
Shown3 EntryNow(Kind kind, const void *entry) {
    Shown3 s;
    // The struct gives its numbers no initial value, and services and protocols do not set b.
    // Without this line the comparison would read an undefined number.
    s.a = s.b = 0;
    if (kind == kHostKind) {
        const hostent *h = static_cast<const hostent *>(entry);
        s.name = h->h_name;
        s.a = h->h_addrtype;
        s.b = h->h_length;
        s.address.assign(h->h_addr_list[0], h->h_addr_list[0] + 4);
    } else if (kind == kServiceKind) {
        const servent *v = static_cast<const servent *>(entry);
        s.name = v->s_name;
        s.a = v->s_port;
        s.proto = v->s_proto;
    } else {
        const protoent *p = static_cast<const protoent *>(entry);
        s.name = p->p_name;
        s.a = p->p_proto;
    }
    return s;
}

// Lists always end where they must: one address, no alias.
bool ListsIntact(Kind kind, const void *entry) {
    // Index 1 of the address list is looked at because index 0 holds the one address. The alias
    // lists must end at index 0.
    if (kind == kHostKind) {
        const hostent *h = static_cast<const hostent *>(entry);
        return h->h_addr_list[1] == nullptr && h->h_aliases[0] == nullptr;
    }
    if (kind == kServiceKind)
        return static_cast<const servent *>(entry)->s_aliases[0] == nullptr;
    return static_cast<const protoent *>(entry)->p_aliases[0] == nullptr;
}

// Runs the replies' lookups in order on the calling thread.
void RunHostile(const LookupApi &lookups, const std::vector<std::pair<Kind, Reply>> &replies) {
    // Per kind: the entry's address, what it should contain, and whether there has been an entry
    // yet. The arrays live for the whole run, so a reply without entry is compared with the last
    // good one, however many replies ago that was.
    const void *entries[3] = {};
    Shown3 last[3];
    bool known[3] = {};
    // Stops at the first failure, since later replies would be judged against an entry already
    // known to be wrong. The function returns void because the ASSERT macros need that.
    for (size_t i = 0; i < replies.size() && !::testing::Test::HasFailure(); ++i) {
        Kind kind = replies[i].first;
        const void *result = kind == kHostKind      ? (const void *)lookups.gethostbyname("h")
                             : kind == kServiceKind ? (const void *)lookups.getservbyname("s", kTcp)
                                                    : (const void *)lookups.getprotobyname("p");
        Shown3 expected;
        bool found = ExpectedEntry(kind, replies[i].second, &expected);
        ASSERT_EQ(found, result != nullptr)
            << "reply " << i << ": " << HexText(replies[i].second.payload);
        // The heap check walks the block headers, so a write beyond the end of the thread's record
        // is caught at the reply that caused it and not at some later allocation.
        ASSERT_EQ(_HEAPOK, _heapchk()) << "reply " << i;
        if (found) {
            // The entry of a kind must stay at one address for the life of the thread.
            ASSERT_TRUE(!entries[kind] || entries[kind] == result) << "reply " << i;
            entries[kind] = result;
            last[kind] = expected;
            known[kind] = true;
        }
        if (!known[kind])
            continue;
        // Runs after refused replies too. This is what shows that a bad record was turned down
        // before a part of it was copied into the entry.
        ASSERT_TRUE(EntryNow(kind, entries[kind]) == last[kind]) << "reply " << i;
        ASSERT_TRUE(ListsIntact(kind, entries[kind])) << "reply " << i;
    }
}

// Every cut of a good record, lengths at their edges, and seeded random variants: the entry
// changes only with a usable record, its texts stay terminated and its lists ended, and the
// heap the record lives in stays whole.
TEST_F(LookupTest, HostileRecordsNeverReachOutsideTheEntries) {
    Startup();
    HostileReplies hostile(0x100C0B5);
    // The texts have 99 characters, the most allowed, so one character too many in a copy would
    // already pass the end of the field.
    const Bytes good[] = {HostBytes(std::string(99, 'g'), kAddress),
                          ServiceBytes(std::string(99, 's'), 0x1234, std::string(99, 'p')),
                          ProtocolBytes(std::string(99, 'r'), 77)};
    // Where the length fields sit: at 0 in each kind, and in a service record also at 106 for the
    // protocol.
    const std::vector<size_t> lengthOffsets[] = {{0}, {0, 106}, {0}};
    const uint32_t functions[] = {52, 55, 53};
    std::vector<std::pair<Kind, Reply>> replies;
    for (int k = 0; k < 3; ++k) {
        Kind kind = Kind(k);
        // The good record goes first, so that the entry has a known content for the bad ones to
        // leave unchanged. Then come the cuts of every size from 0 to one byte short, 438 over the
        // three kinds.
        replies.push_back({kind, PayloadReply(good[k])});
        for (size_t n = 0; n < good[k].size(); ++n)
            replies.push_back({kind, PayloadReply(Truncated(good[k], n))});
        // Values next to the limit of 99 and at the ends of the range, written low byte first: -2
        // becomes FE FF FF FF. Six values at four length fields give 24 replies.
        for (int32_t edge : {100, 101, 1000, -2, INT32_MIN, INT32_MAX}) {
            for (size_t offset : lengthOffsets[k]) {
                Bytes b = good[k];
                for (int i = 0; i < 4; ++i)
                    b[offset + size_t(i)] = uint8_t(uint32_t(edge) >> (8 * i));
                replies.push_back({kind, PayloadReply(b)});
            }
        }
        // With the 150 variants per kind the run has 3 + 438 + 24 + 450 = 915 lookups.
        for (int i = 0; i < 150; ++i)
            replies.push_back({kind, hostile.Next(good[k], lengthOffsets[k])});
    }
    for (const auto &r : replies)
        server_.Script(functions[r.first], Answer{r.second});

    // One Call for the whole list, because the entries belong to the thread and must carry over
    // from reply to reply. The number of lookups is also why it is given a much larger limit than
    // the other tests.
    Call(
        [&] {
            RunHostile(lookups_, replies);
            return 0;
        },
        120000);
}

} // namespace
} // namespace zemtest
