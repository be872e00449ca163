// The capture's packets (capture_flows.h) and their bytes (pcapng.h), without a server.
#include "capture_flows.h"
#include "channel_wire.h"
#include "pcapng.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zem {
namespace {

// Drives the capture calls with made-up addresses, socket keys and stamps, then reads back the
// packets they append or the bytes made from such packets. The flow tests share one pattern: a
// fresh CaptureFlows carries state from call to call, each call adds to one vector, and the
// helpers replay or count what is in it. The order of calls is part of what is tested, because two
// ends in one process can report the same event in either order. The later tests check the pcapng
// blocks field by field and the encoding of a capture request.
const CaptureEndpoint kClient = {0x7F000001, 40000};
const CaptureEndpoint kListener = {0x7F000001, 5000};
// The two ends of one connection have the same address pair, so the keys tell which end is
// reporting.
const CaptureSocketKey kClientSocket = 1;
const CaptureSocketKey kServerSocket = 2;
const std::string kComment = "pid=1 program=p.exe tid=2 socket=3";
// The stamp holds the address of kComment, not a copy, so the string has to exist for as long as
// the stamp is used.
const CaptureStamp kStamp = {1700000000000000ull, &kComment};

// The pattern steps by 7 and wraps at 256: seed 1 gives 1, 8, 15 and so on, with 253 at index 36
// and 4 at index 37. It repeats only after 256 bytes, so most misplaced pieces show up in a
// comparison, and different seeds differ at every index.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = uint8_t(seed + i * 7);
    return out;
}

// What a TCP reader makes of one direction: the payloads in sequence order, each sequence
// number once; false on a gap or an overlap.
bool Follow(const std::vector<CapturePacket> &packets, CaptureEndpoint from,
            std::vector<uint8_t> *data) {
    bool started = false;
    uint32_t next = 0;
    for (const CapturePacket &p : packets) {
        // One vector holds both directions and possibly other protocols, so whatever this sender
        // did not send over TCP is passed over.
        if (p.protocol != kIpProtoTcp || p.from != from)
            continue;
        if (p.flags & kTcpSyn) {
            // A SYN takes up one sequence number: after a SYN at 100 the first data byte is 101.
            next = p.seq + 1;
            started = true;
            continue;
        }
        // Packets without payload are held to the expected number too. A packet ahead of it is a
        // gap and one behind it an overlap.
        if (!started || p.seq != next)
            return false;
        data->insert(data->end(), p.payload.begin(), p.payload.end());
        // A FIN takes one number after its payload, so 10 bytes with a FIN at 101 lead to 112. The
        // unsigned sum wraps at 2^32 as TCP's numbers do.
        next += uint32_t(p.payload.size()) + ((p.flags & kTcpFin) ? 1 : 0);
    }
    // A direction without a SYN gives false, so this cannot be used on a connection captured from
    // the middle.
    return started;
}

// A packet counts when it has every bit of the mask, whatever else is set: kTcpSyn finds both the
// SYN and the SYN-ACK.
size_t Count(const std::vector<CapturePacket> &packets, uint8_t flags) {
    size_t n = 0;
    for (const CapturePacket &p : packets)
        n += (p.flags & flags) == flags;
    return n;
}

// Both ends ours: whichever end hears of a piece first, each byte is written once, by its
// sender; the handshake once, by whichever end joined first.
struct PairCase {
    // Becomes the last part of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char *name;
    bool acceptFirst;
    bool receiptFirst; // the receiving end's hook runs before the sender's
};

class CapturePairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(CapturePairTest, EachByteOnceInSequenceWithOneHandshakeAndOneFinEachWay) {
    const PairCase &c = GetParam();
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    if (c.acceptFirst) {
        // Each end gives its own address first, so the two opens name the same connection with the
        // addresses swapped. The first flag is true for the connecting end.
        CaptureTcpOpen(&flows, kServerSocket, kListener, kClient, false, true, kStamp, &out);
        CaptureTcpOpen(&flows, kClientSocket, kClient, kListener, true, true, kStamp, &out);
    } else {
        CaptureTcpOpen(&flows, kClientSocket, kClient, kListener, true, true, kStamp, &out);
        CaptureTcpOpen(&flows, kServerSocket, kListener, kClient, false, true, kStamp, &out);
    }
    // An IPv4 packet holds at most 65535 bytes, so the 150000 bytes upward need at least three
    // packets, while the 999 downward can fit in one.
    std::vector<uint8_t> up = Bytes(150000, 1), down = Bytes(999, 2);
    // Reports one piece of data at both ends in the order the case asks for. Both calls pass the
    // same bytes, and only one of them may lead to packets.
    auto hear = [&](CaptureSocketKey sender, CaptureSocketKey receiver,
                    const std::vector<uint8_t> &data) {
        if (c.receiptFirst)
            CaptureTcpData(&flows, receiver, kCaptureReceived, data.data(), data.size(), kStamp,
                           &out);
        CaptureTcpData(&flows, sender, kCaptureSent, data.data(), data.size(), kStamp, &out);
        if (!c.receiptFirst)
            CaptureTcpData(&flows, receiver, kCaptureReceived, data.data(), data.size(), kStamp,
                           &out);
    };
    hear(kClientSocket, kServerSocket, up);
    // Half-close by the client, seen by both ends.
    CaptureTcpFin(&flows, kServerSocket, kCaptureReceived, kStamp, &out);
    CaptureTcpFin(&flows, kClientSocket, kCaptureSent, kStamp, &out);
    // The client has finished sending, but the other direction is still open and must carry data
    // after that FIN.
    hear(kServerSocket, kClientSocket, down);
    // The server's close stands for its FIN. The client hears of that FIN only afterwards and must
    // not cause another.
    CaptureTcpClose(&flows, kServerSocket, false, kStamp, &out);
    CaptureTcpFin(&flows, kClientSocket, kCaptureReceived, kStamp, &out);
    CaptureTcpClose(&flows, kClientSocket, false, kStamp, &out);

    std::vector<uint8_t> gotUp, gotDown;
    ASSERT_TRUE(Follow(out, kClient, &gotUp));
    ASSERT_TRUE(Follow(out, kListener, &gotDown));
    EXPECT_EQ(gotUp, up);
    EXPECT_EQ(gotDown, down);
    EXPECT_EQ(Count(out, kTcpSyn), 2u); // SYN and SYN-ACK
    // Five calls tell of an end of sending: three CaptureTcpFin and two CaptureTcpClose. They
    // describe just two FINs, one for each direction.
    EXPECT_EQ(Count(out, kTcpFin), 2u);
    EXPECT_EQ(Count(out, kTcpRst), 0u);
    // This holds for the accept-first cases as well, where the listening end is the first to
    // report.
    EXPECT_EQ(out.front().from, kClient) << "the connecting end sends the SYN";
    for (const CapturePacket &p : out) {
        EXPECT_LE(p.payload.size(), kPcapMaxTcpPayload);
        EXPECT_EQ(p.comment, kComment);
    }
    EXPECT_TRUE(flows.connections.empty()) << "forgotten once both ends are closed";
    EXPECT_TRUE(flows.ends.empty());
}

// The four combinations of the two flags, so that neither order is tested only together with one
// value of the other.
const PairCase kPairCases[] = {
    {"ConnectFirstSendFirst", false, false},
    {"ConnectFirstReceiptFirst", false, true},
    {"AcceptFirstSendFirst", true, false},
    {"AcceptFirstReceiptFirst", true, true},
};
// The function gives each case its own name in the test's output; without it GoogleTest would
// number them.
INSTANTIATE_TEST_SUITE_P(Orders, CapturePairTest, ::testing::ValuesIn(kPairCases),
                         [](const ::testing::TestParamInfo<PairCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(CaptureFlowsTest, AForeignPeerIsWrittenFromWhatOurEndReceives) {
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    // Only this end is ever opened, so nobody reports the peer's sends, and its packets have to
    // come from the receipts here.
    CaptureTcpOpen(&flows, kClientSocket, kClient, kListener, true, true, kStamp, &out);
    // 70000 bytes exceed one IPv4 packet, so the first piece must be split, and the second must
    // carry on at the number where the last part ended.
    std::vector<uint8_t> a = Bytes(70000, 3), b = Bytes(10, 4);
    CaptureTcpData(&flows, kClientSocket, kCaptureReceived, a.data(), a.size(), kStamp, &out);
    CaptureTcpData(&flows, kClientSocket, kCaptureReceived, b.data(), b.size(), kStamp, &out);
    CaptureTcpFin(&flows, kClientSocket, kCaptureReceived, kStamp, &out);
    // Data after the peer's FIN cannot be; a second FIN is not written.
    CaptureTcpFin(&flows, kClientSocket, kCaptureReceived, kStamp, &out);
    std::vector<uint8_t> got, expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    ASSERT_TRUE(Follow(out, kListener, &got));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Count(out, kTcpFin), 1u);
    // Our end's close after that: its own FIN, and the connection is forgotten.
    CaptureTcpClose(&flows, kClientSocket, false, kStamp, &out);
    EXPECT_EQ(Count(out, kTcpFin), 2u);
    EXPECT_EQ(out.back().from, kClient);
    // A single close is enough here because only one end was opened; the paired test needs both.
    EXPECT_TRUE(flows.connections.empty());
}

TEST(CaptureFlowsTest, AnAbortiveCloseWritesOneRstAndNothingAfterIt) {
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    CaptureTcpOpen(&flows, kClientSocket, kClient, kListener, true, true, kStamp, &out);
    CaptureTcpOpen(&flows, kServerSocket, kListener, kClient, false, true, kStamp, &out);
    CaptureTcpClose(&flows, kClientSocket, true, kStamp, &out);
    // The other end now hears of the same reset, which must not become a second RST.
    CaptureTcpReset(&flows, kServerSocket, kCaptureReceived, kStamp, &out);
    std::vector<uint8_t> late = Bytes(5, 5);
    CaptureTcpData(&flows, kServerSocket, kCaptureSent, late.data(), late.size(), kStamp, &out);
    CaptureTcpClose(&flows, kServerSocket, false, kStamp, &out);
    EXPECT_EQ(Count(out, kTcpRst), 1u);
    EXPECT_EQ(Count(out, kTcpFin), 0u);
    // The last packet being the RST shows that neither the late data nor the second close added
    // anything. The comparison is exact, so no further flag may be set.
    EXPECT_EQ(out.back().flags, kTcpRst | kTcpAck);
    EXPECT_EQ(out.back().from, kClient);
}

TEST(CaptureFlowsTest, ARefusedConnectIsASynAnsweredByAnRst) {
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    CaptureTcpRefused(&flows, kClient, kListener, kStamp, &out);
    // Stops the test here on a wrong count, before the packets are read by index.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].flags, kTcpSyn);
    EXPECT_EQ(out[0].from, kClient);
    EXPECT_EQ(out[1].flags, kTcpRst | kTcpAck);
    // The SYN takes up one sequence number, so the answer acknowledges the number after it.
    EXPECT_EQ(out[1].ack, out[0].seq + 1);
}

TEST(CaptureFlowsTest, AConnectionTakenUpMidwayHasNoHandshakeAndStillFollows) {
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    // The last flag before the stamp is false here and true in the other tests: the connection was
    // already established, so opening it writes no packets.
    CaptureTcpOpen(&flows, kClientSocket, kClient, kListener, true, false, kStamp, &out);
    EXPECT_TRUE(out.empty());
    std::vector<uint8_t> a = Bytes(100, 6);
    CaptureTcpData(&flows, kClientSocket, kCaptureSent, a.data(), a.size(), kStamp, &out);
    // The same bytes sent again are new stream data, not a repeat to be dropped, so the sequence
    // number must advance by 100. Follow cannot check this, as it waits for a SYN.
    CaptureTcpData(&flows, kClientSocket, kCaptureSent, a.data(), a.size(), kStamp, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].seq, out[0].seq + 100);
}

// Datagrams between two of ours: written once, whichever end's hook runs first; from and to
// anyone else: as they went.
TEST(CaptureFlowsTest, DatagramsBetweenOursOnceWhicheverEndHearsFirst) {
    const CaptureEndpoint a = {0x7F000001, 6000}, b = {0x7F000001, 6001};
    const CaptureEndpoint other = {0x0A000001, 53};
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    // Equal lengths with different seeds: only the contents tell the two datagrams apart.
    std::vector<uint8_t> x = Bytes(30, 7), y = Bytes(30, 8);
    CaptureUdp(&flows, kCaptureSent, a, b, x.data(), x.size(), kStamp, &out);
    // The addresses stay in the datagram's direction, sender first, even when the receiving end
    // reports it.
    CaptureUdp(&flows, kCaptureReceived, a, b, x.data(), x.size(), kStamp, &out);
    CaptureUdp(&flows, kCaptureReceived, b, a, y.data(), y.size(), kStamp, &out);
    CaptureUdp(&flows, kCaptureSent, b, a, y.data(), y.size(), kStamp, &out);
    // The same datagram twice is two datagrams.
    CaptureUdp(&flows, kCaptureSent, a, b, x.data(), x.size(), kStamp, &out);
    // Two sends come before either receipt, so a mere note that this datagram was seen would not
    // do: both receipts have to be matched, one to each send.
    CaptureUdp(&flows, kCaptureSent, a, b, x.data(), x.size(), kStamp, &out);
    CaptureUdp(&flows, kCaptureReceived, a, b, x.data(), x.size(), kStamp, &out);
    CaptureUdp(&flows, kCaptureReceived, a, b, x.data(), x.size(), kStamp, &out);
    CaptureUdp(&flows, kCaptureSent, a, other, x.data(), x.size(), kStamp, &out);
    CaptureUdp(&flows, kCaptureReceived, other, a, y.data(), y.size(), kStamp, &out);
    // Ten calls give six packets: one for each of the first two pairs of calls, two for the
    // repeated datagram, and one each to and from the outside address. The indexes below follow
    // that order.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].payload, x);
    EXPECT_EQ(out[1].payload, y);
    EXPECT_EQ(out[1].from, b);
    EXPECT_EQ(out[4].to, other);
    EXPECT_EQ(out[5].from, other);
}

// ---- the bytes ----

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    // Reads four bytes, lowest first: 06 00 00 00 gives 6. There is no bounds check, so the caller
    // must know that at + 4 is within the vector.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The Internet checksum over a range that holds its own checksum: 0 when it is right.
uint16_t Verify(const uint8_t *data, size_t length, uint32_t sum) {
    // Adds 16-bit words, high byte first. The 32-bit sum has room for a full 65535-byte packet, so
    // the carries can wait until the end.
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1)
        sum += uint32_t(data[length - 1]) << 8;
    // Folds the carries back in until 16 bits remain: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose
    // complement is 0, the result for a correct range.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

struct PacketCase {
    const char *name;
    uint8_t protocol;
    size_t payload;
    // Whether PcapngAppendPacket should accept the packet. When false, the output must stay as it
    // was.
    bool fits;
};

class PcapngPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PcapngPacketTest, BlockFramingChecksumsAndComment) {
    const PacketCase &c = GetParam();
    CapturePacket p = {};
    // All eight bytes differ, so swapped halves or a wrong byte order would show in the two
    // timestamp words checked below.
    p.micros = 0x0001020304050607ull;
    p.protocol = c.protocol;
    p.from = kClient;
    p.to = kListener;
    p.seq = 0x11223344;
    p.ack = 0x55667788;
    p.flags = kTcpAck | kTcpPsh;
    p.payload = Bytes(c.payload, 9);
    p.comment = "pid=7 program=x.exe tid=8 socket=9"; // 34 bytes: padded
    // A byte already in the output shows that the call appends to it and, on refusal, leaves it
    // alone. It is removed later so that offsets count from the start of the block.
    std::vector<uint8_t> out = {0xEE};
    ASSERT_EQ(PcapngAppendPacket(&out, p, 77), c.fits);
    if (!c.fits) {
        EXPECT_EQ(out.size(), 1u) << "nothing appended";
        return;
    }
    out.erase(out.begin());
    ASSERT_EQ(out.size(), PcapngPacketBlockSize(p));
    EXPECT_EQ(out.size() % 4, 0u);
    // Type 6 is pcapng's Enhanced Packet Block. Its total length stands both after the type and in
    // the last four bytes, so a reader can also go backwards.
    EXPECT_EQ(Le32(out, 0), 6u);
    EXPECT_EQ(Le32(out, 4), out.size());
    EXPECT_EQ(Le32(out, out.size() - 4), out.size());
    EXPECT_EQ(Le32(out, 12), 0x00010203u);
    EXPECT_EQ(Le32(out, 16), 0x04050607u);
    // Everything that is not TCP counts as UDP here, which holds because the case with another
    // protocol has already returned.
    size_t transport = c.protocol == kIpProtoTcp ? kPcapTcpHeaderSize : kPcapUdpHeaderSize;
    size_t total = kPcapIpHeaderSize + transport + c.payload;
    // The captured and the original length are equal because packets are written whole, never cut
    // short.
    EXPECT_EQ(Le32(out, 20), total);
    EXPECT_EQ(Le32(out, 24), total);
    const uint8_t *ip = out.data() + 28;
    EXPECT_EQ(size_t(ip[2] << 8 | ip[3]), total);
    EXPECT_EQ(Verify(ip, kPcapIpHeaderSize, 0), 0) << "IP header checksum";
    // TCP and UDP checksums also cover a pseudo header: both addresses, the protocol and the
    // transport length. Its sum is the starting value for Verify.
    uint32_t pseudo = uint32_t(ip[12] << 8 | ip[13]) + uint32_t(ip[14] << 8 | ip[15]) +
                      uint32_t(ip[16] << 8 | ip[17]) + uint32_t(ip[18] << 8 | ip[19]) + c.protocol +
                      uint32_t(transport + c.payload);
    EXPECT_EQ(Verify(ip + kPcapIpHeaderSize, transport + c.payload, pseudo), 0)
        << "transport checksum";
    // Options start after the packet data, which is padded to four bytes: a total of 31 takes 32,
    // putting the option at 28 + 32 = 60.
    size_t option = 28 + ((total + 3) & ~size_t(3));
    EXPECT_EQ(out[option], 1); // opt_comment
    // The option's length leaves out the padding: 34 for this comment, though it takes up 36
    // bytes.
    EXPECT_EQ(size_t(out[option + 2] | out[option + 3] << 8), p.comment.size());
    EXPECT_EQ(std::string(out.begin() + long(option) + 4,
                          out.begin() + long(option + 4 + p.comment.size())),
              p.comment);
}

// The largest payload and one byte more fix the limit for each protocol; the odd lengths exercise
// the padding and the checksum's last byte.
const PacketCase kPacketCases[] = {
    {"TcpEmpty", kIpProtoTcp, 0, true},
    {"TcpOddLength", kIpProtoTcp, 1001, true},
    {"TcpLargest", kIpProtoTcp, kPcapMaxTcpPayload, true},
    {"TcpOneTooMany", kIpProtoTcp, kPcapMaxTcpPayload + 1, false},
    {"UdpOdd", kIpProtoUdp, 3, true},
    {"UdpLargest", kIpProtoUdp, kPcapMaxUdpPayload, true},
    {"UdpOneTooMany", kIpProtoUdp, kPcapMaxUdpPayload + 1, false},
    {"OtherProtocol", 1, 10, false},
};
INSTANTIATE_TEST_SUITE_P(Sizes, PcapngPacketTest, ::testing::ValuesIn(kPacketCases),
                         [](const ::testing::TestParamInfo<PacketCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(PcapngTest, HeaderIsASectionAndOneRawIpv4Interface) {
    std::vector<uint8_t> out;
    PcapngAppendHeader(&out, "ZEM.exe", "zem", "a server");
    // 28 bytes is the smallest section header block, 12 of framing and 16 of fixed fields, so the
    // reads that follow stay in range.
    ASSERT_GE(out.size(), 28u);
    // The section header's type reads the same in either byte order; the magic number at offset 8
    // is what shows that the file is little-endian.
    EXPECT_EQ(Le32(out, 0), 0x0A0D0D0Au);
    EXPECT_EQ(Le32(out, 8), 0x1A2B3C4Du);
    size_t shb = Le32(out, 4);
    // The first block's length locates the second, so it must fall inside the output before
    // anything is read there.
    ASSERT_LT(shb, out.size());
    EXPECT_EQ(Le32(out, shb - 4), shb);
    EXPECT_EQ(Le32(out, shb), 1u);
    EXPECT_EQ(out[shb + 8] | out[shb + 9] << 8, 228); // LINKTYPE_IPV4
    // The two block lengths add up to the whole output, so nothing follows the interface block.
    EXPECT_EQ(shb + Le32(out, shb + 4), out.size());
    EXPECT_EQ(out.size() % 4, 0u);
}

// ---- the command line's request to start a capture ----

TEST(CaptureStartWireTest, RoundTripAndHostileRequests) {
    CaptureStart start = {256, 3, "C:\\captures\\a.pcapng"};
    uint8_t request[kCaptureStartMaxSize];
    size_t size = CaptureStartEncode(start, request);
    // The path travels without a terminating NUL, so its length follows from the request's size
    // and the decoder has to end the string itself.
    ASSERT_EQ(size, kCaptureStartOffPath + strlen(start.path));
    CaptureStart got = {};
    ASSERT_TRUE(CaptureStartDecode(MakePayload(request, size), &got));
    EXPECT_EQ(got.sizeKb, 256u);
    EXPECT_EQ(got.files, 3u);
    EXPECT_STREQ(got.path, start.path);

    CaptureStart empty = {1, 1, ""};
    // An empty path cannot be encoded, which is reported as size 0. The variable size keeps the
    // first request's length for the copies below.
    EXPECT_EQ(CaptureStartEncode(empty, request), 0u);
    struct Hostile {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> nul(request, request + size);
    // Overwrites the path's third character, so as a C string it would end after "C:" although the
    // request's length covers more.
    nul[kCaptureStartOffPath + 2] = 0;
    std::vector<uint8_t> tooLong(kCaptureStartMaxSize + 1, 'a');
    const Hostile hostile[] = {
        {"short", std::vector<uint8_t>(request, request + 7)},
        {"no path", std::vector<uint8_t>(request, request + kCaptureStartOffPath)},
        {"a NUL in the path", nul},
        {"too long", tooLong},
    };
    for (const Hostile &h : hostile) {
        CaptureStart out = {};
        // Each request must be refused as a whole; the name in the message tells which one was let
        // through.
        EXPECT_FALSE(CaptureStartDecode(MakePayload(h.bytes.data(), h.bytes.size()), &out))
            << h.name;
    }
}

} // namespace
} // namespace zem
