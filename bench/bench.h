// The benchmarks' internal header: timing, figures, the measured paths, and the sockets
// library under test with its echo peer.
#pragma once

#include <windows.h>
#include <winsock.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace bench {

// ===================== timing, figures, arguments (stats.cpp) =====================

double NowMicroseconds();

struct Figures {
    size_t calls;     // calls made in all samples
    size_t perSample; // calls timed together in one sample
    double median;    // microseconds per call
    double p90;
};

// Median and 90th percentile (nearest rank) of per-call times in microseconds.
Figures Summarize(std::vector<double> samples, size_t perSample);
void PrintFigures(const char *label, const Figures &figures);

// A decimal count from `minimum` to 10^8, the whole text; false otherwise.
bool ParseCount(const char *text, size_t minimum, size_t *out);
// Wine's version, or a note that this is not Wine.
const char *WineVersion();

// ===================== (1) bare request/reply (bare_channel.cpp) =====================

enum class EchoReply {
    AfterRelease, // ReplyMessage first, then the answer: as the server answers
    InsideHandler // the answer while the request's send is still blocked
};

// The largest request or reply of a bare measure: a 64 KB payload and its header.
constexpr size_t kMaxBareBytes = 65536 + 64;

// Starts the reply thread and this program again as the echo helper (`--echo-helper`).
bool BareChannelOpen();
void BareChannelClose();
// `count` timed round trips of a request of `requestBytes` (at least 4) answered with
// `replyBytes`, after a warm-up. False when the channel is not open or stops answering.
bool BareRequestReply(EchoReply form, size_t requestBytes, size_t replyBytes, size_t count,
                      Figures *out);
// Open, 16-byte requests with 8-byte answers in each form, close.
bool MeasureBareChannel(size_t count, Figures *afterRelease, Figures *insideHandler);

// The helper side: `--echo-helper PARENT_PID`. Returns the exit status.
int RunEchoHelper(DWORD parentProcessId);

// ===================== (2) (3) (4) library calls (library_calls.cpp) =====================

// Our wsock32.dll from this program's folder, checked to be ours (it exports _IPC_TRACE);
// NULL, with the reason on stderr, when it cannot be had. `program` names the caller.
HMODULE LoadOurLibrary(const char *program);

// A new thread: from CreateThread to its first instruction, and its first forwarded call
// (the thread's registration with the server included).
struct FirstCallFigures {
    bool measured;
    Figures threadStart;
    Figures firstCall;
};
constexpr size_t kFirstCallThreads = 100;

// WSAGetLastError after WSAStartup through our wsock32.dll (beside this program) and the
// server it talks to; a new thread's first such call; then the cost of a filtered-out
// _IPC_TRACE line.
bool MeasureOurLibrary(size_t count, size_t traceCalls, Figures *getLastError,
                       double *traceNanoseconds, FirstCallFigures *firstCall);
// Only `count` forwarded WSAGetLastError calls between a start and a clean-up, nothing
// timed: what the platform requests per call are counted on (scripts/count_requests.sh).
bool MakeForwardedCalls(size_t count);
// The same call in the platform's own ws2_32.dll.
bool MeasurePlatformLibrary(size_t count, Figures *getLastError);

Figures MeasureSleep1(size_t count);

// The verdicts' ratios from samples taken together: each round measures the bare
// request/reply, the forwarded call, Sleep(1) and new threads' first calls one after the
// other, and gives its ratios to the bare request/reply of the same round; the figures are
// over the rounds, so the machine's changes of speed between rounds cancel out.
struct InterleavedFigures {
    size_t rounds;
    Figures callOverBare;     // (2) / (1)
    Figures overheadOverBare; // ((2) - Sleep(1)) / (1)
    Figures firstOverBare;    // (5b) / (1)
};
bool MeasureInterleaved(size_t rounds, size_t perRound, InterleavedFigures *out);

// ===================== the sockets library under test (sockets_api.cpp) =====================

// Which library the sockets measures run through; the program code is the same for both.
enum class SocketsLibrary { Platform, Ours };
// "ws2_32.dll" or "wsock32.dll + ZEM.exe", for reading.
const char *SocketsLibraryName(SocketsLibrary library);
// How a command line names it: "platform" or "ours".
const char *SocketsLibraryArgument(SocketsLibrary library);
bool ParseSocketsLibrary(const char *text, SocketsLibrary *out);

// The Windows Sockets functions the measures call, resolved by name from the library.
struct SocketsApi {
    int(WINAPI *startup)(WORD, WSADATA *);
    int(WINAPI *cleanup)(void);
    int(WINAPI *lastError)(void);
    SOCKET(WINAPI *socket)(int, int, int);
    int(WINAPI *bind)(SOCKET, const sockaddr *, int);
    int(WINAPI *listen)(SOCKET, int);
    SOCKET(WINAPI *accept)(SOCKET, sockaddr *, int *);
    int(WINAPI *connect)(SOCKET, const sockaddr *, int);
    int(WINAPI *getsockname)(SOCKET, sockaddr *, int *);
    int(WINAPI *setsockopt)(SOCKET, int, int, const char *, int);
    int(WINAPI *send)(SOCKET, const char *, int, int);
    int(WINAPI *recv)(SOCKET, char *, int, int);
    int(WINAPI *select)(int, fd_set *, fd_set *, fd_set *, const timeval *);
    int(WINAPI *closesocket)(SOCKET);
    int(WINAPI *shutdown)(SOCKET, int);
    int(WINAPI *sendto)(SOCKET, const char *, int, int, const sockaddr *, int);
    int(WINAPI *recvfrom)(SOCKET, char *, int, int, sockaddr *, int *);
    int(WINAPI *asyncSelect)(SOCKET, HWND, u_int, long);
    u_short(WINAPI *htons)(u_short);
    u_short(WINAPI *ntohs)(u_short);
    unsigned long(WINAPI *inet_addr)(const char *);
};

// Loads the library (ours by full path from this program's folder), fills the table and
// starts it with WSAStartup(1.1). False, with the reason on stderr, when any step fails.
// `program` names the caller in messages.
bool OpenSocketsApi(SocketsLibrary library, const char *program, SocketsApi *api);

// A listening TCP socket on 127.0.0.1 and the port the system chose for it.
SOCKET ListenLoopback(const SocketsApi &api, u_short *port);
// 127.0.0.1:port.
sockaddr_in Loopback(const SocketsApi &api, u_short port);
// A TCP connection to 127.0.0.1:port; INVALID_SOCKET when it cannot be made.
SOCKET ConnectLoopback(const SocketsApi &api, u_short port);
// Small writes leave at once: a 1-byte round trip must not wait for a delayed ACK.
bool NoDelay(const SocketsApi &api, SOCKET s);
bool SendAll(const SocketsApi &api, SOCKET s, const char *data, int length);
bool ReceiveExactly(const SocketsApi &api, SOCKET s, char *data, int length);
// One byte there and back.
bool PingPong(const SocketsApi &api, SOCKET s);

// ===================== copies of this program (children.cpp) =====================

// A copy of this program with its stdout on a pipe that we read.
struct SelfChild {
    PROCESS_INFORMATION pi;
    HANDLE out;
    std::string pending; // read but not yet taken as a line
};

bool StartSelf(const std::string &arguments, SelfChild *child);
// The next line the child printed, without its line end; false when none came within
// `ms` or the child ended first.
bool ReadChildLine(SelfChild *child, DWORD ms, std::string *line);
// Waits up to `ms` for the child to end by itself, then ends it; releases its handles.
void EndChild(SelfChild *child, DWORD ms);

// ===================== the echo peer (sockets_peer.cpp) =====================

// Every connection to the peer starts with one of these.
constexpr char kPeerEcho = 'E';           // then: everything received is sent back, until the end
constexpr char kPeerSink = 'S';           // then an int32 count N, N bytes; answered with one byte
constexpr char kPeerQuit = 'Q';           // the peer ends
constexpr int kPeerHeaderBytes = 5;       // a sink's command and count
constexpr int kTransferBytes = 64 * 1024; // one send or recv call of the bulk transfer

// The peer side: `--echo-peer LIBRARY PARENT_PID`. Prints "port N" once it listens, and
// serves each connection on its own thread with the same library. Returns the exit status.
int RunEchoPeer(SocketsLibrary library, DWORD parentProcessId);

struct EchoPeer {
    SelfChild child;
    u_short port;
};
bool StartEchoPeer(SocketsLibrary library, EchoPeer *peer);
// Asks the peer to end through a connection of its own, then waits for it.
void StopEchoPeer(const SocketsApi &api, EchoPeer *peer);

// ===================== (a) (b) (c) sockets measures (sockets_measures.cpp) =====================

// (a) `count` timed 1-byte round trips on one connection to the peer, after a warm-up.
bool MeasureRoundTrip(const SocketsApi &api, u_short port, size_t count, Figures *out);
// (b) `samples` timed transfers of `chunks` sends of 64 KB each to the peer's sink, each
// ending with the peer's 1-byte answer. Figures hold MB/s (10^6 bytes) per sample.
bool MeasureBulk(const SocketsApi &api, u_short port, size_t samples, size_t chunks,
                 Figures *megabytesPerSecond);

struct LoadSettings {
    size_t connections; // over all client processes
    size_t threads;     // over all client processes
    size_t processes;   // this one and copies started with --load-client
    DWORD milliseconds; // one trial's length
    size_t trials;
};
// (c) Round trips per second (summed over threads) on the connections: `trials` trials of
// one thread alone on this process's share, and as many of all threads in all processes.
bool MeasureLoad(const SocketsApi &api, SocketsLibrary library, u_short port,
                 const LoadSettings &settings, Figures *oneThread, Figures *allThreads);
// The copy's side: `--load-client LIBRARY PORT THREADS CONNECTIONS MS GO_EVENT`. Prints
// "ready" when its connections and threads stand, runs when the named event is set, then
// prints "rate R" (round trips per second over its threads). Returns the exit status.
int RunLoadClient(SocketsLibrary library, u_short port, size_t threads, size_t connections,
                  DWORD milliseconds, const char *goEvent);

// The median of `count` new threads' spans from their start to the return of their first
// `call` (a thread's registration with the server included, through our library).
bool MeasureFirstCalls(int(WINAPI *call)(void), size_t count, double *median);

// ===================== what real programs repeat (patterns.cpp) =====================

// A client's connection: socket, connect, a 64-byte message to the echo peer, its echo,
// close. The median per connection in microseconds, over `cycles`.
bool MeasureClientChurn(const SocketsApi &api, u_short peerPort, size_t cycles, double *median);
// A server's connection: a WSAAsyncSelect server on a window thread of its own in `api`
// (accept on FD_ACCEPT, echo on FD_READ, close on FD_CLOSE), driven through `driver` by a
// client that connects, sends 64 bytes, reads their echo, shuts down and waits for the
// server's close. The median per connection in microseconds.
bool MeasureAsyncServer(const SocketsApi &api, const SocketsApi &driver, size_t cycles,
                        double *median);
// 64-byte datagrams sent to a copy of this program (`--datagram-peer LIBRARY`, started in
// the current folder, so the same mode and server) and answered by it. The median per
// exchange in microseconds.
bool MeasureDatagrams(const SocketsApi &api, SocketsLibrary library, size_t count, double *median);
// The copy's side: prints "port N", echoes every datagram until one of a single 'Q'.
int RunDatagramPeer(SocketsLibrary library);

} // namespace bench
