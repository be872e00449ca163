// "e2e_client last-error": the thread's Win32 last error after calls of each family, as a
// program reads it with GetLastError right after the call, beside what WSAGetLastError
// answers then. Every call starts from a value of the program's own, so a call that leaves
// the Win32 error alone shows it unchanged.
#include <winsock.h>
#include <windows.h>

#include <stdio.h>

#include "client_sockets.h"

using namespace e2e_client;

namespace {

constexpr DWORD kProgramValue = 4242;

// A failed call: its result, the Win32 last error it left, what the server then answers.
void Failed(const char *what, int result, DWORD lastError) {
    printf("%s: %d, GetLastError %lu, WSAGetLastError %d\n", what, result, (unsigned long)lastError,
           WSAGetLastError());
}

// A call that succeeded, and whether it left the program's value alone.
void Succeeded(const char *what, bool ok, DWORD lastError) {
    printf("%s: %s, GetLastError %s\n", what, ok ? "ok" : "FAILED",
           lastError == kProgramValue ? "untouched" : "CHANGED");
}

LRESULT CALLBACK QuietProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow() {
    WNDCLASSA c = {};
    c.lpfnWndProc = QuietProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "E2eLastError";
    RegisterClassA(&c);
    return CreateWindowA("E2eLastError", "", 0, 0, 0, 0, 0, nullptr, nullptr, c.hInstance, nullptr);
}

} // namespace

int RunLastError(int argc, char **) {
    if (argc != 0)
        return 2;
    DWORD e = 0;
    int r = 0;

    // Before WSAStartup the library answers alone.
    SetLastError(kProgramValue);
    SOCKET early = socket(AF_INET, SOCK_STREAM, 0);
    e = GetLastError();
    Failed("before startup socket", int(early), e);

    WSADATA data;
    SetLastError(kProgramValue);
    r = WSAStartup(MAKEWORD(1, 1), &data);
    e = GetLastError();
    Succeeded("startup", r == 0, e);

    // A port that was just bound and closed again: nobody listens there.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in loopback = Loopback(0);
    if (probe == INVALID_SOCKET ||
        bind(probe, reinterpret_cast<sockaddr *>(&loopback), sizeof loopback) != 0)
        return Fail("bind");
    sockaddr_in bound;
    int boundLength = sizeof bound;
    if (getsockname(probe, reinterpret_cast<sockaddr *>(&bound), &boundLength) != 0)
        return Fail("getsockname");
    closesocket(probe);
    // Its number, now closed, is no socket any more.
    SOCKET closed = probe;

    SetLastError(kProgramValue);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    e = GetLastError();
    Succeeded("socket", s != INVALID_SOCKET, e);

    SetLastError(kProgramValue);
    r = connect(s, reinterpret_cast<sockaddr *>(&bound), sizeof bound);
    e = GetLastError();
    Failed("connection: connect to a closed port", r, e);

    SOCKET unconnected = socket(AF_INET, SOCK_STREAM, 0);
    char buffer[8];
    SetLastError(kProgramValue);
    r = recv(unconnected, buffer, sizeof buffer, 0);
    e = GetLastError();
    Failed("transfer: recv on an unconnected socket", r, e);

    // A datagram to itself, larger than the buffer it is read into.
    SOCKET udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in udpAddress = Loopback(0);
    int udpLength = sizeof udpAddress;
    if (udp == INVALID_SOCKET ||
        bind(udp, reinterpret_cast<sockaddr *>(&udpAddress), sizeof udpAddress) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr *>(&udpAddress), &udpLength) != 0 ||
        sendto(udp, "12345678", 8, 0, reinterpret_cast<sockaddr *>(&udpAddress),
               sizeof udpAddress) != 8)
        return Fail("sendto");
    SetLastError(kProgramValue);
    r = recv(udp, buffer, 4, 0);
    e = GetLastError();
    Failed("transfer: recv of a datagram larger than the buffer", r, e);
    closesocket(udp);

    int type = 0, typeLength = sizeof type;
    SetLastError(kProgramValue);
    r = getsockopt(unconnected, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &typeLength);
    e = GetLastError();
    Succeeded("options: getsockopt SO_TYPE", r == 0 && type == SOCK_STREAM, e);

    SetLastError(kProgramValue);
    r = getsockopt(closed, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &typeLength);
    e = GetLastError();
    Failed("options: getsockopt on a closed socket", r, e);

    fd_set set;
    FD_ZERO(&set);
    FD_SET(closed, &set);
    timeval none = {0, 0};
    SetLastError(kProgramValue);
    r = select(0, &set, nullptr, nullptr, &none);
    e = GetLastError();
    Failed("select: a closed socket", r, e);

    // A name in memory the program cannot read.
    char *unreadable = static_cast<char *>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS));
    SetLastError(kProgramValue);
    const hostent *host = gethostbyname(unreadable);
    e = GetLastError();
    Failed("lookups: gethostbyname of an unreadable name", host ? 1 : 0, e);
    VirtualFree(unreadable, 0, MEM_RELEASE);

    // The server's code for a lookup without entry does not travel in its answer.
    SetLastError(kProgramValue);
    const servent *service = getservbyname("no-such-service", "tcp");
    e = GetLastError();
    printf("lookups: getservbyname no-such-service: %s, GetLastError %s, WSAGetLastError %d\n",
           service ? "found" : "NULL", e == kProgramValue ? "untouched" : "CHANGED",
           WSAGetLastError());

    HWND window = MakeWindow();
    SetLastError(kProgramValue);
    r = WSAAsyncSelect(closed, window, WM_USER + 1, FD_READ);
    e = GetLastError();
    Failed("async: WSAAsyncSelect on a closed socket", r, e);

    SetLastError(kProgramValue);
    HANDLE task = WSAAsyncGetHostByName(window, WM_USER + 2, "localhost", nullptr, 64);
    e = GetLastError();
    Failed("async: WSAAsyncGetHostByName without a buffer", task ? 1 : 0, e);

    SetLastError(kProgramValue);
    WSASetLastError(10036);
    e = GetLastError();
    Failed("error state: WSASetLastError 10036", 0, e);

    // Asking leaves the thread's value as it is.
    SetLastError(kProgramValue);
    r = WSAGetLastError();
    e = GetLastError();
    Succeeded("error state: WSAGetLastError", r == 10036, e);

    closesocket(unconnected);
    closesocket(s);
    DestroyWindow(window);
    printf("cleanup %d\n", WSACleanup());
    return 0;
}
