// The option modes of e2e_client: socket options as a Windows Sockets 1.1 program names them
// (winsock.h's numbers), options whose value would hold pointers, and a multicast exchange on
// the loopback interface. Every length of every option is differential_probe's.
//
//   e2e_client held-options      SO_BSP_STATE and SO_PROTOCOL_INFO, read and used as a
//                                program uses them (RunHeldOptions)
//   e2e_client multicast GROUP PEERGROUP PEERPORT   join, send, receive, leave; then datagrams
//                                to a peer that reports their TTL (RunMulticast)
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_sockets.h"

using namespace e2e_client;

// The program's numbers are winsock.h's, whatever the server's platform calls them.
static_assert(IP_MULTICAST_IF == 2 && IP_MULTICAST_TTL == 3 && IP_MULTICAST_LOOP == 4 &&
                  IP_ADD_MEMBERSHIP == 5 && IP_DROP_MEMBERSHIP == 6 && IP_TTL == 7 && IP_TOS == 8 &&
                  IP_DONTFRAGMENT == 9,
              "a Windows Sockets 1.1 program's IPPROTO_IP numbers");

namespace {

constexpr int kExitUsage = 2;
constexpr long kReceiveWaitSeconds = 10;

// ---- options whose values hold pointers ----

constexpr int kSoBspState = 0x1009;
constexpr int kSoProtocolInfoA = 0x2004;
constexpr int kSoProtocolInfoW = 0x2005;

// CSADDR_INFO as Winsock 2 lays it out on 32 bits.
struct AddressInfo {
    sockaddr *localAddress;
    int localLength;
    sockaddr *remoteAddress;
    int remoteLength;
    int socketType;
    int protocol;
};

int RunHeldOptions(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address))
        return Fail("bind");
    static char buffer[4096];
    int length = sizeof buffer;
    int result = getsockopt(s, SOL_SOCKET, kSoBspState, buffer, &length);
    printf("SO_BSP_STATE: %d %d\n", result, result ? WSAGetLastError() : 0);
    if (result == 0) {
        // What a program does with it: the addresses are behind the pointers.
        const AddressInfo *info = reinterpret_cast<const AddressInfo *>(buffer);
        printf("local family %d\n", info->localAddress->sa_family);
    }
    const int infos[] = {kSoProtocolInfoA, kSoProtocolInfoW};
    for (int name : infos) {
        length = sizeof buffer;
        result = getsockopt(s, SOL_SOCKET, name, buffer, &length);
        printf("SO_PROTOCOL_INFO%s: %d %d\n", name == kSoProtocolInfoA ? "A" : "W", result,
               result ? WSAGetLastError() : 0);
    }
    // The program goes on: the socket still answers.
    int type = 0;
    length = sizeof type;
    result = getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &length);
    printf("still running: SO_TYPE %d %d\n", result, type);
    printf("closesocket %d\n", closesocket(s));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// ---- multicast on the loopback interface ----

int SetInt(SOCKET s, int name, int value, const char *what) {
    int result =
        setsockopt(s, IPPROTO_IP, name, reinterpret_cast<const char *>(&value), sizeof value);
    int error = result ? WSAGetLastError() : 0;
    int readBack = -1;
    int length = sizeof readBack;
    int got = getsockopt(s, IPPROTO_IP, name, reinterpret_cast<char *>(&readBack), &length);
    printf("%s %d: %d, reads %d %d\n", what, value, error, got ? -WSAGetLastError() : readBack,
           length);
    return result;
}

// The next datagram on `s` within the bound, as "received TEXT from ADDRESS".
void ReceiveOne(SOCKET s) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval bound = {kReceiveWaitSeconds, 0};
    int ready = select(0, &readable, nullptr, nullptr, &bound);
    if (ready != 1) {
        printf("nothing within %ld s: %d %d\n", kReceiveWaitSeconds, ready,
               ready < 0 ? WSAGetLastError() : 0);
        return;
    }
    char text[64];
    sockaddr_in from;
    int fromLength = sizeof from;
    int n = recvfrom(s, text, sizeof text - 1, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 0) {
        printf("recvfrom failed: %d\n", WSAGetLastError());
        return;
    }
    text[n] = 0;
    printf("received %s from %s\n", text, inet_ntoa(from.sin_addr));
}

int SendText(SOCKET s, const char *text, in_addr to, u_short port) {
    sockaddr_in address = Loopback(port);
    address.sin_addr = to;
    return sendto(s, text, int(strlen(text)), 0, reinterpret_cast<sockaddr *>(&address),
                  sizeof address);
}

int RunMulticast(int argc, char **argv) {
    if (argc != 3)
        return kExitUsage;
    in_addr group, peerGroup, loopback;
    group.s_addr = inet_addr(argv[0]);
    peerGroup.s_addr = inet_addr(argv[1]);
    loopback.s_addr = inet_addr("127.0.0.1");
    u_short peerPort = u_short(atoi(argv[2]));
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");

    SOCKET receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = Loopback(0);
    any.sin_addr.s_addr = INADDR_ANY;
    int length = sizeof any;
    if (receiver == INVALID_SOCKET ||
        bind(receiver, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0 ||
        getsockname(receiver, reinterpret_cast<sockaddr *>(&any), &length) != 0)
        return Fail("bind");
    u_short port = ntohs(any.sin_port);
    ip_mreq membership;
    membership.imr_multiaddr = group;
    membership.imr_interface = loopback;
    int result = setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP,
                            reinterpret_cast<const char *>(&membership), sizeof membership);
    printf("join: %d\n", result ? WSAGetLastError() : 0);

    SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
    if (sender == INVALID_SOCKET)
        return Fail("socket");
    result = setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF,
                        reinterpret_cast<const char *>(&loopback), sizeof loopback);
    int error = result ? WSAGetLastError() : 0;
    in_addr interfaceNow = {};
    length = sizeof interfaceNow;
    getsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<char *>(&interfaceNow),
               &length);
    printf("multicast interface: %d, reads %s\n", error, inet_ntoa(interfaceNow));
    SetInt(sender, IP_MULTICAST_LOOP, 1, "multicast loop");
    SetInt(sender, IP_MULTICAST_TTL, 5, "multicast ttl");
    SetInt(sender, IP_TTL, 33, "ttl");

    printf("sent one: %d\n", SendText(sender, "one", group, port));
    ReceiveOne(receiver);

    result = setsockopt(receiver, IPPROTO_IP, IP_DROP_MEMBERSHIP,
                        reinterpret_cast<const char *>(&membership), sizeof membership);
    printf("drop: %d\n", result ? WSAGetLastError() : 0);
    // Were "two" still delivered, it would be queued before the marker.
    printf("sent two: %d\n", SendText(sender, "two", group, port));
    printf("sent marker: %d\n", SendText(sender, "marker", loopback, port));
    ReceiveOne(receiver);

    printf("sent to the peer's group: %d\n", SendText(sender, "group", peerGroup, peerPort));
    printf("sent to the peer: %d\n", SendText(sender, "unicast", loopback, peerPort));
    printf("closesocket %d %d\n", closesocket(sender), closesocket(receiver));
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

} // namespace

int RunOptionMode(const char *mode, int argc, char **argv) {
    if (strcmp(mode, "held-options") == 0)
        return RunHeldOptions(argc, argv);
    if (strcmp(mode, "multicast") == 0)
        return RunMulticast(argc, argv);
    return -1;
}
