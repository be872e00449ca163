// traffic_demo.exe: keeps three TCP connections over 127.0.0.1 busy at three rates, and a
// UDP socket bound, for SECONDS seconds (default 20): something to watch in ZEM.exe
// --monitor, and trace lines of every colour for trace_viewer.exe.
//     traffic_demo.exe [SECONDS]
// Exit status: 0 done, 1 a call failed (the failing call is printed).
#include <winsock.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The library's own export, found at run time: MinGW's import library does not know it.
typedef void(__cdecl *TraceFunction)(const char *tag, int level, int mask, int reserved,
                                     const char *format, ...);
constexpr int kTraceWarning = 0x2000;
constexpr int kTraceAlarm = 0x1000;
constexpr int kTraceFatal = 0x100;

int Fail(const char *call) {
    printf("%s failed: %d\n", call, WSAGetLastError());
    return 1;
}

bool Exchange(SOCKET from, SOCKET to, char *buffer, int size) {
    if (send(from, buffer, size, 0) != size)
        return false;
    for (int got = 0; got < size;) {
        int n = recv(to, buffer + got, size - got, 0);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    if (seconds <= 0 || seconds > 3600) {
        printf("usage: traffic_demo.exe [SECONDS]\n");
        return 2;
    }
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0)
        return Fail("WSAStartup");
    TraceFunction trace = reinterpret_cast<TraceFunction>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("wsock32.dll"), "_IPC_TRACE")));

    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in here = {};
    here.sin_family = AF_INET;
    here.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof here;
    if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&here, sizeof here) != 0 ||
        listen(listener, 5) != 0 || getsockname(listener, (sockaddr *)&here, &length) != 0)
        return Fail("listener");
    constexpr int kPairs = 3;
    SOCKET client[kPairs], accepted[kPairs];
    for (int i = 0; i < kPairs; i++) {
        client[i] = socket(AF_INET, SOCK_STREAM, 0);
        if (client[i] == INVALID_SOCKET || connect(client[i], (sockaddr *)&here, sizeof here) != 0)
            return Fail("connect");
        accepted[i] = accept(listener, nullptr, nullptr);
        if (accepted[i] == INVALID_SOCKET)
            return Fail("accept");
    }
    SOCKET datagram = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = here;
    any.sin_port = 0;
    if (datagram == INVALID_SOCKET || bind(datagram, (sockaddr *)&any, sizeof any) != 0)
        return Fail("udp bind");

    printf("traffic on 127.0.0.1:%u for %d s\n", unsigned(ntohs(here.sin_port)), seconds);
    fflush(stdout);
    static char buffer[16384];
    memset(buffer, 'z', sizeof buffer);
    const int sizes[kPairs] = {512, 4096, 16384};
    DWORD start = GetTickCount();
    while (GetTickCount() - start < DWORD(seconds) * 1000) {
        for (int i = 0; i < kPairs; i++)
            if (!Exchange(client[i], accepted[i], buffer, sizes[i]) ||
                !Exchange(accepted[i], client[i], buffer, sizes[i] / 4))
                return Fail("exchange");
        Sleep(100);
    }

    for (int i = 0; i < kPairs; i++) {
        closesocket(client[i]);
        closesocket(accepted[i]);
    }
    closesocket(datagram);
    closesocket(listener);

    // A connect nobody answers: the library traces its failure.
    SOCKET refused = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in closed = here;
    closed.sin_port = htons(9);
    connect(refused, (sockaddr *)&closed, sizeof closed);
    closesocket(refused);
    if (trace) {
        trace("DEMO", kTraceWarning, 0, 0, "traffic_demo: a warning of its own");
        trace("DEMO", kTraceAlarm, 0, 0, "traffic_demo: an alarm of its own");
        trace("DEMO", kTraceFatal, 0, 0, "traffic_demo: a failure of its own");
    }

    WSACleanup();
    printf("done\n");
    return 0;
}
