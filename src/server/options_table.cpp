// The table of served options. The numbers on the left are the program's (Windows Sockets
// 1.1, winsock.h); the platform's are its ws2_32's. The two differ only at IPPROTO_IP.
#include "options_table.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zem {

namespace {

// winsock.h numbers its IPPROTO_IP options otherwise than ws2tcpip.h; the server sees only
// the latter, so the former are written here.
constexpr int32_t kV1IpMulticastIf = 2;
constexpr int32_t kV1IpMulticastTtl = 3;
constexpr int32_t kV1IpMulticastLoop = 4;
constexpr int32_t kV1IpAddMembership = 5;
constexpr int32_t kV1IpDropMembership = 6;
constexpr int32_t kV1IpTtl = 7;
constexpr int32_t kV1IpTos = 8;
constexpr int32_t kV1IpDontFragment = 9;

// The platform's, as ws2tcpip.h has them: winsock.h's numbers here would be a wrong header.
static_assert(IP_MULTICAST_IF == 9 && IP_MULTICAST_TTL == 10 && IP_MULTICAST_LOOP == 11 &&
                  IP_ADD_MEMBERSHIP == 12 && IP_DROP_MEMBERSHIP == 13 && IP_TTL == 4 &&
                  IP_TOS == 3 && IP_DONTFRAGMENT == 14,
              "the server must see ws2_32's IPPROTO_IP numbers");

// mswsock.h's, not included for one number.
constexpr int32_t kSoConnectTime = 0x700C;

// Winsock 1.1's IP_OPTIONS has the platform's number; ws2def.h's SO_MAX_MSG_SIZE is beyond it.
constexpr int32_t kV1IpOptions = 1;
constexpr int32_t kSoMaxMsgSize = 0x2003;
static_assert(IP_OPTIONS == kV1IpOptions && SO_MAX_MSG_SIZE == kSoMaxMsgSize,
              "the platform's numbers of the two");

// Not served, as the system refuses them too: SO_USELOOPBACK, SO_SNDLOWAT, SO_RCVLOWAT. Nor
// the options whose values hold pointers or describe the server's own provider
// (SO_BSP_STATE, SO_PROTOCOL_INFO): their bytes would be the server's, not the program's.
// clang-format off
constexpr OptionEntry kServedOptions[] = {
    // name                 level        program number       platform number      kind
    {"SO_DEBUG",            SOL_SOCKET,  SO_DEBUG,            SO_DEBUG,            kOptionPlain},
    {"SO_ACCEPTCONN",       SOL_SOCKET,  SO_ACCEPTCONN,       SO_ACCEPTCONN,       kOptionReadOnly},
    {"SO_REUSEADDR",        SOL_SOCKET,  SO_REUSEADDR,        SO_REUSEADDR,        kOptionPlain},
    {"SO_KEEPALIVE",        SOL_SOCKET,  SO_KEEPALIVE,        SO_KEEPALIVE,        kOptionPlain},
    {"SO_DONTROUTE",        SOL_SOCKET,  SO_DONTROUTE,        SO_DONTROUTE,        kOptionPlain},
    {"SO_BROADCAST",        SOL_SOCKET,  SO_BROADCAST,        SO_BROADCAST,        kOptionPlain},
    {"SO_LINGER",           SOL_SOCKET,  SO_LINGER,           SO_LINGER,           kOptionPlain},
    {"SO_DONTLINGER",       SOL_SOCKET,  SO_DONTLINGER,       SO_DONTLINGER,       kOptionPlain},
    {"SO_OOBINLINE",        SOL_SOCKET,  SO_OOBINLINE,        SO_OOBINLINE,        kOptionPlain},
    {"SO_SNDBUF",           SOL_SOCKET,  SO_SNDBUF,           SO_SNDBUF,           kOptionPlain},
    {"SO_RCVBUF",           SOL_SOCKET,  SO_RCVBUF,           SO_RCVBUF,           kOptionPlain},
    {"SO_SNDTIMEO",         SOL_SOCKET,  SO_SNDTIMEO,         SO_SNDTIMEO,         kOptionTimeout},
    {"SO_RCVTIMEO",         SOL_SOCKET,  SO_RCVTIMEO,         SO_RCVTIMEO,         kOptionTimeout},
    {"SO_ERROR",            SOL_SOCKET,  SO_ERROR,            SO_ERROR,            kOptionPlain},
    {"SO_TYPE",             SOL_SOCKET,  SO_TYPE,             SO_TYPE,             kOptionPlain},
    // Beyond Windows Sockets 1.1: plain values a program of that age may still ask for.
    {"SO_EXCLUSIVEADDRUSE", SOL_SOCKET,  SO_EXCLUSIVEADDRUSE, SO_EXCLUSIVEADDRUSE, kOptionPlain},
    {"SO_CONNECT_TIME",     SOL_SOCKET,  kSoConnectTime,      kSoConnectTime,      kOptionReadOnly},
    {"SO_MAX_MSG_SIZE",     SOL_SOCKET,  kSoMaxMsgSize,       kSoMaxMsgSize,       kOptionPlain},
    {"TCP_NODELAY",         IPPROTO_TCP, TCP_NODELAY,         TCP_NODELAY,         kOptionPlain},
    {"IP_OPTIONS",          IPPROTO_IP,  kV1IpOptions,        IP_OPTIONS,          kOptionPlain},
    {"IP_MULTICAST_IF",     IPPROTO_IP,  kV1IpMulticastIf,    IP_MULTICAST_IF,     kOptionPlain},
    {"IP_MULTICAST_TTL",    IPPROTO_IP,  kV1IpMulticastTtl,   IP_MULTICAST_TTL,    kOptionPlain},
    {"IP_MULTICAST_LOOP",   IPPROTO_IP,  kV1IpMulticastLoop,  IP_MULTICAST_LOOP,   kOptionPlain},
    {"IP_ADD_MEMBERSHIP",   IPPROTO_IP,  kV1IpAddMembership,  IP_ADD_MEMBERSHIP,   kOptionPlain},
    {"IP_DROP_MEMBERSHIP",  IPPROTO_IP,  kV1IpDropMembership, IP_DROP_MEMBERSHIP,  kOptionPlain},
    {"IP_TTL",              IPPROTO_IP,  kV1IpTtl,            IP_TTL,              kOptionPlain},
    {"IP_TOS",              IPPROTO_IP,  kV1IpTos,            IP_TOS,              kOptionPlain},
    {"IP_DONTFRAGMENT",     IPPROTO_IP,  kV1IpDontFragment,   IP_DONTFRAGMENT,     kOptionPlain},
};
// clang-format on

} // namespace

const OptionEntry *OptionFind(int32_t level, int32_t number) {
    for (const OptionEntry &option : kServedOptions)
        if (option.level == level && option.number == number)
            return &option;
    return nullptr;
}

int32_t OptionRefusal(const OptionEntry *option, int32_t level, OptionUse use, int32_t length) {
    if (use == kOptionGet && length <= 0)
        return WSAEFAULT;
    if (option)
        return 0;
    bool known = level == SOL_SOCKET || level == IPPROTO_TCP || level == IPPROTO_IP;
    return known ? WSAENOPROTOOPT : WSAEINVAL;
}

} // namespace zem
