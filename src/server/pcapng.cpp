// pcapng blocks: section header, interface description, enhanced packet.
#include "pcapng.h"

#include <string.h>

namespace zem {

namespace {

constexpr uint32_t kBlockSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kBlockInterface = 0x00000001;
constexpr uint32_t kBlockEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkTypeIpv4 = 228;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionComment = 1;
constexpr uint16_t kOptionShbUserApplication = 4;
constexpr uint16_t kOptionIfName = 2;
constexpr uint16_t kOptionIfDescription = 3;
constexpr uint16_t kOptionIfTsResolution = 9;
constexpr uint8_t kMicroseconds = 6;
// Block type, length, and the length again at its end.
constexpr size_t kBlockFraming = 12;
// Enhanced packet block fields after the type and length.
constexpr size_t kEpbFixed = 20;

size_t Padded(size_t n) {
    return (n + 3) & ~size_t(3);
}

void Put16(std::vector<uint8_t> *out, uint16_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> *out, uint32_t v) {
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

void PutPadding(std::vector<uint8_t> *out, size_t n) {
    out->insert(out->end(), Padded(n) - n, 0);
}

size_t OptionSize(size_t length) {
    return 4 + Padded(length);
}

void PutOption(std::vector<uint8_t> *out, uint16_t code, const void *data, size_t length) {
    Put16(out, code);
    Put16(out, uint16_t(length));
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    out->insert(out->end(), bytes, bytes + length);
    PutPadding(out, length);
}

// A block starts with its type and a length patched in by BlockEnd.
size_t BlockBegin(std::vector<uint8_t> *out, uint32_t type) {
    size_t start = out->size();
    Put32(out, type);
    Put32(out, 0);
    return start;
}

void BlockEnd(std::vector<uint8_t> *out, size_t start) {
    uint32_t length = uint32_t(out->size() - start + 4);
    for (int i = 0; i < 4; i++)
        (*out)[start + 4 + size_t(i)] = uint8_t(length >> (8 * i));
    Put32(out, length);
}

size_t CommentLength(const std::string &comment) {
    return comment.size() < kPcapMaxComment ? comment.size() : kPcapMaxComment;
}

// ---- the IPv4 packet, in network order ----

void Net16(uint8_t *at, uint16_t v) {
    at[0] = uint8_t(v >> 8);
    at[1] = uint8_t(v);
}

void Net32(uint8_t *at, uint32_t v) {
    Net16(at, uint16_t(v >> 16));
    Net16(at + 2, uint16_t(v));
}

// The Internet checksum's running sum of 16-bit big-endian words.
uint32_t SumWords(const uint8_t *data, size_t length, uint32_t sum) {
    size_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (i < length)
        sum += uint32_t(data[i]) << 8;
    return sum;
}

uint16_t Fold(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

size_t TransportHeaderSize(uint8_t protocol) {
    return protocol == kIpProtoTcp ? kPcapTcpHeaderSize : kPcapUdpHeaderSize;
}

size_t MaxPayload(uint8_t protocol) {
    return protocol == kIpProtoTcp ? kPcapMaxTcpPayload : kPcapMaxUdpPayload;
}

} // namespace

void PcapngAppendHeader(std::vector<uint8_t> *out, const std::string &application,
                        const std::string &interfaceName, const std::string &description) {
    size_t start = BlockBegin(out, kBlockSectionHeader);
    Put32(out, kByteOrderMagic);
    Put16(out, 1); // version 1.0
    Put16(out, 0);
    Put32(out, 0xFFFFFFFF); // section length: not given
    Put32(out, 0xFFFFFFFF);
    PutOption(out, kOptionShbUserApplication, application.data(), CommentLength(application));
    PutOption(out, kOptionEnd, nullptr, 0);
    BlockEnd(out, start);

    start = BlockBegin(out, kBlockInterface);
    Put16(out, kLinkTypeIpv4);
    Put16(out, 0);
    Put32(out, 0); // no snapshot limit
    PutOption(out, kOptionIfName, interfaceName.data(), CommentLength(interfaceName));
    PutOption(out, kOptionIfDescription, description.data(), CommentLength(description));
    PutOption(out, kOptionIfTsResolution, &kMicroseconds, 1);
    PutOption(out, kOptionEnd, nullptr, 0);
    BlockEnd(out, start);
}

size_t PcapngPacketBlockSize(const CapturePacket &packet) {
    size_t captured =
        kPcapIpHeaderSize + TransportHeaderSize(packet.protocol) + packet.payload.size();
    return kBlockFraming + kEpbFixed + Padded(captured) +
           OptionSize(CommentLength(packet.comment)) + OptionSize(0);
}

bool PcapngAppendPacket(std::vector<uint8_t> *out, const CapturePacket &packet, uint16_t ipId) {
    if ((packet.protocol != kIpProtoTcp && packet.protocol != kIpProtoUdp) ||
        packet.payload.size() > MaxPayload(packet.protocol))
        return false;
    size_t transport = TransportHeaderSize(packet.protocol);
    size_t total = kPcapIpHeaderSize + transport + packet.payload.size();
    out->reserve(out->size() + PcapngPacketBlockSize(packet));
    size_t start = BlockBegin(out, kBlockEnhancedPacket);
    Put32(out, 0); // the one interface
    Put32(out, uint32_t(packet.micros >> 32));
    Put32(out, uint32_t(packet.micros));
    Put32(out, uint32_t(total));
    Put32(out, uint32_t(total));

    size_t at = out->size();
    out->resize(at + kPcapIpHeaderSize + transport);
    uint8_t *ip = out->data() + at;
    ip[0] = 0x45; // version 4, 5 words
    ip[1] = 0;
    Net16(ip + 2, uint16_t(total));
    Net16(ip + 4, ipId);
    Net16(ip + 6, 0x4000); // don't fragment
    ip[8] = 64;
    ip[9] = packet.protocol;
    Net16(ip + 10, 0);
    Net32(ip + 12, packet.from.ip);
    Net32(ip + 16, packet.to.ip);
    Net16(ip + 10, Fold(SumWords(ip, kPcapIpHeaderSize, 0)));

    uint8_t *t = ip + kPcapIpHeaderSize;
    Net16(t, packet.from.port);
    Net16(t + 2, packet.to.port);
    size_t segment = transport + packet.payload.size();
    size_t checksumAt;
    if (packet.protocol == kIpProtoTcp) {
        Net32(t + 4, packet.seq);
        Net32(t + 8, packet.ack);
        t[12] = uint8_t((kPcapTcpHeaderSize / 4) << 4);
        t[13] = packet.flags;
        Net16(t + 14, 65535); // window
        Net16(t + 16, 0);
        Net16(t + 18, 0);
        checksumAt = 16;
    } else {
        Net16(t + 4, uint16_t(segment));
        Net16(t + 6, 0);
        checksumAt = 6;
    }
    // The pseudo-header, the transport header, the payload.
    uint32_t sum = SumWords(ip + 12, 8, 0) + packet.protocol + uint32_t(segment);
    sum = SumWords(t, transport, sum);
    sum = SumWords(packet.payload.data(), packet.payload.size(), sum);
    uint16_t checksum = Fold(sum);
    if (packet.protocol == kIpProtoUdp && checksum == 0)
        checksum = 0xFFFF; // 0 would mean no checksum
    Net16(t + checksumAt, checksum);
    out->insert(out->end(), packet.payload.begin(), packet.payload.end());
    PutPadding(out, total);

    PutOption(out, kOptionComment, packet.comment.data(), CommentLength(packet.comment));
    PutOption(out, kOptionEnd, nullptr, 0);
    BlockEnd(out, start);
    return true;
}

} // namespace zem
