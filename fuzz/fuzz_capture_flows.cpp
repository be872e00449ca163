// The capture's model (capture_flows.h) driven by arbitrary calls on two sockets of ours and
// a foreign peer, then the pcapng writer (pcapng.h) given every packet it made: each packet
// must fit one IPv4 packet, encode, and take the room the writer announced for it.
#include "capture_flows.h"
#include "fuzz_support.h"
#include "pcapng.h"

using namespace zem;

namespace {

// Consumes the packets: the list is emptied at the end, so each packet is checked once, right
// after the call that made it.
void CheckPackets(std::vector<CapturePacket> *out) {
    std::vector<uint8_t> block;
    for (const CapturePacket &p : *out) {
        size_t limit = p.protocol == kIpProtoTcp ? kPcapMaxTcpPayload : kPcapMaxUdpPayload;
        FUZZ_CHECK(p.protocol == kIpProtoTcp || p.protocol == kIpProtoUdp);
        FUZZ_CHECK(p.payload.size() <= limit);
        // The writer appends, so the block must start empty for its size to be that of one packet.
        block.clear();
        FUZZ_CHECK(PcapngAppendPacket(&block, p, 1));
        FUZZ_CHECK(block.size() == PcapngPacketBlockSize(p));
        // pcapng blocks are padded to a multiple of 4 bytes.
        FUZZ_CHECK(block.size() % 4 == 0);
    }
    out->clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader r(data, size);
    const std::string comment = r.Text(kPcapMaxComment + 100);
    // The stamp holds a pointer to comment, which must therefore outlive it. All calls of one
    // input share this stamp.
    const CaptureStamp stamp = {r.U32(), &comment};
    const CaptureEndpoint ends[3] = {{0x7F000001, 1000}, {0x7F000001, 2000}, {0x0A000001, 53}};
    // Static, so it is built once and not for each input. Lengths run from 0 to three full TCP
    // payloads plus 16 bytes, so one call can carry more than a single packet may hold.
    static const std::vector<uint8_t> payload(3 * kPcapMaxTcpPayload + 17, 0x5A);
    CaptureFlows flows;
    std::vector<CapturePacket> out;
    while (!r.Done()) {
        CaptureSocketKey key = 1 + r.Pick(2);
        // Drawn independently, so local and peer may be the same endpoint, and the foreign one may
        // stand on either side.
        CaptureEndpoint local = ends[r.Pick(3)], peer = ends[r.Pick(3)];
        CaptureWay way = r.Pick(2) ? kCaptureSent : kCaptureReceived;
        size_t length = r.U32() % payload.size();
        // Calls come in any order, so data, a FIN or a close can arrive for a key that was never
        // opened or is already closed.
        switch (r.Pick(7)) {
        case 0:
            CaptureTcpOpen(&flows, key, local, peer, r.Pick(2), r.Pick(2), stamp, &out);
            break;
        case 1:
            CaptureTcpRefused(&flows, local, peer, stamp, &out);
            break;
        case 2:
            CaptureTcpData(&flows, key, way, payload.data(), length, stamp, &out);
            break;
        case 3:
            CaptureTcpFin(&flows, key, way, stamp, &out);
            break;
        case 4:
            CaptureTcpReset(&flows, key, way, stamp, &out);
            break;
        case 5:
            CaptureTcpClose(&flows, key, r.Pick(2), stamp, &out);
            break;
        default:
            CaptureUdp(&flows, way, local, peer, payload.data(), length, stamp, &out);
            break;
        }
        CheckPackets(&out);
        // Only keys 1 and 2 are used, so a third entry would belong to no socket here.
        FUZZ_CHECK(flows.ends.size() <= 2);
        FUZZ_CHECK(flows.udpSeen.size() <= kCaptureUdpMemory);
    }
    return 0;
}
