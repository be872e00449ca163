// The capture file's bytes: pcapng blocks around raw IPv4 packets (TCP and UDP headers made
// here). Plain functions that append to a buffer, without Windows headers, so the layout
// can be tested and fuzzed natively. Little-endian blocks, network-order packet headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zem {

// One IPv4 datagram of at most 65535 bytes holds 20 IP and 20 TCP header bytes.
constexpr size_t kPcapIpHeaderSize = 20;
constexpr size_t kPcapTcpHeaderSize = 20;
constexpr size_t kPcapUdpHeaderSize = 8;
constexpr size_t kPcapMaxTcpPayload = 65535 - kPcapIpHeaderSize - kPcapTcpHeaderSize;
constexpr size_t kPcapMaxUdpPayload = 65535 - kPcapIpHeaderSize - kPcapUdpHeaderSize;
// Longer comments are cut: a comment is an option, whose length field is 16 bits.
constexpr size_t kPcapMaxComment = 1024;

constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpRst = 0x04;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpAck = 0x10;

constexpr uint8_t kIpProtoTcp = 6;
constexpr uint8_t kIpProtoUdp = 17;

// Addresses and ports in host order.
struct CaptureEndpoint {
    uint32_t ip;
    uint16_t port;
};

inline bool operator==(const CaptureEndpoint &a, const CaptureEndpoint &b) {
    return a.ip == b.ip && a.port == b.port;
}
inline bool operator!=(const CaptureEndpoint &a, const CaptureEndpoint &b) {
    return !(a == b);
}

// One packet as the capture keeps it until it is written.
struct CapturePacket {
    uint64_t micros; // since 1970
    uint8_t protocol;
    CaptureEndpoint from;
    CaptureEndpoint to;
    uint32_t seq; // TCP only
    uint32_t ack;
    uint8_t flags;
    std::vector<uint8_t> payload;
    std::string comment;
};

// The section header and the one interface (raw IPv4, microsecond timestamps) that start
// every file; `application` and `description` go into their options.
void PcapngAppendHeader(std::vector<uint8_t> *out, const std::string &application,
                        const std::string &interfaceName, const std::string &description);
// One enhanced packet block: the IPv4 packet with its TCP or UDP header and checksums,
// and the packet's comment. False, with nothing appended, when the payload does not fit
// in one IPv4 packet of its protocol. `ipId` is the IP header's identification.
bool PcapngAppendPacket(std::vector<uint8_t> *out, const CapturePacket &packet, uint16_t ipId);

// The block's length as it will be written (for the size limit of a file).
size_t PcapngPacketBlockSize(const CapturePacket &packet);

} // namespace zem
