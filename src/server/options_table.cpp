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

constexpr uint8_t kGet = kOptionGet;
constexpr uint8_t kSet = kOptionSet;
constexpr uint8_t kGetSet = kOptionGet | kOptionSet;

// clang-format off
constexpr OptionEntry kServedOptions[] = {
    // name                  level        program number       platform number      size  kind               uses     sockets          answer
    {"SO_DEBUG",             SOL_SOCKET,  SO_DEBUG,            SO_DEBUG,            4,    kOptionBool,       kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_ACCEPTCONN",        SOL_SOCKET,  SO_ACCEPTCONN,       SO_ACCEPTCONN,       4,    kOptionBool,       kGet,    kStreamSockets,  kPlatformAnswers},
    {"SO_REUSEADDR",         SOL_SOCKET,  SO_REUSEADDR,        SO_REUSEADDR,        4,    kOptionBool,       kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_KEEPALIVE",         SOL_SOCKET,  SO_KEEPALIVE,        SO_KEEPALIVE,        4,    kOptionBool,       kGetSet, kStreamSockets,  kPlatformAnswers},
    // Windows accepts it and ignores it on AF_INET; the platform would stop routing.
    {"SO_DONTROUTE",         SOL_SOCKET,  SO_DONTROUTE,        SO_DONTROUTE,        4,    kOptionBool,       kGetSet, kAnySockets,     kServerIgnores},
    {"SO_BROADCAST",         SOL_SOCKET,  SO_BROADCAST,        SO_BROADCAST,        4,    kOptionBool,       kGetSet, kMessageSockets, kPlatformAnswers},
    {"SO_USELOOPBACK",       SOL_SOCKET,  SO_USELOOPBACK,      SO_USELOOPBACK,      4,    kOptionBool,       kGetSet, kAnySockets,     kRefused},
    {"SO_LINGER",            SOL_SOCKET,  SO_LINGER,           SO_LINGER,           4,    kOptionLinger,     kGetSet, kStreamSockets,  kPlatformAnswers},
    {"SO_DONTLINGER",        SOL_SOCKET,  SO_DONTLINGER,       SO_DONTLINGER,       4,    kOptionBool,       kGetSet, kStreamSockets,  kPlatformAnswers},
    {"SO_OOBINLINE",         SOL_SOCKET,  SO_OOBINLINE,        SO_OOBINLINE,        4,    kOptionBool,       kGetSet, kStreamSockets,  kPlatformAnswers},
    {"SO_SNDBUF",            SOL_SOCKET,  SO_SNDBUF,           SO_SNDBUF,           4,    kOptionInt,        kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_RCVBUF",            SOL_SOCKET,  SO_RCVBUF,           SO_RCVBUF,           4,    kOptionInt,        kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_SNDLOWAT",          SOL_SOCKET,  SO_SNDLOWAT,         SO_SNDLOWAT,         4,    kOptionInt,        kGetSet, kAnySockets,     kRefused},
    {"SO_RCVLOWAT",          SOL_SOCKET,  SO_RCVLOWAT,         SO_RCVLOWAT,         4,    kOptionInt,        kGetSet, kAnySockets,     kRefused},
    {"SO_SNDTIMEO",          SOL_SOCKET,  SO_SNDTIMEO,         SO_SNDTIMEO,         4,    kOptionTimeout,    kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_RCVTIMEO",          SOL_SOCKET,  SO_RCVTIMEO,         SO_RCVTIMEO,         4,    kOptionTimeout,    kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_ERROR",             SOL_SOCKET,  SO_ERROR,            SO_ERROR,            4,    kOptionInt,        kGet,    kAnySockets,     kPlatformAnswers},
    {"SO_TYPE",              SOL_SOCKET,  SO_TYPE,             SO_TYPE,             4,    kOptionInt,        kGet,    kAnySockets,     kPlatformAnswers},
    // Beyond Windows Sockets 1.1: plain values a program of that age may still ask for.
    {"SO_EXCLUSIVEADDRUSE",  SOL_SOCKET,  SO_EXCLUSIVEADDRUSE, SO_EXCLUSIVEADDRUSE, 4,    kOptionBool,       kGetSet, kAnySockets,     kPlatformAnswers},
    {"SO_CONNECT_TIME",      SOL_SOCKET,  kSoConnectTime,      kSoConnectTime,      4,    kOptionInt,        kGet,    kStreamSockets,  kPlatformAnswers},
    {"TCP_NODELAY",          IPPROTO_TCP, TCP_NODELAY,         TCP_NODELAY,         4,    kOptionBool,       kGetSet, kStreamSockets,  kPlatformAnswers},
    {"IP_MULTICAST_IF",      IPPROTO_IP,  kV1IpMulticastIf,    IP_MULTICAST_IF,     4,    kOptionInAddr,     kGetSet, kMessageSockets, kPlatformAnswers},
    {"IP_MULTICAST_TTL",     IPPROTO_IP,  kV1IpMulticastTtl,   IP_MULTICAST_TTL,    4,    kOptionInt,        kGetSet, kMessageSockets, kPlatformAnswers},
    {"IP_MULTICAST_LOOP",    IPPROTO_IP,  kV1IpMulticastLoop,  IP_MULTICAST_LOOP,   4,    kOptionBool,       kGetSet, kMessageSockets, kPlatformAnswers},
    {"IP_ADD_MEMBERSHIP",    IPPROTO_IP,  kV1IpAddMembership,  IP_ADD_MEMBERSHIP,   8,    kOptionMembership, kSet,    kMessageSockets, kPlatformAnswers},
    {"IP_DROP_MEMBERSHIP",   IPPROTO_IP,  kV1IpDropMembership, IP_DROP_MEMBERSHIP,  8,    kOptionMembership, kSet,    kMessageSockets, kPlatformAnswers},
    {"IP_TTL",               IPPROTO_IP,  kV1IpTtl,            IP_TTL,              4,    kOptionInt,        kGetSet, kAnySockets,     kPlatformAnswers},
    {"IP_TOS",               IPPROTO_IP,  kV1IpTos,            IP_TOS,              4,    kOptionInt,        kGetSet, kAnySockets,     kPlatformAnswers},
    {"IP_DONTFRAGMENT",      IPPROTO_IP,  kV1IpDontFragment,   IP_DONTFRAGMENT,     4,    kOptionBool,       kGetSet, kMessageSockets, kPlatformAnswers},
};
// clang-format on

constexpr bool SizesFit() {
    for (const OptionEntry &option : kServedOptions)
        if (option.size < 1 || option.size > kOptionMaxSize)
            return false;
    return true;
}
static_assert(SizesFit(), "every value fits the server's buffer");
static_assert(sizeof(linger) == 4 && sizeof(ip_mreq) == 8 && sizeof(in_addr) == 4,
              "the sizes of the table");

} // namespace

const OptionEntry *OptionFind(int32_t level, int32_t number) {
    for (const OptionEntry &option : kServedOptions)
        if (option.level == level && option.number == number)
            return &option;
    return nullptr;
}

int32_t OptionRefusal(const OptionEntry *option, OptionUse use, int socketType, int32_t length) {
    if (!option || option->answer == kRefused || !(option->uses & use))
        return WSAENOPROTOOPT;
    bool stream = socketType == SOCK_STREAM;
    if ((option->sockets == kStreamSockets && !stream) ||
        (option->sockets == kMessageSockets && stream))
        return WSAENOPROTOOPT;
    if (length < option->size)
        return WSAEFAULT;
    return 0;
}

} // namespace zem
