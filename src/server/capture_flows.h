// What the capture makes of the calls it hears of: TCP connections with their sequence
// numbers, handshakes, FINs and RSTs, and UDP datagrams, as packets (CapturePacket). Plain
// records and functions without Windows headers; the caller holds the capture's lock.
//
// Both ends of a connection may be sockets of this server. Each byte is then recorded once:
// by the end that sent it. An end records what it receives only while the other end is not
// one of ours; an end is ours from its connect or accept on, before it can send anything.
// A datagram sent by one of ours to another is recorded by its sender, and its receipt is
// recognised and left out.
#pragma once

#include "pcapng.h"

#include <deque>
#include <map>
#include <tuple>

namespace zem {

// A socket as the capture names it (the server's entry, compared only).
typedef uintptr_t CaptureSocketKey;

struct TcpConnection {
    CaptureEndpoint end[2]; // [0] the end that connected
    uint32_t next[2];       // the next sequence number each end sends
    bool ours[2];           // the end is a socket of ours
    bool closed[2];         // our socket at that end is gone
    bool fin[2];            // that end has sent its FIN
    bool reset;             // an RST ended the connection
};

// What one of our stream sockets is in its connection.
struct TcpEnd {
    std::tuple<uint32_t, uint16_t, uint32_t, uint16_t> connection;
    int side;
};

struct UdpSeen {
    uint16_t fromPort;
    uint16_t toPort;
    size_t length;
    uint32_t hash;
    bool received; // seen by the receiving end
};

struct CaptureFlows {
    std::map<std::tuple<uint32_t, uint16_t, uint32_t, uint16_t>, TcpConnection> connections;
    std::map<CaptureSocketKey, TcpEnd> ends;
    // Datagrams recorded by one end of ours whose other end may still hear of them.
    std::deque<UdpSeen> udpSeen;
    uint32_t isnSeed = 0x3C6EF372;
};

// The most datagrams kept to recognise their receipt.
constexpr size_t kCaptureUdpMemory = 4096;

enum CaptureWay { kCaptureSent, kCaptureReceived };

// Everything a packet needs besides its addresses and data.
struct CaptureStamp {
    uint64_t micros;
    const std::string *comment;
};

bool CaptureTcpKnown(const CaptureFlows &flows, CaptureSocketKey key);

// A stream socket joins its connection: after a connect that succeeded (`connected`) or an
// accept. The first of ours to join writes the three-way handshake; `handshake` false joins
// without one (a connection made before the capture started).
void CaptureTcpOpen(CaptureFlows *flows, CaptureSocketKey key, CaptureEndpoint local,
                    CaptureEndpoint peer, bool connected, bool handshake, const CaptureStamp &stamp,
                    std::vector<CapturePacket> *out);
// A connect the peer refused: its SYN and the peer's RST.
void CaptureTcpRefused(CaptureFlows *flows, CaptureEndpoint local, CaptureEndpoint peer,
                       const CaptureStamp &stamp, std::vector<CapturePacket> *out);
// Bytes the socket sent or received, in segments of at most kPcapMaxTcpPayload.
void CaptureTcpData(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way, const uint8_t *data,
                    size_t length, const CaptureStamp &stamp, std::vector<CapturePacket> *out);
// A FIN: sent by shutdown or a close, received as the end of the stream.
void CaptureTcpFin(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way,
                   const CaptureStamp &stamp, std::vector<CapturePacket> *out);
// An RST: sent by an abortive close, received as a reset of the connection.
void CaptureTcpReset(CaptureFlows *flows, CaptureSocketKey key, CaptureWay way,
                     const CaptureStamp &stamp, std::vector<CapturePacket> *out);
// Our socket closes: a FIN (or with `abortive` an RST) if it has sent none, and it leaves
// its connection, which is forgotten once none of ours is left in it.
void CaptureTcpClose(CaptureFlows *flows, CaptureSocketKey key, bool abortive,
                     const CaptureStamp &stamp, std::vector<CapturePacket> *out);

// A datagram one of our sockets sent (`from` is ours) or received (`to` is ours).
void CaptureUdp(CaptureFlows *flows, CaptureWay way, CaptureEndpoint from, CaptureEndpoint to,
                const uint8_t *data, size_t length, const CaptureStamp &stamp,
                std::vector<CapturePacket> *out);

} // namespace zem
