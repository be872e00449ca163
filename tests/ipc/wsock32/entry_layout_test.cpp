// The entries the library lays out, against known buffers: an asynchronous lookup's entry
// with its pointers for a buffer the application sees at a known address, the bytes left as
// they were, and an entry one byte too large refused whole; a blocking lookup's entry in the
// thread's storage.
#include <gtest/gtest.h>

#include "case_name.h"
#include "entry_layout.h"
#include "wire_bytes.h"

using namespace zemtest;

namespace {

constexpr uint32_t kAt = 0x00A41000; // where the application sees the buffer
constexpr uint8_t kFill = 0xCC;

Bytes HostRecord(const std::string &name, int16_t type, int16_t length, const Bytes &address) {
    return WireBytes()
        .I32(int32_t(name.size()))
        .Text(name)
        .Zeros(100 - name.size())
        .U16(uint16_t(type))
        .U16(uint16_t(length))
        .Fill(10, 0x5A) // not read
        .Raw(address);
}

Bytes ProtoRecord(const std::string &name, uint16_t number) {
    return WireBytes().I32(int32_t(name.size())).Text(name).Zeros(100 - name.size()).U16(number);
}

Bytes ServRecord(const std::string &name, uint16_t port, const std::string &proto) {
    return WireBytes()
        .I32(int32_t(name.size()))
        .Text(name)
        .Zeros(100 - name.size())
        .U16(port)
        .I32(int32_t(proto.size()))
        .Text(proto)
        .Zeros(100 - proto.size());
}

struct LayoutCase {
    const char *name;
    uint32_t kind;
    Bytes record;
    Bytes entry; // as laid out at kAt, the untouched bytes as kFill
};

void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<LayoutCase> LayoutCases() {
    const Bytes address = {10, 1, 2, 3};
    // The address length is reported; the entry still carries one 4-byte address.
    const Bytes host = WireBytes()
                           .I32(kAt + 32) // h_name
                           .I32(kAt + 16) // h_aliases
                           .U16(2)
                           .U16(16)
                           .I32(kAt + 20) // h_addr_list
                           .I32(0)        // no aliases
                           .I32(kAt + 28) // the address
                           .I32(0)        // end of the list
                           .Raw(address)
                           .Text("gateway.example")
                           .U8(0);
    const Bytes proto =
        WireBytes().I32(kAt + 16).I32(kAt + 12).U16(17).Fill(2, kFill).I32(0).Text("udp").U8(0);
    // A three-letter name: s_name at +20, s_proto at +24.
    const Bytes serv = WireBytes()
                           .I32(kAt + 20)
                           .I32(kAt + 16)
                           .U16(0x1500)
                           .Fill(2, kFill)
                           .I32(kAt + 24)
                           .I32(0)
                           .Text("ftp")
                           .U8(0)
                           .Text("tcp")
                           .U8(0);
    const Bytes emptyProto =
        WireBytes().I32(kAt + 16).I32(kAt + 12).U16(0xFFFD).Fill(2, kFill).I32(0).U8(0);
    return {
        {"HostByName", 103, HostRecord("gateway.example", 2, 16, address), host},
        {"HostByAddr", 102, HostRecord("gateway.example", 2, 16, address), host},
        {"ProtoByName", 105, ProtoRecord("udp", 17), proto},
        {"ProtoByNumberEmptyName", 104, ProtoRecord("", 0xFFFD), emptyProto},
        {"ServByName", 107, ServRecord("ftp", 0x1500, "tcp"), serv},
        {"ServByPort", 106, ServRecord("ftp", 0x1500, "tcp"), serv},
    };
}

class EntryLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EntryLayoutTest, LaysTheEntryOutAndWritesNothingElse) {
    const LayoutCase &c = GetParam();
    Bytes buffer(c.entry.size() + 8, kFill);
    size_t n = zem::AsyncEntryLayOut(c.kind, zem::MakePayload(c.record.data(), c.record.size()),
                                     buffer.data(), buffer.size(), kAt);
    EXPECT_EQ(c.entry.size(), n);
    Bytes expected = c.entry;
    expected.resize(buffer.size(), kFill);
    EXPECT_EQ(HexText(expected), HexText(buffer));
}

TEST_P(EntryLayoutTest, AnEntryThatDoesNotFitIsNotWritten) {
    const LayoutCase &c = GetParam();
    zem::Payload record = zem::MakePayload(c.record.data(), c.record.size());
    Bytes exact(c.entry.size(), kFill);
    EXPECT_EQ(c.entry.size(),
              zem::AsyncEntryLayOut(c.kind, record, exact.data(), exact.size(), kAt));
    Bytes expected = c.entry;
    EXPECT_EQ(HexText(expected), HexText(exact));
    Bytes small(c.entry.size() - 1, kFill);
    EXPECT_EQ(0u, zem::AsyncEntryLayOut(c.kind, record, small.data(), small.size(), kAt));
    EXPECT_EQ(HexText(Bytes(small.size(), kFill)), HexText(small));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntryLayoutTest, ::testing::ValuesIn(LayoutCases()), CaseName());

// Records that report no entry lay out nothing, whatever the buffer.
TEST(EntryLayout, RecordsWithoutAnEntryWriteNothing) {
    struct Row {
        const char *name;
        uint32_t kind;
        Bytes record;
    };
    const Row rows[] = {
        {"no entry", 103, WireBytes().I32(-1)},
        {"cut short", 103, Truncated(HostRecord("a", 2, 4, {1, 2, 3, 4}), 121)},
        {"name length 100", 105, WireBytes().I32(100).Zeros(102)},
        {"a zero inside the name", 107,
         WireBytes().I32(6).Text("doma").Zeros(96).U16(0).I32(2).Text("ay").Zeros(98)},
        {"unknown kind", 99, ProtoRecord("udp", 17)},
    };
    for (const Row &row : rows) {
        Bytes buffer(256, kFill);
        EXPECT_EQ(0u, zem::AsyncEntryLayOut(row.kind,
                                            zem::MakePayload(row.record.data(), row.record.size()),
                                            buffer.data(), buffer.size(), kAt))
            << row.name;
        EXPECT_EQ(HexText(Bytes(256, kFill)), HexText(buffer)) << row.name;
    }
}

// The blocking lookups' storage: one address, the list {slot 0, NULL...}, no aliases, the
// texts terminated and never longer than their buffers.
TEST(EntryLayout, BlockingEntriesFillTheThreadsStorage) {
    zem::HostRecord host = {};
    strcpy(host.name, "alpha");
    host.nameLength = 5;
    memcpy(host.address, "\x0A\x01\x02\x03", 4);
    char name[100];
    memset(name, 'x', sizeof name);
    uint8_t slots[5][4];
    memset(slots, 0xEE, sizeof slots);
    char *addresses[5], *aliases[5];
    for (int i = 0; i < 5; ++i)
        addresses[i] = aliases[i] = name;
    zem::HostEntryStore(host, name, slots, addresses, aliases);
    EXPECT_STREQ("alpha", name);
    EXPECT_EQ(HexText({10, 1, 2, 3}), HexText(Bytes(slots[0], slots[0] + 4)));
    EXPECT_EQ(HexText(Bytes(16, 0)), HexText(Bytes(slots[1], slots[1] + 16)));
    EXPECT_EQ(reinterpret_cast<char *>(slots[0]), addresses[0]);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(nullptr, addresses[i]);
    for (char *a : aliases)
        EXPECT_EQ(nullptr, a);

    // A length past the buffer is cut to what it holds with its zero byte.
    zem::ServiceRecord serv = {};
    memset(serv.name, 's', sizeof serv.name);
    serv.nameLength = 500;
    strcpy(serv.proto, "tcp");
    serv.protoLength = 3;
    char servName[101], proto[100];
    servName[100] = '!';
    zem::ServiceEntryStore(serv, servName, proto, aliases);
    EXPECT_EQ(std::string(99, 's'), servName);
    EXPECT_EQ('!', servName[100]);
    EXPECT_STREQ("tcp", proto);

    zem::ProtocolRecord protoRecord = {};
    strcpy(protoRecord.name, "udp");
    protoRecord.nameLength = 3;
    aliases[2] = name;
    zem::ProtocolEntryStore(protoRecord, name, aliases);
    EXPECT_STREQ("udp", name);
    EXPECT_EQ(nullptr, aliases[2]);
}

} // namespace
