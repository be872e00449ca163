// wsa_info: an ordinary Windows Sockets 1.1 program. It binds to wsock32.dll by name and
// checks that each call behaves as Windows Sockets 1.1 says. Exit status 0 only when every
// step passed.
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "demo_steps.h"

namespace {

WSADATA info;
bool started;

bool Expect(bool condition, const char *what) {
    if (!condition)
        printf("    FAILED: %s\n", what);
    return condition;
}

// The text fields must end inside their arrays; never print past them.
bool PrintBounded(const char *label, const char *text, size_t size) {
    const void *end = memchr(text, '\0', size);
    printf("    %-14s \"%.*s\"\n", label, int(end ? static_cast<const char *>(end) - text : size),
           text);
    return Expect(end != nullptr, "text is terminated inside its field");
}

bool Startup() {
    const WORD requested = MAKEWORD(1, 1);
    memset(&info, 0, sizeof info);
    int result = WSAStartup(requested, &info);
    printf("    result         %d\n", result);
    if (!Expect(result == 0, "WSAStartup(1.1) returns 0"))
        return false;
    started = true;
    printf("    wVersion       %u.%u\n", LOBYTE(info.wVersion), HIBYTE(info.wVersion));
    printf("    wHighVersion   %u.%u\n", LOBYTE(info.wHighVersion), HIBYTE(info.wHighVersion));
    bool ok = PrintBounded("szDescription", info.szDescription, sizeof info.szDescription);
    ok &= PrintBounded("szSystemStatus", info.szSystemStatus, sizeof info.szSystemStatus);
    printf("    iMaxSockets    %u\n", info.iMaxSockets);
    printf("    iMaxUdpDg      %u\n", info.iMaxUdpDg);
    if (info.lpVendorInfo == nullptr)
        printf("    lpVendorInfo   NULL\n");
    else if (IsBadStringPtrA(info.lpVendorInfo, 256))
        printf("    lpVendorInfo   %p (not text)\n", static_cast<void *>(info.lpVendorInfo));
    else
        printf("    lpVendorInfo   \"%.100s\"\n", info.lpVendorInfo);
    // The version to use is 1.1 here: never above the one asked for, never above the highest
    // the library offers, and 1.1 is in range when the call succeeds.
    ok &= Expect(info.wVersion == requested, "wVersion is 1.1");
    ok &= Expect(MAKEWORD(HIBYTE(info.wHighVersion), LOBYTE(info.wHighVersion)) >=
                     MAKEWORD(HIBYTE(info.wVersion), LOBYTE(info.wVersion)),
                 "wHighVersion is not below wVersion");
    return ok;
}

bool LastErrorRoundTrip() {
    WSASetLastError(WSAEWOULDBLOCK);
    int code = WSAGetLastError();
    printf("    WSASetLastError(%d), then WSAGetLastError() = %d\n", WSAEWOULDBLOCK, code);
    return Expect(code == WSAEWOULDBLOCK, "the code set is the code read back");
}

bool IsBlocking() {
    BOOL blocking = WSAIsBlocking();
    printf("    WSAIsBlocking() = %d\n", blocking);
    return Expect(blocking == FALSE, "no blocking call is in progress");
}

bool CancelBlockingCall() {
    WSASetLastError(0);
    int result = WSACancelBlockingCall();
    int code = WSAGetLastError();
    printf("    WSACancelBlockingCall() = %d, WSAGetLastError() = %d\n", result, code);
    // Nothing to cancel: SOCKET_ERROR with WSAEINVAL.
    bool ok = Expect(result == SOCKET_ERROR, "returns SOCKET_ERROR");
    return Expect(code == WSAEINVAL, "error is WSAEINVAL (10022)") && ok;
}

bool Cleanup() {
    int result = WSACleanup();
    printf("    WSACleanup() = %d\n", result);
    started = result != 0;
    return Expect(result == 0, "returns 0");
}

bool ErrorAfterCleanup() {
    int code = WSAGetLastError();
    printf("    WSAGetLastError() = %d\n", code);
    return Expect(code == WSANOTINITIALISED, "WSANOTINITIALISED (10093) once cleaned up");
}

const Step kSteps[] = {
    {"WSAStartup(1.1)", Startup, true},
    {"WSASetLastError / WSAGetLastError", LastErrorRoundTrip, false},
    {"WSAIsBlocking", IsBlocking, false},
    {"WSACancelBlockingCall", CancelBlockingCall, false},
    {"WSACleanup", Cleanup, false},
    {"WSAGetLastError after WSACleanup", ErrorAfterCleanup, false},
};

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    return RunSteps("wsa_info", kSteps, int(sizeof kSteps / sizeof kSteps[0]), &started);
}
