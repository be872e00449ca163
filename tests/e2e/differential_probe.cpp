// The differential probe: one program, bound by name to wsock32 alone, run once through the
// system's library and once through ours. It prints one line per case, "ID => OUTCOME", and
// nothing that differs from run to run (no port, no socket number, no time), so the two runs'
// lines are compared as they are (differential_e2e_test.cpp).
//
//   differential_probe [SECTION...]   options, levels, ioctl, events, errors (default all)
//
// Each outcome is the call's result and error and, where the call writes back, the length
// and the whole caller's buffer after it: the value and whether the bytes after it were left
// alone.
#include <winsock.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Twice the longest length probed, so even a get of 8 bytes has 8 marked bytes after it where an
// overrun would show.
constexpr int kBufferSize = 16;
// Every buffer is filled with this before a call, so untouched bytes print as "ee". The expected
// patterns in the differential test look for runs of "ee", so a new mark has to be changed there
// too.
constexpr unsigned char kMark = 0xEE;
// Gets try -1 to 8 and sets 0 to 8: below, at and above the 4 bytes of an int, and up to the 8
// bytes that the two membership rows fill.
constexpr int kLongestLength = 8;
constexpr int kSol = SOL_SOCKET;
// EventWindowProc records this message alone; anything else goes to the default handling.
constexpr UINT kEventMessage = WM_USER + 7;
// Long enough for a loopback event to be posted by either library.
constexpr DWORD kSettleMs = 300;

// One row of the option table. The name becomes part of the case ID, which the test's list of
// explained differences matches by pattern, so renaming a row can leave its difference
// unexplained.
struct ProbedOption {
    const char *name;
    int level;
    int number;
    // Bytes as they lie in memory, low byte first, with the missing ones zero. {0, 0x80} is 0x8000
    // = 32768 and {0xdc, 0x05} is 0x05dc = 1500.
    unsigned char value[8]; // what a set writes, before the marks
};

// winsock.h's numbers; the last rows are options beyond any table, or refused by ours.
// clang-format off
const ProbedOption kOptions[] = {
    {"SO_DEBUG",              kSol,        0x0001,     {1, 0, 0, 0}},
    {"SO_ACCEPTCONN",         kSol,        0x0002,     {1, 0, 0, 0}},
    {"SO_REUSEADDR",          kSol,        0x0004,     {1, 0, 0, 0}},
    {"SO_KEEPALIVE",          kSol,        0x0008,     {1, 0, 0, 0}},
    {"SO_DONTROUTE",          kSol,        0x0010,     {1, 0, 0, 0}},
    {"SO_BROADCAST",          kSol,        0x0020,     {1, 0, 0, 0}},
    {"SO_USELOOPBACK",        kSol,        0x0040,     {1, 0, 0, 0}},
    {"SO_LINGER",             kSol,        0x0080,     {1, 0, 2, 0}},
    {"SO_DONTLINGER",         kSol,        ~0x0080,    {0, 0, 0, 0}},
    {"SO_OOBINLINE",          kSol,        0x0100,     {1, 0, 0, 0}},
    {"SO_SNDBUF",             kSol,        0x1001,     {0, 0x80, 0, 0}},
    {"SO_RCVBUF",             kSol,        0x1002,     {0, 0x90, 0, 0}},
    {"SO_SNDLOWAT",           kSol,        0x1003,     {1, 0, 0, 0}},
    {"SO_RCVLOWAT",           kSol,        0x1004,     {1, 0, 0, 0}},
    {"SO_SNDTIMEO",           kSol,        0x1005,     {0xdc, 0x05, 0, 0}},
    {"SO_RCVTIMEO",           kSol,        0x1006,     {0xc4, 0x09, 0, 0}},
    {"SO_ERROR",              kSol,        0x1007,     {0, 0, 0, 0}},
    {"SO_TYPE",               kSol,        0x1008,     {1, 0, 0, 0}},
    {"SO_EXCLUSIVEADDRUSE",   kSol,        ~0x0004,    {1, 0, 0, 0}},
    {"SO_CONNECT_TIME",       kSol,        0x700C,     {0, 0, 0, 0}},
    {"SO_MAX_MSG_SIZE",       kSol,        0x2003,     {0, 0, 1, 0}},
    {"SO_BSP_STATE",          kSol,        0x1009,     {0, 0, 0, 0}},
    {"SO_PROTOCOL_INFOA",     kSol,        0x2004,     {0, 0, 0, 0}},
    {"SO_CONDITIONAL_ACCEPT", kSol,        0x3002,     {1, 0, 0, 0}},
    {"SO_0x7777",             kSol,        0x7777,     {1, 0, 0, 0}},
    {"TCP_NODELAY",           IPPROTO_TCP, 1,          {1, 0, 0, 0}},
    {"TCP_0x99",              IPPROTO_TCP, 0x99,       {1, 0, 0, 0}},
    {"IP_OPTIONS",            IPPROTO_IP,  1,          {0, 0, 0, 0}},
    {"IP_MULTICAST_IF",       IPPROTO_IP,  2,          {127, 0, 0, 1}},
    {"IP_MULTICAST_TTL",      IPPROTO_IP,  3,          {5, 0, 0, 0}},
    {"IP_MULTICAST_LOOP",     IPPROTO_IP,  4,          {0, 0, 0, 0}},
    {"IP_ADD_MEMBERSHIP",     IPPROTO_IP,  5,          {239, 255, 77, 1, 127, 0, 0, 1}},
    {"IP_DROP_MEMBERSHIP",    IPPROTO_IP,  6,          {239, 255, 77, 2, 127, 0, 0, 1}},
    {"IP_TTL",                IPPROTO_IP,  7,          {33, 0, 0, 0}},
    {"IP_TOS",                IPPROTO_IP,  8,          {0x10, 0, 0, 0}},
    {"IP_DONTFRAGMENT",       IPPROTO_IP,  9,          {1, 0, 0, 0}},
};
// clang-format on

// Levels no option lives at, with an option number that exists at SOL_SOCKET.
const int kBadLevels[] = {0x7777, -1, 1, 17, 255, 0xfffe};

// The reader splits a line at the first " => ", so an ID must not contain that text. Output to a
// pipe is buffered, so without the flush a crash in a later call would also lose the lines of the
// cases before it.
void Emit(const std::string &id, const std::string &outcome) {
    printf("%s => %s\n", id.c_str(), outcome.c_str());
    fflush(stdout);
}

// Two digits a byte, so {0x01, 0xee} gives "01ee". A length of 0 or less gives an empty string.
std::string Hex(const unsigned char *bytes, int length) {
    std::string text;
    char pair[4];
    for (int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The error is read only after a failure, since a call that succeeds need not reset it: a recv of
// 3 bytes gives "r=3 e=0". It is the thread's last error at this moment. The test takes these
// first two fields, cut at the second space, as the status it compares, so their form and place
// must stay.
std::string Status(int result) {
    char text[48];
    snprintf(text, sizeof text, "r=%d e=%d", result,
             result == SOCKET_ERROR ? WSAGetLastError() : 0);
    return text;
}

// For formats with one or two integers. With one, b is still passed and ignored. Text beyond 63
// characters is cut.
std::string Format(const char *format, int a, int b = 0) {
    char text[64];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

// Takes the port in host order. Port 0 makes bind choose a free one, which PortOf then finds out.
sockaddr_in Loopback(u_short port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

sockaddr *Addr(sockaddr_in *a) {
    return reinterpret_cast<sockaddr *>(a);
}

// Gives the port in host order, as Loopback takes it, or 0 if the socket has no name to report.
// Ports serve only to reach a socket and are never printed, because they change from run to run.
u_short PortOf(SOCKET s) {
    sockaddr_in a;
    int length = sizeof a;
    if (getsockname(s, Addr(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// Binds to port 0, so that neither another program nor an earlier run can hold the port it needs.
SOCKET Bound(int type) {
    SOCKET s = socket(AF_INET, type, 0);
    sockaddr_in a = Loopback(0);
    bind(s, Addr(&a), sizeof a);
    return s;
}

// The backlog is what lets one thread play both ends: a blocking connect completes while the
// connection waits in the queue, before accept is called.
SOCKET Listening() {
    SOCKET s = Bound(SOCK_STREAM);
    listen(s, 5);
    return s;
}

// A connected stream, its accepted end in *peer.
SOCKET Connected(SOCKET listener, SOCKET *peer) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(PortOf(listener));
    // Connect must come first and return before accept, as both run on this thread. Accept takes
    // the oldest waiting connection, so the listener's queue has to be empty on entry for *peer to
    // be the other end of s.
    connect(s, Addr(&a), sizeof a);
    *peer = accept(listener, nullptr, nullptr);
    return s;
}

// ---- options ----

struct State {
    // Becomes the second part of the case ID, after the option's name, as in "opt SO_TYPE
    // stream-new get L=4".
    const char *name;
    SOCKET s;
};

// Prints 11 lines: one for each length from -1 to 8, then the NULL value with length 0. The buffer
// and optlen are set anew each time, since the call may write to both.
void ProbeGet(const std::string &where, const ProbedOption &o, SOCKET s) {
    for (int length = -1; length <= kLongestLength; ++length) {
        unsigned char buffer[kBufferSize];
        memset(buffer, kMark, sizeof buffer);
        int optlen = length;
        // Clears what an earlier case left. A call that fails without setting an error then shows
        // as "r=-1 e=0", as the system's library does for level 255, and not with an older call's
        // error.
        WSASetLastError(0);
        int result = getsockopt(s, o.level, o.number, reinterpret_cast<char *>(buffer), &optlen);
        // The whole buffer is printed, not just optlen bytes, so a write past the stated length
        // can be seen. With L=1 and the value 1, a single byte written gives "01eeeeee...", a
        // whole int "01000000ee...".
        Emit(where + " get L=" + std::to_string(length), Status(result) +
                                                             " len=" + std::to_string(optlen) +
                                                             " buf=" + Hex(buffer, kBufferSize));
    }
    // A NULL value with a length, or a NULL length, faults inside the system's library.
    int optlen = 0;
    WSASetLastError(0);
    int result = getsockopt(s, o.level, o.number, nullptr, &optlen);
    Emit(where + " get NULL,0", Status(result) + " len=" + std::to_string(optlen));
}

// What a set left: read back at a length every value fits.
std::string ReadBack(const ProbedOption &o, SOCKET s) {
    unsigned char buffer[kBufferSize];
    memset(buffer, kMark, sizeof buffer);
    int optlen = kBufferSize;
    int result = getsockopt(s, o.level, o.number, reinterpret_cast<char *>(buffer), &optlen);
    if (result != 0)
        return " read " + Status(result);
    // Only the bytes the call reported are shown here, unlike in ProbeGet: this is about the value
    // that stuck, not about stray writes.
    return " read len=" + std::to_string(optlen) + " buf=" + Hex(buffer, optlen);
}

// Also 11 lines: nine lengths, then two NULL values. The sets go to the same socket one after
// another, so what one length left is the starting point of the next, and their order is part of
// the result.
void ProbeSet(const std::string &where, const ProbedOption &o, SOCKET s) {
    for (int length = 0; length <= kLongestLength; ++length) {
        unsigned char value[kBufferSize];
        memset(value, kMark, sizeof value);
        // The first `length` bytes come from the option and the rest stay marked, so a library
        // that reads too far is caught. For SO_DONTLINGER with L=2 memory holds 00 00 ee ee: two
        // bytes read are zero, but a whole int is not, and the value read back differs.
        memcpy(value, o.value, size_t(length < 8 ? length : 8));
        WSASetLastError(0);
        int result = setsockopt(s, o.level, o.number, reinterpret_cast<char *>(value), length);
        Emit(where + " set L=" + std::to_string(length), Status(result) + ReadBack(o, s));
    }
    WSASetLastError(0);
    // A length that promises 4 bytes with no pointer to them. The NULL cases are not read back;
    // only the result and the error count.
    int result = setsockopt(s, o.level, o.number, nullptr, 4);
    Emit(where + " set NULL,4", Status(result));
    WSASetLastError(0);
    result = setsockopt(s, o.level, o.number, nullptr, 0);
    Emit(where + " set NULL,0", Status(result));
}

// The sockets of every state, made anew for each option, so that no option's set is seen by
// the next option's gets.
struct StateSockets {
    // The order is fixed: ProbeIoctl picks its sockets by position, 4 for the accepted stream and
    // 8 for the connected datagram socket.
    std::vector<State> states;
    // Sockets that are not probed but must stay open while the states are in use, as the partner
    // of the connected datagram socket.
    std::vector<SOCKET> others;
};

// The caller must end with CloseStates, as StateSockets has no destructor to close anything. Both
// connections go through the one listener, each accepted before the next is made, so the ends
// cannot be mixed up.
void MakeStates(StateSockets *out) {
    SOCKET listener = Listening();
    SOCKET peer = INVALID_SOCKET;
    SOCKET connected = Connected(listener, &peer);
    SOCKET gonePeer = INVALID_SOCKET;
    SOCKET peerClosed = Connected(listener, &gonePeer);
    // Leaves peerClosed open with its other end gone, which is the "stream-peer-closed" state.
    closesocket(gonePeer);
    SOCKET datagramPeer = Bound(SOCK_DGRAM);
    SOCKET datagramConnected = Bound(SOCK_DGRAM);
    sockaddr_in a = Loopback(PortOf(datagramPeer));
    // On a datagram socket connect sends nothing. It fixes the peer, and from then on only
    // datagrams from that peer's address are received, so test data must come from datagramPeer.
    connect(datagramConnected, Addr(&a), sizeof a);
    // New states go at the end, so that the positions used by ProbeIoctl keep their meaning.
    out->states = {
        {"stream-new", socket(AF_INET, SOCK_STREAM, 0)},
        {"stream-bound", Bound(SOCK_STREAM)},
        {"stream-listening", listener},
        {"stream-connected", connected},
        {"stream-accepted", peer},
        {"stream-peer-closed", peerClosed},
        {"dgram-new", socket(AF_INET, SOCK_DGRAM, 0)},
        {"dgram-bound", Bound(SOCK_DGRAM)},
        {"dgram-connected", datagramConnected},
    };
    out->others = {datagramPeer};
    Sleep(50); // the peer's close has reached the socket
}

void CloseStates(StateSockets *sockets) {
    for (const State &state : sockets->states)
        closesocket(state.s);
    for (SOCKET s : sockets->others)
        closesocket(s);
}

// All gets run before the first set, so they see default values. With 36 options, 9 states and 22
// lines each this prints 7128 lines, and 11 more for the closed socket. The test demands more than
// 7000 from the whole probe, so keep that bound in mind when shortening the table or the lengths.
void ProbeOptions() {
    for (const ProbedOption &o : kOptions) {
        StateSockets sockets;
        MakeStates(&sockets);
        for (const State &state : sockets.states)
            ProbeGet(std::string("opt ") + o.name + " " + state.name, o, state.s);
        for (const State &state : sockets.states)
            ProbeSet(std::string("opt ") + o.name + " " + state.name, o, state.s);
        CloseStates(&sockets);
    }
    // A closed socket.
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // No socket may be made between this close and the probe, or the freed number could name a
    // live socket again.
    closesocket(s);
    // Row 17 is SO_TYPE, counted from 0. A row inserted above it would shift the index while the
    // ID kept the old name.
    ProbeGet("opt SO_TYPE closed-socket", kOptions[17], s);
}

// Prints 2 sockets x 6 levels x 3 numbers x 2 lengths x 2 calls = 144 lines. The same two sockets
// serve all of them.
void ProbeLevels() {
    SOCKET sockets[2] = {socket(AF_INET, SOCK_STREAM, 0), socket(AF_INET, SOCK_DGRAM, 0)};
    for (int i = 0; i < 2; ++i)
        for (int level : kBadLevels)
            for (int number : {0x1008, 1, 0x7777}) {
                // The level is printed in decimal and the number in hex, as in "level stream 255
                // 0x1008". The explained difference for level 255 is matched on that decimal form.
                std::string where = std::string("level ") + (i ? "dgram " : "stream ") +
                                    Format("%d %#x", level, number);
                ProbedOption o = {"", level, number, {1, 0, 0, 0}};
                for (int length : {0, 4}) {
                    unsigned char buffer[kBufferSize];
                    memset(buffer, kMark, sizeof buffer);
                    int optlen = length;
                    WSASetLastError(0);
                    int result = getsockopt(sockets[i], level, number,
                                            reinterpret_cast<char *>(buffer), &optlen);
                    Emit(where + " get L=" + std::to_string(length),
                         Status(result) + " len=" + std::to_string(optlen) +
                             " buf=" + Hex(buffer, kBufferSize));
                    WSASetLastError(0);
                    result = setsockopt(sockets[i], level, number,
                                        reinterpret_cast<const char *>(o.value), length);
                    Emit(where + " set L=" + std::to_string(length), Status(result));
                }
            }
    closesocket(sockets[0]);
    closesocket(sockets[1]);
}

// ---- ioctlsocket ----

void Ioctl(const std::string &where, SOCKET s, long command, u_long value) {
    // A copy, because the call may write its answer over the argument. Printing it afterwards
    // shows whether it did: an input of 77 that comes back as 77 was most likely left alone, as
    // the test data holds far fewer bytes.
    u_long argument = value;
    WSASetLastError(0);
    int result = ioctlsocket(s, command, &argument);
    Emit(where + Format(" %#x in=%u", int(command), int(value)),
         Status(result) + " out=" + std::to_string(argument));
}

void ProbeIoctl() {
    StateSockets sockets;
    MakeStates(&sockets);
    // Data waiting on the connected stream and on the connected datagram socket: 5 bytes,
    // and one of them urgent.
    send(sockets.states[4].s, "hello", 5, 0);
    // Sent from the accepted end, so the data waits at the connected stream, position 3. The
    // urgent byte gives SIOCATMARK something to report there.
    send(sockets.states[4].s, "!", 1, MSG_OOB);
    sockaddr_in a = Loopback(PortOf(sockets.states[8].s));
    // The sender has to be others[0], the peer that socket 8 is connected to; a datagram from any
    // other address would be dropped.
    sendto(sockets.others[0], "datagram", 8, 0, Addr(&a), sizeof a);
    // Delivery is not part of send. Without the wait FIONREAD could count the data in one run and
    // miss it in the other.
    Sleep(50);
    const long unknown[] = {long(0x4004667d) /* FIOASYNC */, long(0x80047300) /* SIOCSHIWAT */,
                            long(0x12345678), 0};
    for (const State &state : sockets.states) {
        std::string where = std::string("ioctl ") + state.name;
        Ioctl(where + " FIONREAD", state.s, FIONREAD, 77);
        Ioctl(where + " SIOCATMARK", state.s, SIOCATMARK, 77);
        Ioctl(where + " FIONBIO", state.s, FIONBIO, 1);
        Ioctl(where + " FIONBIO", state.s, FIONBIO, 0);
        // Not zero, but its lowest byte is: a library that looked at one byte only would take it
        // for 0 and differ from one that reads the whole value.
        Ioctl(where + " FIONBIO", state.s, FIONBIO, 0x100);
        for (long command : unknown)
            Ioctl(where + " unknown", state.s, command, 77);
        WSASetLastError(0);
        int result = ioctlsocket(state.s, FIONREAD, nullptr);
        Emit(where + " FIONREAD NULL", Status(result));
    }
    CloseStates(&sockets);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    closesocket(s);
    Ioctl("ioctl closed-socket FIONBIO", s, FIONBIO, 1);
}

// ---- WSAAsyncSelect ----

struct Seen {
    // The message's parameters as they came: the socket, and a value with the event in its low
    // half and the error in its high half. They are turned into text later, in Events.
    SOCKET s;
    LPARAM event;
};
// Filled by EventWindowProc while Events dispatches messages, and emptied by Events. Both run on
// the one thread, so no lock is needed.
std::vector<Seen> seen;

LRESULT CALLBACK EventWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kEventMessage) {
        seen.push_back({SOCKET(wParam), lParam});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Two sections call this. The second RegisterClassA fails because the class is already there,
// which does no harm: the window is created from the class registered first. The window is
// message-only and never appears on screen.
HWND MakeEventWindow() {
    WNDCLASSA c;
    memset(&c, 0, sizeof c);
    c.lpfnWndProc = EventWindowProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = "DifferentialProbeEvents";
    RegisterClassA(&c);
    return CreateWindowA(c.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance,
                         nullptr);
}

// Takes a single event, as each message carries one. A value outside the six gives "?", so that it
// still shows up as a difference.
const char *EventName(int event) {
    switch (event) {
    case FD_READ:
        return "READ";
    case FD_WRITE:
        return "WRITE";
    case FD_OOB:
        return "OOB";
    case FD_ACCEPT:
        return "ACCEPT";
    case FD_CONNECT:
        return "CONNECT";
    case FD_CLOSE:
        return "CLOSE";
    }
    return "?";
}

// Pumps for a while and gives what each named socket was told, in order; sockets are named,
// never numbered.
std::string Events(const std::vector<std::pair<const char *, SOCKET>> &named) {
    // Waits the full 300 ms even when events have come, so that a late or a second one is seen and
    // "none" means something. The unsigned subtraction stays right when the tick count wraps.
    for (DWORD start = GetTickCount(); GetTickCount() - start < kSettleMs; Sleep(5)) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
    }
    std::string text;
    for (const Seen &e : seen) {
        // "other" marks an event for a socket the caller did not name, so an unexpected one is
        // reported and not lost.
        const char *name = "other";
        for (const auto &n : named)
            if (n.second == e.s)
                name = n.first;
        // Events keep their order of arrival. A connect that succeeds may give "c:CONNECT
        // c:WRITE", a refused one "c:CONNECT/10061"; the error is added only when it is not 0.
        text +=
            std::string(text.empty() ? "" : " ") + name + ":" +
            EventName(WSAGETSELECTEVENT(e.event)) +
            (WSAGETSELECTERROR(e.event) ? "/" + std::to_string(WSAGETSELECTERROR(e.event)) : "");
    }
    // Each call reports only what came since the last one. A step whose events are not collected
    // hands them to the next line printed.
    seen.clear();
    return text.empty() ? "none" : text;
}

constexpr long kAll = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// A new selection replaces the socket's earlier one, and 0 cancels it. Either way the socket
// becomes non-blocking and stays so after a cancel, which decides how later calls on it behave.
int Select(HWND window, SOCKET s, long events) {
    return WSAAsyncSelect(s, window, kEventMessage, events);
}

// One long script on one thread: each step acts on what the previous left, and Events collects its
// effect before the next. Moving or dropping a step changes the lines that follow.
void ProbeEvents() {
    HWND window = MakeEventWindow();
    SOCKET listener = Listening();
    sockaddr_in there = Loopback(PortOf(listener));
    char buffer[64];

    // Connect after the selection: the outcome, then room to send.
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    Emit("events select-then-connect select", Status(Select(window, c, kAll)));
    // The selection made the socket non-blocking, so connect does not wait; how it ended comes as
    // an event.
    Emit("events select-then-connect connect", Status(connect(c, Addr(&there), sizeof there)));
    Emit("events select-then-connect", Events({{"c", c}}));
    SOCKET p = accept(listener, nullptr, nullptr);
    Emit("events select-then-connect accepted", Events({{"c", c}, {"p", p}}));
    send(p, "abc", 3, 0);
    Emit("events peer-sends", Events({{"c", c}}));
    // Takes 1 of the 3 bytes. Winsock posts FD_READ again after a recv that leaves data behind, so
    // the next line should show another READ, and the one after recv-rest should not.
    Emit("events peer-sends recv-part", Status(recv(c, buffer, 1, 0)));
    Emit("events peer-sends after-recv-part", Events({{"c", c}}));
    Emit("events peer-sends recv-rest", Status(recv(c, buffer, sizeof buffer, 0)));
    Emit("events peer-sends after-recv-rest", Events({{"c", c}}));
    // A new selection of a connected socket.
    Emit("events reselect none", Status(Select(window, c, 0)));
    // Selecting afresh reports conditions that already hold, such as room to send. The "reselect
    // same" step repeats it with no cancel between, to see whether that counts as a new selection.
    Emit("events reselect all", Status(Select(window, c, kAll)));
    Emit("events reselect", Events({{"c", c}}));
    Emit("events reselect same", Status(Select(window, c, kAll)));
    Emit("events reselect-same", Events({{"c", c}}));
    send(p, "x", 1, MSG_OOB);
    Emit("events peer-sends-oob", Events({{"c", c}}));
    // Ends only the sending side of p, so c sees the end of the data while it could still send
    // itself.
    shutdown(p, 1);
    Emit("events peer-shutdown-send", Events({{"c", c}}));
    Emit("events peer-shutdown-send recv", Status(recv(c, buffer, sizeof buffer, 0)));
    Emit("events peer-shutdown-send after-recv", Events({{"c", c}}));
    Emit("events own-shutdown-send", Status(shutdown(c, 1)));
    Emit("events own-shutdown-send after", Events({{"c", c}}));
    closesocket(p);
    Emit("events peer-closes-after-shutdowns", Events({{"c", c}}));
    closesocket(c);
    // The number in c is no longer open here and is used only as a name, to show any event that
    // still arrives for it.
    Emit("events own-close", Events({{"c", c}}));

    // Selected after a blocking connect succeeded: anew, then anew again.
    c = socket(AF_INET, SOCK_STREAM, 0);
    // No selection has been made on this new socket, so connect blocks and is over before the
    // select: its outcome is already past when events are first asked for.
    Emit("events connect-then-select connect", Status(connect(c, Addr(&there), sizeof there)));
    p = accept(listener, nullptr, nullptr);
    Emit("events connect-then-select select", Status(Select(window, c, kAll)));
    Emit("events connect-then-select", Events({{"c", c}}));
    Select(window, c, 0);
    Select(window, c, kAll);
    Emit("events connect-then-select reselect", Events({{"c", c}}));
    // The peer goes with data unread.
    send(p, "tail", 4, 0);
    // The 4 bytes are still unread when the close arrives. The steps below show whether CLOSE
    // comes before or after they are read; the last recv should then find the end, r=0.
    closesocket(p);
    Emit("events peer-closes-with-data", Events({{"c", c}}));
    Emit("events peer-closes-with-data recv", Status(recv(c, buffer, sizeof buffer, 0)));
    Emit("events peer-closes-with-data after-recv", Events({{"c", c}}));
    Emit("events peer-closes-with-data recv-end", Status(recv(c, buffer, sizeof buffer, 0)));
    closesocket(c);

    // Own shutdown of both ways, then the peer's close.
    c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, Addr(&there), sizeof there);
    p = accept(listener, nullptr, nullptr);
    Select(window, c, kAll);
    Emit("events own-shutdown-both select", Events({{"c", c}}));
    Emit("events own-shutdown-both", Status(shutdown(c, 2)));
    Emit("events own-shutdown-both after", Events({{"c", c}}));
    closesocket(p);
    Emit("events own-shutdown-both peer-closes", Events({{"c", c}}));
    closesocket(c);

    // A connect that fails, selected before and after its outcome.
    SOCKET gone = Bound(SOCK_STREAM);
    sockaddr_in nobody = Loopback(PortOf(gone));
    // Binding, noting the port and closing again gives a port where nobody listens, so that the
    // connect is refused.
    closesocket(gone);
    c = socket(AF_INET, SOCK_STREAM, 0);
    Select(window, c, kAll);
    Emit("events refused connect", Status(connect(c, Addr(&nobody), sizeof nobody)));
    Emit("events refused", Events({{"c", c}}));
    Select(window, c, 0);
    Select(window, c, kAll);
    Emit("events refused reselect", Events({{"c", c}}));
    Select(window, c, kAll);
    Emit("events refused reselect-again", Events({{"c", c}}));
    closesocket(c);
    c = socket(AF_INET, SOCK_STREAM, 0);
    u_long on = 1;
    ioctlsocket(c, FIONBIO, &on);
    Emit("events refused-unselected connect", Status(connect(c, Addr(&nobody), sizeof nobody)));
    // Lets the refusal happen while nothing is selected. Selecting earlier would turn this into
    // the ordinary "refused" case above.
    Sleep(kSettleMs);
    Select(window, c, kAll);
    Emit("events refused-unselected select", Events({{"c", c}}));
    closesocket(c);

    // Accept: the listener's event, and the accepted socket's inherited selection.
    Emit("events accept select", Status(Select(window, listener, kAll)));
    Emit("events accept idle", Events({{"l", listener}}));
    c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, Addr(&there), sizeof there);
    Emit("events accept pending", Events({{"l", listener}, {"c", c}}));
    p = accept(listener, nullptr, nullptr);
    // No Select is made for p: what it reports here and below comes from the listener's selection
    // alone.
    Emit("events accept accepted", Events({{"l", listener}, {"p", p}}));
    send(c, "z", 1, 0);
    Emit("events accepted-reads", Events({{"l", listener}, {"p", p}}));
    closesocket(c);
    Emit("events accepted-peer-closes", Events({{"l", listener}, {"p", p}}));
    closesocket(p);
    Select(window, listener, 0);

    // A datagram socket.
    SOCKET d = Bound(SOCK_DGRAM);
    Emit("events dgram select", Status(Select(window, d, kAll)));
    Emit("events dgram", Events({{"d", d}}));
    SOCKET from = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(PortOf(d));
    // The sender was never bound; the first sendto binds it to a free port.
    sendto(from, "dg", 2, 0, Addr(&to), sizeof to);
    Emit("events dgram arrives", Events({{"d", d}}));
    SOCKET dc = socket(AF_INET, SOCK_DGRAM, 0);
    Select(window, dc, kAll);
    Emit("events dgram connect", Status(connect(dc, Addr(&to), sizeof to)));
    Emit("events dgram connected", Events({{"dc", dc}}));
    closesocket(dc);
    closesocket(from);
    closesocket(d);
    closesocket(listener);
    DestroyWindow(window);
}

// ---- the errors of the socket calls given bad arguments ----

void ProbeErrors() {
    SOCKET bad = SOCKET(0x7ffffff0);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    SOCKET d = socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET listener = Listening();
    sockaddr_in a = Loopback(0);
    sockaddr_in there = Loopback(PortOf(listener));
    char buffer[64] = {};
    int length = 0;
    // For calls that give a socket. Its number differs from run to run, so success is printed as
    // "r=socket" and the socket closed at once. Failure goes through Status, which needs the error
    // still untouched.
    auto socketStatus = [](SOCKET made) {
        std::string text = made == INVALID_SOCKET ? Status(SOCKET_ERROR) : "r=socket e=0";
        if (made != INVALID_SOCKET)
            closesocket(made);
        return text;
    };
    Emit("errors socket af 99", socketStatus(socket(99, SOCK_STREAM, 0)));
    Emit("errors socket type 99", socketStatus(socket(AF_INET, 99, 0)));
    Emit("errors socket protocol 99", socketStatus(socket(AF_INET, SOCK_STREAM, 99)));
    Emit("errors socket stream udp", socketStatus(socket(AF_INET, SOCK_STREAM, IPPROTO_UDP)));
    Emit("errors socket raw", socketStatus(socket(AF_INET, SOCK_RAW, 0)));
    Emit("errors socket unspec", socketStatus(socket(AF_UNSPEC, SOCK_STREAM, 0)));

    Emit("errors bind bad", Status(bind(bad, Addr(&a), sizeof a)));
    Emit("errors bind NULL", Status(bind(s, nullptr, sizeof a)));
    Emit("errors bind short", Status(bind(s, Addr(&a), 4)));
    // Kept for the connect and sendto cases below, which try the same unknown family.
    sockaddr_in family = a;
    family.sin_family = 99;
    Emit("errors bind family", Status(bind(s, Addr(&family), sizeof family)));
    sockaddr_in foreign = Loopback(0);
    foreign.sin_addr.s_addr = htonl(0x0a0b0c0d);
    Emit("errors bind foreign-address", Status(bind(s, Addr(&foreign), sizeof foreign)));
    Emit("errors bind in-use", Status(bind(s, Addr(&there), sizeof there)));
    // The binds above are meant to fail and leave s unbound, so this one can succeed, and the next
    // then meets a bound socket. From here on s is bound but not connected, as the recv, send and
    // shutdown cases need.
    Emit("errors bind ok", Status(bind(s, Addr(&a), sizeof a)));
    Emit("errors bind again", Status(bind(s, Addr(&a), sizeof a)));

    Emit("errors listen bad", Status(listen(bad, 1)));
    Emit("errors listen dgram", Status(listen(d, 1)));
    // A new socket, since s has been bound by now.
    SOCKET unbound = socket(AF_INET, SOCK_STREAM, 0);
    Emit("errors listen unbound", Status(listen(unbound, 1)));
    closesocket(unbound);

    Emit("errors accept bad", socketStatus(accept(bad, nullptr, nullptr)));
    Emit("errors accept not-listening", socketStatus(accept(s, nullptr, nullptr)));
    Emit("errors accept dgram", socketStatus(accept(d, nullptr, nullptr)));
    // Non-blocking: a call that passed its checks must not wait for a connection.
    u_long on = 1;
    ioctlsocket(listener, FIONBIO, &on);
    // Less than the 16 bytes of a sockaddr_in. The length is set again before such cases because a
    // call may overwrite it.
    length = 4;
    Emit("errors accept short-addrlen", socketStatus(accept(listener, Addr(&a), &length)));
    Emit("errors accept addr-NULL-len", socketStatus(accept(listener, Addr(&a), nullptr)));
    Emit("errors accept none-waiting", socketStatus(accept(listener, nullptr, nullptr)));

    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    Emit("errors connect bad", Status(connect(bad, Addr(&there), sizeof there)));
    Emit("errors connect short", Status(connect(c, Addr(&there), 4)));
    Emit("errors connect family", Status(connect(c, Addr(&family), sizeof family)));
    sockaddr_in any = Loopback(0);
    any.sin_addr.s_addr = 0;
    Emit("errors connect any-port-0", Status(connect(c, Addr(&any), sizeof any)));
    Emit("errors connect listening", Status(connect(listener, Addr(&there), sizeof there)));
    closesocket(c);

    Emit("errors recv bad", Status(recv(bad, buffer, sizeof buffer, 0)));
    Emit("errors recv unconnected", Status(recv(s, buffer, sizeof buffer, 0)));
    Emit("errors recv listening", Status(recv(listener, buffer, sizeof buffer, 0)));
    Emit("errors recv NULL", Status(recv(s, nullptr, 10, 0)));
    Emit("errors recv flags", Status(recv(s, buffer, sizeof buffer, 0x40)));
    Emit("errors send bad", Status(send(bad, buffer, 4, 0)));
    Emit("errors send unconnected", Status(send(s, buffer, 4, 0)));
    Emit("errors send NULL", Status(send(s, nullptr, 4, 0)));
    Emit("errors send dgram-unconnected", Status(send(d, buffer, 4, 0)));
    Emit("errors sendto bad", Status(sendto(bad, buffer, 4, 0, Addr(&there), sizeof there)));
    Emit("errors sendto NULL-to", Status(sendto(d, buffer, 4, 0, nullptr, sizeof there)));
    Emit("errors sendto short-to", Status(sendto(d, buffer, 4, 0, Addr(&there), 4)));
    Emit("errors sendto family", Status(sendto(d, buffer, 4, 0, Addr(&family), sizeof family)));
    Emit("errors sendto NULL-buffer", Status(sendto(d, nullptr, 4, 0, Addr(&there), sizeof there)));
    length = sizeof a;
    Emit("errors recvfrom bad", Status(recvfrom(bad, buffer, 4, 0, Addr(&a), &length)));
    SOCKET fresh = socket(AF_INET, SOCK_DGRAM, 0);
    // As with the listener: a recvfrom that gets past its checks must return at once, for no
    // datagram will ever come.
    ioctlsocket(fresh, FIONBIO, &on);
    ioctlsocket(d, FIONBIO, &on);
    Emit("errors recvfrom unbound", Status(recvfrom(fresh, buffer, 4, 0, Addr(&a), &length)));
    closesocket(fresh);
    length = 4;
    Emit("errors recvfrom short-from", Status(recvfrom(d, buffer, 4, 0, Addr(&a), &length)));
    Emit("errors recvfrom NULL-fromlen", Status(recvfrom(d, buffer, 4, 0, Addr(&a), nullptr)));

    Emit("errors shutdown bad", Status(shutdown(bad, 0)));
    Emit("errors shutdown how", Status(shutdown(s, 5)));
    Emit("errors shutdown unconnected", Status(shutdown(s, 1)));
    Emit("errors shutdown dgram", Status(shutdown(d, 1)));

    length = sizeof a;
    Emit("errors getpeername bad", Status(getpeername(bad, Addr(&a), &length)));
    Emit("errors getpeername unconnected", Status(getpeername(s, Addr(&a), &length)));
    length = sizeof a;
    // s already has an address, so the unbound case needs a socket of its own.
    SOCKET fresh2 = socket(AF_INET, SOCK_STREAM, 0);
    Emit("errors getsockname unbound", Status(getsockname(fresh2, Addr(&a), &length)));
    closesocket(fresh2);
    length = 4;
    Emit("errors getsockname short",
         Status(getsockname(s, Addr(&a), &length)) + " len=" + std::to_string(length));

    fd_set set;
    FD_ZERO(&set);
    // Winsock keeps a set as a list of socket values, not as bits, so this large number fits like
    // any other.
    FD_SET(bad, &set);
    timeval now = {0, 0};
    Emit("errors select bad", Status(select(0, &set, nullptr, nullptr, &now)));
    Emit("errors select none", Status(select(0, nullptr, nullptr, nullptr, &now)));
    // select writes its answer into the set, so the set is built anew before it is used again.
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval negative = {-1, 0};
    Emit("errors select negative-timeout", Status(select(0, &set, nullptr, nullptr, &negative)));

    HWND window = MakeEventWindow();
    Emit("errors asyncselect bad", Status(WSAAsyncSelect(bad, window, kEventMessage, FD_READ)));
    Emit("errors asyncselect bad-events",
         Status(WSAAsyncSelect(s, window, kEventMessage, 0x10000)));
    Emit("errors asyncselect cancel", Status(WSAAsyncSelect(s, window, kEventMessage, 0)));
    // Must follow the cancel: Winsock refuses to make a socket blocking while a selection is
    // active on it. The assignment gives `on` itself, so its address can be passed.
    Emit("errors asyncselect then-blocking", Status(ioctlsocket(s, FIONBIO, &(on = 0))));
    DestroyWindow(window);

    // One byte has room for the terminator only, so no host name fits.
    Emit("errors gethostname short", Status(gethostname(buffer, 1)));
    Emit("errors gethostname NULL", Status(gethostname(nullptr, 10)));

    Emit("errors closesocket bad", Status(closesocket(bad)));
    Emit("errors closesocket ok", Status(closesocket(s)));
    // No socket is made after the close above, so the number cannot have been given out again, and
    // this call and the send below really meet a closed socket.
    Emit("errors closesocket again", Status(closesocket(s)));
    Emit("errors send closed", Status(send(s, buffer, 4, 0)));
    closesocket(d);
    closesocket(listener);
}

} // namespace

// With no arguments every section runs, in the order of the table; otherwise those named, still in
// that order. A name that matches no section is ignored.
int main(int argc, char **argv) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        printf("WSAStartup failed\n");
        return 1;
    }
    struct Section {
        const char *name;
        void (*run)();
    };
    const Section sections[] = {{"options", ProbeOptions},
                                {"levels", ProbeLevels},
                                {"ioctl", ProbeIoctl},
                                {"events", ProbeEvents},
                                {"errors", ProbeErrors}};
    for (const Section &section : sections) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || strcmp(argv[i], section.name) == 0;
        if (wanted)
            section.run();
    }
    // The test waits for the line "cleanup 0" to know that the probe got to its end, so this must
    // stay the last output. Any other result, or exit status 1 from a failed startup, makes the
    // run count as failed.
    printf("cleanup %d\n", WSACleanup());
    return 0;
}
