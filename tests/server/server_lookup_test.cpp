// ZEM.exe's blocking lookups (51 to 56) as a client sees them on the wire: entries from the
// platform's databases, the no-entry record with the thread's error code for a miss, and
// request payloads that do not fit their layout refused the same way.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "server_fixture.h"

namespace zemtest {
namespace {

using namespace zem;

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes ServiceRequest(const std::string &name, int32_t nameLength, uint16_t port,
                     const std::string &proto, int32_t protoLength) {
    Bytes b(kServiceRecordSize, 0);
    PutU32(&b[kServiceRecordOffNameLength], uint32_t(nameLength));
    memcpy(&b[kServiceRecordOffName], name.data(), name.size());
    PutU16(&b[kServiceRecordOffPort], port);
    PutU32(&b[kServiceRecordOffProtoLength], uint32_t(protoLength));
    memcpy(&b[kServiceRecordOffProto], proto.data(), proto.size());
    return b;
}

Bytes AddrRequest(int16_t type, int16_t length, const Bytes &address) {
    Bytes b(kHostByAddrRequestSize, 0);
    PutU16(&b[kHostByAddrRequestOffType], uint16_t(type));
    PutU16(&b[kHostByAddrRequestOffLength], uint16_t(length));
    memcpy(&b[kHostByAddrRequestOffAddress], address.data(), address.size());
    return b;
}

class LookupServerTest : public RegisteredServerTest {
  protected:
    Bytes Ask(uint32_t function, const Bytes &payload) {
        Bytes reply;
        EXPECT_TRUE(SendData(&client, worker, function, payload.data(), payload.size()));
        EXPECT_TRUE(WaitReply(&client, Self(), &reply));
        return reply;
    }
};

TEST_F(LookupServerTest, EntriesComeFromThePlatformInTheirRecords) {
    Startup();
    Bytes host = Ask(kFnGetHostByName, Text("localhost"));
    ASSERT_EQ(kHostRecordSize, host.size());
    HostRecord h;
    ASSERT_EQ(kEntryFound, HostRecordDecode(MakePayload(host.data(), host.size()), &h));
    EXPECT_STREQ("localhost", h.name);
    EXPECT_EQ(AF_INET, h.addrType);
    EXPECT_EQ(4, h.addrLength);
    EXPECT_EQ((Bytes{127, 0, 0, 1}), Bytes(h.address, h.address + 4));

    Bytes byAddr = Ask(kFnGetHostByAddr, AddrRequest(AF_INET, 4, {127, 0, 0, 1}));
    ASSERT_EQ(kEntryFound, HostRecordDecode(MakePayload(byAddr.data(), byAddr.size()), &h));
    EXPECT_STREQ("localhost", h.name);

    Bytes service = Ask(kFnGetServByPort, ServiceRequest("", 0, 0x5000, "tcp", 3));
    ASSERT_EQ(kServiceRecordSize, service.size());
    ServiceRecord s;
    ASSERT_EQ(kEntryFound, ServiceRecordDecode(MakePayload(service.data(), service.size()), &s));
    EXPECT_STREQ("http", s.name);
    EXPECT_EQ(0x5000, s.port);
    EXPECT_STREQ("tcp", s.proto);

    Bytes proto = Ask(kFnGetProtoByNumber, Bytes{17, 0, 0, 0});
    ASSERT_EQ(kProtocolRecordSize, proto.size());
    ProtocolRecord p;
    ASSERT_EQ(kEntryFound, ProtocolRecordDecode(MakePayload(proto.data(), proto.size()), &p));
    EXPECT_STREQ("udp", p.name);
    EXPECT_EQ(17, p.number);
    EXPECT_EQ(0, AskLastError(&client, worker, Self()));
}

// A miss and a request the server cannot read both answer with the no-entry record of the
// call's kind and leave the code as the thread's error.
TEST_F(LookupServerTest, MissesAndUnreadableRequestsAnswerNoEntryWithTheirCode) {
    struct Row {
        const char *name;
        uint32_t function;
        Bytes payload;
        size_t recordSize;
        int32_t error;
    };
    const Bytes nul = {'a', 0, 'b'};
    const Row rows[] = {
        {"unknown service", kFnGetServByName, ServiceRequest("no-such-service", 15, 0, "tcp", 3),
         kServiceRecordSize, WSANO_DATA},
        {"unknown protocol", kFnGetProtoByName, Text("no-such-protocol"), kProtocolRecordSize,
         WSANO_DATA},
        {"host name with a zero byte", kFnGetHostByName, nul, kHostRecordSize, WSAEINVAL},
        {"host name over 511", kFnGetHostByName, Bytes(512, 'x'), kHostRecordSize, WSAEINVAL},
        {"address request short", kFnGetHostByAddr, Bytes(121, 0), kHostRecordSize, WSAEINVAL},
        {"address of 15 bytes", kFnGetHostByAddr, AddrRequest(AF_INET, 15, {}), kHostRecordSize,
         WSAEINVAL},
        {"service name of 100", kFnGetServByName, ServiceRequest("", 100, 0, "", -1),
         kServiceRecordSize, WSAEINVAL},
        {"service protocol length -2", kFnGetServByPort, ServiceRequest("", 0, 80, "", -2),
         kServiceRecordSize, WSAEINVAL},
        {"service request long", kFnGetServByPort, Bytes(211, 0), kServiceRecordSize, WSAEINVAL},
        {"protocol number short", kFnGetProtoByNumber, Bytes(3, 0), kProtocolRecordSize, WSAEINVAL},
    };
    Startup();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SendSetError(&client, worker, 0));
        Bytes reply = Ask(row.function, row.payload);
        Bytes none(row.recordSize, 0);
        EntryNoneEncode(none.data(), none.size());
        EXPECT_EQ(none, reply);
        EXPECT_EQ(row.error, AskLastError(&client, worker, Self()));
    }
    EXPECT_EQ(UnreadReplies(&client, Self()), 0u);
}

TEST_F(LookupServerTest, LookupsBeforeStartupAreRefused) {
    Bytes reply = Ask(kFnGetHostByName, Text("localhost"));
    Bytes none(kHostRecordSize, 0);
    EntryNoneEncode(none.data(), none.size());
    EXPECT_EQ(none, reply);
    EXPECT_EQ(WSANOTINITIALISED, AskLastError(&client, worker, Self()));
}

} // namespace
} // namespace zemtest
