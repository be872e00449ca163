// The network events of e2e_client: WSAAsyncSelect to the program's own window, every
// message kept in the order it came, and printed per socket once the sockets are closed (a
// closed socket gets no more, so what is printed is all it got).
//
//   e2e_client async-accept                    a selected listener, two connections to it,
//                                              and what its accepted sockets get (RunAsyncAccept)
//   e2e_client async-connect ORDER TARGET      a non-blocking connect and FD_CONNECT: ORDER
//                                              select-first or connect-first, TARGET refused
//                                              or listening (RunAsyncConnect)
//   e2e_client async-rules                     the calls that re-enable an event (RunAsyncRules)
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "client_sockets.h"

using namespace e2e_client;

namespace {

constexpr int kExitUsage = 2;
constexpr UINT kSocketMessage = WM_USER + 0x140;
// Long enough for a slow machine; an event that takes longer counts as none.
constexpr DWORD kEventWaitMs = 20000;

struct Events {
    HWND window;
    std::vector<std::pair<WPARAM, LPARAM>> seen; // in the order they came
};

bool EventsOpen(Events *events) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "E2EASYNCSELECT";
    RegisterClassA(&wc);
    events->window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                     wc.hInstance, nullptr);
    return events->window != nullptr;
}

// Takes every message already queued.
void EventsTake(Events *events) {
    MSG m;
    while (PeekMessageA(&m, events->window, kSocketMessage, kSocketMessage, PM_REMOVE))
        events->seen.push_back({m.wParam, m.lParam});
}

size_t EventsCount(const Events &events, SOCKET s, long event) {
    size_t n = 0;
    for (const auto &e : events.seen)
        if (e.first == WPARAM(s) && WSAGETSELECTEVENT(e.second) == event)
            ++n;
    return n;
}

const char *EventName(long event) {
    switch (event) {
    case FD_READ:
        return "FD_READ";
    case FD_WRITE:
        return "FD_WRITE";
    case FD_OOB:
        return "FD_OOB";
    case FD_ACCEPT:
        return "FD_ACCEPT";
    case FD_CONNECT:
        return "FD_CONNECT";
    case FD_CLOSE:
        return "FD_CLOSE";
    }
    return "an unknown event";
}

// Until the socket has had `count` of the event; a line says so when it does not come.
bool EventsAwait(Events *events, SOCKET s, const char *name, long event, size_t count = 1) {
    DWORD start = GetTickCount();
    for (;;) {
        EventsTake(events);
        if (EventsCount(*events, s, event) >= count)
            return true;
        DWORD spent = GetTickCount() - start;
        if (spent >= kEventWaitMs) {
            printf("%s: no %s number %u\n", name, EventName(event), unsigned(count));
            return false;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, kEventWaitMs - spent, QS_POSTMESSAGE,
                                    MWMO_INPUTAVAILABLE);
    }
}

struct Named {
    SOCKET s;
    const char *name;
};

// One line a socket: "<name>: FD_X <error>, ..." or "<name>: none", then one line for
// messages that named none of them.
void EventsPrint(Events *events, const std::vector<Named> &sockets) {
    EventsTake(events);
    std::vector<bool> claimed(events->seen.size(), false);
    for (const Named &n : sockets) {
        std::string line = std::string(n.name) + ":";
        const char *separator = " ";
        for (size_t i = 0; i < events->seen.size(); ++i) {
            if (events->seen[i].first != WPARAM(n.s))
                continue;
            claimed[i] = true;
            LPARAM e = events->seen[i].second;
            char item[48];
            snprintf(item, sizeof item, "%s%s %d", separator, EventName(WSAGETSELECTEVENT(e)),
                     int(WSAGETSELECTERROR(e)));
            line += item;
            separator = ", ";
        }
        printf("%s\n", *separator == ' ' ? (line + " none").c_str() : line.c_str());
    }
    size_t others = 0;
    for (bool c : claimed)
        others += c ? 0 : 1;
    printf("messages for other sockets: %u\n", unsigned(others));
}

int Started(Events *events) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return Fail("WSAStartup");
    if (!EventsOpen(events)) {
        printf("no window\n");
        return kExitUsage;
    }
    return 0;
}

// A listening socket on 127.0.0.1 at a port the system picks; its address in *address.
int Listening(SOCKET *listener, sockaddr_in *address) {
    *listener = socket(AF_INET, SOCK_STREAM, 0);
    *address = Loopback(0);
    int length = sizeof *address;
    if (*listener == INVALID_SOCKET ||
        bind(*listener, reinterpret_cast<sockaddr *>(address), sizeof *address) != 0 ||
        listen(*listener, 4) != 0 ||
        getsockname(*listener, reinterpret_cast<sockaddr *>(address), &length) != 0)
        return Fail("listen");
    return 0;
}

int Dial(const sockaddr_in &to, SOCKET *peer) {
    *peer = socket(AF_INET, SOCK_STREAM, 0);
    if (*peer == INVALID_SOCKET ||
        connect(*peer, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        return Fail("connect");
    return 0;
}

} // namespace

// The listener's selection is inherited by what it accepts. Two connections wait: the
// listener hears of them once, and again after the first accept, as one is still there.
// The first accepted socket hears it may send, then of data, then of the peer's close.
int RunAsyncAccept(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    Events events;
    if (int failed = Started(&events))
        return failed;
    SOCKET listener, first, second;
    sockaddr_in address;
    if (int failed = Listening(&listener, &address))
        return failed;
    printf("select %d\n", WSAAsyncSelect(listener, events.window, kSocketMessage,
                                         FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE));
    SOCKET peers[2];
    for (SOCKET &peer : peers)
        if (int failed = Dial(address, &peer))
            return failed;
    EventsAwait(&events, listener, "listener", FD_ACCEPT);
    if ((first = accept(listener, nullptr, nullptr)) == INVALID_SOCKET)
        return Fail("accept");
    EventsAwait(&events, listener, "listener", FD_ACCEPT, 2);
    if ((second = accept(listener, nullptr, nullptr)) == INVALID_SOCKET)
        return Fail("accept");
    EventsAwait(&events, first, "first accepted", FD_WRITE);
    if (send(peers[0], "hello", 5, 0) != 5)
        return Fail("send");
    if (EventsAwait(&events, first, "first accepted", FD_READ)) {
        char buffer[16];
        int n = recv(first, buffer, sizeof buffer, 0);
        printf("recv %d %.*s\n", n, n > 0 ? n : 0, buffer);
    }
    printf("peer closesocket %d\n", closesocket(peers[0]));
    EventsAwait(&events, first, "first accepted", FD_CLOSE);
    EventsAwait(&events, second, "second accepted", FD_WRITE);
    // In this order: the second peer's close must not reach its accepted socket.
    int closed[4] = {closesocket(first), closesocket(second), closesocket(listener),
                     closesocket(peers[1])};
    printf("closesocket %d %d %d %d\n", closed[0], closed[1], closed[2], closed[3]);
    EventsPrint(&events, {{listener, "listener"},
                          {first, "first accepted"},
                          {second, "second accepted"},
                          {peers[0], "first peer"},
                          {peers[1], "second peer"}});
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// FD_CONNECT for a connect selected before it starts, or after its outcome is known (a
// refused connection on the loopback fails at once). Every event but FD_ACCEPT is asked for,
// so anything the socket should not get shows.
int RunAsyncConnect(int argc, char **argv) {
    if (argc != 2)
        return kExitUsage;
    bool selectFirst = strcmp(argv[0], "select-first") == 0;
    bool refused = strcmp(argv[1], "refused") == 0;
    if ((!selectFirst && strcmp(argv[0], "connect-first") != 0) ||
        (!refused && strcmp(argv[1], "listening") != 0))
        return kExitUsage;
    Events events;
    if (int failed = Started(&events))
        return failed;
    SOCKET listener = INVALID_SOCKET;
    sockaddr_in address;
    if (int failed = Listening(&listener, &address))
        return failed;
    if (refused) {
        // Nobody listens on a port just given up.
        closesocket(listener);
        listener = INVALID_SOCKET;
    }
    const long wanted = FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return Fail("socket");
    if (selectFirst) {
        printf("select %d\n", WSAAsyncSelect(s, events.window, kSocketMessage, wanted));
    } else {
        u_long on = 1;
        printf("FIONBIO %d\n", ioctlsocket(s, FIONBIO, &on));
    }
    int result = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    printf("connect %d, then %d\n", result, WSAGetLastError());
    if (!selectFirst) {
        // Writable once connected, in the except set once failed: the outcome is known.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval limit = {long(kEventWaitMs / 1000), 0};
        int n = select(0, nullptr, &writable, &failed, &limit);
        printf("outcome known: select %d, %s\n", n,
               FD_ISSET(s, &failed)     ? "failed"
               : FD_ISSET(s, &writable) ? "connected"
                                        : "neither");
        printf("select %d\n", WSAAsyncSelect(s, events.window, kSocketMessage, wanted));
    }
    // A connected socket also hears that it may send. Selected once its connection is made,
    // it hears only that, as from the system's library.
    if (selectFirst || refused) {
        if (EventsAwait(&events, s, "socket", FD_CONNECT) && !refused)
            EventsAwait(&events, s, "socket", FD_WRITE);
    } else {
        EventsAwait(&events, s, "socket", FD_WRITE);
    }
    printf("closesocket %d\n", closesocket(s));
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    EventsPrint(&events, {{s, "socket"}});
    printf("cleanup %d\n", WSACleanup());
    return 0;
}

// An event comes again only after the call that re-enables it: FD_READ after a recv that
// leaves data, FD_WRITE after a send that would have blocked, FD_CLOSE once the data before
// it are read. A datagram socket's connect is done at once and still has its FD_CONNECT.
int RunAsyncRules(int argc, char **) {
    if (argc != 0)
        return kExitUsage;
    Events events;
    if (int failed = Started(&events))
        return failed;
    SOCKET listener, peer, s;
    sockaddr_in address;
    if (int failed = Listening(&listener, &address))
        return failed;
    if (int failed = Dial(address, &peer))
        return failed;
    if ((s = accept(listener, nullptr, nullptr)) == INVALID_SOCKET)
        return Fail("accept");
    printf("select %d\n",
           WSAAsyncSelect(s, events.window, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE));
    EventsAwait(&events, s, "connected", FD_WRITE);

    // Both pieces are sent before the first FD_READ is taken: one FD_READ for them, and one
    // more after a recv that takes only the first.
    if (send(peer, "abc", 3, 0) != 3 || send(peer, "defgh", 5, 0) != 5)
        return Fail("send");
    char buffer[16];
    int n;
    if (EventsAwait(&events, s, "connected", FD_READ)) {
        n = recv(s, buffer, 3, 0);
        printf("recv %d %.*s\n", n, n > 0 ? n : 0, buffer);
    }
    if (EventsAwait(&events, s, "connected", FD_READ, 2)) {
        n = recv(s, buffer, sizeof buffer, 0);
        printf("recv %d %.*s\n", n, n > 0 ? n : 0, buffer);
    }

    // Sends until one would block; once the peer has taken it all there is room again.
    static char block[65536];
    long sent = 0;
    while ((n = send(s, block, sizeof block, 0)) > 0)
        sent += n;
    printf("send until %d, then %d\n", n, WSAGetLastError());
    static char drain[65536];
    for (long left = sent; left > 0; left -= n) {
        int want = left < long(sizeof drain) ? int(left) : int(sizeof drain);
        if ((n = recv(peer, drain, want, 0)) <= 0)
            return Fail("recv");
    }
    printf("the peer took them all\n");
    EventsAwait(&events, s, "connected", FD_WRITE, 2);

    // The peer's last data and its close: FD_READ first, FD_CLOSE once they are read.
    if (send(peer, "end", 3, 0) != 3)
        return Fail("send");
    printf("peer closesocket %d\n", closesocket(peer));
    if (EventsAwait(&events, s, "connected", FD_READ, 3)) {
        n = recv(s, buffer, sizeof buffer, 0);
        printf("recv %d %.*s\n", n, n > 0 ? n : 0, buffer);
    }
    EventsAwait(&events, s, "connected", FD_CLOSE);

    SOCKET datagram = socket(AF_INET, SOCK_DGRAM, 0);
    if (datagram == INVALID_SOCKET)
        return Fail("socket");
    printf("select %d\n", WSAAsyncSelect(datagram, events.window, kSocketMessage,
                                         FD_READ | FD_WRITE | FD_CONNECT));
    printf("connect %d\n",
           connect(datagram, reinterpret_cast<sockaddr *>(&address), sizeof address));
    // Done at once: it may send, and the system's library posts no FD_CONNECT.
    EventsAwait(&events, datagram, "datagram", FD_WRITE);

    int closed[3] = {closesocket(s), closesocket(datagram), closesocket(listener)};
    printf("closesocket %d %d %d\n", closed[0], closed[1], closed[2]);
    EventsPrint(&events, {{s, "connected"}, {datagram, "datagram"}, {listener, "listener"}});
    printf("cleanup %d\n", WSACleanup());
    return 0;
}
