// A client process for the tests. Its first argument names the test's ready event ("-" for
// none), set once the child is where the test wants it:
//   <event>                 two threads registered, Windows Sockets started; waits to be killed
//   <event> connect <port>  also a TCP socket connected to 127.0.0.1:<port>, and a recv on it
//                           blocking in the second thread's worker; waits to be killed
//   <event> use <number>    tries the socket number (another process's) with every kind of
//                           call, prints "<call> <result> <error>" for each and ends
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "socket_client.h"

using namespace zem;
using namespace zemtest;

namespace {

int Connect(Sockets &own, Sockets &other, uint16_t port) {
    int32_t s = Open(own);
    if (s < 0 || Connect(own, s, Loopback(port)).result != 0)
        return 5;
    if (!Post(other.caller, kFnRecv, Ints({s, 100, 0, 0})))
        return 6;
    // Ready only once the recv waits in the server.
    for (int i = 0; i < 500; ++i) {
        Bytes reply;
        if (!Post(other.caller, kFnIsBlocking, {}) || !Await(other.caller, &reply))
            return 7;
        if (IntOf(reply) == TRUE)
            return 0;
        Sleep(10);
    }
    return 8;
}

void Print(const char *call, const CallStatus &status) {
    printf("%s %ld %ld\n", call, long(status.result), long(status.error));
}

int Use(Sockets &own, int32_t s) {
    EventWindow events;
    if (!EventWindowStart(&events, WM_APP + 40))
        return 5;
    const Caller &c = own.caller;
    int32_t window = int32_t(reinterpret_cast<uintptr_t>(events.window));
    int32_t on = 1;
    Bytes keepAlive = SetOptPayload(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    Print("recv", StatusOf(Call(c, kFnRecv, Ints({s, 16, 0, 0}))));
    Print("send", StatusOf(Call(c, kFnSend, DataPayload(s, "stolen"))));
    Print("getsockname", StatusOf(Call(c, kFnGetSockName, Ints({s, 16}))));
    Print("getsockopt", StatusOf(Call(c, kFnGetSockOpt, Ints({s, SOL_SOCKET, SO_TYPE, 4}))));
    Print("setsockopt", StatusOf(Call(c, kFnSetSockOpt, keepAlive)));
    Print("ioctlsocket", StatusOf(Call(c, kFnIoctlSocket, Ints({s, int32_t(FIONBIO), 1}))));
    Print("WSAAsyncSelect",
          StatusOf(Call(c, kFnAsyncSelect, Ints({s, window, WM_APP + 40, FD_READ}))));
    Print("select", StatusOf(Call(c, kFnSelect, SelectPayload({uint32_t(s)}, {}, {}, 0))));
    Print("shutdown", StatusOf(Call(c, kFnShutdown, Ints({s, SD_BOTH}))));
    Print("closesocket", StatusOf(Call(c, kFnCloseSocket, Ints({s}))));
    fflush(stdout);
    EventWindowStop(&events);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4)
        return 2;
    bool plain = argc == 2;
    HANDLE ready = strcmp(argv[1], "-") ? OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]) : nullptr;
    HWND server = FindWindowA(kServerWindowName, kServerWindowName);
    static ClientWindow client;
    SpareThread spare;
    if (!server || !ClientStart(&client) || !SpareStart(&spare))
        return 3;
    Sockets own =
        SocketsFor(&client, Register(&client, server, GetCurrentThreadId()), GetCurrentThreadId());
    Sockets other = SocketsFor(&client, Register(&client, server, spare.id), spare.id);
    if (!own.caller.worker || !other.caller.worker || Startup(own).result != 0)
        return 4;
    int failed = 0;
    if (!plain && strcmp(argv[2], "connect") == 0)
        failed = Connect(own, other, uint16_t(atoi(argv[3])));
    else if (!plain && strcmp(argv[2], "use") == 0)
        return Use(own, int32_t(strtol(argv[3], nullptr, 10)));
    else if (!plain)
        return 2;
    if (failed)
        return failed;
    if (ready)
        SetEvent(ready);
    Sleep(INFINITE);
    return 0;
}
