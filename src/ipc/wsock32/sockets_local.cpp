// Calls answered inside the library: byte order, address conversion and the entry points
// that exist only so that programs linked against them load.
#include "internal.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

// The swap is unconditional, which suits the little-endian processors Windows runs on. 0x12345678
// gives 0x12 | 0x3400 | 0x560000 | 0x78000000 = 0x78563412.
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// v is promoted to int before the shifts, so v << 8 can exceed 16 bits; the cast drops the excess.
// 0x1F90 becomes 0x901F.
uint16_t Swap16(uint16_t v) {
    return uint16_t((v >> 8) | (v << 8));
}

// Network order: the first byte given is the lowest-addressed one.
uint32_t FromBytes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // On a little-endian machine the value lies in memory as a, b, c, d: 127, 0, 0, 1 gives
    // 0x0100007F. Each argument must already be in 0..255, or it would spill into its neighbours;
    // ParseAddress checks or masks them first.
    return a | (b << 8) | (c << 16) | (d << 24);
}

// A text is probed up to its terminator before any of it is read.
constexpr UINT_PTR kLongestAddressText = 0x10000;

uint32_t ParseAddress(const char *cp) {
    // The digit test turns away an empty text and one that starts with a blank or a sign, which
    // strtol would otherwise accept. A null pointer fails the probe.
    if (IsBadStringPtrA(cp, kLongestAddressText) || !isdigit(static_cast<unsigned char>(*cp)))
        return INADDR_NONE;
    long parts[4];
    int count = 0;
    char *end = nullptr;
    // Base 10 is fixed, so "010.1" starts with ten, not octal eight, and "0x7f.1" stops at the x
    // and is refused below.
    parts[count++] = strtol(cp, &end, 10);
    // The count test keeps parts within its four slots. In "1.2.3.4.5" the loop stops at the
    // fourth dot, and the next check refuses the text because of it.
    while (*end == '.' && count < 4)
        parts[count++] = strtol(end + 1, &end, 10);
    if (*end != '\0' && *end != ' ')
        return INADDR_NONE;
    // strtol takes a sign in the later parts, so "1.-2" arrives here with -2. The cases below test
    // upper bounds alone and rely on this loop for the lower one.
    for (int i = 0; i < count; ++i)
        if (parts[i] < 0)
            return INADDR_NONE;
    switch (count) {
    case 4:
        if (parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255)
            return INADDR_NONE;
        return FromBytes(parts[0], parts[1], parts[2], parts[3]);
    // With three parts the last fills two bytes: "10.1.258" has 258 = 0x0102 and becomes 10.1.1.2.
    case 3:
        if (parts[0] > 255 || parts[1] > 255 || parts[2] > 65535)
            return INADDR_NONE;
        return FromBytes(parts[0], parts[1], uint32_t(parts[2]) >> 8, uint32_t(parts[2]) & 0xFF);
    // With two parts the last fills three bytes, so its limit is 2^24 - 1: "127.1" becomes
    // 127.0.0.1.
    case 2:
        if (parts[0] > 255 || parts[1] > 16777215)
            return INADDR_NONE;
        return FromBytes(parts[0], (uint32_t(parts[1]) >> 16) & 0xFF,
                         (uint32_t(parts[1]) >> 8) & 0xFF, uint32_t(parts[1]) & 0xFF);
    // The number is read again with strtoul because strtol stops at 2147483647 where long is 32
    // bits, as on Windows. Printing it back and comparing catches the rest: "4294967296" saturates
    // to 4294967295 and no longer matches. "16909060" is 0x01020304, and the swap lays it out as
    // 1.2.3.4.
    default: {
        // Only the canonical decimal form: no leading zeros, signs, blanks or overflow.
        unsigned long value = strtoul(cp, nullptr, 10);
        char canonical[16];
        snprintf(canonical, sizeof canonical, "%lu", value);
        if (_stricmp(canonical, cp) != 0)
            return INADDR_NONE;
        return Swap32(uint32_t(value));
    }
    }
}

// line is used as the trace format with no arguments, so it must not contain a conversion. The 0
// returned is the whole answer: no error is stored and no output parameter is written.
int Unsupported(const char *line) {
    Trace(kTraceAlarm, line);
    return 0;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" u_long WSAAPI htonl(u_long hostlong) {
    Trace(kTraceDetail, "HTONL (%lx)", (unsigned long)hostlong);
    u_long result = Swap32(uint32_t(hostlong));
    Trace(kTraceDetail, "HTONL(%lx)=>%lx", (unsigned long)hostlong, (unsigned long)result);
    return result;
}

// Reversing the bytes is its own inverse, so ntohl and ntohs use the same swaps as htonl and
// htons.
extern "C" u_long WSAAPI ntohl(u_long netlong) {
    Trace(kTraceDetail, "ntohl(%xl)", unsigned(netlong));
    u_long result = Swap32(uint32_t(netlong));
    Trace(kTraceDetail, "ntohl(%xl)=>%xl", unsigned(netlong), unsigned(result));
    return result;
}

extern "C" u_short WSAAPI htons(u_short hostshort) {
    Trace(kTraceDetail, "htons(%x)", unsigned(hostshort));
    u_short result = Swap16(hostshort);
    Trace(kTraceDetail, "htons(%x) =>%x", unsigned(hostshort), unsigned(result));
    return result;
}

extern "C" u_short WSAAPI ntohs(u_short netshort) {
    Trace(kTraceDetail, "ntohs(%x)", unsigned(netshort));
    u_short result = Swap16(netshort);
    Trace(kTraceDetail, "ntohs(%x)=> %X", unsigned(netshort), unsigned(result));
    return result;
}

extern "C" unsigned long WSAAPI inet_addr(const char *cp) {
    LastErrorScope scope;
    Trace(kTraceDetail, "inet_addr(...)");
    unsigned long result = ParseAddress(cp);
    Trace(kTraceDetail, "inet_addr ()=> %X", unsigned(result));
    return result;
}

extern "C" char *WSAAPI inet_ntoa(in_addr in) {
    LastErrorScope scope;
    Trace(kTraceDetail, "inet_ntoa (...)");
    // The text lives in the thread's record, so the next inet_ntoa on the same thread overwrites
    // it and the caller must not free it. Without a record there is nowhere to put it and the
    // result is NULL.
    ThreadInfo *record = FindThread(0);
    char *result = nullptr;
    if (record) {
        // The address is already in network order, so its bytes in memory order are the four
        // numbers from left to right, with no swap needed.
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&in.s_addr);
        snprintf(record->addressText, sizeof record->addressText, "%d.%d.%d.%d", b[0], b[1], b[2],
                 b[3]);
        result = record->addressText;
    }
    Trace(kTraceDetail, "inet_ntoa ()=> %s", result ? result : "NULL");
    return result;
}

// Each takes the parameter list its platform declaration gives (the two that have none
// published take what callers are known to pass) and ignores it.
extern "C" int WSAAPI WsControl(DWORD, DWORD, void *, DWORD *, void *, DWORD *) {
    return Unsupported("FAKE:WsControl ");
}
// Under stdcall on 32-bit x86 the called function removes its arguments from the stack, so even
// ignored parameters must keep their number and sizes.
extern "C" int WSAAPI WSHEnumProtocols(int *, wchar_t *, void *, DWORD *) {
    return Unsupported("FAKE:WSHEnumProtocols ");
}
// The result is a pointer here, so the int from Unsupported is dropped and NULL is returned
// explicitly.
extern "C" void *WSAAPI getnetbyname(const char *) {
    Unsupported("FAKE:getnetbyname ");
    return nullptr;
}
extern "C" int WSAAPI WSARecvEx(SOCKET, char *, int, int *) {
    return Unsupported("FAKE:WSARecvEx ");
}
extern "C" int WSAAPI s_perror(const char *) {
    return Unsupported("FAKE:s_perror ");
}
extern "C" int WSAAPI GetAddressByNameA(DWORD, void *, char *, int *, DWORD, void *, void *,
                                        DWORD *, char *, DWORD *) {
    return Unsupported("FAKE:GetAddressByNameA ");
}
extern "C" int WSAAPI GetAddressByNameW(DWORD, void *, wchar_t *, int *, DWORD, void *, void *,
                                        DWORD *, wchar_t *, DWORD *) {
    return Unsupported("FAKE:GetAddressByNameW ");
}
extern "C" int WSAAPI EnumProtocolsA(int *, void *, DWORD *) {
    return Unsupported("FAKE:EnumProtocolsA ");
}
extern "C" int WSAAPI EnumProtocolsW(int *, void *, DWORD *) {
    return Unsupported("FAKE:EnumProtocolsW ");
}
extern "C" int WSAAPI GetTypeByNameA(char *, void *) {
    return Unsupported("FAKE:GetTypeByNameA ");
}
extern "C" int WSAAPI GetTypeByNameW(wchar_t *, void *) {
    return Unsupported("FAKE:GetTypeByNameW ");
}
extern "C" int WSAAPI GetNameByTypeA(void *, char *, DWORD) {
    return Unsupported("FAKE:GetNameByTypeA  ");
}
extern "C" int WSAAPI GetNameByTypeW(void *, wchar_t *, DWORD) {
    return Unsupported("FAKE:GetNameByTypeW  ");
}
extern "C" int WSAAPI SetServiceA(DWORD, DWORD, DWORD, void *, void *, DWORD *) {
    return Unsupported("FAKE:SetServiceA ");
}
extern "C" int WSAAPI SetServiceW(DWORD, DWORD, DWORD, void *, void *, DWORD *) {
    return Unsupported("FAKE:SetServiceW  ");
}
extern "C" int WSAAPI GetServiceA(DWORD, void *, char *, DWORD, void *, DWORD *, void *) {
    return Unsupported("FAKE:GetServiceA ");
}
extern "C" int WSAAPI GetServiceW(DWORD, void *, wchar_t *, DWORD, void *, DWORD *, void *) {
    return Unsupported("FAKE:GetServiceW ");
}
// The 0 from Unsupported is FALSE here, the failure value of a BOOL function.
extern "C" BOOL WSAAPI TransmitFile(SOCKET, HANDLE, DWORD, DWORD, LPOVERLAPPED,
                                    LPTRANSMIT_FILE_BUFFERS, DWORD) {
    return Unsupported("FAKE:TransmitFile ");
}
