// Every wire record's bytes, pinned: each case encodes fixed values with the record's encoder
// and compares what it wrote with bytes recorded from the encoders as they were first
// written, then decodes those bytes and checks it gets the values back. A change to how a
// record is described must leave both sides exactly as they are. Records that only one side
// encodes in place (the select request, the ICMP request, the admin query, WSASetLastError)
// are written field by field here and decoded.
//
// Golden bytes are hex, spaces ignored; "{N}" stands for N zero bytes.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "protocol.h"
#include "wire_bytes.h"

using namespace zem;
using zemtest::Bytes;
using zemtest::WireBytes;

namespace {

Payload Of(const Bytes &b) {
    return MakePayload(b.data(), b.size());
}

template <size_t N> Bytes Image(const uint8_t (&buffer)[N]) {
    return Bytes(buffer, buffer + N);
}

// Sets a fixed-size char field to `text` (the rest zero).
template <size_t N> void SetText(char (&field)[N], const char *text) {
    memset(field, 0, N);
    memcpy(field, text, strnlen(text, N));
}

template <size_t N> void SetBytes(uint8_t (&field)[N], uint8_t first) {
    for (size_t i = 0; i < N; ++i)
        field[i] = uint8_t(first + i);
}

Bytes Parse(const char *golden) {
    Bytes out;
    const char *p = golden;
    while (*p) {
        if (isspace(static_cast<unsigned char>(*p))) {
            ++p;
        } else if (*p == '{') {
            char *end = nullptr;
            unsigned long n = strtoul(p + 1, &end, 10);
            out.insert(out.end(), n, 0);
            p = end + 1;
        } else {
            out.push_back(uint8_t(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
            p += 2;
        }
    }
    return out;
}

// The golden form of bytes: runs of eight or more zeros folded, a space every four bytes.
std::string Golden(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    size_t inGroup = 0;
    for (size_t i = 0; i < bytes.size();) {
        size_t zeros = 0;
        while (i + zeros < bytes.size() && bytes[i + zeros] == 0)
            ++zeros;
        if (zeros >= 8) {
            text += (text.empty() ? "{" : " {") + std::to_string(zeros) + "}";
            i += zeros;
            inGroup = 4;
            continue;
        }
        if (inGroup == 4) {
            text += ' ';
            inGroup = 0;
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
        ++inGroup;
        ++i;
    }
    return text;
}

// ---- the values every case encodes ----

StartupData Startup() {
    StartupData d = {};
    d.version = 0x0101;
    d.highVersion = 0x0202;
    SetText(d.description, "golden description");
    SetText(d.status, "Running");
    d.maxSockets = 0x7F01;
    d.maxUdpDg = 0x2001;
    static const uint8_t vendor[] = {'v', 'e', 'n', 0xFF};
    d.vendor = vendor;
    d.vendorLength = sizeof vendor;
    return d;
}

AddressRequest Address() {
    AddressRequest r = {};
    r.s = 0x01020304;
    SetBytes(r.address, 0x20);
    r.length = 16;
    return r;
}

DataRequest Data() {
    DataRequest r = {};
    r.s = 0x11;
    r.length = 3;
    r.flags = 0x0102;
    SetBytes(r.address, 0x40);
    r.addressLength = 16;
    r.hasAddress = 1;
    return r;
}

SetOptRequest SetOpt() {
    SetOptRequest r = {};
    r.s = 0x21;
    r.level = 0xFFFF;
    r.name = 0x1006;
    r.length = 4;
    return r;
}

FdSetImage FdSet(uint32_t count, uint32_t first) {
    FdSetImage s = {};
    s.count = count;
    for (uint32_t i = 0; i < count; ++i)
        s.slots[i] = first + i;
    return s;
}

HostRecord Host() {
    HostRecord r = {};
    SetText(r.name, "host.example");
    r.nameLength = 12;
    r.addrType = 2;
    r.addrLength = 4;
    SetBytes(r.address, 0x7F);
    return r;
}

ServiceRecord Service() {
    ServiceRecord r = {};
    SetText(r.name, "echo");
    r.nameLength = 4;
    r.port = 0x0700;
    SetText(r.proto, "udp");
    r.protoLength = 3;
    return r;
}

ProtocolRecord Protocol() {
    ProtocolRecord r = {};
    SetText(r.name, "tcp");
    r.nameLength = 3;
    r.number = 6;
    return r;
}

AsyncLookupRequest Async(uint32_t function) {
    AsyncLookupRequest r = {};
    r.function = function;
    SetText(r.name, "name.example");
    SetText(r.proto, "tcp");
    r.addressLength = 4;
    SetBytes(r.address, 0xC0);
    r.type = 2;
    r.number = 0x1700;
    r.bufferLength = 0x0400;
    return r;
}

PathEntry Path() {
    PathEntry e = {};
    SetText(e.name, "PATH-A");
    e.flags = 7;
    e.number = 2;
    e.connects = -3;
    e.changedBy = 0x00ABCDEF;
    return e;
}

ErrInfoRecord ErrInfo() {
    ErrInfoRecord r = {};
    r.code = -5;
    r.function = kFnAsiConnect;
    r.detail = 0x0133;
    SetText(r.subject, "subject");
    return r;
}

CallBackMessage CallBack() {
    CallBackMessage m = {};
    m.msgWord = 0x0102;
    m.msgLong1 = 0x11111112;
    m.msgLong2 = 0x22222223;
    m.msgLong3 = 0x33333334;
    m.msgLong4 = 0x44444445;
    m.msgLong5 = 0x55555556;
    SetText(m.text1, "first");
    m.text1Length = 5;
    SetText(m.text2, "second!");
    m.text2Length = 7;
    return m;
}

RegisterRequest Register() {
    RegisterRequest r = {};
    r.params[0] = 1;
    r.params[1] = -2;
    r.params[2] = 3;
    r.params[3] = 0x04040404;
    SetText(r.moduleName, "module");
    r.msgId = 0xC123;
    r.window = 0x00450046;
    return r;
}

InitRequest Init() {
    InitRequest r = {};
    r.cfgFileLength = 8;
    r.sectionLength = 7;
    r.result = -1;
    SetText(r.cfgFile, "ipc.conf");
    SetText(r.section, "section");
    SetBytes(r.errInfo, 0x80);
    return r;
}

ResetRequest Reset() {
    ResetRequest r = {};
    r.pathNameLength = 4;
    r.rootNodeLength = 5;
    r.ipcFlags = 0x0101;
    r.nodeFlags = 0x0202;
    r.result = 9;
    SetText(r.pathName, "path");
    SetText(r.rootNode, "rootn");
    return r;
}

StatisticsRequest Statistics() {
    StatisticsRequest r = {};
    r.result = 1;
    r.modNameLength = 3;
    SetText(r.modName, "mod");
    SetBytes(r.statistics, 0xA0);
    return r;
}

TestRequest TestRecord() {
    TestRequest r = {};
    r.rootNodeLength = 4;
    r.result = -7;
    SetText(r.rootNode, "root");
    return r;
}

ZemOptionRequest ZemOption() {
    ZemOptionRequest r = {};
    r.pathNameLength = 1;
    r.modNameLength = 2;
    r.optNameLength = 3;
    r.optValLength = 4;
    r.length = 0x0200;
    r.ndx = 6;
    r.result = -1;
    SetText(r.pathName, "p");
    SetText(r.modName, "mo");
    SetText(r.optName, "opt");
    SetText(r.optVal, "valu");
    return r;
}

SlotGrant Grant() {
    SlotGrant g = {};
    g.result = 0;
    g.error = 0x2747;
    g.section = 0x0104;
    g.requestEvent = 0x0108;
    g.answerEvent = 0x010C;
    g.capacity = uint32_t(kSlotCapacity);
    g.ack = 0x24;
    return g;
}

// ---- the cases ----

struct GoldenCase {
    const char *name;
    Bytes (*encode)();
    void (*decode)(const Bytes &); // checks the values back with gtest's expectations
    const char *golden;
};

const GoldenCase kCases[] = {
    // ===== the channel =====
    {"Notice",
     [] {
         uint8_t out[kNoticeSize];
         NoticeEncode(out, 0x00010203, 0x0A0B0C0D);
         return Image(out);
     },
     [](const Bytes &b) {
         Notice n;
         ASSERT_TRUE(NoticeDecode(Of(b), &n));
         EXPECT_EQ(0x00010203u, n.window);
         EXPECT_EQ(0x0A0B0C0Du, n.processId);
     },
     "03020100 0d0c0b0a"},
    {"ThreadWindow",
     [] {
         uint8_t out[kThreadWindowSize];
         ThreadWindowEncode(out, 0x00C0FFEE);
         return Image(out);
     },
     [](const Bytes &b) {
         uint32_t window = 0;
         ASSERT_TRUE(ThreadWindowDecode(Of(b), &window));
         EXPECT_EQ(0x00C0FFEEu, window);
     },
     "eeffc000"},
    {"ThreadRefusal",
     [] {
         uint8_t out[kThreadRefusalSize];
         ThreadRefusalEncode(out, 10055);
         return Image(out);
     },
     [](const Bytes &b) {
         int32_t error = 0;
         ASSERT_TRUE(ThreadRefusalDecode(Of(b), &error));
         EXPECT_EQ(10055, error);
     },
     "00000000 47270000"},
    {"AdminQuery", [] { return WireBytes().I32(0x00123456).I32(kStatusJson).Get(); },
     [](const Bytes &b) {
         uint32_t window = 0, format = 0;
         ASSERT_TRUE(AdminQueryDecode(Of(b), &window, &format));
         EXPECT_EQ(0x00123456u, window);
         EXPECT_EQ(uint32_t(kStatusJson), format);
     },
     "56341200 01000000"},
    {"StatusReply",
     [] {
         uint8_t out[kStatusReplySize];
         StatusEncode(out, -1, 10035);
         return Image(out);
     },
     [](const Bytes &b) {
         int32_t values[2] = {};
         ASSERT_TRUE(IntsDecode(Of(b), values, 2));
         EXPECT_EQ(-1, values[0]);
         EXPECT_EQ(10035, values[1]);
     },
     "ffffffff 33270000"},
    {"IntReply",
     [] {
         uint8_t out[kIntReplySize];
         IntReplyEncode(out, -0x01020304);
         return Image(out);
     },
     [](const Bytes &b) {
         int32_t value = 0;
         ASSERT_TRUE(IntsDecode(Of(b), &value, 1));
         EXPECT_EQ(-0x01020304, value);
     },
     "fcfcfdfe"},
    {"Ints",
     [] {
         const int32_t values[4] = {2, 1, -6, 0x7FFFFFFF};
         uint8_t out[16];
         IntsEncode(out, values, 4);
         return Image(out);
     },
     [](const Bytes &b) {
         int32_t values[4] = {};
         ASSERT_TRUE(IntsDecode(Of(b), values, 4));
         EXPECT_EQ(2, values[0]);
         EXPECT_EQ(1, values[1]);
         EXPECT_EQ(-6, values[2]);
         EXPECT_EQ(0x7FFFFFFF, values[3]);
     },
     "02000000 01000000 faffffff ffffff7f"},
    {"StartupReply",
     [] {
         Bytes out(kStartupOffVendor + 4);
         EXPECT_EQ(out.size(), StartupEncode(out.data(), out.size(), 0x0A, Startup()));
         return out;
     },
     [](const Bytes &b) {
         int32_t result = 0;
         StartupData d;
         ASSERT_TRUE(StartupDecodeResult(Of(b), &result));
         ASSERT_TRUE(StartupDecodeData(Of(b), &d));
         StartupData e = Startup();
         EXPECT_EQ(0x0A, result);
         EXPECT_EQ(e.version, d.version);
         EXPECT_EQ(e.highVersion, d.highVersion);
         EXPECT_STREQ(e.description, d.description);
         EXPECT_STREQ(e.status, d.status);
         EXPECT_EQ(e.maxSockets, d.maxSockets);
         EXPECT_EQ(e.maxUdpDg, d.maxUdpDg);
         ASSERT_EQ(e.vendorLength, d.vendorLength);
         EXPECT_EQ(0, memcmp(e.vendor, d.vendor, e.vendorLength));
     },
     "0a000000 01010202 676f6c64 656e2064 65736372 69707469 6f6e {239} "
     "52756e6e 696e67 {122} 017f0120 00000000 04000000 76656eff"},

    // ===== the sockets calls =====
    {"AddressRequest",
     [] {
         uint8_t out[kAddressRequestSize];
         AddressRequestEncode(out, Address());
         return Image(out);
     },
     [](const Bytes &b) {
         AddressRequest r, e = Address();
         ASSERT_TRUE(AddressRequestDecode(Of(b), &r));
         EXPECT_EQ(e.s, r.s);
         EXPECT_EQ(0, memcmp(e.address, r.address, kAddressSize));
         EXPECT_EQ(e.length, r.length);
     },
     "04030201 20212223 24252627 28292a2b 2c2d2e2f 10000000"},
    {"AddressReply",
     [] {
         uint8_t address[kAddressSize];
         SetBytes(address, 0x30);
         uint8_t out[kAddressReplySize];
         AddressReplyEncode(out, 5, 0, 16, address);
         return Image(out);
     },
     nullptr, "05000000 00000000 10000000 30313233 34353637 38393a3b 3c3d3e3f"},
    {"AddressReplyWithoutAddress",
     [] {
         uint8_t out[kAddressReplySize];
         memset(out, 0xEE, sizeof out);
         AddressReplyEncode(out, -1, 10038, 0, nullptr);
         return Image(out);
     },
     nullptr, "ffffffff 3627 {22}"},
    {"DataRequestHeader",
     [] {
         uint8_t out[kDataRequestHeaderSize];
         DataRequestEncodeHeader(out, Data());
         return WireBytes().Raw(out, sizeof out).Text("abc").Get();
     },
     [](const Bytes &b) {
         DataRequest r, e = Data();
         ASSERT_TRUE(DataRequestDecode(Of(b), &r));
         EXPECT_EQ(e.s, r.s);
         EXPECT_EQ(e.length, r.length);
         EXPECT_EQ(e.flags, r.flags);
         EXPECT_EQ(0, memcmp(e.address, r.address, kAddressSize));
         EXPECT_EQ(e.addressLength, r.addressLength);
         EXPECT_EQ(e.hasAddress, r.hasAddress);
         EXPECT_EQ(0, memcmp("abc", r.data, 3));
     },
     "11000000 03000000 02010000 40414243 44454647 48494a4b 4c4d4e4f 10000000 "
     "01000000 616263"},
    {"DataReplyHeader",
     [] {
         uint8_t address[kAddressSize];
         SetBytes(address, 0x50);
         uint8_t out[kDataReplyHeaderSize];
         DataReplyEncodeHeader(out, 7, 0, 16, address, 7);
         return Image(out);
     },
     nullptr, "07000000 00000000 10000000 50515253 54555657 58595a5b 5c5d5e5f 07000000"},
    {"SetOptRequestHeader",
     [] {
         uint8_t out[kSetOptRequestHeaderSize];
         SetOptRequestEncodeHeader(out, SetOpt());
         return WireBytes().Raw(out, sizeof out).I32(0x01000001).Get();
     },
     [](const Bytes &b) {
         SetOptRequest r, e = SetOpt();
         ASSERT_TRUE(SetOptRequestDecode(Of(b), &r));
         EXPECT_EQ(e.s, r.s);
         EXPECT_EQ(e.level, r.level);
         EXPECT_EQ(e.name, r.name);
         EXPECT_EQ(e.length, r.length);
         EXPECT_EQ(0x01000001u, GetU32(r.value));
     },
     "21000000 ffff0000 06100000 04000000 01000001"},
    {"OptionReplyHeader",
     [] {
         uint8_t out[kOptionReplyHeaderSize];
         OptionReplyEncodeHeader(out, 0, 0, 4);
         return Image(out);
     },
     nullptr, "{8} 04000000"},
    {"IoctlReply",
     [] {
         uint8_t out[kIoctlReplySize];
         IoctlReplyEncode(out, 0, 0, 0x0000FFF0);
         return Image(out);
     },
     nullptr, "{8} f0ff0000"},
    {"HostNameReply",
     [] {
         Bytes out(4 + 9 + 4);
         EXPECT_EQ(out.size(), HostNameReplyEncode(out.data(), out.size(), "localhost", 9, 0));
         return out;
     },
     [](const Bytes &b) {
         const uint8_t *name = nullptr;
         size_t length = 0;
         int32_t result = -1;
         ASSERT_TRUE(HostNameReplyDecode(Of(b), &name, &length, &result));
         EXPECT_EQ(std::string("localhost"),
                   std::string(reinterpret_cast<const char *>(name), length));
         EXPECT_EQ(0, result);
     },
     "09000000 6c6f6361 6c686f73 74000000 00"},
    {"SelectRequest",
     [] {
         WireBytes w;
         w.I32(3);
         const uint32_t counts[kSelectSets] = {2, 0, 1};
         for (size_t s = 0; s < kSelectSets; ++s) {
             w.I32(int32_t(counts[s]));
             for (size_t i = 0; i < kFdSetSlots; ++i)
                 w.I32(i < counts[s] ? int32_t(0x100 * (s + 1) + i) : 0);
         }
         return w.I32(5).I32(250000).U8(1).Get();
     },
     [](const Bytes &b) {
         SelectRequest r;
         ASSERT_TRUE(SelectRequestDecode(Of(b), &r));
         EXPECT_EQ(3, r.nfds);
         EXPECT_EQ(2u, r.sets[kSelectRead].count);
         EXPECT_EQ(0x101u, r.sets[kSelectRead].slots[1]);
         EXPECT_EQ(0u, r.sets[kSelectWrite].count);
         EXPECT_EQ(1u, r.sets[kSelectExcept].count);
         EXPECT_EQ(0x300u, r.sets[kSelectExcept].slots[0]);
         EXPECT_EQ(5, r.seconds);
         EXPECT_EQ(250000, r.microseconds);
         EXPECT_TRUE(r.hasTimeout);
     },
     "03000000 02000000 00010000 0101 {510} 01000000 0003 {254} 05000000 "
     "90d00300 01"},
    {"SelectReply",
     [] {
         const FdSetImage sets[kSelectSets] = {FdSet(1, 0x44), FdSet(2, 0x55), FdSet(0, 0)};
         uint8_t out[kSelectReplySize];
         SelectReplyEncode(out, 3, 0, sets);
         return Image(out);
     },
     nullptr, "03000000 00000000 01000000 44 {255} 02000000 55000000 56 {511}"},
    {"IcmpRequest",
     [] {
         uint8_t dest[kAddressSize];
         SetBytes(dest, 0x60);
         return WireBytes()
             .Raw(dest, sizeof dest)
             .U8(3)
             .U8(1)
             .U16(0x0102)
             .U16(0x0304)
             .U16(2) // data length
             .Fill(3, 0x77)
             .I32(1000)
             .U8(0xD1)
             .U8(0xD2)
             .Get();
     },
     [](const Bytes &b) {
         IcmpRequest r;
         ASSERT_TRUE(IcmpRequestDecode(Of(b), &r));
         EXPECT_EQ(b.data() + kIcmpRequestOffDest, r.dest);
         EXPECT_EQ(b.data() + kIcmpRequestOffError, r.error);
         EXPECT_EQ(1000, r.timeout);
         EXPECT_EQ(2, r.dataLength);
         EXPECT_EQ(0xD1, r.data[0]);
         EXPECT_EQ(0xD2, r.data[1]);
     },
     "60616263 64656667 68696a6b 6c6d6e6f 03010201 04030200 777777e8 030000d1 "
     "d2"},
    {"SetHookRequest",
     [] {
         uint8_t out[kSetHookRequestSize];
         SetHookRequestEncode(out, 0x00330044, 0xC0DE);
         return Image(out);
     },
     [](const Bytes &b) {
         SetHookRequest r;
         ASSERT_TRUE(SetHookRequestDecode(Of(b), &r));
         EXPECT_EQ(0x00330044u, r.window);
         EXPECT_EQ(0xC0DEu, r.message);
     },
     "00000000 44003300 dec00000 00000000"},
    {"SetError", [] { return WireBytes().I32(10054).Get(); },
     [](const Bytes &b) {
         int32_t code = 0;
         ASSERT_TRUE(SetErrorDecode(Of(b), &code));
         EXPECT_EQ(10054, code);
     },
     "46270000"},

    // ===== the lookups =====
    {"HostRecord",
     [] {
         uint8_t out[kHostRecordSize];
         HostRecordEncode(out, Host());
         return Image(out);
     },
     [](const Bytes &b) {
         HostRecord r, e = Host();
         ASSERT_EQ(kEntryFound, HostRecordDecode(Of(b), &r));
         EXPECT_STREQ(e.name, r.name);
         EXPECT_EQ(e.nameLength, r.nameLength);
         EXPECT_EQ(e.addrType, r.addrType);
         EXPECT_EQ(e.addrLength, r.addrLength);
         EXPECT_EQ(0, memcmp(e.address, r.address, sizeof e.address));
     },
     "0c000000 686f7374 2e657861 6d706c65 {88} 020004 {11} 7f808182"},
    {"ServiceRecord",
     [] {
         uint8_t out[kServiceRecordSize];
         ServiceRecordEncode(out, Service());
         return Image(out);
     },
     [](const Bytes &b) {
         ServiceRecord r, e = Service();
         ASSERT_EQ(kEntryFound, ServiceRecordDecode(Of(b), &r));
         EXPECT_STREQ(e.name, r.name);
         EXPECT_EQ(e.nameLength, r.nameLength);
         EXPECT_EQ(e.port, r.port);
         EXPECT_STREQ(e.proto, r.proto);
         EXPECT_EQ(e.protoLength, r.protoLength);
     },
     "04000000 6563686f {97} 07030000 00756470 {97}"},
    {"ProtocolRecord",
     [] {
         uint8_t out[kProtocolRecordSize];
         ProtocolRecordEncode(out, Protocol());
         return Image(out);
     },
     [](const Bytes &b) {
         ProtocolRecord r, e = Protocol();
         ASSERT_EQ(kEntryFound, ProtocolRecordDecode(Of(b), &r));
         EXPECT_STREQ(e.name, r.name);
         EXPECT_EQ(e.nameLength, r.nameLength);
         EXPECT_EQ(e.number, r.number);
     },
     "03000000 746370 {97} 0600"},
    {"EntryNone",
     [] {
         uint8_t out[kProtocolRecordSize];
         memset(out, 0xEE, sizeof out);
         EntryNoneEncode(out, sizeof out);
         return Image(out);
     },
     [](const Bytes &b) {
         ProtocolRecord r;
         EXPECT_EQ(kEntryNotFound, ProtocolRecordDecode(Of(b), &r));
     },
     "ffffffff {102}"},
    {"HostByAddrRequest",
     [] {
         const uint8_t address[4] = {10, 0, 0, 9};
         uint8_t out[kHostByAddrRequestSize];
         HostByAddrRequestEncode(out, 2, address, sizeof address);
         return Image(out);
     },
     [](const Bytes &b) {
         HostByAddrRequest r;
         ASSERT_TRUE(HostByAddrRequestDecode(Of(b), &r));
         EXPECT_EQ(2, r.type);
         EXPECT_EQ(4, r.length);
         EXPECT_EQ(10, r.address[0]);
         EXPECT_EQ(9, r.address[3]);
     },
     "{104} 02000400 0a000009 {10}"},
    {"ServByNameRequest",
     [] {
         uint8_t out[kServiceRecordSize];
         ServByNameRequestEncode(out, "daytime", "tcp");
         return Image(out);
     },
     [](const Bytes &b) {
         ServiceRequest r;
         ASSERT_TRUE(ServByNameRequestDecode(Of(b), &r));
         EXPECT_STREQ("daytime", r.name);
         EXPECT_EQ(0, r.port);
         EXPECT_TRUE(r.hasProto);
         EXPECT_STREQ("tcp", r.proto);
     },
     "07000000 64617974 696d65 {95} 03000000 746370 {97}"},
    {"ServByPortRequestWithoutProtocol",
     [] {
         uint8_t out[kServiceRecordSize];
         ServByPortRequestEncode(out, 0x1500, nullptr);
         return Image(out);
     },
     [](const Bytes &b) {
         ServiceRequest r;
         ASSERT_TRUE(ServByPortRequestDecode(Of(b), &r));
         EXPECT_STREQ("", r.name);
         EXPECT_EQ(0x1500, r.port);
         EXPECT_FALSE(r.hasProto);
         EXPECT_STREQ("", r.proto);
     },
     "{105} 15ffffff ff {100}"},
    {"CancelRequest",
     [] {
         uint8_t out[kCancelRequestSize];
         CancelRequestEncode(out, 0x0102);
         return Image(out);
     },
     [](const Bytes &b) {
         int32_t handle = 0;
         ASSERT_TRUE(CancelRequestDecode(Of(b), &handle));
         EXPECT_EQ(0x0102, handle);
     },
     "00000000 02010000"},
    {"AsyncReply",
     [] {
         const uint8_t record[3] = {0xF1, 0xF2, 0xF3};
         AsyncReply reply = {AsyncReplyParam(0x40, 11001), 0x2A, kFnAsyncGetHostByName,
                             MakePayload(record, sizeof record)};
         Bytes out(kAsyncReplyHeaderSize + 3);
         EXPECT_EQ(out.size(), AsyncReplyEncode(out.data(), out.size(), reply));
         return out;
     },
     [](const Bytes &b) {
         AsyncReply r;
         ASSERT_TRUE(AsyncReplyDecode(Of(b), &r));
         EXPECT_EQ(0x40u, AsyncReplyLength(r.param));
         EXPECT_EQ(11001u, AsyncReplyError(r.param));
         EXPECT_EQ(0x2A, r.handle);
         EXPECT_EQ(uint32_t(kFnAsyncGetHostByName), r.kind);
         ASSERT_EQ(3u, r.record.size);
         EXPECT_EQ(0xF3, r.record.data[2]);
     },
     "4000f92a 2a000000 67000000 f1f2f3"},

    // ===== the switch-client calls =====
    {"PathEntry",
     [] {
         uint8_t out[kPathEntrySize];
         PathEntryEncode(out, Path());
         return Image(out);
     },
     [](const Bytes &b) {
         PathEntry r, e = Path();
         ASSERT_TRUE(PathEntryDecode(Of(b), &r));
         EXPECT_EQ(0, memcmp(e.name, r.name, kSwitchNameSize));
         EXPECT_EQ(e.flags, r.flags);
         EXPECT_EQ(e.number, r.number);
         EXPECT_EQ(e.connects, r.connects);
         EXPECT_EQ(e.changedBy, r.changedBy);
     },
     "50415448 2d41 {44} 07000000 02000000 fdffffff efcdab00"},
    {"ErrInfo",
     [] {
         uint8_t out[kErrInfoSize];
         ErrInfoEncode(out, ErrInfo());
         return Image(out);
     },
     [](const Bytes &b) {
         ErrInfoRecord r, e = ErrInfo();
         ASSERT_TRUE(ErrInfoDecode(Of(b), &r));
         EXPECT_EQ(e.code, r.code);
         EXPECT_EQ(e.function, r.function);
         EXPECT_EQ(e.detail, r.detail);
         EXPECT_EQ(0, memcmp(e.subject, r.subject, kErrInfoSubjectSize));
     },
     "fbffffff 7d000000 33010000 7375626a 656374 {49}"},
    {"IpcStatistics",
     [] {
         const uint32_t counts[kIpcStatisticsCounters] = {1, 2, 3, 0x100, 5, 6, 7, 0xFFFFFFFF};
         uint8_t out[kIpcStatisticsSize];
         IpcStatisticsEncode(out, counts);
         return Image(out);
     },
     [](const Bytes &b) {
         uint32_t counts[kIpcStatisticsCounters] = {};
         ASSERT_TRUE(IpcStatisticsDecode(Of(b), counts));
         EXPECT_EQ(0x100u, counts[3]);
         EXPECT_EQ(0xFFFFFFFFu, counts[7]);
     },
     "01000000 02000000 03000000 00010000 05000000 06000000 07000000 ffffffff"},
    {"RegisterRequest",
     [] {
         uint8_t out[kRegisterRequestSize];
         RegisterRequestEncode(out, Register());
         return Image(out);
     },
     [](const Bytes &b) {
         RegisterRequest r, e = Register();
         ASSERT_TRUE(RegisterRequestDecode(Of(b), &r));
         EXPECT_EQ(0, memcmp(e.params, r.params, sizeof e.params));
         EXPECT_EQ(0, memcmp(e.moduleName, r.moduleName, sizeof e.moduleName));
         EXPECT_EQ(e.msgId, r.msgId);
         EXPECT_EQ(e.window, r.window);
     },
     "01000000 feffffff 03000000 04040404 6d6f6475 6c65 {250} 23c10000 "
     "46004500"},
    {"RegisterReply",
     [] {
         uint8_t out[kRegisterReplySize];
         RegisterReplyEncode(out, -4);
         return Image(out);
     },
     [](const Bytes &b) {
         int32_t result = 0;
         ASSERT_TRUE(RegisterReplyDecode(Of(b), &result));
         EXPECT_EQ(-4, result);
     },
     "fcffffff"},
    {"CallBackPayload",
     [] {
         uint8_t out[kCallBackPayloadSize];
         EXPECT_TRUE(CallBackPayloadEncode(out, CallBack()));
         return Image(out);
     },
     [](const Bytes &b) {
         CallBackMessage r, e = CallBack();
         ASSERT_TRUE(CallBackPayloadDecode(Of(b), &r));
         EXPECT_EQ(e.msgWord, r.msgWord);
         EXPECT_EQ(e.msgLong1, r.msgLong1);
         EXPECT_EQ(e.msgLong2, r.msgLong2);
         EXPECT_EQ(e.msgLong3, r.msgLong3);
         EXPECT_EQ(e.msgLong4, r.msgLong4);
         EXPECT_EQ(e.msgLong5, r.msgLong5);
         EXPECT_EQ(e.text1Length, r.text1Length);
         EXPECT_EQ(0, memcmp(e.text1, r.text1, kCallBackTextSize));
         EXPECT_EQ(e.text2Length, r.text2Length);
         EXPECT_EQ(0, memcmp(e.text2, r.text2, kCallBackTextSize));
     },
     "02011211 11112322 22223433 33330500 00006669 727374 {251} 07000000 "
     "7365636f 6e6421 {249} 45444444 56555555"},
    {"PathRequest",
     [] {
         PathRequest r = {};
         r.nameLength = 6;
         r.result = 1;
         SetText(r.name, "PATH-B");
         uint8_t out[kPathRequestSize];
         PathRequestEncode(out, r);
         return Image(out);
     },
     [](const Bytes &b) {
         PathRequest r;
         ASSERT_TRUE(PathRequestDecode(Of(b), &r));
         EXPECT_EQ(6, r.nameLength);
         EXPECT_EQ(1, r.result);
         EXPECT_EQ(0, memcmp("PATH-B", r.name, 7));
     },
     "06000000 01000000 50415448 2d42 {249}"},
    {"AvailPathsReply",
     [] {
         uint8_t entries[2 * kPathEntrySize];
         PathEntryEncode(entries, Path());
         PathEntry second = Path();
         SetText(second.name, "PATH-C");
         second.number = 3;
         PathEntryEncode(entries + kPathEntrySize, second);
         Bytes out(kAvailPathsOffEntries + sizeof entries);
         EXPECT_EQ(out.size(), AvailPathsReplyEncode(out.data(), out.size(), 2, entries));
         return out;
     },
     [](const Bytes &b) {
         AvailPathsReply r;
         ASSERT_TRUE(AvailPathsReplyDecode(Of(b), &r));
         EXPECT_EQ(2, r.count);
         EXPECT_EQ(2u, r.entriesPresent);
         PathEntry e;
         ASSERT_TRUE(PathEntryDecode(MakePayload(r.entries + kPathEntrySize, kPathEntrySize), &e));
         EXPECT_STREQ("PATH-C", e.name);
         EXPECT_EQ(3, e.number);
     },
     "02000000 50415448 2d41 {44} 07000000 02000000 fdffffff efcdab00 50415448 "
     "2d43 {44} 07000000 03000000 fdffffff efcdab00"},
    {"ErrorGetReply",
     [] {
         ErrorGetReply r = {};
         r.result = 1;
         ErrInfoEncode(r.errInfo, ErrInfo());
         uint8_t out[kErrorGetReplySize];
         ErrorGetReplyEncode(out, r);
         return Image(out);
     },
     [](const Bytes &b) {
         ErrorGetReply r;
         ASSERT_TRUE(ErrorGetReplyDecode(Of(b), &r));
         EXPECT_EQ(1, r.result);
         ErrInfoRecord info;
         ASSERT_TRUE(ErrInfoDecode(MakePayload(r.errInfo, kErrInfoSize), &info));
         EXPECT_EQ(-5, info.code);
         EXPECT_STREQ("subject", info.subject);
     },
     "01000000 fbffffff 7d000000 33010000 7375626a 656374 {49}"},
    {"ErrorTextRequest",
     [] {
         ErrorTextRequest r = {};
         r.textParam = 0x48;
         SetBytes(r.errInfo, 0x01);
         uint8_t out[kErrorTextRequestSize];
         ErrorTextRequestEncode(out, r);
         return Image(out);
     },
     [](const Bytes &b) {
         ErrorTextRequest r;
         ASSERT_TRUE(ErrorTextRequestDecode(Of(b), &r));
         EXPECT_EQ(0x48, r.textParam);
         EXPECT_EQ(0x01, r.errInfo[0]);
         EXPECT_EQ(0x44, r.errInfo[kErrInfoSize - 1]);
     },
     "48000000 01020304 05060708 090a0b0c 0d0e0f10 11121314 15161718 191a1b1c "
     "1d1e1f20 21222324 25262728 292a2b2c 2d2e2f30 31323334 35363738 393a3b3c "
     "3d3e3f40 41424344"},
    {"ErrorTextReply",
     [] {
         Bytes out(16);
         size_t n = ErrorTextReplyEncode(out.data(), out.size(), "no such path");
         EXPECT_EQ(13u, n);
         out.resize(n);
         return out;
     },
     [](const Bytes &b) {
         char text[kErrorTextMax + 1];
         EXPECT_EQ(12u, ErrorTextReplyDecode(Of(b), text));
         EXPECT_STREQ("no such path", text);
     },
     "6e6f2073 75636820 70617468 00"},
    {"InitRequest",
     [] {
         uint8_t out[kInitRequestSize];
         memset(out, 0xEE, sizeof out);
         InitRequestEncode(out, Init());
         return Image(out);
     },
     [](const Bytes &b) {
         InitRequest r, e = Init();
         ASSERT_TRUE(InitRequestDecode(Of(b), &r));
         EXPECT_EQ(e.cfgFileLength, r.cfgFileLength);
         EXPECT_EQ(e.sectionLength, r.sectionLength);
         EXPECT_EQ(e.result, r.result);
         EXPECT_EQ(0, memcmp(e.cfgFile, r.cfgFile, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.section, r.section, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.errInfo, r.errInfo, kErrInfoSize));
     },
     "08000000 07000000 00000000 ffffffff 6970632e 636f6e66 {42} 73656374 "
     "696f6e {43} 80818283 84858687 88898a8b 8c8d8e8f 90919293 94959697 "
     "98999a9b 9c9d9e9f a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf b0b1b2b3 b4b5b6b7 "
     "b8b9babb bcbdbebf c0c1c2c3"},
    {"ResetRequest",
     [] {
         uint8_t out[kResetRequestSize];
         ResetRequestEncode(out, Reset());
         return Image(out);
     },
     [](const Bytes &b) {
         ResetRequest r, e = Reset();
         ASSERT_TRUE(ResetRequestDecode(Of(b), &r));
         EXPECT_EQ(e.pathNameLength, r.pathNameLength);
         EXPECT_EQ(e.rootNodeLength, r.rootNodeLength);
         EXPECT_EQ(e.ipcFlags, r.ipcFlags);
         EXPECT_EQ(e.nodeFlags, r.nodeFlags);
         EXPECT_EQ(e.result, r.result);
         EXPECT_EQ(0, memcmp(e.pathName, r.pathName, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.rootNode, r.rootNode, kSwitchNameSize));
     },
     "04000000 05000000 01010000 02020000 09000000 70617468 {46} 726f6f74 6e "
     "{45}"},
    {"StatisticsRequest",
     [] {
         uint8_t out[kStatisticsRequestSize];
         StatisticsRequestEncode(out, Statistics());
         return Image(out);
     },
     [](const Bytes &b) {
         StatisticsRequest r, e = Statistics();
         ASSERT_TRUE(StatisticsRequestDecode(Of(b), &r));
         EXPECT_EQ(e.result, r.result);
         EXPECT_EQ(e.modNameLength, r.modNameLength);
         EXPECT_EQ(0, memcmp(e.modName, r.modName, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.statistics, r.statistics, kIpcStatisticsSize));
     },
     "01000000 03000000 6d6f64 {47} a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf "
     "b0b1b2b3 b4b5b6b7 b8b9babb bcbdbebf"},
    {"TestRequest",
     [] {
         uint8_t out[kTestRequestSize];
         TestRequestEncode(out, TestRecord());
         return Image(out);
     },
     [](const Bytes &b) {
         TestRequest r, e = TestRecord();
         ASSERT_TRUE(TestRequestDecode(Of(b), &r));
         EXPECT_EQ(e.rootNodeLength, r.rootNodeLength);
         EXPECT_EQ(e.result, r.result);
         EXPECT_EQ(0, memcmp(e.rootNode, r.rootNode, kSwitchNameSize));
     },
     "04000000 f9ffffff 726f6f74 {46}"},
    {"ZemOptionRequest",
     [] {
         uint8_t out[kZemOptionRequestSize];
         ZemOptionRequestEncode(out, ZemOption());
         return Image(out);
     },
     [](const Bytes &b) {
         ZemOptionRequest r, e = ZemOption();
         ASSERT_TRUE(ZemOptionRequestDecode(Of(b), &r));
         EXPECT_EQ(e.pathNameLength, r.pathNameLength);
         EXPECT_EQ(e.modNameLength, r.modNameLength);
         EXPECT_EQ(e.optNameLength, r.optNameLength);
         EXPECT_EQ(e.optValLength, r.optValLength);
         EXPECT_EQ(e.length, r.length);
         EXPECT_EQ(e.ndx, r.ndx);
         EXPECT_EQ(e.result, r.result);
         EXPECT_EQ(0, memcmp(e.pathName, r.pathName, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.modName, r.modName, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.optName, r.optName, kSwitchNameSize));
         EXPECT_EQ(0, memcmp(e.optVal, r.optVal, kZemOptionValueSize));
     },
     "01000000 02000000 03000000 04000000 00020000 06000000 ffffffff 70 {49} "
     "6d6f {48} 6f7074 {47} 76616c75 {508}"},

    // ===== the shared slot =====
    {"SlotAsk",
     [] {
         SlotAsk ask = {kSlotVersion, {0x01234567, 0x89ABCDEF}};
         uint8_t out[kSlotAskSize];
         SlotAskEncode(out, ask);
         return Image(out);
     },
     [](const Bytes &b) {
         SlotAsk r;
         ASSERT_TRUE(SlotAskDecode(Of(b), &r));
         EXPECT_EQ(kSlotVersion, r.version);
         EXPECT_EQ(0x01234567u, r.nonce[0]);
         EXPECT_EQ(0x89ABCDEFu, r.nonce[1]);
     },
     "01000000 67452301 efcdab89"},
    {"SlotGrant",
     [] {
         uint8_t out[kSlotGrantSize];
         SlotGrantEncode(out, Grant());
         return Image(out);
     },
     [](const Bytes &b) {
         SlotGrant r, e = Grant();
         ASSERT_TRUE(SlotGrantDecode(Of(b), &r));
         EXPECT_EQ(e.result, r.result);
         EXPECT_EQ(e.error, r.error);
         EXPECT_EQ(e.section, r.section);
         EXPECT_EQ(e.requestEvent, r.requestEvent);
         EXPECT_EQ(e.answerEvent, r.answerEvent);
         EXPECT_EQ(e.capacity, r.capacity);
         EXPECT_EQ(e.ack, r.ack);
     },
     "00000000 47270000 04010000 08010000 0c010000 c00f0400 24000000"},
    {"SlotNotice",
     [] {
         SlotNotice n = {0x00010203, 0x0A0B0C0D, kSlotVersion, {0x01234567, 0x89ABCDEF}};
         uint8_t out[kSlotNoticeSize];
         SlotNoticeEncode(out, n);
         return Image(out);
     },
     [](const Bytes &b) {
         SlotNotice r;
         ASSERT_TRUE(SlotNoticeDecode(Of(b), &r));
         EXPECT_EQ(0x00010203u, r.window);
         EXPECT_EQ(0x0A0B0C0Du, r.processId);
         EXPECT_EQ(kSlotVersion, r.version);
         EXPECT_EQ(0x01234567u, r.nonce[0]);
         EXPECT_EQ(0x89ABCDEFu, r.nonce[1]);
         // The notice's own reader takes its first 8 bytes, as a server that asks nothing does.
         Notice plain;
         ASSERT_TRUE(NoticeDecode(Of(b), &plain));
         EXPECT_EQ(0x0A0B0C0Du, plain.processId);
     },
     "03020100 0d0c0b0a 01000000 67452301 efcdab89"},
    {"ThreadWindowGrant",
     [] {
         ThreadWindowGrant g = {0x00C0FFEE, 0x0104, 0x0108, 0x010C, uint32_t(kSlotCapacity), 0x24};
         uint8_t out[kThreadWindowGrantSize];
         ThreadWindowGrantEncode(out, g);
         return Image(out);
     },
     [](const Bytes &b) {
         ThreadWindowGrant r;
         ASSERT_TRUE(ThreadWindowGrantDecode(Of(b), &r));
         EXPECT_EQ(0x00C0FFEEu, r.window);
         EXPECT_EQ(0x0104u, r.section);
         EXPECT_EQ(0x0108u, r.requestEvent);
         EXPECT_EQ(0x010Cu, r.answerEvent);
         EXPECT_EQ(uint32_t(kSlotCapacity), r.capacity);
         EXPECT_EQ(0x24u, r.ack);
         // A reader of the plain 652 finds the window, and no refusal.
         uint32_t window = 0;
         int32_t refusal = 0;
         ASSERT_TRUE(ThreadWindowDecode(Of(b), &window));
         EXPECT_EQ(0x00C0FFEEu, window);
         EXPECT_FALSE(ThreadRefusalDecode(Of(b), &refusal));
     },
     "eeffc000 04010000 08010000 0c010000 c00f0400 24000000"},
    {"SlotHeader",
     [] {
         const uint32_t nonce[2] = {0x0BADF00D, 0x00C0FFEE};
         Bytes slot(kSlotHeaderSize + 8, 0xEE);
         SlotInitialise(slot.data(), nonce, 8);
         SlotRequest request = {1, kFnSend, false, 0, 3};
         EXPECT_TRUE(SlotPutRequest(slot.data(), 8, request, "req"));
         SlotPutAnswer(slot.data(), 8, 1, kSlotAnswered, "answer", 6);
         return slot;
     },
     [](const Bytes &b) {
         const uint32_t nonce[2] = {0x0BADF00D, 0x00C0FFEE};
         EXPECT_TRUE(SlotMatches(b.data(), b.size(), nonce, 8));
         uint32_t length = 0;
         ASSERT_EQ(SlotAnswerState::kAnswered, SlotAnswerFor(b.data(), 8, 1, &length));
         EXPECT_EQ(6u, length);
     },
     "534c4f54 01000000 08000000 0df0ad0b eeffc0 {13} 01000000 13 {11} "
     "03000000 01000000 00000000 06000000 616e7377 6572eeee"},
};

// The six asynchronous lookup requests, one layout each.
struct AsyncCase {
    const char *name;
    uint32_t function;
    const char *golden;
};

const AsyncCase kAsyncCases[] = {
    {"HostByAddr", kFnAsyncGetHostByAddr, "00000000 c0c1c2c3 {508} 04000000 02000000 00040000"},
    {"HostByName", kFnAsyncGetHostByName, "00000000 6e616d65 2e657861 6d706c65 {501} 040000"},
    {"ProtoByNumber", kFnAsyncGetProtoByNumber, "00000000 00170000 00040000"},
    {"ProtoByName", kFnAsyncGetProtoByName, "00000000 6e616d65 2e657861 6d706c65 {501} 040000"},
    {"ServByPort", kFnAsyncGetServByPort, "00000000 00170000 746370 {254} 040000"},
    {"ServByName", kFnAsyncGetServByName,
     "00000000 6e616d65 2e657861 6d706c65 {244} 746370 {254} 040000"},
};

class WireGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(WireGoldenTest, EncodesTheRecordedBytesAndDecodesThemBack) {
    const GoldenCase &c = GetParam();
    Bytes golden = Parse(c.golden);
    EXPECT_EQ(c.golden, Golden(c.encode())) << "the parsed golden form: " << Golden(golden);
    if (c.decode)
        c.decode(golden);
}

INSTANTIATE_TEST_SUITE_P(Records, WireGoldenTest, ::testing::ValuesIn(kCases), zemtest::CaseName());

class AsyncLookupGoldenTest : public ::testing::TestWithParam<AsyncCase> {};

TEST_P(AsyncLookupGoldenTest, EncodesTheRecordedBytesAndDecodesThemBack) {
    const AsyncCase &c = GetParam();
    AsyncLookupRequest e = Async(c.function);
    Bytes out(AsyncLookupRequestSize(c.function));
    ASSERT_EQ(out.size(), AsyncLookupRequestEncode(out.data(), out.size(), e));
    EXPECT_EQ(c.golden, Golden(out));

    AsyncLookupRequest r;
    ASSERT_TRUE(AsyncLookupRequestDecode(c.function, Of(Parse(c.golden)), &r));
    EXPECT_EQ(e.bufferLength, r.bufferLength);
    switch (c.function) {
    case kFnAsyncGetHostByAddr:
        EXPECT_EQ(e.addressLength, r.addressLength);
        EXPECT_EQ(e.type, r.type);
        EXPECT_EQ(0, memcmp(e.address, r.address, size_t(e.addressLength)));
        break;
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        EXPECT_STREQ(e.name, r.name);
        break;
    case kFnAsyncGetProtoByNumber:
        EXPECT_EQ(e.number, r.number);
        break;
    case kFnAsyncGetServByPort:
        EXPECT_EQ(e.number, r.number);
        EXPECT_STREQ(e.proto, r.proto);
        break;
    default:
        EXPECT_STREQ(e.name, r.name);
        EXPECT_STREQ(e.proto, r.proto);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, AsyncLookupGoldenTest, ::testing::ValuesIn(kAsyncCases),
                         zemtest::CaseName());

} // namespace
