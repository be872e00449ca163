// In-process mutation fuzzer of the server's request dispatch. This program makes the
// server's main window and workers itself from the server's own code and is their client
// from threads of its own: each client thread sends valid requests of every function, with
// their bytes, lengths, function numbers, message forms and order mutated, and checks every
// answer against the dispatch's rules; between batches the notices of the main window are
// mutated too, and the server must stay consistent: its status report parses, its counts fit
// what the clients did, every socket it lists is a real socket of this process, the heaps
// validate. A fault shows in this process (run with the heap's checks on, see prefix.sh).
//
// A request takes one of three roads: WM_COPYDATA, the scalar message, or the client
// thread's shared slot (asked for with 670 at the start of most batches; the grant's handles
// are this process's own, as the server and its clients share it). Through the slot the
// header is mutated too (numbers out of turn, unknown kinds, lengths beyond the slot) and
// now and then another thread rewrites it while the worker copies the request.
//
//   zem_dispatch_fuzz [--seed S] [--requests N | --seconds S] [--threads T] [--batch B]
//                     [--first-batch F] [--no-slot] [--verbose]
//
// --seconds starts no new batch after that long (scripts/fuzz.sh); --requests stops at N.
// --no-slot leaves the slot road out (a grant a window request gets is then closed at once).
// A client thread's requests depend only on the seed, its index and the batch; with one
// thread the whole run is reproduced by seed and count, but for what becomes of a slot
// request that another thread rewrites. --first-batch starts at batch F, so
// a finding that needs only its own batch's requests comes back within seconds. With ZEM_LOG
// set, the server writes its log there (ZEM_LOG_LEVEL as for ZEM.exe).
//
// A client that gets no answer is reported once and stops: its later requests would only
// wait for the same silence. The run then ends after that batch.
#include "report_json.h"
#include "server.h"
#include "socket_client.h"
#include "sockets.h"
#include "status_report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using zemtest::Bytes;

namespace {

// Not "ZEM32WINDOW": a client of another test on the desktop must not find this server.
constexpr const char *kFuzzServerClass = "ZEMFUZZWINDOW";
// A request answered later than this is taken for a blocking call and cancelled (113).
constexpr DWORD kBlockedAfterMs = 60;
constexpr DWORD kAnswerMs = 5000;
// How many more handles than after the first batch the end may hold: the sockets that
// mutated requests opened and the checks have not closed yet (a few dozen are seen).
constexpr DWORD kHandlesSpread = 512;

// ---- deterministic choices ----

struct Rng {
    uint64_t state;
    uint32_t Next() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 16);
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
};

Rng RngFor(uint64_t seed, uint64_t stream, uint64_t batch) {
    Rng r = {seed * 0x100000001B3ull ^ (stream << 40) ^ (batch << 8)};
    r.Next();
    return r;
}

// ---- the run's figures ----

struct Figures {
    std::atomic<uint64_t> requests{0}, copydata{0}, scalar{0}, wrongTag{0}, mutated{0};
    std::atomic<uint64_t> status{0}, ints{0}, other{0}, none{0}, cancelled{0}, unknown{0};
    std::atomic<uint64_t> notices{0}, reports{0}, socketsChecked{0}, batches{0};
    std::atomic<uint64_t> acceptsTaken{0}; // setup accepts that found no connection
    std::atomic<uint64_t> findings{0};
    // The slot road: requests by the kind of header written, refusals, grants, ended slots.
    std::atomic<uint64_t> slot{0}, slotOutOfTurn{0}, slotBadHeader{0}, slotOddLength{0};
    std::atomic<uint64_t> slotFlipped{0}, slotFlippedRefused{0}, slotRefused{0}, slotCancelled{0};
    std::atomic<uint64_t> slotAskedWhileBlocked{0}, slotLeftBlocked{0}, grants{0}, slotsEnded{0};
};
Figures figures;
std::mutex printLock;
bool verbose = false;
bool slotRoad = true;

void Finding(const char *rule, const std::string &detail) {
    figures.findings++;
    std::lock_guard<std::mutex> hold(printLock);
    printf("finding: %s: %s\n", rule, detail.c_str());
    fflush(stdout);
}

std::string Hex(const Bytes &b, size_t max = 48) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < b.size() && i < max; i++) {
        snprintf(two, sizeof two, "%02x", b[i]);
        out += two;
    }
    if (b.size() > max)
        out += "...";
    return out;
}

// ---- the server, in this process ----

HANDLE serverReady;

DWORD WINAPI ServerMain(LPVOID) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    zem::zemMessageId = RegisterWindowMessageA(zem::kZemMessageName);
    zem::ClientsInit();
    zem::SocketsInit();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = zem::MainWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kFuzzServerClass;
    if (RegisterClassA(&wc) && zem::WorkerRegisterClass(instance))
        zem::mainWindow = CreateWindowExA(0, kFuzzServerClass, kFuzzServerClass, 0, 0, 0, 0, 0,
                                          nullptr, nullptr, instance, nullptr);
    SetEvent(serverReady);
    if (!zem::mainWindow)
        return 1;
    zem::WorkerSparesTopUp();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    zem::WorkerSparesEnd();
    zem::ClientsShutdown();
    zem::SocketsShutdown();
    return 0;
}

// ---- what the rules say a reply looks like ----

enum Shape { kShapeStatus, kShapeInt, kShapeSized, kShapeText, kShapeNone };

struct Function {
    uint32_t number;
    Shape shape;
};
// Every function the dispatch knows, with the shape of its answer, success or refusal.
const Function kFunctions[] = {
    {zem::kFnAccept, kShapeSized},
    {zem::kFnBind, kShapeStatus},
    {zem::kFnCloseSocket, kShapeStatus},
    {zem::kFnConnect, kShapeStatus},
    {zem::kFnGetPeerName, kShapeSized},
    {zem::kFnGetSockName, kShapeSized},
    {zem::kFnGetSockOpt, kShapeSized},
    {zem::kFnIoctlSocket, kShapeSized},
    {zem::kFnListen, kShapeStatus},
    {zem::kFnRecv, kShapeSized},
    {zem::kFnRecvFrom, kShapeSized},
    {zem::kFnSelect, kShapeSized},
    {zem::kFnSend, kShapeStatus},
    {zem::kFnSendTo, kShapeStatus},
    {zem::kFnSetSockOpt, kShapeStatus},
    {zem::kFnShutdown, kShapeStatus},
    {zem::kFnSocket, kShapeStatus},
    {zem::kFnGetHostByAddr, kShapeSized},
    {zem::kFnGetHostByName, kShapeSized},
    {zem::kFnGetProtoByName, kShapeSized},
    {zem::kFnGetProtoByNumber, kShapeSized},
    {zem::kFnGetServByName, kShapeSized},
    {zem::kFnGetServByPort, kShapeSized},
    {zem::kFnGetHostName, kShapeSized},
    {zem::kFnAsyncSelect, kShapeStatus},
    {zem::kFnAsyncGetHostByAddr, kShapeInt},
    {zem::kFnAsyncGetHostByName, kShapeInt},
    {zem::kFnAsyncGetProtoByNumber, kShapeInt},
    {zem::kFnAsyncGetProtoByName, kShapeInt},
    {zem::kFnAsyncGetServByPort, kShapeInt},
    {zem::kFnAsyncGetServByName, kShapeInt},
    {zem::kFnCancelAsyncRequest, kShapeInt},
    {zem::kFnSetBlockingHook, kShapeSized},
    {zem::kFnUnhookBlockingHook, kShapeInt},
    {zem::kFnGetLastError, kShapeInt},
    {zem::kFnSetLastError, kShapeNone},
    {zem::kFnCancelBlockingCall, kShapeInt},
    {zem::kFnIsBlocking, kShapeInt},
    {zem::kFnStartup, kShapeSized},
    {zem::kFnCleanup, kShapeInt},
    {zem::kFnIcmpMessage, kShapeInt},
    {zem::kFnAsiIsConnected, kShapeSized},
    {zem::kFnAsiIsSelected, kShapeSized},
    {zem::kFnAsiIsAvailable, kShapeSized},
    {zem::kFnAsiSelect, kShapeSized},
    {zem::kFnAsiConnect, kShapeSized},
    {zem::kFnAsiDisconnect, kShapeSized},
    {zem::kFnAsiAvailPaths, kShapeSized},
    {zem::kFnAsiRegister, kShapeSized},
    {zem::kFnAsiDeregister, kShapeSized},
    {zem::kFnZemGetOption, kShapeSized},
    {zem::kFnZemSetOption, kShapeSized},
    {zem::kFnIpcGetStatistics, kShapeSized},
    {zem::kFnIpcShutdown, kShapeInt},
    {zem::kFnTest, kShapeSized},
    {zem::kFnIpcReset, kShapeSized},
    {zem::kFnIpcInit, kShapeSized},
    {zem::kFnAsiErrorGet, kShapeSized},
    {zem::kFnAsiErrorText, kShapeText},
    {zem::kFnOpenSlot, kShapeSized},
};
constexpr size_t kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

const Function *Known(uint32_t number) {
    for (const Function &f : kFunctions)
        if (f.number == number)
            return &f;
    return nullptr;
}

// ---- the shared slot, as the library uses it ----

// A slot this process was granted: the handles are its own. The worker's cursor is kept as
// the requests written imply it.
struct ClientSlot {
    uint8_t *view = nullptr;
    HANDLE section = nullptr, requestEvent = nullptr, answerEvent = nullptr;
    uint32_t capacity = 0;
    uint32_t lastSeen = 0;  // the last number written
    uint32_t lastTaken = 0; // the last one in turn: the next in turn is the one after
};

void CloseGrant(const zem::SlotGrant &g) {
    for (uint32_t h : {g.section, g.requestEvent, g.answerEvent})
        if (h)
            CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(h)));
}

void SlotRelease(ClientSlot *s) {
    if (s->view) {
        UnmapViewOfFile(s->view);
        CloseHandle(s->section);
        CloseHandle(s->requestEvent);
        CloseHandle(s->answerEvent);
    }
    *s = ClientSlot();
}

// Maps the grant and checks it as the library does; false (handles left to the caller) when
// it is not the slot asked for.
bool SlotAdopt(ClientSlot *s, const zem::SlotGrant &g, const uint32_t nonce[2], std::string *why) {
    if (g.capacity != zem::kSlotCapacity || g.ack != 0) {
        *why = "capacity " + std::to_string(g.capacity) + " ack " + std::to_string(g.ack);
        return false;
    }
    HANDLE section = reinterpret_cast<HANDLE>(uintptr_t(g.section));
    uint8_t *view = static_cast<uint8_t *>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, zem::kSlotSize));
    if (!view || !zem::SlotMatches(view, zem::kSlotSize, nonce, g.capacity)) {
        *why = view ? "its header is not the one asked for"
                    : "its section does not map (" + std::to_string(GetLastError()) + ")";
        if (view)
            UnmapViewOfFile(view);
        return false;
    }
    s->view = view;
    s->section = section;
    s->requestEvent = reinterpret_cast<HANDLE>(uintptr_t(g.requestEvent));
    s->answerEvent = reinterpret_cast<HANDLE>(uintptr_t(g.answerEvent));
    s->capacity = g.capacity;
    s->lastSeen = s->lastTaken = 0;
    return true;
}

// Another thread that rewrites a request's length, kind, argument and data while the worker
// takes it. `on` and `busy` make the stop a handshake: once the client has turned it off and
// seen it not busy, it writes nothing more.
struct Flipper {
    HANDLE thread = nullptr;
    HANDLE wake = nullptr;
    std::atomic<bool> on{false}, busy{false}, quit{false};
    std::atomic<uint64_t> flips{0};
    uint8_t *view = nullptr;
    uint32_t capacity = 0, length = 0; // of the request being flipped
    Rng rng;

    void Flip() {
        using namespace zem;
        switch (rng.Below(4)) {
        case 0: {
            const uint32_t lengths[] = {length, 0, length / 2, capacity, capacity + 1, 0xFFFFFFF0u};
            SlotStore(view, kSlotOffRequestLength, lengths[rng.Below(6)]);
            break;
        }
        case 1: {
            const uint32_t kinds[] = {kSlotKindData, kSlotKindData, kSlotKindScalar, 7};
            SlotStore(view, kSlotOffKind, kinds[rng.Below(4)]);
            break;
        }
        case 2:
            SlotStore(view, kSlotOffArgument, rng.Next());
            break;
        default: {
            uint32_t reach = std::min(length + 16, capacity) / 4;
            if (reach)
                SlotStore(view, kSlotOffData + 4 * rng.Below(reach), rng.Next());
            break;
        }
        }
        flips++;
    }

    static DWORD WINAPI Main(LPVOID parameter) {
        Flipper *f = static_cast<Flipper *>(parameter);
        while (!f->quit) {
            WaitForSingleObject(f->wake, INFINITE);
            for (uint32_t i = 1;; i++) {
                f->busy = true;
                if (!f->on) {
                    f->busy = false;
                    break;
                }
                f->Flip();
                f->busy = false;
                if (i % 64 == 0)
                    SwitchToThread();
            }
        }
        return 0;
    }

    // Flips until Stop, from once it has flipped at least once (or a second has passed).
    void Start(uint8_t *slotView, uint32_t slotCapacity, uint32_t requestLength) {
        view = slotView;
        capacity = slotCapacity;
        length = requestLength;
        uint64_t before = flips;
        on = true;
        SetEvent(wake);
        for (DWORD start = GetTickCount(); flips == before && GetTickCount() - start < 1000;)
            SwitchToThread();
    }

    void Stop() {
        on = false;
        while (busy)
            SwitchToThread();
    }
};

Flipper *FlipperStart(uint64_t seed) {
    Flipper *f = new Flipper();
    f->rng = {seed};
    f->rng.Next();
    f->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    f->thread = CreateThread(nullptr, 0, Flipper::Main, f, 0, nullptr);
    if (!f->wake || !f->thread) {
        if (f->wake)
            CloseHandle(f->wake);
        delete f;
        return nullptr;
    }
    return f;
}

void FlipperEnd(Flipper *f) {
    if (!f)
        return;
    f->quit = true;
    SetEvent(f->wake);
    WaitForSingleObject(f->thread, INFINITE);
    CloseHandle(f->thread);
    CloseHandle(f->wake);
    delete f;
}

// ---- a client thread ----

struct Client {
    int index;
    DWORD tid;
    HWND worker;
    zemtest::ClientWindow window;
    Rng rng;
    // Sockets this client made for its valid requests: a listener, a connected pair and a
    // datagram socket (client numbers), and the ports of the listener and the datagram one.
    int32_t listener = -1, connected = -1, accepted = -1, datagram = -1;
    uint16_t listenPort = 0, datagramPort = 0;
    std::vector<int32_t> seen; // every number the server gave this client
    uint64_t batch = 0, step = 0;
    // The request being run, for the crash report.
    uint32_t function = 0;
    Bytes payload;
    bool stopped = false;     // it got no answer: reported once, it sends nothing more
    std::string lastAnswered; // in this batch, for the report of a client that got none
    // The slot road's own choices: drawn apart, so the window roads' stay as they were.
    Rng slotRng;
    ClientSlot slot;
    Flipper *flipper = nullptr;
};

std::atomic<int32_t> startedModel{0}; // successful startups minus successful cleanups

std::atomic<Client *> clientsForCrash[64];

bool TakeReply(Client *c, DWORD ms, Bytes *reply, size_t *queued, size_t *overtaking) {
    std::unique_lock<std::mutex> hold(c->window.lock);
    auto &q = c->window.replies[c->tid];
    if (!c->window.changed.wait_for(hold, std::chrono::milliseconds(ms),
                                    [&] { return !q.empty(); }))
        return false;
    *queued = q.size();
    *reply = std::move(q.front());
    q.pop_front();
    *overtaking = c->window.overtaking[c->tid];
    c->window.overtaking[c->tid] = 0;
    return true;
}

// The roads a request takes: WM_COPYDATA or the scalar message. The shared slot of the
// second channel, once the server has it, is a third one here (written, then changed while
// the worker copies it).
bool SendRequest(Client *c, uint32_t function, const Bytes &payload, bool scalar, ULONG_PTR tag) {
    if (scalar) {
        uint32_t argument = 0;
        memcpy(&argument, payload.data(), payload.size() < 4 ? payload.size() : 4);
        return zemtest::SendScalar(&c->window, c->worker, function, argument);
    }
    return zemtest::SendDataWithTag(c->worker, function, tag, payload.data(), payload.size());
}

// What a client that got no answer has lost, if anything can be seen from here: the window
// its answers go to, or its worker's.
std::string Gone(const Client *c) {
    std::string gone;
    if (!IsWindow(c->window.window))
        gone += "; its reply window is gone";
    if (!IsWindow(c->worker))
        gone += "; its worker window is gone";
    if (!c->lastAnswered.empty())
        gone += "; the last request answered: " + c->lastAnswered;
    return gone;
}

// The client's last finding: it is stopped, so that the run ends instead of waiting out
// every later request.
void Silent(Client *c, const char *rule, const std::string &what) {
    Finding(rule, what + Gone(c));
    c->stopped = true;
}

int32_t Int32At(const Bytes &b, size_t at) {
    int32_t v = -99;
    if (b.size() >= at + 4)
        memcpy(&v, b.data() + at, 4);
    return v;
}

// One valid call, awaited, outside the counted requests (the clients' own sockets).
Bytes Setup(Client *c, uint32_t function, const Bytes &payload, bool scalar = false) {
    Bytes reply;
    size_t queued = 0, overtaking = 0;
    if (c->stopped)
        return reply;
    if (!SendRequest(c, function, payload, scalar, c->window.messageId) ||
        !TakeReply(c, kAnswerMs, &reply, &queued, &overtaking))
        Silent(c, "no answer",
               "client " + std::to_string(c->index) + " batch " + std::to_string(c->batch) +
                   " setup call " + std::to_string(function));
    return reply;
}

int32_t SetupSocket(Client *c, int type) {
    int32_t s = Int32At(Setup(c, zem::kFnSocket, zemtest::Ints({AF_INET, type, 0})), 0);
    if (s >= 0)
        c->seen.push_back(s);
    return s;
}

uint16_t SetupPort(Client *c, int32_t s) {
    Bytes r = Setup(c, zem::kFnGetSockName, zemtest::Ints({s, 16}));
    int32_t length = 0;
    sockaddr_in a = zemtest::AddressOf(r, &length);
    return ntohs(a.sin_port);
}

void SetupNonBlocking(Client *c, int32_t s) {
    Setup(c, zem::kFnIoctlSocket, zemtest::Ints({s, int32_t(FIONBIO), 1}));
}

// The client's sockets for this batch: the old ones are closed first (mutated requests may
// have closed, shut or reconfigured them).
void SetupSockets(Client *c) {
    for (int32_t s : {c->listener, c->connected, c->accepted, c->datagram})
        if (s >= 0)
            Setup(c, zem::kFnCloseSocket, zemtest::Ints({s}));
    for (int tries = 0; startedModel.load() < 4; tries++) {
        Bytes r = Setup(c, zem::kFnStartup, zemtest::Ints({0x0101}), true);
        if (Int32At(r, 0) == 0)
            startedModel++;
        else if (tries == 8) {
            Finding("WSAStartup(1.1) refused", Hex(r));
            break;
        }
    }
    sockaddr_in loopback = zemtest::Loopback(0);
    c->listener = SetupSocket(c, SOCK_STREAM);
    Setup(c, zem::kFnBind, zemtest::AddressPayload(c->listener, loopback));
    Setup(c, zem::kFnListen, zemtest::Ints({c->listener, 5}));
    c->listenPort = SetupPort(c, c->listener);
    // The clients share one process, so another's mutated accept may name this listener
    // and take the connection first: a blocking accept here would then wait for ever. The
    // listener does not block, and a batch whose connection was taken goes on without it.
    SetupNonBlocking(c, c->listener);
    c->connected = SetupSocket(c, SOCK_STREAM);
    Setup(c, zem::kFnConnect,
          zemtest::AddressPayload(c->connected, zemtest::Loopback(c->listenPort)));
    c->accepted = -1;
    for (int tries = 0; c->accepted < 0 && tries < 20 && !c->stopped; ++tries) {
        if (tries)
            Sleep(5);
        c->accepted = Int32At(Setup(c, zem::kFnAccept, zemtest::Ints({c->listener, 16})), 0);
    }
    if (c->accepted >= 0)
        c->seen.push_back(c->accepted);
    else if (!c->stopped)
        figures.acceptsTaken++;
    c->datagram = SetupSocket(c, SOCK_DGRAM);
    Setup(c, zem::kFnBind, zemtest::AddressPayload(c->datagram, loopback));
    c->datagramPort = SetupPort(c, c->datagram);
    for (int32_t s : {c->listener, c->connected, c->accepted, c->datagram})
        SetupNonBlocking(c, s);
}

// A socket number for a valid request: mostly one of the client's own.
int32_t PickSocket(Client *c) {
    uint32_t k = c->rng.Below(10);
    if (k < 8) {
        int32_t own[] = {c->listener, c->connected, c->accepted, c->datagram};
        return own[k % 4];
    }
    if (k == 8 && !c->seen.empty())
        return c->seen[c->rng.Below(uint32_t(c->seen.size()))];
    return int32_t(c->rng.Below(2000));
}

template <typename T> Bytes Record(const T &r, void (*encode)(uint8_t *, const T &), size_t size) {
    Bytes out(size);
    encode(out.data(), r);
    return out;
}

void Name(char *field, size_t size, const char *text) {
    strncpy(field, text, size - 1);
}

const char *PickName(Rng &rng) {
    static const char *names[] = {"localhost", "127.0.0.1", "",     "no.such.host.invalid",
                                  "tcp",       "udp",       "echo", "x"};
    return names[rng.Below(sizeof names / sizeof names[0])];
}

// An ask for a slot as the library sends it; its nonce from the slot road's choices.
Bytes AskPayload(Client *c) {
    zem::SlotAsk ask = {zem::kSlotVersion, {c->slotRng.Next(), c->slotRng.Next()}};
    Bytes out(zem::kSlotAskSize);
    zem::SlotAskEncode(out.data(), ask);
    return out;
}

// A valid request of `function` as the library would send it.
Bytes Template(Client *c, uint32_t function) {
    Rng &rng = c->rng;
    int32_t s = PickSocket(c);
    sockaddr_in to = zemtest::Loopback(rng.OneIn(2) ? c->listenPort : c->datagramPort);
    switch (function) {
    case zem::kFnSocket:
        return zemtest::Ints({AF_INET, rng.OneIn(2) ? SOCK_STREAM : SOCK_DGRAM, 0});
    case zem::kFnBind:
        return zemtest::AddressPayload(s, zemtest::Loopback(0));
    case zem::kFnConnect:
        return zemtest::AddressPayload(s, to);
    case zem::kFnListen:
        return zemtest::Ints({s, int32_t(rng.Below(6))});
    case zem::kFnAccept:
    case zem::kFnGetPeerName:
    case zem::kFnGetSockName:
        return zemtest::Ints({s, 16});
    case zem::kFnCloseSocket:
        return zemtest::Ints({s});
    case zem::kFnShutdown:
        return zemtest::Ints({s, int32_t(rng.Below(3))});
    case zem::kFnSend:
        return zemtest::DataPayload(s, std::string(rng.Below(64), 'd'));
    case zem::kFnSendTo:
        return zemtest::DataPayload(s, std::string(rng.Below(64), 'u'), 0, &to);
    case zem::kFnRecv:
        return zemtest::Ints({s, int32_t(rng.Below(300)), rng.OneIn(4) ? MSG_PEEK : 0, 0});
    case zem::kFnRecvFrom:
        return zemtest::Ints({s, int32_t(rng.Below(300)), 0, 16});
    case zem::kFnGetSockOpt:
        return zemtest::Ints({s, SOL_SOCKET, rng.OneIn(2) ? SO_TYPE : SO_RCVBUF, 4});
    case zem::kFnSetSockOpt: {
        int32_t value = int32_t(rng.Below(70000));
        return zemtest::SetOptPayload(s, rng.OneIn(4) ? IPPROTO_TCP : SOL_SOCKET,
                                      rng.OneIn(2) ? SO_RCVBUF : SO_KEEPALIVE, &value,
                                      sizeof value);
    }
    case zem::kFnIoctlSocket:
        return zemtest::Ints({s, rng.OneIn(2) ? int32_t(FIONREAD) : int32_t(FIONBIO), 1});
    case zem::kFnSelect:
        return zemtest::SelectPayload({uint32_t(s)}, {uint32_t(PickSocket(c))}, {}, 0);
    case zem::kFnGetHostName:
        return zemtest::Ints({int32_t(rng.Below(300))});
    case zem::kFnGetHostByName:
    case zem::kFnGetProtoByName: {
        std::string name = function == zem::kFnGetHostByName ? PickName(rng) : "tcp";
        return Bytes(name.c_str(), name.c_str() + name.size() + 1);
    }
    case zem::kFnGetHostByAddr: {
        Bytes out(zem::kHostByAddrRequestSize);
        uint8_t address[4] = {127, 0, 0, 1};
        zem::HostByAddrRequestEncode(out.data(), AF_INET, address, sizeof address);
        return out;
    }
    case zem::kFnGetProtoByNumber:
        return zemtest::Ints({int32_t(rng.Below(20))});
    case zem::kFnGetServByName: {
        Bytes out(zem::kServiceRecordSize);
        zem::ServByNameRequestEncode(out.data(), "echo", rng.OneIn(2) ? "tcp" : nullptr);
        return out;
    }
    case zem::kFnGetServByPort: {
        Bytes out(zem::kServiceRecordSize);
        zem::ServByPortRequestEncode(out.data(), htons(7), "udp");
        return out;
    }
    case zem::kFnAsyncSelect:
        return zemtest::Ints({s, int32_t(reinterpret_cast<uintptr_t>(c->window.window)),
                              int32_t(WM_USER + 9), int32_t(rng.Below(64))});
    case zem::kFnAsyncGetHostByAddr:
    case zem::kFnAsyncGetHostByName:
    case zem::kFnAsyncGetProtoByNumber:
    case zem::kFnAsyncGetProtoByName:
    case zem::kFnAsyncGetServByPort:
    case zem::kFnAsyncGetServByName: {
        zem::AsyncLookupRequest r = {};
        r.function = function;
        Name(r.name, sizeof r.name, function == zem::kFnAsyncGetHostByName ? PickName(rng) : "tcp");
        if (function == zem::kFnAsyncGetServByName)
            Name(r.name, sizeof r.name, "echo");
        r.address[0] = 127;
        r.address[3] = 1;
        r.addressLength = 4;
        r.type = AF_INET;
        r.number = int32_t(rng.Below(10));
        r.bufferLength = int32_t(rng.Below(1200));
        Bytes out(2048);
        out.resize(zem::AsyncLookupRequestEncode(out.data(), out.size(), r));
        return out;
    }
    case zem::kFnCancelAsyncRequest: {
        Bytes out(zem::kCancelRequestSize);
        zem::CancelRequestEncode(out.data(), int32_t(rng.Below(8)));
        return out;
    }
    case zem::kFnSetBlockingHook: {
        Bytes out(zem::kSetHookRequestSize);
        zem::SetHookRequestEncode(
            out.data(), uint32_t(reinterpret_cast<uintptr_t>(c->window.window)), WM_USER + 10);
        return out;
    }
    case zem::kFnSetLastError:
        return zemtest::Ints({int32_t(10000 + rng.Below(100))});
    case zem::kFnStartup:
        return zemtest::Ints({rng.OneIn(4) ? 0x0202 : 0x0101});
    case zem::kFnIcmpMessage: {
        Bytes out(zem::kIcmpRequestOffData + 8);
        out[zem::kIcmpRequestOffError + zem::kIcmpErrorOffDataLength] = 8;
        return out;
    }
    case zem::kFnAsiIsConnected:
    case zem::kFnAsiIsSelected:
    case zem::kFnAsiIsAvailable:
    case zem::kFnAsiSelect:
    case zem::kFnAsiConnect:
    case zem::kFnAsiDisconnect: {
        zem::PathRequest r = {};
        Name(r.name, sizeof r.name, rng.OneIn(2) ? "PATH1" : "ROOT");
        r.nameLength = int32_t(strlen(r.name));
        return Record(r, zem::PathRequestEncode, zem::kPathRequestSize);
    }
    case zem::kFnAsiRegister: {
        zem::RegisterRequest r = {};
        Name(r.moduleName, sizeof r.moduleName, "FUZZ");
        r.msgId = WM_USER + 11;
        r.window = uint32_t(reinterpret_cast<uintptr_t>(c->window.window));
        return Record(r, zem::RegisterRequestEncode, zem::kRegisterRequestSize);
    }
    case zem::kFnAsiErrorText: {
        zem::ErrorTextRequest r = {};
        r.textParam = int32_t(rng.Below(4));
        return Record(r, zem::ErrorTextRequestEncode, zem::kErrorTextRequestSize);
    }
    case zem::kFnIpcInit: {
        zem::InitRequest r = {};
        Name(r.cfgFile, sizeof r.cfgFile, "IPC.INI");
        Name(r.section, sizeof r.section, "FUZZ");
        r.cfgFileLength = int32_t(strlen(r.cfgFile));
        r.sectionLength = int32_t(strlen(r.section));
        return Record(r, zem::InitRequestEncode, zem::kInitRequestSize);
    }
    case zem::kFnIpcReset: {
        zem::ResetRequest r = {};
        Name(r.pathName, sizeof r.pathName, "PATH1");
        r.pathNameLength = 5;
        return Record(r, zem::ResetRequestEncode, zem::kResetRequestSize);
    }
    case zem::kFnIpcGetStatistics: {
        zem::StatisticsRequest r = {};
        Name(r.modName, sizeof r.modName, "FUZZ");
        r.modNameLength = 4;
        return Record(r, zem::StatisticsRequestEncode, zem::kStatisticsRequestSize);
    }
    case zem::kFnTest: {
        zem::TestRequest r = {};
        Name(r.rootNode, sizeof r.rootNode, "ROOT");
        r.rootNodeLength = 4;
        return Record(r, zem::TestRequestEncode, zem::kTestRequestSize);
    }
    case zem::kFnZemGetOption:
    case zem::kFnZemSetOption: {
        zem::ZemOptionRequest r = {};
        Name(r.pathName, sizeof r.pathName, "PATH1");
        r.pathNameLength = 5;
        r.length = int32_t(rng.Below(100));
        return Record(r, zem::ZemOptionRequestEncode, zem::kZemOptionRequestSize);
    }
    case zem::kFnOpenSlot:
        return AskPayload(c);
    default:
        return Bytes(); // 110, 111, 113, 114, 116, 127, 129, 134, 138: no data
    }
}

const int32_t kInteresting[] = {
    0,     1,      -1,     2,      4,       16,         255,
    256,   0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, int32_t(0x80000000),
    65467, 65468,  1024,   10022};

void Mutate(Client *c, uint32_t *function, Bytes *b) {
    Rng &rng = c->rng;
    for (uint32_t n = 1 + rng.Below(4); n > 0; n--) {
        switch (rng.Below(9)) {
        case 0: // flip a bit
            if (!b->empty())
                (*b)[rng.Below(uint32_t(b->size()))] ^= uint8_t(1u << rng.Below(8));
            break;
        case 1: // a byte set
            if (!b->empty())
                (*b)[rng.Below(uint32_t(b->size()))] = uint8_t(rng.OneIn(2) ? 0xFF : rng.Next());
            break;
        case 2: { // an aligned field set to an edge value
            if (b->size() < 4)
                break;
            size_t at = 4 * rng.Below(uint32_t(b->size() / 4));
            int32_t v =
                rng.OneIn(4) ? PickSocket(c) : kInteresting[rng.Below(sizeof kInteresting / 4)];
            memcpy(b->data() + at, &v, 4);
            break;
        }
        case 3: // cut
            b->resize(rng.Below(uint32_t(b->size() + 1)));
            break;
        case 4: // grown
            for (uint32_t k = 1 + rng.Below(rng.OneIn(8) ? 70000 : 16); k > 0; k--)
                b->push_back(uint8_t(rng.Next()));
            break;
        case 5: // another function's payload
            *b = Template(c, kFunctions[rng.Below(kFunctionCount)].number);
            break;
        case 6: // another function number
            *function = kFunctions[rng.Below(kFunctionCount)].number;
            break;
        case 7: // a number near or far from the known ones
            *function = rng.OneIn(2) ? *function + rng.Below(3) - 1 : rng.Next() % 1000;
            if (rng.OneIn(8))
                *function = rng.Next() << 16 | rng.Next();
            break;
        case 8: // empty
            b->clear();
            break;
        }
    }
}

// Checks one answer against the rules; `what` names the request in a finding.
void CheckAnswer(uint32_t function, const Bytes &reply, const std::string &what) {
    const Function *known = Known(function);
    if (!known) {
        figures.unknown++;
        zemtest::CallStatus st = zemtest::StatusOf(reply);
        if (reply.size() != zem::kStatusReplySize || st.result != -1 || st.error != WSAEOPNOTSUPP)
            Finding("unknown function not refused with WSAEOPNOTSUPP",
                    what + " answer " + Hex(reply));
        return;
    }
    switch (known->shape) {
    case kShapeStatus: {
        figures.status++;
        zemtest::CallStatus st = zemtest::StatusOf(reply);
        bool ok = reply.size() == zem::kStatusReplySize &&
                  ((st.result >= 0 && st.error == 0) ||
                   (st.result == -1 && st.error >= WSABASEERR && st.error < WSABASEERR + 2000));
        if (!ok)
            Finding("status reply malformed", what + " answer " + Hex(reply));
        break;
    }
    case kShapeInt:
        figures.ints++;
        if (reply.size() != zem::kIntReplySize)
            Finding("int reply malformed", what + " answer " + Hex(reply));
        break;
    case kShapeSized:
        figures.other++;
        if (reply.size() < 4)
            Finding("reply shorter than its result", what + " answer " + Hex(reply));
        break;
    case kShapeText:
        figures.other++;
        if (reply.empty() || reply.back() != 0)
            Finding("text reply not terminated", what + " answer " + Hex(reply));
        break;
    case kShapeNone:
        Finding("answer to a one-way request", what + " answer " + Hex(reply));
        break;
    }
}

// For an answer whose bytes a rewriting of the slot may have reached while it was written:
// its size only, as its function's shape has it.
void CheckAnswerSize(uint32_t function, const Bytes &reply, const std::string &what) {
    const Function *known = Known(function);
    Shape shape = known ? known->shape : kShapeStatus;
    bool ok = shape == kShapeStatus ? reply.size() == zem::kStatusReplySize
              : shape == kShapeInt  ? reply.size() == zem::kIntReplySize
              : shape == kShapeText ? !reply.empty()
              : shape == kShapeNone ? false
                                    : reply.size() >= 4;
    if (!ok)
        Finding("slot answer not of its function's size", what + " answer " + Hex(reply));
}

// A 670 answered with a grant, by whatever road: its handles are this process's. It becomes
// the client's slot (its worker has closed the one before), or without the slot road is
// closed at once; either way no grant's handles are left open.
void TakeGrant(Client *c, const Bytes &payload, const Bytes &reply, bool viaSlot,
               const std::string &what) {
    zem::SlotGrant g;
    if (!zem::SlotGrantDecode(zem::MakePayload(reply.data(), reply.size()), &g) || g.result != 0)
        return;
    figures.grants++;
    zem::SlotAsk ask;
    bool asked = zem::SlotAskDecode(zem::MakePayload(payload.data(), payload.size()), &ask) &&
                 ask.version == zem::kSlotVersion;
    if (viaSlot || !asked) {
        Finding(viaSlot ? "a slot granted from inside a slot" : "a slot granted to a bad ask",
                what + " answer " + Hex(reply));
        CloseGrant(g);
        return;
    }
    if (c->slot.view && !zem::SlotLoad(c->slot.view, zem::kSlotOffClosed))
        Finding("a new grant left the old slot open", what);
    SlotRelease(&c->slot);
    ClientSlot fresh;
    std::string why;
    if (!SlotAdopt(&fresh, g, ask.nonce, &why)) {
        Finding("grant not usable", what + ": " + why);
        CloseGrant(g);
        return;
    }
    if (slotRoad)
        c->slot = fresh;
    else
        SlotRelease(&fresh);
}

// What an answer tells the model: the started count, the sockets made, a grant.
void Took(Client *c, uint32_t function, const Bytes &payload, const Bytes &reply, bool viaSlot,
          const std::string &what) {
    if (function == zem::kFnStartup && Int32At(reply, 0) == 0)
        startedModel++;
    if (function == zem::kFnCleanup && Int32At(reply, 0) == 0)
        startedModel--;
    if ((function == zem::kFnSocket || function == zem::kFnAccept) && Int32At(reply, 0) >= 0 &&
        c->seen.size() < 256)
        c->seen.push_back(Int32At(reply, 0));
    if (function == zem::kFnOpenSlot)
        TakeGrant(c, payload, reply, viaSlot, what);
}

// The client's first slot of the batch, asked for as the library asks, outside the counted
// requests.
void AskSlot(Client *c) {
    Bytes ask = AskPayload(c);
    Bytes reply = Setup(c, zem::kFnOpenSlot, ask);
    if (c->stopped)
        return;
    zem::SlotGrant g;
    std::string what = "client " + std::to_string(c->index) + " batch " + std::to_string(c->batch);
    if (!zem::SlotGrantDecode(zem::MakePayload(reply.data(), reply.size()), &g) || g.result != 0) {
        Finding("a valid ask refused", what + " answer " + Hex(reply));
        return;
    }
    TakeGrant(c, ask, reply, false, what + " ask");
}

// The header a request is written with into the slot.
struct SlotWrite {
    uint32_t seq, kind, argument, length;
    bool flipped;  // rewritten by another thread while the worker takes it
    bool ownWords; // the header's other words overwritten first: the worker reads none of them
};

// As the library writes it, or mutated: a number that goes back or jumps ahead, an unknown
// kind, a length beyond the slot, a scalar with data, a length that is not the data's, an
// argument on a data request, the header's words that are not the request's; or left as it is
// and rewritten while the worker takes it.
SlotWrite SlotHeaderFor(Client *c, uint32_t function, const Bytes &payload, bool scalar) {
    Rng &rng = c->slotRng;
    const ClientSlot &s = c->slot;
    uint32_t argument = 0;
    if (scalar)
        memcpy(&argument, payload.data(), std::min<size_t>(payload.size(), 4));
    SlotWrite w = {};
    w.seq = s.lastTaken + 1;
    w.kind = scalar ? zem::kSlotKindScalar : zem::kSlotKindData;
    w.argument = argument;
    w.length = scalar ? 0 : uint32_t(payload.size());
    switch (rng.Below(24)) {
    case 0:
    case 1: // back, across 0 too
        w.seq = s.lastTaken - rng.Below(4);
        figures.slotOutOfTurn++;
        break;
    case 2:
    case 3: // ahead, beyond every number in turn a batch reaches
        w.seq = s.lastTaken + 0x10000 + (rng.OneIn(4) ? rng.Next() % 0x7FFF0000u : rng.Below(16));
        figures.slotOutOfTurn++;
        break;
    case 4:
        w.kind = rng.OneIn(4) ? 0xFFFFFFFFu : 2 + rng.Below(6);
        figures.slotBadHeader++;
        break;
    case 5: {
        const uint32_t beyond[] = {s.capacity + 1, s.capacity + 1 + rng.Below(4096), 0x80000000u,
                                   0xFFFFFFFFu};
        w.kind = zem::kSlotKindData;
        w.length = beyond[rng.Below(4)];
        figures.slotBadHeader++;
        break;
    }
    case 6:
        w.kind = zem::kSlotKindScalar;
        w.length = 1 + rng.Below(8);
        figures.slotBadHeader++;
        break;
    case 7: // within the slot: a cut, or the bytes an earlier request left
        w.kind = zem::kSlotKindData;
        w.length = rng.OneIn(8)
                       ? s.capacity
                       : rng.Below(uint32_t(std::min<size_t>(payload.size() + 64, s.capacity)) + 1);
        figures.slotOddLength++;
        break;
    case 8:
        if (!scalar)
            w.argument = rng.Next();
        break;
    case 9:
    case 10:
        // Not the startup calls: the started count is read from their answers.
        if (function != zem::kFnStartup && function != zem::kFnCleanup) {
            w.flipped = true;
            figures.slotFlipped++;
        }
        break;
    case 11:
        w.ownWords = true;
        break;
    default:
        break;
    }
    // The worker looks for a number other than the last it saw: one out of turn that equals
    // it would be no request at all.
    if (w.seq == s.lastSeen && w.seq != s.lastTaken + 1)
        w.seq--;
    return w;
}

bool IsRequestHeader(const SlotWrite &w, uint32_t capacity) {
    bool known = w.kind == zem::kSlotKindData || w.kind == zem::kSlotKindScalar;
    return known && w.length <= capacity && !(w.kind == zem::kSlotKindScalar && w.length != 0);
}

// Waits, as the library does, for the answer side to show `seq`: looks, yielding, for a short
// while, then blocks with its waiting flag up. kPending when nothing came within `ms` or the
// slot was closed.
zem::SlotAnswerState SlotWait(ClientSlot *s, uint32_t seq, DWORD ms, uint32_t *length) {
    zem::SlotAnswerState state = zem::SlotAnswerState::kPending;
    for (int i = 0; i < 64; i++) {
        state = zem::SlotAnswerFor(s->view, s->capacity, seq, length);
        if (state != zem::SlotAnswerState::kPending)
            return state;
        SwitchToThread();
    }
    DWORD start = GetTickCount();
    for (;;) {
        zem::SlotExchange(s->view, zem::kSlotOffCallerWaiting, 1);
        state = zem::SlotAnswerFor(s->view, s->capacity, seq, length);
        DWORD spent = GetTickCount() - start;
        if (state != zem::SlotAnswerState::kPending || spent >= ms ||
            zem::SlotLoad(s->view, zem::kSlotOffClosed))
            break;
        WaitForSingleObject(s->answerEvent, ms - spent);
    }
    zem::SlotExchange(s->view, zem::kSlotOffCallerWaiting, 0);
    return state;
}

// What the answer side of the slot shows, for a finding.
std::string SlotSeen(const ClientSlot &s) {
    char text[128];
    snprintf(text, sizeof text, "; the slot shows answer %lu status %lu length %lu, closed %lu",
             (unsigned long)zem::SlotLoad(s.view, zem::kSlotOffAnswerSeq),
             (unsigned long)zem::SlotLoad(s.view, zem::kSlotOffStatus),
             (unsigned long)zem::SlotLoad(s.view, zem::kSlotOffAnswerLength),
             (unsigned long)zem::SlotLoad(s.view, zem::kSlotOffClosed));
    return text;
}

// A select without timeout for a connection nobody makes: it blocks until it is cancelled or
// its worker ends.
Bytes BlockingSelect(Client *c) {
    return zemtest::SelectPayload({uint32_t(c->listener)}, {}, {}, -1);
}

// The slot road: the request written into the client's slot as the library writes it (or
// with its header mutated), the worker signalled as the library signals it, the answer read
// from the slot. A blocking call is cancelled by window, as the blocking hook's cancel goes.
void StepBySlot(Client *c, uint32_t function, const Bytes &payload, bool scalar, bool blocks,
                const std::string &request, const std::string &what) {
    ClientSlot &s = c->slot;
    SlotWrite w = SlotHeaderFor(c, function, payload, scalar);
    bool inTurn = w.seq == s.lastTaken + 1;
    bool runs = inTurn && IsRequestHeader(w, s.capacity);
    char header[128];
    snprintf(header, sizeof header, " seq %lu (in turn %lu) kind %lu argument %lu length %lu%s",
             (unsigned long)w.seq, (unsigned long)(s.lastTaken + 1), (unsigned long)w.kind,
             (unsigned long)w.argument, (unsigned long)w.length,
             w.flipped    ? " rewritten while taken"
             : w.ownWords ? " other words overwritten"
                          : "");
    std::string whatSlot = what + header;
    if (verbose) {
        std::lock_guard<std::mutex> hold(printLock);
        printf("%s\n", whatSlot.c_str());
        fflush(stdout);
    }
    if (!scalar && !payload.empty())
        memcpy(s.view + zem::kSlotOffData, payload.data(), payload.size());
    if (w.ownWords) {
        // The worker keeps its own capacity and reads nothing of the header but the request;
        // waiting flags raised for nothing cost a signal. (The closed flag is its to write.)
        for (size_t at : {zem::kSlotOffMagic, zem::kSlotOffVersion, zem::kSlotOffCapacity,
                          zem::kSlotOffNonce, zem::kSlotOffNonce + 4, zem::kSlotOffAnswerSeq,
                          zem::kSlotOffStatus, zem::kSlotOffAnswerLength})
            if (c->slotRng.OneIn(2))
                zem::SlotStore(s.view, at, c->slotRng.OneIn(2) ? 0 : c->slotRng.Next());
        zem::SlotStore(s.view, zem::kSlotOffWorkerWaiting, 1);
        zem::SlotStore(s.view, zem::kSlotOffCallerWaiting, 1);
    }
    zem::SlotStore(s.view, zem::kSlotOffFunction, function);
    zem::SlotStore(s.view, zem::kSlotOffKind, w.kind);
    zem::SlotStore(s.view, zem::kSlotOffArgument, w.argument);
    zem::SlotStore(s.view, zem::kSlotOffRequestLength, w.length);
    Flipper *flipper = nullptr;
    if (w.flipped) {
        if (!c->flipper)
            c->flipper = FlipperStart(c->slotRng.Next());
        flipper = c->flipper;
        if (flipper)
            flipper->Start(s.view, s.capacity, w.length);
    }
    // Last, as the library publishes it; the worker is signalled only if it said it waits.
    zem::SlotStore(s.view, zem::kSlotOffRequestSeq, w.seq);
    if (zem::SlotExchange(s.view, zem::kSlotOffWorkerWaiting, 0))
        SetEvent(s.requestEvent);
    s.lastSeen = w.seq;
    if (inTurn)
        s.lastTaken = w.seq;

    uint32_t length = 0;
    zem::SlotAnswerState state;
    if (!runs && !w.flipped) {
        // Refused at once, under the number the worker saw.
        state = SlotWait(&s, w.seq, kAnswerMs, &length);
        if (state == zem::SlotAnswerState::kPending) {
            Silent(c, "slot request not refused", whatSlot + SlotSeen(s));
            return;
        }
        c->lastAnswered = request;
        if (state == zem::SlotAnswerState::kRefused)
            figures.slotRefused++;
        else
            Finding("slot request run, though it is none in turn", whatSlot + SlotSeen(s));
        return;
    }
    state = SlotWait(&s, w.seq, kBlockedAfterMs, &length);
    if (state == zem::SlotAnswerState::kPending && blocks && c->slotRng.OneIn(2)) {
        // A new slot asked for by window meanwhile: the worker of a blocked call runs nothing
        // but 111 to 114, so the slot the call waits in stays. A grant means the call was
        // done before the ask ran.
        figures.slotAskedWhileBlocked++;
        Bytes ask = AskPayload(c), answer;
        size_t queued = 0, overtaking = 0;
        if (!zemtest::SendData(&c->window, c->worker, zem::kFnOpenSlot, ask.data(), ask.size()) ||
            !TakeReply(c, kAnswerMs, &answer, &queued, &overtaking)) {
            if (flipper)
                flipper->Stop();
            Silent(c, "no answer to an ask while a slot request blocks", whatSlot);
            return;
        }
        zem::SlotGrant g;
        if (zem::SlotGrantDecode(zem::MakePayload(answer.data(), answer.size()), &g) &&
            g.result == 0) {
            if (zem::SlotAnswerFor(s.view, s.capacity, w.seq, &length) ==
                zem::SlotAnswerState::kPending)
                Finding("a slot replaced while its request blocks", whatSlot + SlotSeen(s));
            if (flipper)
                flipper->Stop();
            c->lastAnswered = request;
            TakeGrant(c, ask, answer, false, whatSlot);
            return;
        }
        zemtest::CallStatus st = zemtest::StatusOf(answer);
        if (answer.size() != zem::kStatusReplySize || st.result != -1 || st.error != WSAEINPROGRESS)
            Finding("an ask while a slot request blocks not refused with WSAEINPROGRESS",
                    whatSlot + " answer " + Hex(answer));
    }
    if (state == zem::SlotAnswerState::kPending) {
        figures.cancelled++;
        figures.slotCancelled++;
        zemtest::SendData(&c->window, c->worker, zem::kFnCancelBlockingCall, nullptr, 0);
        Bytes cancel;
        size_t queued = 0, overtaking = 0;
        if (!TakeReply(c, kAnswerMs, &cancel, &queued, &overtaking)) {
            if (flipper)
                flipper->Stop();
            Silent(c, "no answer to the cancel of a slot request", whatSlot + SlotSeen(s));
            return;
        }
        if (cancel.size() != zem::kIntReplySize)
            Finding("int reply malformed", whatSlot + " its cancel's answer " + Hex(cancel));
        state = SlotWait(&s, w.seq, kAnswerMs, &length);
    }
    if (flipper)
        flipper->Stop();
    if (state == zem::SlotAnswerState::kPending) {
        Silent(c, "no slot answer", whatSlot + SlotSeen(s));
        return;
    }
    c->lastAnswered = request;
    if (zemtest::UnreadReplies(&c->window, c->tid) != 0)
        Finding("a window reply beside a slot answer", whatSlot);
    switch (state) {
    case zem::SlotAnswerState::kRefused:
        figures.slotRefused++;
        if (w.flipped)
            figures.slotFlippedRefused++;
        else
            Finding("slot request in turn refused", whatSlot + SlotSeen(s));
        return;
    case zem::SlotAnswerState::kNoAnswer:
        figures.none++;
        if (function != zem::kFnSetLastError)
            Finding("slot request done without an answer", whatSlot);
        return;
    case zem::SlotAnswerState::kAnswered:
        break;
    default:
        Finding("slot answer malformed", whatSlot + SlotSeen(s));
        return;
    }
    Bytes reply(length);
    zem::SlotCopyAnswer(s.view, length, reply.data());
    if (w.flipped)
        CheckAnswerSize(function, reply, whatSlot);
    else
        CheckAnswer(function, reply, whatSlot);
    Took(c, function, payload, reply, true, whatSlot);
}

// One request, sent and answered (or, when the rules say so, not answered).
void Step(Client *c) {
    Rng &rng = c->rng;
    uint32_t function = kFunctions[rng.Below(kFunctionCount)].number;
    // A cleanup that reaches 0 closes every socket of the process: rarer than the rest, so
    // the sockets live long enough for the calls on them.
    if (function == zem::kFnCleanup && !rng.OneIn(4))
        function = zem::kFnStartup;
    Bytes payload = Template(c, function);
    bool mutated = rng.Below(10) < 7;
    if (mutated) {
        Mutate(c, &function, &payload);
        figures.mutated++;
    }
    // The startup's version travels as the scalar argument.
    bool scalar = function == zem::kFnStartup ? !rng.OneIn(4) : rng.OneIn(12);
    bool wrongTag = !scalar && rng.OneIn(40);
    ULONG_PTR tag = wrongTag ? ULONG_PTR(rng.Next()) : c->window.messageId;
    if (tag == c->window.messageId)
        wrongTag = false;
    // The third road, for a request the slot can hold (a larger one goes by window, as the
    // library sends it); its tag is no part of it.
    bool bySlot =
        c->slot.view && c->slotRng.OneIn(3) && (scalar || payload.size() <= c->slot.capacity);
    // Now and then a call that blocks until it is cancelled (a select without timeout for a
    // connection nobody makes): the worker's blocking wait under a slot request, and the
    // cancel that comes by window meanwhile.
    bool blocks = bySlot && c->slotRng.OneIn(400);
    if (blocks) {
        function = zem::kFnSelect;
        payload = BlockingSelect(c);
        scalar = false;
    }
    c->function = function;
    c->payload = payload;
    figures.requests++;
    if (bySlot) {
        figures.slot++;
    } else {
        (scalar ? figures.scalar : figures.copydata)++;
        if (wrongTag)
            figures.wrongTag++;
    }
    const char *road = bySlot ? (scalar ? "slot scalar" : "slot") : scalar ? "scalar" : "copydata";
    char request[160], what[192];
    snprintf(request, sizeof request, "step %llu function %lu %s %u bytes %s",
             (unsigned long long)c->step, (unsigned long)function, road, unsigned(payload.size()),
             Hex(payload).c_str());
    snprintf(what, sizeof what, "client %d batch %llu %s", c->index, (unsigned long long)c->batch,
             request);
    c->step++;
    if (bySlot) {
        StepBySlot(c, function, payload, scalar, blocks, request, what);
        return;
    }
    if (verbose) {
        std::lock_guard<std::mutex> hold(printLock);
        printf("%s\n", what);
        fflush(stdout);
    }
    if (!SendRequest(c, function, payload, scalar, tag)) {
        Silent(c, "request not taken", what);
        return;
    }
    if (wrongTag || function == zem::kFnSetLastError) {
        figures.none++;
        return; // a stray answer shows as a second queued reply at the next one
    }
    Bytes reply;
    size_t queued = 0, overtaking = 0;
    if (!TakeReply(c, kBlockedAfterMs, &reply, &queued, &overtaking)) {
        // A blocking call: cancelled as the library's WSACancelBlockingCall does. Its answer
        // comes first (overtaking) unless the call ended before the cancel came.
        figures.cancelled++;
        zemtest::SendData(&c->window, c->worker, zem::kFnCancelBlockingCall, nullptr, 0);
        Bytes first, second;
        if (!TakeReply(c, kAnswerMs, &first, &queued, &overtaking) ||
            !TakeReply(c, kAnswerMs, &second, &queued, &overtaking)) {
            Silent(c, "no answer after the cancel", what);
            return;
        }
        bool cancelFirst = first.size() == zem::kIntReplySize && Int32At(first, 0) == 0;
        reply = cancelFirst ? second : first;
        queued = 1;
        overtaking = 0;
    }
    c->lastAnswered = request;
    if (queued != 1)
        Finding("more answers than requests", std::string(what) + " answer " + Hex(reply));
    if (overtaking)
        Finding("overtaking answer outside a blocking call", what);
    CheckAnswer(function, reply, what);
    Took(c, function, payload, reply, false, what);
}

// The thread's last error as the server keeps it: 112 then 111 must give it back, and the
// 111's answer must be the only one queued (no stray answer of an earlier request).
void Sync(Client *c) {
    if (c->stopped)
        return;
    int32_t code = int32_t(10000 + c->rng.Below(1000));
    // With a slot, the 112 goes through it half the time: the error is the thread's, whatever
    // road set it.
    if (c->slot.view && c->slotRng.OneIn(2)) {
        ClientSlot &s = c->slot;
        uint8_t data[zem::kSetErrorSize];
        zem::PutU32(data + zem::kSetErrorOffCode, uint32_t(code));
        zem::SlotRequest r = {s.lastTaken + 1, zem::kFnSetLastError, false, 0, sizeof data};
        zem::SlotPutRequest(s.view, s.capacity, r, data);
        if (zem::SlotExchange(s.view, zem::kSlotOffWorkerWaiting, 0))
            SetEvent(s.requestEvent);
        s.lastSeen = s.lastTaken = r.seq;
        uint32_t length = 0;
        zem::SlotAnswerState state = SlotWait(&s, r.seq, kAnswerMs, &length);
        if (state != zem::SlotAnswerState::kNoAnswer) {
            Silent(c, "112 through the slot not done without an answer",
                   "client " + std::to_string(c->index) + " batch " + std::to_string(c->batch) +
                       " at the batch end" + SlotSeen(s));
            return;
        }
    } else {
        zemtest::SendSetError(&c->window, c->worker, code);
    }
    zemtest::SendScalar(&c->window, c->worker, zem::kFnGetLastError, 0);
    Bytes reply;
    size_t queued = 0, overtaking = 0;
    if (!TakeReply(c, kAnswerMs, &reply, &queued, &overtaking)) {
        Silent(c, "no answer",
               "client " + std::to_string(c->index) + " batch " + std::to_string(c->batch) +
                   " 111 at the batch end");
        return;
    }
    if (queued != 1 || Int32At(reply, 0) != code)
        Finding("last error not kept or a stray answer",
                "client " + std::to_string(c->index) + " set " + std::to_string(code) + " got " +
                    Hex(reply) + " with " + std::to_string(queued) + " queued");
}

struct BatchWork {
    Client *client;
    uint64_t seed;
    uint64_t batch;
    uint64_t steps;
    HANDLE done;    // set by the client thread when its requests are answered
    HANDLE release; // the thread ends once the checks ran (it must be alive for them)
};

DWORD WINAPI ClientMain(LPVOID parameter) {
    BatchWork *work = static_cast<BatchWork *>(parameter);
    Client *c = work->client;
    c->rng = RngFor(work->seed, uint64_t(c->index) + 1, work->batch);
    c->slotRng = RngFor(work->seed, uint64_t(c->index) + 1001, work->batch);
    c->batch = work->batch;
    c->step = 0;
    c->lastAnswered.clear();
    {
        std::lock_guard<std::mutex> hold(c->window.lock);
        c->window.asyncReplies.clear();
        c->window.others.clear();
        c->window.replies.clear();
    }
    if (!c->worker) {
        c->tid = GetCurrentThreadId();
        c->worker = zemtest::Register(&c->window, zem::mainWindow, c->tid);
        if (!c->worker) {
            Silent(c, "no worker", "client " + std::to_string(c->index));
            SetEvent(work->done);
            return 1;
        }
    }
    if (verbose)
        printf("client %d: thread %lu, worker %p\n", c->index, c->tid, (void *)c->worker);
    SetupSockets(c);
    if (verbose)
        printf("client %d: sockets %d %d %d %d\n", c->index, c->listener, c->connected, c->accepted,
               c->datagram);
    // Most batches' threads ask their new worker for a slot, as the library's do.
    if (slotRoad && !c->stopped && !c->slotRng.OneIn(4))
        AskSlot(c);
    for (uint64_t i = 0; i < work->steps && !c->stopped; i++)
        Step(c);
    Sync(c);
    FlipperEnd(c->flipper);
    c->flipper = nullptr;
    bool leaveBlocked = c->slot.view && !c->stopped && c->slotRng.OneIn(8);
    SetEvent(work->done);
    WaitForSingleObject(work->release, INFINITE);
    // Now and then the thread ends while its request blocks in the slot: the worker's wait
    // must see its end, and the slot end with it.
    if (leaveBlocked) {
        ClientSlot &s = c->slot;
        Bytes select = BlockingSelect(c);
        zem::SlotRequest r = {s.lastTaken + 1, zem::kFnSelect, false, 0, uint32_t(select.size())};
        zem::SlotPutRequest(s.view, s.capacity, r, select.data());
        if (zem::SlotExchange(s.view, zem::kSlotOffWorkerWaiting, 0))
            SetEvent(s.requestEvent);
        s.lastSeen = s.lastTaken = r.seq;
        figures.slotLeftBlocked++;
    }
    return 0;
}

// The client's thread has ended: its worker must end, and its slot with it, marked closed.
void SlotEnd(Client *c) {
    ClientSlot &s = c->slot;
    if (!s.view)
        return;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        if (zem::SlotLoad(s.view, zem::kSlotOffClosed) || spent >= kAnswerMs)
            break;
        WaitForSingleObject(s.answerEvent, kAnswerMs - spent);
    }
    if (zem::SlotLoad(s.view, zem::kSlotOffClosed))
        figures.slotsEnded++;
    else
        Finding("slot outlives its thread", "client " + std::to_string(c->index) + " batch " +
                                                std::to_string(c->batch) + SlotSeen(s));
    SlotRelease(&s);
}

// ---- notices at the main window, mutated ----

void MutateNotices(uint64_t seed, uint64_t batch, std::vector<zemtest::SpareThread> &spares,
                   zemtest::ClientWindow *noticeWindow) {
    Rng rng = RngFor(seed, 0, batch);
    HWND ownWindow = noticeWindow->window;
    for (int i = 0; i < 12; i++) {
        figures.notices++;
        zemtest::SpareThread &spare = spares[rng.Below(uint32_t(spares.size()))];
        DWORD tid = rng.OneIn(6) ? rng.Next() : spare.id;
        uint8_t notice[zem::kNoticeSize];
        zem::NoticeEncode(notice, uint32_t(reinterpret_cast<uintptr_t>(ownWindow)),
                          GetCurrentProcessId());
        Bytes data(notice, notice + sizeof notice);
        WPARAM kind = rng.OneIn(2) ? zem::kNoticeThreadRegister : zem::kNoticeThreadGone;
        if (rng.OneIn(4)) {
            kind = zem::kAdminStatusQuery;
            data = zemtest::Ints(
                {int32_t(reinterpret_cast<uintptr_t>(ownWindow)), int32_t(rng.Below(3))});
        }
        if (rng.OneIn(10))
            kind = WPARAM(rng.Below(1000));
        for (uint32_t n = rng.Below(3); n > 0; n--) {
            switch (rng.Below(4)) {
            case 0:
                if (!data.empty())
                    data[rng.Below(uint32_t(data.size()))] ^= uint8_t(1u << rng.Below(8));
                break;
            case 1:
                data.resize(rng.Below(uint32_t(data.size() + 1)));
                break;
            case 2:
                data.push_back(uint8_t(rng.Next()));
                break;
            case 3:
                if (data.size() >= 8) {
                    int32_t v = kInteresting[rng.Below(sizeof kInteresting / 4)];
                    memcpy(data.data() + 4 * rng.Below(2), &v, 4);
                }
                break;
            }
        }
        zemtest::SendNotice(zem::mainWindow, kind, tid, data.data(), data.size());
    }
    // A spare that departs: its worker (if a 651 made one) must end with it.
    if (rng.OneIn(3)) {
        size_t k = rng.Below(uint32_t(spares.size()));
        zemtest::SpareLeave(&spares[k], zem::mainWindow, ownWindow);
        zemtest::SpareStart(&spares[k]);
    }
}

// ---- consistency ----

int SocketType(const std::string &name) {
    return name == "stream" ? SOCK_STREAM : name == "dgram" ? SOCK_DGRAM : -1;
}

zem::ProcessRecord *OwnProcess() {
    zem::LockHold hold(&zem::registryLock);
    for (zem::ProcessRecord *p : zem::clientProcesses)
        if (p->pid == GetCurrentProcessId() && !p->gone)
            return p;
    return nullptr;
}

void CheckHeaps() {
    HANDLE heaps[64];
    DWORD n = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < n && i < 64; i++)
        if (!HeapValidate(heaps[i], 0, nullptr))
            Finding("heap corrupt", "heap " + std::to_string(i) + " fails HeapValidate");
}

void CheckConsistency(const std::vector<Client *> &clients, zemtest::ClientWindow *reports) {
    figures.reports++;
    CheckHeaps();
    std::vector<char> text(zem::kStatusReportMax);
    zem::AdminReport(text.data(), text.size(), zem::kStatusJson);
    zemtest::Json json;
    std::string error;
    if (!zemtest::JsonRead(text.data(), &json, &error)) {
        Finding("status report does not parse", error);
        return;
    }
    const zemtest::Json &mine = zemtest::JsonFind(json["clients"], "pid", GetCurrentProcessId());
    if (mine.IsNull()) {
        Finding("status report", "this process is not listed");
        return;
    }
    if (json["truncated"].Int() != 0)
        Finding("status report", "truncated");
    if (mine["started"].Int() != startedModel.load())
        Finding("started count", "report " + std::to_string(mine["started"].Int()) +
                                     ", the answers say " + std::to_string(startedModel.load()));
    for (Client *c : clients) {
        const zemtest::Json &t = zemtest::JsonFind(mine["threads"], "tid", c->tid);
        if (t.IsNull() || t["window"].Int() != int64_t(reinterpret_cast<uintptr_t>(c->worker)) ||
            t["ending"].kind != zemtest::Json::kBool || t["ending"].boolean)
            Finding("status report", "client thread " + std::to_string(c->tid) +
                                         " missing or with another worker window");
    }
    zem::ProcessRecord *process = OwnProcess();
    const zemtest::Json &sockets = mine["sockets"];
    int64_t counted = -1;
    {
        zem::LockHold hold(&zem::registryLock);
        if (process)
            counted = process->sockets;
    }
    if (counted != int64_t(sockets.items.size()))
        Finding("socket count", "record " + std::to_string(counted) + ", report lists " +
                                    std::to_string(sockets.items.size()));
    for (const zemtest::Json &s : sockets.items) {
        figures.socketsChecked++;
        uint32_t number = uint32_t(s["number"].Int());
        zem::SocketEntry *entry = process ? zem::SocketsAcquire(process, number) : nullptr;
        if (!entry) {
            Finding("listed socket not in the table", std::to_string(number));
            continue;
        }
        int type = 0;
        int length = sizeof type;
        if (getsockopt(entry->real, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type),
                       &length) != 0)
            Finding("listed socket is no real socket",
                    std::to_string(number) + " error " + std::to_string(WSAGetLastError()));
        else if (type != SocketType(s["type"].text) && SocketType(s["type"].text) != -1)
            Finding("listed socket of another type", std::to_string(number) + " is " +
                                                         std::to_string(type) + ", listed " +
                                                         s["type"].text);
        zem::SocketsRelease(entry);
    }
    // The same report in text through the admin query, as a client asks for it.
    std::string report;
    if (!zemtest::QueryStatus(reports, zem::mainWindow, &report))
        Finding("status query", "no 701 answer");
    else if (zemtest::FindProcessLine(report, GetCurrentProcessId())
                 .find(" sockets=" + std::to_string(sockets.items.size()) + " ") ==
             std::string::npos)
        Finding("text report disagrees with the JSON one",
                zemtest::FindProcessLine(report, GetCurrentProcessId()));
}

// Closes what the mutated requests opened, now and then, so the socket limit is not reached.
void CloseStrays(Client *c, const std::vector<Client *> &clients) {
    std::vector<char> text(zem::kStatusReportMax);
    zem::AdminReport(text.data(), text.size(), zem::kStatusJson);
    zemtest::Json json;
    std::string error;
    if (!zemtest::JsonRead(text.data(), &json, &error))
        return;
    const zemtest::Json &mine = zemtest::JsonFind(json["clients"], "pid", GetCurrentProcessId());
    for (const zemtest::Json &s : mine["sockets"].items) {
        int32_t n = int32_t(s["number"].Int());
        bool own = false;
        for (Client *k : clients)
            own = own || n == k->listener || n == k->connected || n == k->accepted ||
                  n == k->datagram;
        if (!own)
            Setup(c, zem::kFnCloseSocket, zemtest::Ints({n}));
    }
}

// The handles open in this process (the platform does not count them here): every value up
// to the last valid one, found by looking until 4096 in a row are not handles.
DWORD OpenHandles() {
    DWORD open = 0, flags = 0;
    for (uintptr_t h = 4, misses = 0; misses < 4096; h += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) {
            open++;
            misses = 0;
        } else {
            misses++;
        }
    }
    return open;
}

// ---- a fault in this process: what ran, then the end ----

LONG WINAPI Fault(EXCEPTION_POINTERS *info) {
    printf("finding: fault %08lX at %p\n", info->ExceptionRecord->ExceptionCode,
           info->ExceptionRecord->ExceptionAddress);
    for (auto &slot : clientsForCrash) {
        Client *c = slot.load();
        if (c)
            printf("  client %d batch %llu step %llu function %lu %u bytes %s\n", c->index,
                   (unsigned long long)c->batch, (unsigned long long)c->step,
                   (unsigned long)c->function, unsigned(c->payload.size()),
                   Hex(c->payload, 256).c_str());
    }
    fflush(stdout);
    ExitProcess(3);
}

} // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1, total = 20000, threads = 4, batch = 500, seconds = 0, firstBatch = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--seed" && hasValue)
            seed = strtoull(argv[++i], nullptr, 0);
        else if (a == "--requests" && hasValue)
            total = strtoull(argv[++i], nullptr, 0);
        else if (a == "--seconds" && hasValue) {
            seconds = strtoull(argv[++i], nullptr, 0);
            total = ~uint64_t(0) / 2;
        } else if (a == "--threads" && hasValue)
            threads = strtoull(argv[++i], nullptr, 0);
        else if (a == "--batch" && hasValue)
            batch = strtoull(argv[++i], nullptr, 0);
        else if (a == "--first-batch" && hasValue)
            firstBatch = strtoull(argv[++i], nullptr, 0);
        else if (a == "--no-slot")
            slotRoad = false;
        else if (a == "--verbose")
            verbose = true;
        else {
            fprintf(stderr, "usage: zem_dispatch_fuzz [--seed S] [--requests N | --seconds S] "
                            "[--threads T] [--batch B] [--first-batch F] [--no-slot] "
                            "[--verbose]\n");
            return 2;
        }
    }
    if (threads < 1 || threads > 32 || batch < 1) {
        fprintf(stderr, "zem_dispatch_fuzz: 1 to 32 threads, a batch of at least 1\n");
        return 2;
    }
    SetUnhandledExceptionFilter(Fault);
    char logName[4];
    if (GetEnvironmentVariableA("ZEM_LOG", logName, sizeof logName))
        zem::LogOpen();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    serverReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE server = CreateThread(nullptr, 0, ServerMain, nullptr, 0, nullptr);
    WaitForSingleObject(serverReady, INFINITE);
    if (!zem::mainWindow) {
        fprintf(stderr, "zem_dispatch_fuzz: cannot make the server's main window\n");
        return 2;
    }
    if (seconds)
        printf("dispatch fuzz: seed %llu, for %llu s, %llu threads, batches of %llu per thread\n",
               (unsigned long long)seed, (unsigned long long)seconds, (unsigned long long)threads,
               (unsigned long long)batch);
    else
        printf("dispatch fuzz: seed %llu, %llu requests, %llu threads, batches of %llu per "
               "thread\n",
               (unsigned long long)seed, (unsigned long long)total, (unsigned long long)threads,
               (unsigned long long)batch);
    if (firstBatch)
        printf("starting at batch %llu\n", (unsigned long long)firstBatch);
    fflush(stdout);

    std::vector<Client *> clients;
    for (uint64_t i = 0; i < threads; i++) {
        Client *c = new Client();
        c->index = int(i);
        c->tid = 0;
        c->worker = nullptr;
        zemtest::ClientStart(&c->window);
        clients.push_back(c);
        clientsForCrash[i] = c;
    }
    // The status queries of the checks are answered to `reports`; the mutated notices name
    // `noticeWindow`, so that their answers are not taken for the checks' ones.
    zemtest::ClientWindow reports, noticeWindow;
    zemtest::ClientStart(&reports);
    zemtest::ClientStart(&noticeWindow);
    std::vector<zemtest::SpareThread> spares(3);
    for (auto &s : spares)
        zemtest::SpareStart(&s);

    // Each batch runs on fresh client threads, registered anew: the old ones have ended, and
    // their workers with them.
    uint64_t sent = 0;
    ULONGLONG end = GetTickCount64() + seconds * 1000;
    bool silent = false;
    DWORD handlesFirst = 0, handlesLast = 0;
    for (uint64_t b = firstBatch; sent < total && !silent && (!seconds || GetTickCount64() < end);
         b++) {
        uint64_t per = std::min<uint64_t>(batch, (total - sent + threads - 1) / threads);
        std::vector<BatchWork> work(threads);
        std::vector<HANDLE> running, done;
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (uint64_t i = 0; i < threads; i++) {
            done.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
            work[i] = {clients[i], seed, b, per, done.back(), release};
            clients[i]->worker = nullptr; // a new thread, registered anew
            running.push_back(CreateThread(nullptr, 0, ClientMain, &work[i], 0, nullptr));
        }
        MutateNotices(seed, b, spares, &noticeWindow);
        WaitForMultipleObjects(DWORD(done.size()), done.data(), TRUE, INFINITE);
        figures.batches++;
        CheckConsistency(clients, &reports);
        Client *answered = nullptr;
        for (Client *c : clients) {
            silent = silent || c->stopped;
            if (!answered && !c->stopped)
                answered = c;
        }
        if (b % 4 == 3 && answered)
            CloseStrays(answered, clients);
        SetEvent(release);
        WaitForMultipleObjects(DWORD(running.size()), running.data(), TRUE, INFINITE);
        for (Client *c : clients)
            SlotEnd(c);
        for (HANDLE h : running)
            CloseHandle(h);
        for (HANDLE h : done)
            CloseHandle(h);
        CloseHandle(release);
        sent += per * threads;
        if (b == firstBatch)
            handlesFirst = OpenHandles();
        if (verbose) {
            std::lock_guard<std::mutex> hold(printLock);
            printf("batch %llu: %llu requests, %llu findings\n", (unsigned long long)b,
                   (unsigned long long)figures.requests.load(),
                   (unsigned long long)figures.findings.load());
            fflush(stdout);
        }
    }
    handlesLast = OpenHandles();
    // Between batches only the sockets left open differ; every grant brings three handles.
    if (handlesFirst && handlesLast > handlesFirst + kHandlesSpread)
        Finding("handles left open", std::to_string(handlesFirst) + " after the first batch, " +
                                         std::to_string(handlesLast) + " at the end");
    printf("requests  %llu (copydata %llu, scalar %llu, wrong tag %llu, slot %llu; mutated %llu); "
           "notices %llu\n",
           (unsigned long long)figures.requests.load(), (unsigned long long)figures.copydata.load(),
           (unsigned long long)figures.scalar.load(), (unsigned long long)figures.wrongTag.load(),
           (unsigned long long)figures.slot.load(), (unsigned long long)figures.mutated.load(),
           (unsigned long long)figures.notices.load());
    printf("slot      headers out of turn %llu, no request %llu, another length %llu, rewritten "
           "while taken %llu (of them refused %llu); refused %llu, cancelled %llu (asked for a "
           "slot meanwhile %llu); grants %llu, slots ended with their thread %llu (left blocked "
           "%llu); handles %lu after the first batch, %lu at the end\n",
           (unsigned long long)figures.slotOutOfTurn.load(),
           (unsigned long long)figures.slotBadHeader.load(),
           (unsigned long long)figures.slotOddLength.load(),
           (unsigned long long)figures.slotFlipped.load(),
           (unsigned long long)figures.slotFlippedRefused.load(),
           (unsigned long long)figures.slotRefused.load(),
           (unsigned long long)figures.slotCancelled.load(),
           (unsigned long long)figures.slotAskedWhileBlocked.load(),
           (unsigned long long)figures.grants.load(), (unsigned long long)figures.slotsEnded.load(),
           (unsigned long long)figures.slotLeftBlocked.load(), (unsigned long)handlesFirst,
           (unsigned long)handlesLast);
    printf("answers   status %llu, int %llu, sized %llu, unknown function %llu, none (one-way "
           "or dropped) %llu, blocking and cancelled %llu\n",
           (unsigned long long)figures.status.load(), (unsigned long long)figures.ints.load(),
           (unsigned long long)figures.other.load(), (unsigned long long)figures.unknown.load(),
           (unsigned long long)figures.none.load(), (unsigned long long)figures.cancelled.load());
    printf("checks    %llu batches, %llu reports, %llu listed sockets checked; setup "
           "accepts that found no connection %llu\n",
           (unsigned long long)figures.batches.load(), (unsigned long long)figures.reports.load(),
           (unsigned long long)figures.socketsChecked.load(),
           (unsigned long long)figures.acceptsTaken.load());
    printf("runs=%llu findings=%llu\n", (unsigned long long)figures.requests.load(),
           (unsigned long long)figures.findings.load());
    fflush(stdout);

    for (auto &s : spares)
        zemtest::SpareStop(&s);
    PostMessageA(zem::mainWindow, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(server, 20000) != WAIT_OBJECT_0)
        Finding("server did not stop", "its thread still runs 20 s after WM_CLOSE");
    zemtest::ClientStop(&reports);
    zemtest::ClientStop(&noticeWindow);
    return figures.findings.load() ? 1 : 0;
}
