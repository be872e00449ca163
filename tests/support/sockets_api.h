// The library's sockets exports, each resolved by its ordinal and typed with the parameter
// list the application headers give it.
#pragma once

#include <winsock.h>
#include <windows.h>

#include <stdint.h>

#include <string>

namespace zemtest {

// ICMP_MESSAGE takes two records by value: 16 bytes and an 11-byte record that takes 12 on
// the argument list.
struct IcmpDestination {
    uint8_t bytes[16];
};
struct IcmpErrorRecord {
    uint8_t bytes[12];
};
static_assert(sizeof(IcmpDestination) == 16 && sizeof(IcmpErrorRecord) == 12, "argument list");

struct SocketsApi {
    SOCKET(WINAPI *accept)(SOCKET s, sockaddr *addr, int *addrlen);
    int(WINAPI *bind)(SOCKET s, const sockaddr *name, int namelen);
    int(WINAPI *closesocket)(SOCKET s);
    int(WINAPI *connect)(SOCKET s, const sockaddr *name, int namelen);
    int(WINAPI *getpeername)(SOCKET s, sockaddr *name, int *namelen);
    int(WINAPI *getsockname)(SOCKET s, sockaddr *name, int *namelen);
    int(WINAPI *getsockopt)(SOCKET s, int level, int optname, char *optval, int *optlen);
    u_long(WINAPI *htonl)(u_long value);
    u_short(WINAPI *htons)(u_short value);
    unsigned long(WINAPI *inet_addr)(const char *cp);
    char *(WINAPI *inet_ntoa)(in_addr in);
    int(WINAPI *ioctlsocket)(SOCKET s, long cmd, u_long *argp);
    int(WINAPI *listen)(SOCKET s, int backlog);
    u_long(WINAPI *ntohl)(u_long value);
    u_short(WINAPI *ntohs)(u_short value);
    int(WINAPI *recv)(SOCKET s, char *buf, int len, int flags);
    int(WINAPI *recvfrom)(SOCKET s, char *buf, int len, int flags, sockaddr *from, int *fromlen);
    int(WINAPI *select)(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                        const timeval *timeout);
    int(WINAPI *send)(SOCKET s, const char *buf, int len, int flags);
    int(WINAPI *sendto)(SOCKET s, const char *buf, int len, int flags, const sockaddr *to,
                        int tolen);
    int(WINAPI *setsockopt)(SOCKET s, int level, int optname, const char *optval, int optlen);
    int(WINAPI *shutdown)(SOCKET s, int how);
    SOCKET(WINAPI *socket)(int af, int type, int protocol);
    int(WINAPI *gethostname)(char *name, int namelen);
    int(WINAPI *asyncSelect)(SOCKET s, HWND hWnd, u_int wMsg, long lEvent);
    int(WINAPI *fdIsSet)(SOCKET fd, fd_set *set);
    int(WINAPI *icmpMessage)(IcmpDestination dest, IcmpErrorRecord errStruct, int timeout);
};

// Resolves every member from the loaded library; `error` names the first ordinal missing.
bool LoadSocketsApi(HMODULE module, SocketsApi *out, std::string *error);

} // namespace zemtest
