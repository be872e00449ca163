// ZEM.exe's real sockets seen from its clients: connections and datagrams through the server
// (and to peers of this process's own), the modes and waits of Windows Sockets 1.1, whose
// sockets a process may use, what a dead client leaves, events to windows, hostile payloads,
// and the sockets as the status report shows them.
#include <deque>
#include <sstream>

#include "report_json.h"
#include "server_fixture.h"
#include "socket_client.h"

using namespace zem;
using namespace zemtest;

namespace {

// WM_APP is 0x8000, so this is 0x8021, which lies inside the WM_USER to 0xFFFF range that the
// server accepts for events. A number outside that range would make every selection in these tests
// fail with WSAEINVAL.
constexpr UINT kSocketMessage = WM_APP + 33;

// Builds test data whose bytes tell where they belong. The i * 7 part alone repeats every 256
// bytes; adding i / 251 shifts the later rounds, so byte 0 is 0 while byte 256 is (1792 + 1) &
// 0xFF = 1. A lost, doubled or swapped block therefore shows up when the whole string is compared.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xFF);
    return data;
}

// ---- this process's own sockets, the peers outside the server ----

SOCKET RealSocket() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    // A test waits for its peer at most this long instead of for ever.
    DWORD ms = 2 * kWaitMs;
    // On Windows this option takes a DWORD of milliseconds, not a timeval. When it runs out, recv
    // fails with SOCKET_ERROR, which ends the loop in RealRecvAll and makes a direct recv == 0
    // check fail rather than hang the test.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    return s;
}

// Binds to port 0 so that the system picks a free port, then reads the choice back with
// getsockname. On failure it returns INVALID_SOCKET and leaves *port as it was, so callers start
// from 0 and check the socket. The caller closes it. This process's WSAStartup must have run,
// which the fixture's SetUp does.
SOCKET RealListener(uint16_t *port) {
    SOCKET s = RealSocket();
    sockaddr_in a = Loopback(0);
    int length = sizeof a;
    // The order matters: the port exists once bind has succeeded, and the short circuit keeps
    // getsockname from reading a socket that was never bound. getsockname overwrites a, which held
    // port 0 until then.
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 5) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return INVALID_SOCKET;
    *port = ntohs(a.sin_port);
    return s;
}

// Sets the receive timeout on the accepted socket itself instead of relying on what it takes over
// from the listener. If accept fails, setsockopt merely fails on INVALID_SOCKET and the caller
// sees that value.
SOCKET RealAccept(SOCKET listener) {
    SOCKET s = accept(listener, nullptr, nullptr);
    DWORD ms = 2 * kWaitMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms);
    return s;
}

// Collects pieces until at least total bytes are there, since TCP may deliver one send in many
// parts. An end of stream, an error or the timeout stops it early, and the short string then fails
// the caller's comparison. It can return more than total if the peer sent more, because each recv
// asks for a full buffer.
std::string RealRecvAll(SOCKET s, size_t total) {
    std::string all;
    char buffer[65536];
    while (all.size() < total) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, size_t(n));
    }
    return all;
}

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
    // Lets the system choose a port by listening on it for a moment and then closing it, so that
    // the number is a real one but a connect to it is refused. The tests rely on that for the
    // except set and for WSAECONNREFUSED.
    uint16_t port = 0;
    SOCKET s = RealListener(&port);
    closesocket(s);
    return port;
}

// Compares the three meaningful fields, both sides in network byte order. The sin_zero padding is
// left out; a memcmp of the whole structure would make it count.
bool SamePlace(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// ---- the fixture ----

// The server, this thread as `one` and two more threads of this process as `two` and
// `three`, each registered and started; and this process's own Windows Sockets for peers.
class SocketsTest : public ServerTest {
  protected:
    // A fatal assertion inside the base SetUp returns from that function alone, so the failure has
    // to be asked for here before anything talks to a server that may not be there.
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        // This start is for the sockets this process opens directly, such as those of RealSocket.
        // It is separate from the Startup requests that Join sends, which count in the server.
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        // All three threads end up registered and started, which is where the leading 3, 3, 3 in
        // the expected process lines comes from. A test that adds or cleans up a thread has to
        // change those numbers accordingly.
        one = Join(true, true);
        two = Join(false, true);
        three = Join(false, true);
        ASSERT_NE(three.caller.worker, nullptr);
    }
    void TearDown() override {
        WSACleanup();
        ServerTest::TearDown();
        // Covers every thread that Join added, including one a test asked for itself, as the
        // ICMP_MESSAGE test does, so tests need not stop their own.
        for (SpareThread &spare : spares)
            SpareStop(&spare);
    }

    // A registered client thread: this one, or a new spare thread of this process.
    Sockets Join(bool self, bool start) {
        // With self false, a new thread is started and its id registered; the test thread then
        // sends requests on its behalf. With start false the thread is registered but has made no
        // WSAStartup, which is how a test gets a client in that state. Failures here are not
        // fatal, so the caller receives a Sockets whose worker may be null.
        DWORD tid = Self();
        if (!self) {
            spares.emplace_back();
            EXPECT_TRUE(SpareStart(&spares.back()));
            tid = spares.back().id;
        }
        Sockets s = SocketsFor(&client, RegisterThread(tid), tid);
        EXPECT_NE(s.caller.worker, nullptr);
        // A missing worker has already been reported above; skipping the start keeps a request
        // from going to a null window.
        if (start && s.caller.worker) {
            EXPECT_EQ(Startup(s).result, 0);
        }
        return s;
    }

    // A connection through the server: `listener` of x, `accepted` by x from `connected`
    // of y.
    void Connection(Sockets &x, Sockets &y) {
        // Leaves the three numbers in the fixture's members. The connect can finish before the
        // accept is asked for, because the system completes the handshake into the listener's
        // queue; that lets one test thread drive both ends in turn. The assertions end only this
        // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        uint16_t port = 0;
        listener = Listener(x, &port);
        ASSERT_GT(listener, 0) << x.last.error;
        connected = Open(y);
        ASSERT_GT(connected, 0) << y.last.error;
        ASSERT_EQ(Connect(y, connected, Loopback(port)).result, 0) << y.last.error;
        accepted = Accept(x, listener);
        ASSERT_GT(accepted, 0) << x.last.error;
    }

    // True when `waiter` has no reply yet although the server has had time to give one:
    // another thread's request went through meanwhile.
    bool StillWaiting(const Caller &waiter) {
        // The round trip through three shows that the server is handling requests, and the pause
        // leaves time for a wrong early reply to arrive. So three must not be blocked itself, and
        // the waiter must have no older reply unread, since that would count as an answer here.
        EXPECT_NE(LastError(three), -12345) << "another thread was not answered";
        Sleep(100);
        return UnreadReplies(&client, waiter.tid) == 0;
    }

    // A deque, because emplace_back leaves the existing elements where they are. Each running
    // thread was started with the address of its element, which a growing vector would move.
    std::deque<SpareThread> spares;
    Sockets one, two, three;
    // Filled by Connection. 0 means not made yet; the tests take numbers above 0 as sockets.
    int32_t listener = 0, connected = 0, accepted = 0;
};

// ---- connections ----

TEST_F(SocketsTest, TcpConnectionWithBothEndsThroughTheServer) {
    uint16_t port = 0;
    int32_t l = Listener(one, &port);
    ASSERT_GT(l, 0);
    // The accept waits in one's worker until two connects.
    ASSERT_TRUE(Post(one.caller, kFnAccept, Ints({l, 16})));
    // The accept is posted rather than called, because this same thread must go on to make the
    // connection that ends it. A reply at this point would mean that the accept did not wait.
    EXPECT_TRUE(StillWaiting(one.caller));
    int32_t c = Open(two);
    ASSERT_GT(c, 0);
    EXPECT_EQ(Connect(two, c, Loopback(port)).result, 0);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply));
    CallStatus status = StatusOf(reply);
    ASSERT_GT(status.result, 0) << status.error;
    EXPECT_EQ(status.size, kAddressReplySize);
    int32_t s = status.result;
    // The three sockets were opened by different threads of one process, yet their numbers must
    // differ: they share one number space, so any thread of the process can use them.
    EXPECT_TRUE(s != l && s != c && c != l);

    int32_t length = 0;
    sockaddr_in from = AddressOf(reply, &length);
    EXPECT_EQ(length, 16);
    // Each end is checked against what the other reports: the address handed out by accept, then
    // getpeername on both sides. A server that mixed up local and peer addresses would fail one of
    // these.
    EXPECT_TRUE(SamePlace(from, SockName(two, c)));
    EXPECT_TRUE(SamePlace(PeerName(one, s), SockName(two, c)));
    EXPECT_TRUE(SamePlace(PeerName(two, c), Loopback(port)));

    EXPECT_EQ(Send(two, c, "hello").result, 5);
    EXPECT_EQ(Recv(one, s, 100), "hello");
    // A blocking send hands over everything, however many pieces the platform takes.
    std::string big = Pattern(300000);
    ASSERT_TRUE(Post(one.caller, kFnSend, DataPayload(s, big)));
    // Both ends are driven from this thread, so the send had to be posted: its reply may not come
    // until the data are read here. Reading first and awaiting afterwards is what keeps the test
    // from waiting on itself.
    EXPECT_EQ(RecvAll(two, c, big.size()), big);
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(StatusOf(reply).result, int32_t(big.size()));

    EXPECT_EQ(Shutdown(two, c, SD_SEND).result, 0);
    EXPECT_EQ(Recv(one, s, 100), "");
    // A result of 0 is what marks the orderly end of the stream after the peer's SD_SEND; a failed
    // recv would give -1.
    EXPECT_EQ(one.last.result, 0);
    // The last number counts the process's sockets: l, c and s make 3. After the loop below it is
    // 0 while the thread counts stay at 3.
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 3, 3, 3, 3));

    // Thread one closes c as well, which two opened: a socket belongs to the process, not to the
    // thread that made it.
    for (int32_t n : {s, c, l})
        EXPECT_EQ(CloseSocket(one, n).result, 0);
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 3, 3, 3, 0));
    // A closed number must be refused rather than reach a socket that has meanwhile got the same
    // place.
    Recv(one, s);
    EXPECT_EQ(one.last.result, -1);
    EXPECT_EQ(one.last.error, WSAENOTSOCK);
}

TEST_F(SocketsTest, TcpConnectionsWithAPeerOutsideTheServer) {
    // Out: a client of the server connects to a listener of this process. Small buffers at
    // both ends make the blocking send wait for room again and again.
    uint16_t port = 0;
    SOCKET real = RealListener(&port);
    ASSERT_NE(real, INVALID_SOCKET);
    int small = 4096;
    // Set on the listener before the connect, so that the accepted connection starts out with the
    // small receive buffer instead of the system's larger default.
    setsockopt(real, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small), sizeof small);
    int32_t c = Open(one);
    Bytes option = SetOptPayload(c, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    EXPECT_EQ(StatusOf(Call(one.caller, kFnSetSockOpt, option)).result, 0);
    ASSERT_EQ(Connect(one, c, Loopback(port)).result, 0);
    SOCKET peer = RealAccept(real);
    ASSERT_NE(peer, INVALID_SOCKET);
    // Wine's own WM_COPYDATA took 500000 bytes here and refused 1 MiB.
    std::string big = Pattern(500000);
    ASSERT_TRUE(Post(one.caller, kFnSend, DataPayload(c, big)));
    // 500000 bytes are over a hundred times the 4096 asked for at each end, so the send depends on
    // this loop to make room. The reply is awaited only once the data have been read.
    EXPECT_EQ(RealRecvAll(peer, big.size()), big);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(StatusOf(reply).result, int32_t(big.size()));
    EXPECT_EQ(send(peer, "pong", 4, 0), 4);
    EXPECT_EQ(Recv(one, c, 100), "pong");
    closesocket(peer);
    // After the peer has closed, the empty data come with result 0: the end of the stream and not
    // an error.
    EXPECT_EQ(Recv(one, c, 100), "");
    EXPECT_EQ(one.last.result, 0);

    // In: a socket of this process connects to a listener of the server.
    int32_t l = Listener(one, &port);
    ASSERT_GT(l, 0);
    SOCKET out = RealSocket();
    sockaddr_in to = Loopback(port);
    ASSERT_EQ(connect(out, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    sockaddr_in from = {};
    // The connect above has already succeeded against the listener's queue, so this accept finds
    // its connection waiting. The address it reports must be the one the outside socket has for
    // itself.
    int32_t s = Accept(one, l, &from);
    ASSERT_GT(s, 0);
    sockaddr_in own = {};
    int length = sizeof own;
    getsockname(out, reinterpret_cast<sockaddr *>(&own), &length);
    EXPECT_TRUE(SamePlace(from, own));
    EXPECT_EQ(send(out, "ping", 4, 0), 4);
    EXPECT_EQ(Recv(one, s, 100), "ping");
    EXPECT_EQ(Send(one, s, "ack").result, 3);
    EXPECT_EQ(RealRecvAll(out, 3), "ack");
    closesocket(out);
    closesocket(real);
}

TEST_F(SocketsTest, DatagramsKeepTheirSendersAndAreCutToTheBuffer) {
    uint16_t p1 = 0, p2 = 0;
    int32_t u1 = Datagram(one, &p1), u2 = Datagram(two, &p2);
    ASSERT_GT(u1, 0);
    ASSERT_GT(u2, 0);
    EXPECT_EQ(SendTo(two, u2, "abc", Loopback(p1)).result, 3);
    sockaddr_in from = {};
    EXPECT_EQ(RecvFrom(one, u1, 64, &from), "abc");
    EXPECT_TRUE(SamePlace(from, Loopback(p2)));

    // Larger than the buffer: the first part, -1 and WSAEMSGSIZE; the rest is gone.
    struct Row {
        const char *name;
        uint32_t function;
    };
    const Row rows[] = {{"recvfrom", kFnRecvFrom}, {"recv", kFnRecv}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(SendTo(two, u2, "0123456789", Loopback(p1)).result, 10);
        // A 10-byte datagram read into 4 bytes. The reply carries -1 and still brings data, so
        // whoever decodes it must not drop the bytes just because the result is negative.
        Bytes reply = Call(one.caller, row.function, Ints({u1, 4, 0, 16}));
        CallStatus status = StatusOf(reply);
        EXPECT_EQ(status.result, -1);
        EXPECT_EQ(status.error, WSAEMSGSIZE);
        EXPECT_EQ(DataOf(reply, &from), "0123");
        EXPECT_EQ(LastError(one), WSAEMSGSIZE);
        ASSERT_EQ(SendTo(two, u2, "next", Loopback(p1)).result, 4);
        // If the cut-off part were kept for the next call, this would give "456789" instead of the
        // datagram sent after it.
        EXPECT_EQ(RecvFrom(one, u1, 64, &from), "next");
        EXPECT_TRUE(SamePlace(from, Loopback(p2)));
    }
}

// ---- modes and waits ----

TEST_F(SocketsTest, NonBlockingConnectEndsInTheWriteOrExceptSet) {
    uint16_t port = 0;
    // Nobody accepts on this listener; being queued there is enough for the connect to succeed and
    // the socket to become writable.
    ASSERT_GT(Listener(one, &port), 0);
    struct Row {
        const char *name;
        uint16_t port;
        int readySet; // 1 write, 2 except
    };
    const Row rows[] = {{"accepted", port, 1}, {"refused", ClosedPort(), 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int32_t c = Open(two);
        // Ioctl returns the value handed back by the call, here the 1 that was passed in; whether
        // the call succeeded stands in last.result and is checked separately.
        EXPECT_EQ(Ioctl(two, c, FIONBIO, 1), 1);
        EXPECT_EQ(two.last.result, 0);
        CallStatus status = Connect(two, c, Loopback(row.port));
        EXPECT_EQ(status.result, -1);
        EXPECT_EQ(status.error, WSAEWOULDBLOCK);
        Bytes reply = Call(two.caller, kFnSelect,
                           SelectPayload({}, {uint32_t(c)}, {uint32_t(c)}, 2 * kWaitMs));
        EXPECT_EQ(StatusOf(reply).result, 1);
        // The socket was put in both the write and the except set but must come back in just one.
        // 3 - readySet names the other: 3 - 1 = 2 for the accepted row, 3 - 2 = 1 for the refused
        // one.
        EXPECT_EQ(SelectSetOf(reply, row.readySet), std::vector<uint32_t>{uint32_t(c)});
        EXPECT_TRUE(SelectSetOf(reply, 3 - row.readySet).empty());
        EXPECT_TRUE(SelectSetOf(reply, 0).empty());
    }
}

TEST_F(SocketsTest, SelectWaitsForItsTimeoutOrWithoutOneUntilReady) {
    uint16_t p1 = 0, p2 = 0;
    int32_t u1 = Datagram(one, &p1), u2 = Datagram(two, &p2);
    ASSERT_GT(u1, 0);
    ASSERT_GT(u2, 0);
    for (int ms : {0, 300}) {
        SCOPED_TRACE(ms);
        // The tick count moves in steps of several milliseconds, so the check below gives 20 ms of
        // slack: 280 ms pass for a 300 ms timeout. The slack is added to the time spent because
        // the values are unsigned; 0 - 20 would wrap round for the row without a wait.
        ULONGLONG start = GetTickCount64();
        Bytes reply = Call(one.caller, kFnSelect, SelectPayload({uint32_t(u1)}, {}, {}, ms));
        ULONGLONG spent = GetTickCount64() - start;
        EXPECT_EQ(reply.size(), kSelectReplySize);
        EXPECT_EQ(StatusOf(reply).result, 0);
        EXPECT_TRUE(SelectSetOf(reply, 0).empty());
        // Tick granularity aside, not answered before its time.
        EXPECT_GE(spent + 20, ULONGLONG(ms));
    }
    ASSERT_TRUE(Post(one.caller, kFnSelect, SelectPayload({uint32_t(u1)}, {}, {}, -1)));
    // A timeout of -1 here means none, so this select may be ended only by the datagram sent next.
    EXPECT_TRUE(StillWaiting(one.caller));
    EXPECT_EQ(SendTo(two, u2, "x", Loopback(p1)).result, 1);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(StatusOf(reply).result, 1);
    EXPECT_EQ(SelectSetOf(reply, 0), std::vector<uint32_t>{uint32_t(u1)});
}

TEST_F(SocketsTest, IoctlSwitchesModesAndCountsWhatWaits) {
    ASSERT_NO_FATAL_FAILURE(Connection(one, two));
    int32_t s = accepted;
    EXPECT_EQ(Ioctl(one, s, FIONBIO, 1), 1);
    EXPECT_EQ(one.last.result, 0);
    Bytes reply = Call(one.caller, kFnRecv, Ints({s, 10, 0, 0}));
    EXPECT_EQ(StatusOf(reply).result, -1);
    EXPECT_EQ(StatusOf(reply).error, WSAEWOULDBLOCK);
    EXPECT_EQ(reply.size(), kDataReplyHeaderSize);
    EXPECT_EQ(LastError(one), WSAEWOULDBLOCK);
    // 99 goes in and 0 comes back, which shows that the count is written by the call and the
    // caller's value is not simply returned.
    EXPECT_EQ(Ioctl(one, s, FIONREAD, 99), 0);

    EXPECT_EQ(Send(two, connected, "seven77").result, 7);
    // Data sent on one socket reach the other a moment later. Waiting in select first makes the
    // FIONREAD count below dependable; asked at once, it could still be 0.
    reply = Call(one.caller, kFnSelect, SelectPayload({uint32_t(s)}, {}, {}, 2 * kWaitMs));
    ASSERT_EQ(StatusOf(reply).result, 1);
    EXPECT_EQ(Ioctl(one, s, FIONREAD, 0), 7);
    EXPECT_EQ(one.last.result, 0);
    EXPECT_EQ(Ioctl(one, s, SIOCATMARK, 0), 1); // no urgent data
    // An unknown command is refused, as the system's library refuses it, and hands back the
    // value it was given.
    EXPECT_EQ(Ioctl(one, s, 0x12345678, 42), 42);
    EXPECT_EQ(one.last.result, -1);
    EXPECT_EQ(one.last.error, WSAEOPNOTSUPP);
    // Takes exactly the 7 bytes counted above. It also empties the socket, without which the
    // blocking recv further down would return at once instead of waiting.
    EXPECT_EQ(Recv(one, s, 100), "seven77");

    // Blocking again: the recv waits for data.
    EXPECT_EQ(Ioctl(one, s, FIONBIO, 0), 0);
    EXPECT_EQ(one.last.result, 0);
    ASSERT_TRUE(Post(one.caller, kFnRecv, Ints({s, 10, 0, 0})));
    EXPECT_TRUE(StillWaiting(one.caller));
    EXPECT_EQ(Send(two, connected, "late").result, 4);
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(DataOf(reply), "late");
}

TEST_F(SocketsTest, ABlockingCallHoldsUpNeitherOtherThreadsNorItsOwnSocket) {
    ASSERT_NO_FATAL_FAILURE(Connection(one, two));
    int32_t s = accepted;
    ASSERT_TRUE(Post(one.caller, kFnRecv, Ints({s, 100, 0, 0})));
    // Another thread of the process is served meanwhile...
    uint16_t port = 0;
    int32_t u = Datagram(three, &port);
    ASSERT_GT(u, 0);
    EXPECT_EQ(ntohs(SockName(three, u).sin_port), port);
    // ...also on the very socket the recv waits on.
    EXPECT_EQ(Send(three, s, "from three").result, 10);
    // The bytes that three sent arrive although one's recv is still waiting on the same socket, so
    // sending and receiving on it do not shut each other out.
    EXPECT_EQ(Recv(two, connected, 100), "from three");
    // The send by three must not have ended one's recv either; only the data that two sends next
    // may do that.
    EXPECT_EQ(UnreadReplies(&client, one.caller.tid), 0u);
    EXPECT_EQ(Send(two, connected, "reply").result, 5);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(DataOf(reply), "reply");
}

// The server stops watching a socket that nothing waits on; it must take the watch up again
// for a waiter and for a selection made later.
TEST_F(SocketsTest, AQuietSocketStillWakesItsWaiterAndHearsOfALaterSelection) {
    uint16_t port = 0;
    SOCKET real = RealListener(&port);
    ASSERT_NE(real, INVALID_SOCKET);
    int32_t c = Open(one);
    ASSERT_EQ(Connect(one, c, Loopback(port)).result, 0);
    SOCKET peer = RealAccept(real);
    ASSERT_NE(peer, INVALID_SOCKET);
    // The pause lets the data arrive before they are asked for, so each recv finds them there and
    // need not wait. The socket thus becomes readable several times with nobody waiting on it,
    // which is the state the rest of the test starts from.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send(peer, "ab", 2, 0), 2);
        Sleep(20);
        EXPECT_EQ(Recv(one, c, 10), "ab");
    }
    Sleep(100);
    ASSERT_TRUE(Post(one.caller, kFnRecv, Ints({c, 100, 0, 0})));
    EXPECT_TRUE(StillWaiting(one.caller));
    EXPECT_EQ(send(peer, "late", 4, 0), 4);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(DataOf(reply), "late");

    // One FD_WRITE for the room it has, no second one, then FD_READ when data come.
    Sleep(100);
    EventWindow events;
    ASSERT_TRUE(EventWindowStart(&events, kSocketMessage));
    // No new data and no change of state come at this point: the socket has been writable for a
    // long time. The FD_WRITE expected below must therefore come from looking at its present state
    // when the selection is made.
    EXPECT_EQ(AsyncSelect(one, c, events.window, kSocketMessage, FD_READ | FD_WRITE).result, 0);
    LPARAM event = 0;
    ASSERT_TRUE(NextEvent(&events, uint32_t(c), &event));
    EXPECT_EQ(WSAGETSELECTEVENT(event), FD_WRITE);
    EXPECT_FALSE(NextEvent(&events, uint32_t(c), &event, 300))
        << "a second event " << WSAGETSELECTEVENT(event);
    // Sent only after 300 ms of silence, so the FD_READ must come from a watch that is still in
    // force after FD_WRITE was reported.
    EXPECT_EQ(send(peer, "x", 1, 0), 1);
    ASSERT_TRUE(NextEvent(&events, uint32_t(c), &event));
    EXPECT_EQ(WSAGETSELECTEVENT(event), FD_READ);
    EventWindowStop(&events);
    closesocket(peer);
    closesocket(real);
}

// Under Wine a record can be of a readiness already gone (the listener's poll that comes in
// with the accept that took its connection), and FD_ACCEPT or FD_READ then stays disabled
// until a re-enabling call that has already failed. The hook stands in for it: what the
// platform records while a blocking call sets up its wait is dropped. The wait must still
// end once its connection or data are there.
class StaleRecordTest : public SocketsTest {
  protected:
    void SetUp() override {
        // Set before the base SetUp, since a process gets its environment when it is started: a
        // server that is already running would not see the change.
        SetEnvironmentVariableA("ZEM_TEST_STALE_RECORD_MS", "300");
        SocketsTest::SetUp();
    }
    void TearDown() override {
        SocketsTest::TearDown();
        // A null value removes the variable again, so that servers started by later tests of this
        // program do not drop records.
        SetEnvironmentVariableA("ZEM_TEST_STALE_RECORD_MS", nullptr);
    }
};

TEST_F(StaleRecordTest, BlockingConnectAcceptRecvAndSelectEndThoughTheirRecordWasDropped) {
    uint16_t realPort = 0;
    SOCKET realListener = RealListener(&realPort);
    ASSERT_NE(realListener, INVALID_SOCKET);
    int32_t c = Open(two);
    ASSERT_GT(c, 0);
    // Its FD_CONNECT comes inside the window and is dropped.
    EXPECT_EQ(Connect(two, c, Loopback(realPort)).result, 0) << "the connect slept";
    closesocket(realListener);

    uint16_t port = 0;
    int32_t l = Listener(one, &port);
    ASSERT_GT(l, 0);
    ASSERT_TRUE(Post(one.caller, kFnAccept, Ints({l, 16})));
    Sleep(50); // inside the window: the connection's record is dropped
    SOCKET peer = RealSocket();
    sockaddr_in to = Loopback(port);
    // The accept was posted 50 ms earlier and the window lasts 300 ms, so the connection arrives
    // well inside it. Making the pause longer than the window would let the test pass without
    // touching the case it is for.
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply)) << "the accept slept on a dropped record";
    int32_t s = StatusOf(reply).result;
    ASSERT_GT(s, 0);

    ASSERT_TRUE(Post(one.caller, kFnRecv, Ints({s, 100, 0, 0})));
    Sleep(50);
    ASSERT_EQ(send(peer, "late", 4, 0), 4);
    ASSERT_TRUE(Await(one.caller, &reply)) << "the recv slept on a dropped record";
    EXPECT_EQ(DataOf(reply), "late");

    // Without a timeout, so nothing but noticing the data can end this select; a timeout would
    // hide a wait that slept through them.
    ASSERT_TRUE(Post(one.caller, kFnSelect, SelectPayload({uint32_t(s)}, {}, {}, -1)));
    Sleep(50);
    ASSERT_EQ(send(peer, "more", 4, 0), 4);
    ASSERT_TRUE(Await(one.caller, &reply)) << "the select slept on a dropped record";
    EXPECT_EQ(SelectSetOf(reply, kSelectRead), std::vector<uint32_t>{uint32_t(s)});
    // The select reported the data without taking them, so they must still be here in full.
    EXPECT_EQ(Recv(one, s, 100), "more");
    closesocket(peer);
}

TEST_F(SocketsTest, CancelEndsTheBlockingCallWithWsaeintr) {
    ASSERT_NO_FATAL_FAILURE(Connection(one, two));
    struct Row {
        const char *name;
        uint32_t function;
        Bytes payload;
        // A cancelled call answers in the size its own kind of reply has, not in a common error
        // form, so the client can decode it as it would any other answer to that call.
        size_t replySize;
    };
    const Row rows[] = {
        {"recv", kFnRecv, Ints({accepted, 100, 0, 0}), kDataReplyHeaderSize},
        {"accept", kFnAccept, Ints({listener, 16}), kAddressReplySize},
        {"select", kFnSelect, SelectPayload({uint32_t(accepted)}, {}, {}, -1), kSelectReplySize},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Post(one.caller, row.function, row.payload));
        // The blocking call was posted first, yet this answer is the first to be read: it is given
        // from inside the wait. TRUE therefore also tells that the call has begun to wait, so the
        // cancel below cannot come too early.
        Bytes reply = Call(one.caller, kFnIsBlocking, {});
        EXPECT_EQ(IntOf(reply), TRUE);
        // Anything else of the same thread is refused while it blocks.
        EXPECT_EQ(Open(one), -1);
        EXPECT_EQ(one.last.error, WSAEINPROGRESS);
        reply = Call(one.caller, kFnCancelBlockingCall, {});
        EXPECT_EQ(IntOf(reply), 0);
        // The cancel's own reply was read first; this one belongs to the call that was posted at
        // the top of the loop.
        ASSERT_TRUE(Await(one.caller, &reply));
        EXPECT_EQ(reply.size(), row.replySize);
        EXPECT_EQ(StatusOf(reply).result, -1);
        EXPECT_EQ(StatusOf(reply).error, WSAEINTR);
        EXPECT_EQ(LastError(one), WSAEINTR);
        EXPECT_EQ(IntOf(Call(one.caller, kFnIsBlocking, {})), FALSE);
        // With the blocking call gone there is nothing left to cancel, so a second cancel is an
        // error of its own and replaces WSAEINTR as the thread's code.
        EXPECT_EQ(IntOf(Call(one.caller, kFnCancelBlockingCall, {})), -1);
        EXPECT_EQ(LastError(one), WSAEINVAL);
    }
    // The connection is as it was.
    EXPECT_EQ(Send(two, connected, "after").result, 5);
    EXPECT_EQ(Recv(one, accepted, 100), "after");
}

TEST_F(SocketsTest, ReceiveTimeoutOptionBoundsABlockingRecv) {
    ASSERT_NO_FATAL_FAILURE(Connection(one, two));
    DWORD ms = 200;
    Bytes option = SetOptPayload(accepted, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
    EXPECT_EQ(StatusOf(Call(one.caller, kFnSetSockOpt, option)).result, 0);
    // Read back before it is used, so that a lost option shows up here and not as a recv that goes
    // on waiting below.
    Bytes reply = Call(one.caller, kFnGetSockOpt, Ints({accepted, SOL_SOCKET, SO_RCVTIMEO, 4}));
    ASSERT_EQ(reply.size(), kOptionReplyHeaderSize + 4);
    EXPECT_EQ(GetU32(reply.data() + kOptionReplyOffValue), ms);
    // Nothing is ever sent to this socket, so the 200 ms option is the one thing that can end the
    // call.
    Recv(one, accepted, 10);
    EXPECT_EQ(one.last.result, -1);
    EXPECT_EQ(one.last.error, WSAETIMEDOUT);
}

// ---- names and options ----

TEST_F(SocketsTest, HostNameIsTheRealOneWhenItFits) {
    char real[256] = {};
    ASSERT_EQ(gethostname(real, sizeof real), 0);
    int32_t length = int32_t(strlen(real));
    ASSERT_GT(length, 0);
    struct Row {
        const char *name;
        int32_t namelen;
        bool fits;
    };
    // The name fits when namelen has room for it and its terminator: a name of 5 characters needs
    // 6. The rows for length + 1 and length stand right on either side of that limit.
    const Row rows[] = {
        {"ample", 256, true},
        {"exactly with the terminator", length + 1, true},
        {"no room for the terminator", length, false},
        {"one byte", 1, false},
        {"negative", -1, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the thread's code first. A served call must leave it at 0, and on a refusal it is
        // the place to find WSAEFAULT, since this reply has a result but no error field.
        ASSERT_TRUE(SendSetError(&client, one.caller.worker, 0));
        Bytes reply = Call(one.caller, kFnGetHostName, Ints({row.namelen}));
        const uint8_t *name = nullptr;
        size_t size = 0;
        int32_t result = 0;
        ASSERT_TRUE(
            HostNameReplyDecode(MakePayload(reply.data(), reply.size()), &name, &size, &result));
        if (row.fits) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(name), size), real);
            EXPECT_EQ(LastError(one), 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(LastError(one), WSAEFAULT);
        }
    }
}

// Only served options, each at its own size: what the library copies is never more than the
// value, and never bytes of something the server does not hand over.
// The rules are the system's library's, as the differential harness measured them: the
// caller's length goes to the platform, and what it wrote comes back.
TEST_F(SocketsTest, OptionsAreAnsweredWithTheCallersLengthOrRefused) {
    int32_t s = Open(one);
    ASSERT_GT(s, 0);
    // The platform's own default TTL, under ws2_32's number for IP_TTL (4).
    SOCKET real = RealSocket();
    DWORD platformTtl = 0;
    int size = sizeof platformTtl;
    // The expected value is taken from a socket of this process instead of being written into the
    // table, because the default TTL is a matter of the system's settings.
    ASSERT_EQ(getsockopt(real, IPPROTO_IP, 4, reinterpret_cast<char *>(&platformTtl), &size), 0);
    closesocket(real);
    ASSERT_GT(platformTtl, 0u);

    const int32_t none = -1;
    struct Get {
        const char *name;
        int32_t level, option, capacity;
        int32_t error;  // 0: answered with `length` bytes of `value`
        int32_t length; // what the platform wrote
        int32_t value;
    };
    const Get gets[] = {
        {"SO_TYPE in its own size", SOL_SOCKET, SO_TYPE, 4, 0, 4, SOCK_STREAM},
        {"SO_TYPE in an ample buffer", SOL_SOCKET, SO_TYPE, 512, 0, 4, SOCK_STREAM},
        {"SO_TYPE in two bytes", SOL_SOCKET, SO_TYPE, 2, WSAEFAULT, 0, none},
        {"SO_TYPE in none", SOL_SOCKET, SO_TYPE, 0, WSAEFAULT, 0, none},
        {"SO_KEEPALIVE, one byte whatever the room", SOL_SOCKET, SO_KEEPALIVE, 4, 0, 1, 0},
        {"SO_BROADCAST on a stream", SOL_SOCKET, SO_BROADCAST, 4, 0, 4, 0},
        {"a number nobody serves", SOL_SOCKET, 0x7777, 4, WSAENOPROTOOPT, 0, none},
        {"an unknown level", 0x7777, SO_TYPE, 4, WSAEINVAL, 0, none},
        {"an unknown level without room", 0x7777, SO_TYPE, 0, WSAEFAULT, 0, none},
        {"SO_BSP_STATE, which holds pointers", SOL_SOCKET, 0x1009, 4096, WSAENOPROTOOPT, 0, none},
        {"SO_CONNECT_TIME, not connected", SOL_SOCKET, 0x700C, 4, 0, 4, -1},
        {"IP_TTL by its Windows Sockets 1.1 number", IPPROTO_IP, 7, 4, 0, 4, int32_t(platformTtl)},
    };
    for (const Get &row : gets) {
        SCOPED_TRACE(row.name);
        Bytes reply =
            Call(one.caller, kFnGetSockOpt, Ints({s, row.level, row.option, row.capacity}));
        // A refusal is the bare header with no value bytes after it, whatever capacity was asked
        // for.
        if (row.error) {
            ASSERT_EQ(reply.size(), kOptionReplyHeaderSize);
            EXPECT_EQ(StatusOf(reply).result, -1);
            EXPECT_EQ(StatusOf(reply).error, row.error);
            EXPECT_EQ(LastError(one), row.error);
        } else {
            // Checked as fatal because the memcpy below reads row.length bytes from behind the
            // header. The table's lengths stay within 4, the size of value.
            ASSERT_EQ(reply.size(), kOptionReplyHeaderSize + size_t(row.length));
            EXPECT_EQ(StatusOf(reply).result, 0);
            EXPECT_EQ(GetU32(reply.data() + kOptionReplyOffLength), uint32_t(row.length));
            uint8_t value[4] = {};
            memcpy(value, reply.data() + kOptionReplyOffValue, size_t(row.length));
            EXPECT_EQ(row.length == 1 ? int32_t(value[0]) : int32_t(GetU32(value)), row.value);
        }
    }

    struct Set {
        const char *name;
        int32_t level, option;
        size_t length; // of the value 33, then zeros
        int32_t result;
        int32_t error; // 0 with -1: refused, the thread's code left as it was
    };
    const Set sets[] = {
        {"SO_KEEPALIVE without a value", SOL_SOCKET, SO_KEEPALIVE, 0, -1, 0},
        {"SO_KEEPALIVE in one byte", SOL_SOCKET, SO_KEEPALIVE, 1, 0, 0},
        {"SO_KEEPALIVE in eight bytes", SOL_SOCKET, SO_KEEPALIVE, 8, 0, 0},
        {"SO_RCVBUF in two bytes", SOL_SOCKET, SO_RCVBUF, 2, -1, 0},
        {"SO_TYPE, which is read only", SOL_SOCKET, SO_TYPE, 4, -1, WSAENOPROTOOPT},
        {"SO_ACCEPTCONN, which is read only", SOL_SOCKET, SO_ACCEPTCONN, 4, -1, 0},
        {"an unknown level", 0x7777, SO_TYPE, 4, -1, WSAEINVAL},
        {"a number nobody serves", IPPROTO_TCP, 0x99, 4, -1, WSAENOPROTOOPT},
        {"IP_TTL by its Windows Sockets 1.1 number", IPPROTO_IP, 7, 4, 0, 0},
    };
    for (const Set &row : sets) {
        SCOPED_TRACE(row.name);
        // Plants a code that no call here would set. Rows with result -1 and error 0 expect to
        // find 1234 afterwards, which tells "refused without touching the code" from "code set to
        // 0".
        ASSERT_TRUE(SendSetError(one.caller.client, one.caller.worker, 1234));
        // The first byte is 33 and the rest are 0, so on this little-endian platform the value
        // reads as 33 whether one byte or four of it are used.
        uint8_t value[8] = {33};
        Bytes request = SetOptPayload(s, row.level, row.option, value, row.length);
        CallStatus status = StatusOf(Call(one.caller, kFnSetSockOpt, request));
        EXPECT_EQ(status.result, row.result);
        EXPECT_EQ(status.error, row.error);
        EXPECT_EQ(LastError(one), row.error ? row.error : 1234);
    }
    // Reads back what the rows above left on the socket: the TTL is the 33 that was set.
    // SO_KEEPALIVE, also given 33, comes back as 1, because the platform treats it as a flag and
    // not as a number.
    Bytes reply = Call(one.caller, kFnGetSockOpt, Ints({s, IPPROTO_IP, 7, 4}));
    ASSERT_EQ(reply.size(), kOptionReplyHeaderSize + 4);
    EXPECT_EQ(GetU32(reply.data() + kOptionReplyOffValue), 33u);
    reply = Call(one.caller, kFnGetSockOpt, Ints({s, SOL_SOCKET, SO_KEEPALIVE, 4}));
    ASSERT_EQ(reply.size(), kOptionReplyHeaderSize + 1);
    EXPECT_EQ(reply[kOptionReplyOffValue], 1);
}

// ---- whose sockets ----

TEST_F(SocketsTest, OnlyTheOwningProcessMayUseASocket) {
    ASSERT_NO_FATAL_FAILURE(Connection(one, two));
    std::string output;
    // The child process gets the number of a socket that is valid here and tries calls on it,
    // printing for each one a word, a result and an error.
    std::string arguments = "- use " + std::to_string(accepted);
    ASSERT_EQ(RunChild(arguments.c_str(), &output), 0) << output;
    std::istringstream lines(output);
    std::vector<std::string> calls;
    for (std::string call; lines >> call;) {
        long result = 0, error = 0;
        lines >> result >> error;
        EXPECT_EQ(result, -1) << call;
        EXPECT_EQ(error, WSAENOTSOCK) << call;
        calls.push_back(call);
    }
    // The loop above checks only lines that were printed; without this count, a child that printed
    // nothing would pass.
    EXPECT_EQ(calls.size(), 10u) << output;

    // Nothing changed: still connected both ways, still blocking, still counted.
    EXPECT_EQ(Send(two, connected, "still").result, 5);
    EXPECT_EQ(Recv(one, accepted, 100), "still");
    ASSERT_TRUE(Post(one.caller, kFnRecv, Ints({accepted, 100, 0, 0})));
    EXPECT_TRUE(StillWaiting(one.caller));
    EXPECT_EQ(Send(two, connected, "here").result, 4);
    Bytes reply;
    ASSERT_TRUE(Await(one.caller, &reply));
    EXPECT_EQ(DataOf(reply), "here");
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 3, 3, 3, 3));

    // Numbers that are no socket of ours at all.
    int32_t closed = Open(one);
    ASSERT_EQ(CloseSocket(one, closed).result, 0);
    // One number that was valid a moment ago and three that never came from the server. The recv
    // must still answer in its own reply size, so the header can be decoded.
    for (int32_t n : {closed, 0, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(n);
        reply = Call(one.caller, kFnRecv, Ints({n, 10, 0, 0}));
        EXPECT_EQ(reply.size(), kDataReplyHeaderSize);
        EXPECT_EQ(StatusOf(reply).error, WSAENOTSOCK);
        EXPECT_EQ(CloseSocket(one, n).error, WSAENOTSOCK);
    }
}

TEST_F(SocketsTest, AKilledClientsConnectionsEndAtThePeer) {
    uint16_t port = 0;
    SOCKET real = RealListener(&port);
    ASSERT_NE(real, INVALID_SOCKET);
    PROCESS_INFORMATION child = {};
    std::string arguments = "connect " + std::to_string(port);
    ASSERT_TRUE(ChildStart(arguments.c_str(), &child));
    // Once this returns, the child's connection exists and peer is its other end, on which the
    // child's death will be seen.
    SOCKET peer = RealAccept(real);
    ASSERT_NE(peer, INVALID_SOCKET);
    EXPECT_TRUE(HasLine(Status(), ProcessLine(child.dwProcessId, 1, 2, 2, 1))) << Status();

    // The child's socket is held by a worker blocked in recv on it; it closes all the same.
    ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
    WaitForSingleObject(child.hProcess, kWaitMs);
    char byte = 0;
    // 0 is an orderly end of the stream. A reset or the receive timeout would give -1, so this
    // also checks that the end comes in time.
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0) << WSAGetLastError();
    std::string report;
    // The server notices the child's end in its own time, so the report is asked for until one
    // process is left, the one running this test.
    EXPECT_TRUE(WaitStatusLine(&client, server.window, "processes=1", true, &report)) << report;
    EXPECT_EQ(FindProcessLine(report, child.dwProcessId), "");
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    closesocket(peer);
    closesocket(real);
}

TEST_F(SocketsTest, TheLastCleanupClosesTheProcessSockets) {
    DWORD pid = GetCurrentProcessId();
    int32_t x = Open(one), y = Open(two);
    ASSERT_GT(x, 0);
    ASSERT_GT(y, 0);
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 3, 3, 3, 2));
    // x was opened by one and is closed by three, which lowers the process's count from 2 to 1.
    EXPECT_EQ(CloseSocket(three, x).result, 0);
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 3, 3, 3, 1));

    uint16_t port = 0;
    SOCKET real = RealListener(&port);
    int32_t c = Open(one);
    ASSERT_EQ(Connect(one, c, Loopback(port)).result, 0);
    SOCKET peer = RealAccept(real);
    EXPECT_EQ(Cleanup(one).result, 0);
    EXPECT_EQ(Cleanup(two).result, 0);
    // Two of the three starts are taken back: the first number falls to 1, while both sockets, y
    // and c, stay open. They go with the third cleanup, when the count of starts reaches 0.
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 1, 3, 3, 2));
    EXPECT_EQ(Cleanup(three).result, 0);
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 0, 3, 3, 0));
    char byte = 0;
    // The outside peer sees an orderly end, so the cleanup closed the real connection and did not
    // just forget its number.
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0);

    EXPECT_EQ(Open(one), -1);
    EXPECT_EQ(one.last.error, WSANOTINITIALISED);
    // While the process is not started, that is the error reported, even for a number that is no
    // longer valid. After the new start below the same number gives WSAENOTSOCK: starting again
    // does not bring old sockets back.
    Bytes reply = Call(one.caller, kFnRecv, Ints({c, 10, 0, 0}));
    EXPECT_EQ(reply.size(), kDataReplyHeaderSize);
    EXPECT_EQ(StatusOf(reply).error, WSANOTINITIALISED);
    EXPECT_EQ(Startup(one).result, 0);
    EXPECT_EQ(CloseSocket(one, c).error, WSAENOTSOCK);
    closesocket(peer);
    closesocket(real);
}

// ---- events to windows ----

TEST_F(SocketsTest, AsyncSelectPostsEventsWithTheClientsNumber) {
    EventWindow events;
    ASSERT_TRUE(EventWindowStart(&events, kSocketMessage));
    uint16_t port = 0;
    int32_t l = Listener(one, &port);
    ASSERT_GT(l, 0);
    EXPECT_EQ(
        AsyncSelect(one, l, events.window, kSocketMessage, FD_ACCEPT | FD_READ | FD_CLOSE).result,
        0);
    SOCKET peer = RealSocket();
    sockaddr_in to = Loopback(port);
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    LPARAM event = 0;
    // Events are looked up by the number the client knows, so one posted under any other number,
    // such as the server's own handle, would not be found.
    ASSERT_TRUE(NextEvent(&events, uint32_t(l), &event));
    EXPECT_EQ(WSAGETSELECTEVENT(event), FD_ACCEPT);
    EXPECT_EQ(WSAGETSELECTERROR(event), 0);

    // The accepted socket inherits the selection, and with it the non-blocking mode.
    int32_t s = Accept(one, l);
    ASSERT_GT(s, 0);
    EXPECT_EQ(send(peer, "x", 1, 0), 1);
    ASSERT_TRUE(NextEvent(&events, uint32_t(s), &event));
    EXPECT_EQ(WSAGETSELECTEVENT(event), FD_READ);
    EXPECT_EQ(Recv(one, s, 10), "x");
    // The single byte is gone, so in blocking mode this recv would wait. WSAEWOULDBLOCK shows that
    // the mode came with the selection, though no FIONBIO was ever sent for this socket.
    Recv(one, s, 10);
    EXPECT_EQ(one.last.error, WSAEWOULDBLOCK);
    EXPECT_EQ(Ioctl(one, s, FIONBIO, 0), 0);
    // As long as a selection is in force, blocking mode cannot be restored. The 0 returned above
    // is merely the value handed back; the refusal is in the error.
    EXPECT_EQ(one.last.error, WSAEINVAL);
    closesocket(peer);
    ASSERT_TRUE(NextEventOf(&events, uint32_t(s), FD_CLOSE, &event));
    EXPECT_EQ(WSAGETSELECTERROR(event), 0);

    // A connecting socket hears how its connection went.
    struct Row {
        const char *name;
        uint16_t port;
        int error;
    };
    // The accepted row has to come last: k keeps the socket of the final round, and the code below
    // sends through it to the socket accepted from l.
    const Row rows[] = {{"refused", ClosedPort(), WSAECONNREFUSED}, {"accepted", port, 0}};
    int32_t k = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        k = Open(two);
        EXPECT_EQ(AsyncSelect(two, k, events.window, kSocketMessage, FD_CONNECT | FD_WRITE).result,
                  0);
        EXPECT_EQ(Connect(two, k, Loopback(row.port)).error, WSAEWOULDBLOCK);
        ASSERT_TRUE(NextEvent(&events, uint32_t(k), &event));
        EXPECT_EQ(WSAGETSELECTEVENT(event), FD_CONNECT);
        EXPECT_EQ(WSAGETSELECTERROR(event), row.error);
        if (row.error == 0) {
            EXPECT_TRUE(NextEventOf(&events, uint32_t(k), FD_WRITE, &event));
        }
    }

    // A selection made when the data are already there still hears of them.
    int32_t a = Accept(one, l);
    ASSERT_GT(a, 0);
    // This socket inherited l's selection, which includes FD_READ. It is cancelled before any data
    // are sent, so that no event for them can be posted.
    EXPECT_EQ(AsyncSelect(one, a, events.window, kSocketMessage, 0).result, 0);
    EXPECT_EQ(Send(two, k, "quiet").result, 5);
    // Makes sure that the data have arrived. The silence checked next would otherwise prove
    // nothing, and the later selection might hear of data that came after it.
    Bytes reply = Call(one.caller, kFnSelect, SelectPayload({uint32_t(a)}, {}, {}, 2 * kWaitMs));
    ASSERT_EQ(StatusOf(reply).result, 1);
    // Cancelled (lEvent 0): nothing is posted, and blocking mode may come back.
    EXPECT_FALSE(NextEvent(&events, uint32_t(a), &event, 300));
    EXPECT_EQ(Ioctl(one, a, FIONBIO, 0), 0);
    EXPECT_EQ(one.last.result, 0);
    EXPECT_EQ(AsyncSelect(one, a, events.window, kSocketMessage, FD_READ | FD_WRITE).result, 0);
    long seen = 0;
    // The order of the two events is not fixed, so their bits are collected: at most two are read,
    // and together they must make up both.
    for (int i = 0; i < 2 && NextEvent(&events, uint32_t(a), &event); ++i)
        seen |= WSAGETSELECTEVENT(event);
    EXPECT_EQ(seen, FD_READ | FD_WRITE);

    // Refused: a window of another process. Bits that name no event are ignored, as the
    // system's library ignores them.
    EXPECT_EQ(AsyncSelect(one, a, server.window, kSocketMessage, FD_READ).error, WSAEINVAL);
    EXPECT_EQ(AsyncSelect(one, a, events.window, kSocketMessage, 0x1000).result, 0);
    EventWindowStop(&events);
}

// Events go out only as an application's own messages, WM_USER to 0xFFFF. WM_DESTROY and
// 0x80000000 are what the dispatch fuzzer found: its client named its own reply window, which
// then ended (WM_DESTROY ends a library window's loop; 0x80000000 is one of Wine's own
// messages and destroys the window it reaches), so the client heard no answer again.
TEST_F(SocketsTest, AsyncSelectPostsOnlyAnApplicationsMessages) {
    struct Row {
        const char *name;
        UINT message;
        bool posted;
    };
    const Row rows[] = {
        {"WM_NULL", WM_NULL, false},
        {"WM_DESTROY", WM_DESTROY, false},
        {"WM_CLOSE", WM_CLOSE, false},
        {"WM_QUIT", WM_QUIT, false},
        {"WM_TIMER", WM_TIMER, false},
        {"below WM_USER", WM_USER - 1, false},
        {"WM_USER", WM_USER, true},
        {"the last registered message", 0xFFFF, true},
        {"above 0xFFFF", 0x10000, false},
        {"Wine's first own message", 0x80000000, false},
        {"the last number", 0xFFFFFFFF, false},
    };
    // An unconnected datagram socket can send at once, so FD_WRITE follows a selection without any
    // peer or traffic.
    int32_t u = Open(one, SOCK_DGRAM);
    ASSERT_GT(u, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EventWindow events;
        // Each row has a window of its own, so an event left over from one row cannot satisfy the
        // next. For refused rows it listens for kSocketMessage, the number used in the second,
        // valid selection.
        ASSERT_TRUE(EventWindowStart(&events, row.posted ? row.message : kSocketMessage));
        CallStatus status = AsyncSelect(one, u, events.window, row.message, FD_WRITE);
        if (row.posted) {
            EXPECT_EQ(status.result, 0);
        } else {
            EXPECT_EQ(status.result, -1);
            EXPECT_EQ(status.error, WSAEINVAL);
            // The window still stands and hears the events of a selection it may have.
            EXPECT_EQ(AsyncSelect(one, u, events.window, kSocketMessage, FD_WRITE).result, 0);
        }
        LPARAM event = 0;
        // In the refused rows this event must come from the valid selection made after the
        // refusal, which shows that the refusal left both the window and the socket usable.
        ASSERT_TRUE(NextEvent(&events, uint32_t(u), &event));
        EXPECT_EQ(WSAGETSELECTEVENT(event), FD_WRITE);
        // A cancellation posts nothing: any message number will do.
        EXPECT_EQ(AsyncSelect(one, u, events.window, row.message, 0).result, 0);
        EventWindowStop(&events);
    }
}

// ---- the status report ----

// "a.b.c.d:port"
std::string PlaceText(const sockaddr_in &a) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a.sin_addr);
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], ntohs(a.sin_port));
    return text;
}

// Eight upper-case digits with leading zeros, so 0x1A2B becomes "00001A2B". It has to agree with
// the report digit for digit, since the lines are compared as text.
std::string Hex8(const void *window) {
    char text[16];
    snprintf(text, sizeof text, "%08lX", (unsigned long)reinterpret_cast<uintptr_t>(window));
    return text;
}

// This program's file name, as the server reads it from our process.
std::string OwnProgram() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string all(path, n);
    // When the path has no separator, find_last_of gives npos, and npos + 1 is 0, so the whole
    // string is returned.
    return all.substr(all.find_last_of("\\/") + 1);
}

// A socket as the report should show it; "" for an address it has not.
struct SocketSeen {
    int32_t number;
    const char *type;
    const char *state;
    std::string local, peer;
    size_t sent, received;
    HWND asyncWindow; // with events: the selection
    UINT asyncMessage;
    // Null means that the socket has no selection; the window and message are then ignored, the
    // text line has no async part and the JSON value must be null.
    const char *events;
};

std::string SocketLine(const SocketSeen &s) {
    std::ostringstream line;
    line << "  socket " << s.number << " type=" << s.type << " state=" << s.state
         << " local=" << (s.local.empty() ? "-" : s.local)
         << " peer=" << (s.peer.empty() ? "-" : s.peer) << " sent=" << s.sent
         << " received=" << s.received;
    if (s.events)
        line << " async=" << Hex8(s.asyncWindow) << " message=" << s.asyncMessage
             << " events=" << s.events;
    return line.str();
}

// Checks the same facts as SocketLine in the JSON form, where a missing address is null instead of
// "-". The socket is found by its number, so the order of the array does not matter.
void ExpectJsonSocket(const Json &sockets, const SocketSeen &s) {
    SCOPED_TRACE(SocketLine(s));
    const Json &j = JsonFind(sockets, "number", s.number);
    ASSERT_EQ(j.kind, Json::kObject);
    EXPECT_EQ(j["type"].text, s.type);
    EXPECT_EQ(j["state"].text, s.state);
    for (auto field : {std::make_pair("local", &s.local), std::make_pair("peer", &s.peer)}) {
        if (field.second->empty())
            EXPECT_TRUE(j[field.first].IsNull()) << field.first;
        else
            EXPECT_EQ(j[field.first].text, *field.second) << field.first;
    }
    EXPECT_EQ(j["sent"].Int(), int64_t(s.sent));
    EXPECT_EQ(j["received"].Int(), int64_t(s.received));
    if (!s.events) {
        EXPECT_TRUE(j["async"].IsNull());
        return;
    }
    EXPECT_EQ(j["async"]["window"].Int(), int64_t(reinterpret_cast<uintptr_t>(s.asyncWindow)));
    EXPECT_EQ(j["async"]["message"].Int(), int64_t(s.asyncMessage));
    // Joins the names with commas to match the form in SocketSeen, so {"read", "close"} becomes
    // "read,close". Their order therefore counts.
    std::string names;
    for (const Json &e : j["async"]["events"].items)
        names += (names.empty() ? "" : ",") + e.text;
    EXPECT_EQ(names, s.events);
}

// Failures are reported but do not end the test; the caller then goes on with an empty or partly
// read document, and its own checks fail as well.
Json StatusJson(ClientWindow *client, HWND server) {
    std::string text;
    Json doc;
    std::string error;
    EXPECT_TRUE(QueryStatus(client, server, &text, kStatusJson));
    EXPECT_TRUE(JsonRead(text, &doc, &error)) << error << "\n" << text;
    return doc;
}

// A listening socket, a connection through it with N bytes one way and M the other, a bound
// UDP socket that sent itself a datagram, a fresh socket and one with a selection: each with
// its type, state, addresses and bytes, in the text and in the JSON document.
TEST_F(SocketsTest, TheStatusReportShowsEachSocketWithItsStateAddressesAndBytes) {
    EventWindow events;
    ASSERT_TRUE(EventWindowStart(&events, kSocketMessage));
    ASSERT_NO_FATAL_FAILURE(Connection(one, two));
    // Taken while both sockets are open and used on both sides of the table: the accepted socket's
    // local address is the listener's, and its peer is the dialer.
    std::string listening = PlaceText(SockName(one, listener));
    std::string dialer = PlaceText(SockName(two, connected));
    const std::string n = Pattern(100000), m = Pattern(1234);
    ASSERT_TRUE(Post(two.caller, kFnSend, DataPayload(connected, n)));
    EXPECT_EQ(RecvAll(one, accepted, n.size()), n);
    Bytes reply;
    ASSERT_TRUE(Await(two.caller, &reply));
    EXPECT_EQ(StatusOf(reply).result, int32_t(n.size()));
    EXPECT_EQ(Send(one, accepted, m).result, int32_t(m.size()));
    // Bytes only looked at count when they are taken.
    EXPECT_FALSE(Recv(two, connected, 4096, MSG_PEEK).empty());
    // The connected socket must end with 1234 bytes received. Had the peeked bytes been counted
    // too, its line in the report would show more.
    EXPECT_EQ(RecvAll(two, connected, m.size()), m);

    uint16_t udpPort = 0;
    int32_t u = Datagram(three, &udpPort);
    ASSERT_GT(u, 0);
    EXPECT_EQ(SendTo(three, u, "seven!!", Loopback(udpPort)).result, 7);
    sockaddr_in from = {};
    EXPECT_EQ(RecvFrom(three, u, 100, &from), "seven!!");
    int32_t fresh = Open(three);
    int32_t selected = Open(one);
    ASSERT_GT(selected, 0);
    EXPECT_EQ(AsyncSelect(one, selected, events.window, kSocketMessage, FD_READ | FD_CLOSE).result,
              0);

    // The two ends mirror each other: what one sent, the other received. The third row has to
    // remain the accepted socket, because the end of the test picks it as seen[2].
    const SocketSeen seen[] = {
        {listener, "stream", "listening", listening, "", 0, 0, nullptr, 0, nullptr},
        {connected, "stream", "connected", dialer, listening, n.size(), m.size(), nullptr, 0,
         nullptr},
        {accepted, "stream", "connected", listening, dialer, m.size(), n.size(), nullptr, 0,
         nullptr},
        {u, "dgram", "bound", "127.0.0.1:" + std::to_string(udpPort), "", 7, 7, nullptr, 0,
         nullptr},
        {fresh, "stream", "created", "", "", 0, 0, nullptr, 0, nullptr},
        {selected, "stream", "created", "", "", 0, 0, events.window, kSocketMessage, "read,close"},
    };
    DWORD pid = GetCurrentProcessId();
    std::string report = Status();
    EXPECT_TRUE(HasLine(report, ProcessLine(pid, 3, 3, 3, 6))) << report;
    EXPECT_TRUE(HasLine(report, "  program " + OwnProgram())) << report;
    for (const Sockets *s : {&one, &two, &three})
        EXPECT_TRUE(HasLine(report, "  thread " + std::to_string(s->caller.tid) +
                                        " window=" + Hex8(s->caller.worker) + " ending=0"))
            << report;
    for (const SocketSeen &s : seen)
        EXPECT_TRUE(HasLine(report, SocketLine(s))) << report;

    Json doc = StatusJson(&client, server.window);
    EXPECT_EQ(doc["processes"].Int(), 1);
    EXPECT_EQ(doc["truncated"].Int(), 0);
    const Json &own = JsonFind(doc["clients"], "pid", pid);
    EXPECT_EQ(own["program"].text, OwnProgram());
    EXPECT_EQ(own["started"].Int(), 3);
    // The kind is checked before the value, so that a missing member or a 0 cannot pass for false.
    EXPECT_EQ(own["gone"].kind, Json::kBool);
    EXPECT_FALSE(own["gone"].boolean);
    EXPECT_EQ(own["threads"].items.size(), 3u);
    const Json &thread = JsonFind(own["threads"], "tid", two.caller.tid);
    EXPECT_EQ(thread["window"].Int(), int64_t(reinterpret_cast<uintptr_t>(two.caller.worker)));
    EXPECT_EQ(thread["ending"].kind, Json::kBool);
    EXPECT_EQ(own["sockets"].items.size(), sizeof seen / sizeof seen[0]);
    for (const SocketSeen &s : seen)
        ExpectJsonSocket(own["sockets"], s);

    // The peer closes: nobody watches the accepted socket, and the report still tells.
    EXPECT_EQ(CloseSocket(two, connected).result, 0);
    // Only the state differs from before: closing moves no data, so the byte counts must stay the
    // same.
    SocketSeen ended = seen[2];
    ended.state = "closed-by-peer";
    EXPECT_TRUE(WaitStatusLine(&client, server.window, SocketLine(ended), true, &report)) << report;
    // Reading the end of the stream afterwards does not change the state: the next report must
    // still show the same line.
    EXPECT_EQ(Recv(one, accepted), "");
    EXPECT_EQ(one.last.result, 0);
    EXPECT_TRUE(HasLine(Status(), SocketLine(ended)));
    EventWindowStop(&events);
}

// The report has room for a process at its socket limit (WSADATA.iMaxSockets), in either
// form.
TEST_F(SocketsTest, AProcessWithAllItsSocketsFitsTheReport) {
    Bytes startup;
    ASSERT_TRUE(SendScalar(&client, one.caller.worker, kFnStartup, 0x0101));
    ASSERT_TRUE(Await(one.caller, &startup));
    // Must hold before the limit is read from the reply, as the offsets below lie inside the
    // WSADATA image.
    ASSERT_GE(startup.size(), kStartupOffData + kWsaDataImageSize);
    size_t limit = GetU16(startup.data() + kStartupOffData + kWsaDataOffMaxSockets);
    size_t opened = 0;
    while (Open(one) > 0)
        opened++;
    EXPECT_EQ(one.last.error, WSAEMFILE);
    // Holds because the fixture opens no sockets of its own: the loop starts from an empty table
    // and must fail on the first one past the limit.
    ASSERT_EQ(opened, limit);
    std::string report = Status();
    size_t lines = 0;
    // The leading newline makes the match start at the beginning of a line. After a hit at 40 the
    // search goes on from 41, so the same line is not counted twice.
    for (size_t at = 0; (at = report.find("\n  socket ", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, limit);
    EXPECT_EQ(report.find("truncated="), std::string::npos);
    Json doc = StatusJson(&client, server.window);
    EXPECT_EQ(doc["truncated"].Int(), 0);
    EXPECT_EQ(JsonFind(doc["clients"], "pid", GetCurrentProcessId())["sockets"].items.size(),
              limit);
}

// ---- ICMP_MESSAGE ----

TEST_F(SocketsTest, IcmpMessageIsCheckedLoggedAndNotSent) {
    // Served without WSAStartup, as the library sends it.
    Sockets fresh = Join(false, false);
    Bytes request(kIcmpRequestHeaderSize + 4, 0);
    const uint8_t dest[4] = {127, 0, 0, 9};
    memcpy(request.data() + kIcmpRequestOffDest + 8, dest, 4);
    // Type 3, code 1 and the data length 4 are the first three numbers in the log line expected
    // below, which shows that the server read them from the right places. The length agrees with
    // the 4 bytes that follow the header; a larger one would be refused as malformed.
    request[kIcmpRequestOffError] = 3;
    request[kIcmpRequestOffError + 1] = 1;
    PutU16(request.data() + kIcmpRequestOffError + kIcmpErrorOffDataLength, 4);
    PutU32(request.data() + kIcmpRequestOffTimeout, 1000);
    memcpy(request.data() + kIcmpRequestOffData, "data", 4);
    Bytes reply = Call(fresh.caller, kFnIcmpMessage, request);
    // The reply is a plain integer without an error field, so the reason for the -1 has to be
    // asked for separately.
    EXPECT_EQ(reply.size(), kIntReplySize);
    EXPECT_EQ(IntOf(reply), -1);
    EXPECT_EQ(LastError(fresh), WSAEOPNOTSUPP);
    std::string log = ReadWholeFile(logPath);
    EXPECT_NE(log.find("ICMP_MESSAGE to 127.0.0.9 {3,1,4,0,0} timeout 1000: not sent"),
              std::string::npos)
        << log;
}

// ---- hostile payloads ----

Bytes Resized(Bytes payload, size_t size) {
    // Takes its argument by value, so the request it starts from can serve several rows. It cuts
    // the end off or pads with zeros.
    payload.resize(size);
    return payload;
}

// Overwrites four bytes in place and keeps the size, which makes a payload whose fields contradict
// its length. offset + 4 must not go beyond the payload.
Bytes Patched(Bytes payload, size_t offset, uint32_t value) {
    PutU32(payload.data() + offset, value);
    return payload;
}

Bytes PatchedByte(Bytes payload, size_t offset, uint8_t value) {
    payload[offset] = value;
    return payload;
}

TEST_F(SocketsTest, MalformedRequestsGetTheirCallsRefusal) {
    int32_t s = Open(one);
    ASSERT_GT(s, 0);
    struct Row {
        const char *name;
        uint32_t function;
        Bytes payload;
        size_t replySize;
        // In the replies with a status header -1 stands at 0; the gethostname reply has it at 4.
        size_t resultOffset; // where -1 stands
        bool errorField;     // the error code at offset 4
        int32_t error;       // the thread's error afterwards
    };
    // Valid as it stands, with one socket and no wait, so each row derived from it is wrong in
    // just the one place it changes.
    const Bytes select = SelectPayload({uint32_t(s)}, {}, {}, 0);
    const Bytes icmp(kIcmpRequestHeaderSize, 0);
    // A refusal has the same size as the fixed part of a successful reply of that call. A client
    // decoding by size can then find the -1 where it looks for any other result.
    const size_t S = kStatusReplySize, A = kAddressReplySize, D = kDataReplyHeaderSize;
    const size_t O = kOptionReplyHeaderSize, I = kIoctlReplySize, Q = kSelectReplySize;
    const int32_t inval = WSAEINVAL;
    const Row rows[] = {
        {"socket short", kFnSocket, Ints({AF_INET, SOCK_STREAM}), S, 0, true, inval},
        {"socket oversized", kFnSocket, Ints({AF_INET, SOCK_STREAM, 0, 0}), S, 0, true, inval},
        {"socket of IPv6", kFnSocket, Ints({23, SOCK_STREAM, 0}), S, 0, true, WSAEAFNOSUPPORT},
        {"bind short", kFnBind, Resized(AddressPayload(s, Loopback(0)), 20), S, 0, true, inval},
        {"bind oversized", kFnBind, Resized(AddressPayload(s, Loopback(0)), 28), S, 0, true, inval},
        {"bind negative length", kFnBind, AddressPayload(s, Loopback(0), -1), S, 0, true,
         WSAEFAULT},
        {"connect empty", kFnConnect, {}, S, 0, true, inval},
        {"listen oversized", kFnListen, Ints({s, 5, 0}), S, 0, true, inval},
        {"accept short", kFnAccept, Ints({s}), A, 0, true, inval},
        {"closesocket empty", kFnCloseSocket, {}, S, 0, true, inval},
        {"shutdown short", kFnShutdown, Ints({s}), S, 0, true, inval},
        {"send header short", kFnSend, Resized(DataPayload(s, ""), 35), S, 0, true, inval},
        {"send length beyond the data", kFnSend, Patched(DataPayload(s, "abcd"), 4, 10), S, 0, true,
         inval},
        {"sendto negative length", kFnSendTo, Patched(DataPayload(s, ""), 4, uint32_t(-1)), S, 0,
         true, inval},
        {"recv short", kFnRecv, Ints({s, 10, 0}), D, 0, true, inval},
        {"recvfrom oversized", kFnRecvFrom, Ints({s, 10, 0, 16, 0}), D, 0, true, inval},
        {"recv negative length", kFnRecv, Ints({s, -5, 0, 0}), D, 0, true, inval},
        {"getsockopt short", kFnGetSockOpt, Ints({s, SOL_SOCKET, SO_TYPE}), O, 0, true, inval},
        {"getsockopt negative length", kFnGetSockOpt, Ints({s, SOL_SOCKET, SO_TYPE, -4}), O, 0,
         true, WSAEFAULT},
        {"setsockopt length beyond the value", kFnSetSockOpt,
         Ints({s, SOL_SOCKET, SO_KEEPALIVE, 4}), S, 0, true, inval},
        {"getpeername short", kFnGetPeerName, Ints({s}), A, 0, true, inval},
        {"getsockname oversized", kFnGetSockName, Ints({s, 16, 0}), A, 0, true, inval},
        {"ioctlsocket short", kFnIoctlSocket, Ints({s, int32_t(FIONREAD)}), I, 0, true, inval},
        {"gethostname empty", kFnGetHostName, {}, 8, 4, false, inval},
        {"select short", kFnSelect, Resized(select, kSelectRequestSize - 1), Q, 0, true, inval},
        {"select oversized", kFnSelect, Resized(select, kSelectRequestSize + 1), Q, 0, true, inval},
        {"select count above 64", kFnSelect, Patched(select, kSelectRequestOffRead, 65), Q, 0, true,
         inval},
        {"select timeout flag 2", kFnSelect, PatchedByte(select, kSelectRequestOffHasTimeout, 2), Q,
         0, true, inval},
        {"select of no socket", kFnSelect, SelectPayload({}, {}, {}, 0), Q, 0, true, inval},
        {"select negative timeout", kFnSelect,
         Patched(select, kSelectRequestOffSeconds, uint32_t(-1)), Q, 0, true, inval},
        {"WSAAsyncSelect short", kFnAsyncSelect, Ints({s, 0, 0}), S, 0, true, inval},
        {"ICMP_MESSAGE short", kFnIcmpMessage, Resized(icmp, kIcmpRequestHeaderSize - 1), 4, 0,
         false, inval},
        {"ICMP_MESSAGE data beyond the payload", kFnIcmpMessage,
         Patched(icmp, kIcmpRequestOffError + kIcmpErrorOffDataLength, 4), 4, 0, false, inval},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for each row, because the same code is expected many times in a row; without it,
        // an error left by the previous row could pass for this one's.
        ASSERT_TRUE(SendSetError(&client, one.caller.worker, 0));
        Bytes reply = Call(one.caller, row.function, row.payload);
        // Fatal, since the reads below take four bytes at offsets that exist only in a reply of
        // the expected size.
        ASSERT_EQ(reply.size(), row.replySize);
        EXPECT_EQ(int32_t(GetU32(reply.data() + row.resultOffset)), -1);
        if (row.errorField) {
            EXPECT_EQ(int32_t(GetU32(reply.data() + kStatusOffError)), row.error);
        }
        EXPECT_EQ(LastError(one), row.error);
    }
    // The worker and the socket are as before.
    Bytes reply = Call(one.caller, kFnGetSockOpt, Ints({s, SOL_SOCKET, SO_TYPE, 4}));
    EXPECT_EQ(StatusOf(reply).result, 0);
    // One socket is left, the one opened at the start: no malformed socket request made another,
    // and no malformed closesocket took this one away.
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 3, 3, 3, 1));
}

} // namespace
