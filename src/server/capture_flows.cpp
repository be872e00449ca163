// TCP connections and UDP datagrams as packets.
#include "capture_flows.h"

namespace zem {

namespace {

typedef std::tuple<uint32_t, uint16_t, uint32_t, uint16_t> ConnectionKey;

ConnectionKey KeyOf(CaptureEndpoint a, CaptureEndpoint b) {
    if (std::make_pair(a.ip, a.port) > std::make_pair(b.ip, b.port))
        std::swap(a, b);
    return ConnectionKey(a.ip, a.port, b.ip, b.port);
}

uint32_t NextIsn(CaptureFlows *flows) {
    flows->isnSeed = flows->isnSeed * 1664525u + 1013904223u;
    return flows->isnSeed;
}

void Emit(std::vector<CapturePacket> *out, const CaptureStamp &stamp, uint8_t protocol,
          CaptureEndpoint from, CaptureEndpoint to, uint32_t seq, uint32_t ack, uint8_t flags,
          const uint8_t *data, size_t length) {
    out->emplace_back();
    CapturePacket &p = out->back();
    p.micros = stamp.micros;
    p.protocol = protocol;
    p.from = from;
    p.to = to;
    p.seq = seq;
    p.ack = ack;
    p.flags = flags;
    if (length)
        p.payload.assign(data, data + length);
    if (stamp.comment)
        p.comment = *stamp.comment;
}

// A segment from end `from` of the connection, taking `length` sequence numbers plus one
// for a SYN or a FIN.
void Segment(TcpConnection *c, int from, uint8_t flags, const uint8_t *data, size_t length,
             const CaptureStamp &stamp, std::vector<CapturePacket> *out) {
    int to = 1 - from;
    Emit(out, stamp, kIpProtoTcp, c->end[from], c->end[to], c->next[from], c->next[to], flags, data,
         length);
    c->next[from] += uint32_t(length) + ((flags & (kTcpSyn | kTcpFin)) ? 1 : 0);
}

// The connection of our socket and the end that `way` says sent; NULL when the packet is not
// ours to write (unknown socket, or received from another socket of ours, which wrote it).
TcpConnection *Sender(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way, int *from) {
    auto end = flows->ends.find(key);
    if (end == flows->ends.end())
        return nullptr;
    auto found = flows->connections.find(end->second.connection);
    if (found == flows->connections.end())
        return nullptr;
    TcpConnection *c = &found->second;
    *from = way == kCaptureSent ? end->second.side : 1 - end->second.side;
    if (way == kCaptureReceived && c->ours[*from])
        return nullptr;
    return c->reset ? nullptr : c;
}

uint32_t Hash(const uint8_t *data, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

} // namespace

bool CaptureTcpKnown(const CaptureFlows &flows, CaptureSocketKey key) {
    return flows.ends.count(key) != 0;
}

void CaptureTcpOpen(CaptureFlows *flows, CaptureSocketKey key, CaptureEndpoint local,
                    CaptureEndpoint peer, bool connected, bool handshake, const CaptureStamp &stamp,
                    std::vector<CapturePacket> *out) {
    ConnectionKey k = KeyOf(local, peer);
    auto found = flows->connections.find(k);
    if (found == flows->connections.end()) {
        TcpConnection c = {};
        c.end[0] = connected ? local : peer;
        c.end[1] = connected ? peer : local;
        c.next[0] = NextIsn(flows);
        c.next[1] = NextIsn(flows);
        if (handshake) {
            Segment(&c, 0, kTcpSyn, nullptr, 0, stamp, out);
            out->back().ack = 0;
            Segment(&c, 1, kTcpSyn | kTcpAck, nullptr, 0, stamp, out);
            Segment(&c, 0, kTcpAck, nullptr, 0, stamp, out);
        }
        found = flows->connections.emplace(k, c).first;
    }
    TcpConnection &c = found->second;
    int side = c.end[0] == local ? 0 : 1;
    c.ours[side] = true;
    c.closed[side] = false;
    flows->ends[key] = TcpEnd{k, side};
}

void CaptureTcpRefused(CaptureFlows *flows, CaptureEndpoint local, CaptureEndpoint peer,
                       const CaptureStamp &stamp, std::vector<CapturePacket> *out) {
    uint32_t isn = NextIsn(flows);
    Emit(out, stamp, kIpProtoTcp, local, peer, isn, 0, kTcpSyn, nullptr, 0);
    Emit(out, stamp, kIpProtoTcp, peer, local, 0, isn + 1, kTcpRst | kTcpAck, nullptr, 0);
}

void CaptureTcpData(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way, const uint8_t *data,
                    size_t length, const CaptureStamp &stamp, std::vector<CapturePacket> *out) {
    int from = 0;
    TcpConnection *c = Sender(flows, key, way, &from);
    if (!c || c->fin[from])
        return;
    for (size_t at = 0; at < length; at += kPcapMaxTcpPayload) {
        size_t n = length - at < kPcapMaxTcpPayload ? length - at : kPcapMaxTcpPayload;
        Segment(c, from, kTcpAck | kTcpPsh, data + at, n, stamp, out);
    }
}

void CaptureTcpFin(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way,
                   const CaptureStamp &stamp, std::vector<CapturePacket> *out) {
    int from = 0;
    TcpConnection *c = Sender(flows, key, way, &from);
    if (!c || c->fin[from])
        return;
    Segment(c, from, kTcpFin | kTcpAck, nullptr, 0, stamp, out);
    c->fin[from] = true;
}

void CaptureTcpReset(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way,
                     const CaptureStamp &stamp, std::vector<CapturePacket> *out) {
    int from = 0;
    TcpConnection *c = Sender(flows, key, way, &from);
    if (!c)
        return;
    Segment(c, from, kTcpRst | kTcpAck, nullptr, 0, stamp, out);
    c->reset = true;
}

void CaptureTcpClose(CaptureFlows *flows, CaptureSocketKey key, bool abortive,
                     const CaptureStamp &stamp, std::vector<CapturePacket> *out) {
    auto end = flows->ends.find(key);
    if (end == flows->ends.end())
        return;
    if (abortive)
        CaptureTcpReset(flows, key, kCaptureSent, stamp, out);
    else
        CaptureTcpFin(flows, key, kCaptureSent, stamp, out);
    auto found = flows->connections.find(end->second.connection);
    if (found != flows->connections.end()) {
        TcpConnection &c = found->second;
        c.closed[end->second.side] = true;
        bool left = (c.ours[0] && !c.closed[0]) || (c.ours[1] && !c.closed[1]);
        if (!left)
            flows->connections.erase(found);
    }
    flows->ends.erase(end);
}

void CaptureUdp(CaptureFlows *flows, CaptureWay way, CaptureEndpoint from, CaptureEndpoint to,
                const uint8_t *data, size_t length, const CaptureStamp &stamp,
                std::vector<CapturePacket> *out) {
    if (length > kPcapMaxUdpPayload)
        return;
    // The receipt of a datagram one of ours sent to another, or the sending of one whose
    // receipt came first: the other end's record stands.
    UdpSeen seen = {from.port, to.port, length, Hash(data, length), way == kCaptureReceived};
    for (auto i = flows->udpSeen.begin(); i != flows->udpSeen.end(); ++i) {
        if (i->received != seen.received && i->fromPort == seen.fromPort &&
            i->toPort == seen.toPort && i->length == seen.length && i->hash == seen.hash) {
            flows->udpSeen.erase(i);
            return;
        }
    }
    flows->udpSeen.push_back(seen);
    if (flows->udpSeen.size() > kCaptureUdpMemory)
        flows->udpSeen.pop_front();
    Emit(out, stamp, kIpProtoUdp, from, to, 0, 0, 0, data, length);
}

} // namespace zem
