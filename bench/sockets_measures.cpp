// (a) 1-byte round trips, (b) bulk transfer in 64 KB calls, (c) round trips from many
// threads in two processes against one thread alone; all against the echo peer, all
// through the one table of the library under test.
#include "bench.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace bench {

namespace {

constexpr size_t kRoundTripWarmUp = 50;
constexpr DWORD kReadyMs = 60000;
constexpr DWORD kThreadEndMs = 60000;
constexpr DWORD kChildEndMs = 20000;

void CloseAll(const SocketsApi &api, std::vector<SOCKET> *sockets) {
    for (SOCKET s : *sockets)
        api.closesocket(s);
    sockets->clear();
}

// `count` echo connections to the peer; false when one cannot be made.
bool OpenEchoConnections(const SocketsApi &api, u_short port, size_t count,
                         std::vector<SOCKET> *sockets) {
    for (size_t i = 0; i < count; ++i) {
        SOCKET s = ConnectLoopback(api, port);
        if (s == INVALID_SOCKET) {
            fprintf(stderr, "bench_sockets: connection %zu of %zu failed (%d)\n", i + 1, count,
                    api.lastError());
            return false;
        }
        sockets->push_back(s);
        if (api.send(s, &kPeerEcho, 1, 0) != 1 || !PingPong(api, s)) {
            fprintf(stderr, "bench_sockets: connection %zu does not echo\n", i + 1);
            return false;
        }
    }
    return true;
}

// Sends one sink transfer of `chunks` calls of 64 KB (the first begins with the command and
// count) and waits for the answer.
bool SinkTransfer(const SocketsApi &api, SOCKET s, std::vector<char> *chunk, size_t chunks) {
    int32_t count = int32_t(chunks * kTransferBytes - kPeerHeaderBytes);
    (*chunk)[0] = kPeerSink;
    memcpy(chunk->data() + 1, &count, sizeof count);
    for (size_t i = 0; i < chunks; ++i) {
        if (!SendAll(api, s, chunk->data(), kTransferBytes))
            return false;
        (*chunk)[0] = 'x'; // only the first call carries the header
        memset(chunk->data() + 1, 'x', sizeof count);
    }
    char done;
    return api.recv(s, &done, 1, 0) == 1;
}

// ---- (c) the threads of one process ----

struct LoadThread {
    const SocketsApi *api;
    std::vector<SOCKET> sockets; // its own share, used in turn
    HANDLE ready;                // set once its first round trip is done
    HANDLE go;
    DWORD milliseconds;
    double rate; // round trips per second
    bool ok;
    HANDLE thread;
};

DWORD WINAPI RunLoadThread(LPVOID parameter) {
    LoadThread *t = static_cast<LoadThread *>(parameter);
    // Its first call through the library introduces the thread to the server: not timed.
    t->ok = PingPong(*t->api, t->sockets[0]);
    SetEvent(t->ready);
    if (!t->ok || WaitForSingleObject(t->go, kReadyMs) != WAIT_OBJECT_0) {
        t->ok = false;
        return 1;
    }
    double start = NowMicroseconds();
    double end = start + double(t->milliseconds) * 1000.0;
    double now = start;
    size_t done = 0;
    while (now < end) {
        if (!PingPong(*t->api, t->sockets[done % t->sockets.size()])) {
            t->ok = false;
            return 1;
        }
        ++done;
        now = NowMicroseconds();
    }
    t->rate = double(done) * 1e6 / (now - start);
    return 0;
}

// Shares `sockets` out among `count` threads, which wait for `go` once ready.
bool StartLoadThreads(const SocketsApi &api, const std::vector<SOCKET> &sockets, size_t count,
                      HANDLE go, DWORD milliseconds, std::vector<LoadThread> *threads) {
    threads->resize(count);
    for (size_t i = 0; i < count; ++i) {
        LoadThread &t = (*threads)[i];
        t = LoadThread{&api,  {},           CreateEventA(nullptr, TRUE, FALSE, nullptr),
                       go,    milliseconds, 0,
                       false, nullptr};
        for (size_t k = i; k < sockets.size(); k += count)
            t.sockets.push_back(sockets[k]);
    }
    bool ok = true;
    for (LoadThread &t : *threads) {
        t.thread =
            t.sockets.empty() ? nullptr : CreateThread(nullptr, 0, RunLoadThread, &t, 0, nullptr);
        ok &= t.thread != nullptr;
    }
    for (LoadThread &t : *threads)
        ok &= t.thread && WaitForSingleObject(t.ready, kReadyMs) == WAIT_OBJECT_0 && t.ok;
    return ok;
}

// Waits for the threads; their summed rate, or -1 when one failed.
double JoinLoadThreads(std::vector<LoadThread> *threads) {
    double sum = 0;
    bool ok = true;
    for (LoadThread &t : *threads) {
        if (t.thread) {
            ok &= WaitForSingleObject(t.thread, kThreadEndMs) == WAIT_OBJECT_0 && t.ok;
            CloseHandle(t.thread);
        } else {
            ok = false;
        }
        CloseHandle(t.ready);
        sum += t.rate;
    }
    threads->clear();
    return ok ? sum : -1;
}

// The threads of this process, ready on their share of the connections.
double RunLocalTrial(const SocketsApi &api, const std::vector<SOCKET> &sockets, size_t threads,
                     DWORD milliseconds) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<LoadThread> running;
    bool ready = StartLoadThreads(api, sockets, threads, go, milliseconds, &running);
    SetEvent(go);
    double rate = JoinLoadThreads(&running);
    CloseHandle(go);
    return ready ? rate : -1;
}

// Shares of `total` over `parts`, the first ones a unit larger when it does not divide.
size_t Share(size_t total, size_t parts, size_t index) {
    return total / parts + (index < total % parts ? 1 : 0);
}

} // namespace

bool MeasureRoundTrip(const SocketsApi &api, u_short port, size_t count, Figures *out) {
    std::vector<SOCKET> sockets;
    bool ok = OpenEchoConnections(api, port, 1, &sockets);
    std::vector<double> samples;
    samples.reserve(count);
    for (size_t i = 0; ok && i < kRoundTripWarmUp; ++i)
        ok = PingPong(api, sockets[0]);
    for (size_t i = 0; ok && i < count; ++i) {
        double start = NowMicroseconds();
        ok = PingPong(api, sockets[0]);
        samples.push_back(NowMicroseconds() - start);
    }
    CloseAll(api, &sockets);
    if (ok)
        *out = Summarize(samples, 1);
    return ok;
}

bool MeasureBulk(const SocketsApi &api, u_short port, size_t samples, size_t chunks,
                 Figures *megabytesPerSecond) {
    SOCKET s = ConnectLoopback(api, port);
    if (s == INVALID_SOCKET)
        return false;
    std::vector<char> chunk(kTransferBytes, 'x');
    // One untimed transfer opens the socket buffers.
    bool ok = SinkTransfer(api, s, &chunk, chunks);
    std::vector<double> rates;
    for (size_t i = 0; ok && i < samples; ++i) {
        double start = NowMicroseconds();
        ok = SinkTransfer(api, s, &chunk, chunks);
        rates.push_back(double(chunks) * kTransferBytes / (NowMicroseconds() - start));
    }
    api.closesocket(s);
    if (ok)
        *megabytesPerSecond = Summarize(rates, 1);
    return ok;
}

bool MeasureLoad(const SocketsApi &api, SocketsLibrary library, u_short port,
                 const LoadSettings &settings, Figures *oneThread, Figures *allThreads) {
    // This process takes the first share of connections and threads; each copy one more.
    std::vector<SOCKET> sockets;
    size_t ownConnections = Share(settings.connections, settings.processes, 0);
    size_t ownThreads = Share(settings.threads, settings.processes, 0);
    if (!OpenEchoConnections(api, port, ownConnections, &sockets)) {
        CloseAll(api, &sockets);
        return false;
    }
    std::vector<double> one, all;
    bool ok = true;
    for (size_t trial = 0; ok && trial < settings.trials; ++trial) {
        double rate = RunLocalTrial(api, sockets, 1, settings.milliseconds);
        ok = rate >= 0;
        one.push_back(rate);
    }
    for (size_t trial = 0; ok && trial < settings.trials; ++trial) {
        char goName[64];
        snprintf(goName, sizeof goName, "ZEMBENCHGO_%08lX_%zu",
                 static_cast<unsigned long>(GetCurrentProcessId()), trial);
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, goName);
        std::vector<SelfChild> copies(settings.processes - 1);
        for (size_t p = 1; ok && p < settings.processes; ++p) {
            char arguments[160];
            snprintf(arguments, sizeof arguments, "--load-client %s %u %zu %zu %lu %s",
                     SocketsLibraryArgument(library), unsigned(port),
                     Share(settings.threads, settings.processes, p),
                     Share(settings.connections, settings.processes, p),
                     static_cast<unsigned long>(settings.milliseconds), goName);
            std::string line;
            ok = StartSelf(arguments, &copies[p - 1]) &&
                 ReadChildLine(&copies[p - 1], kReadyMs, &line) && line == "ready";
            if (!ok)
                fprintf(stderr, "bench_sockets: client process %zu did not get ready\n", p);
        }
        std::vector<LoadThread> running;
        ok = ok && StartLoadThreads(api, sockets, ownThreads, go, settings.milliseconds, &running);
        SetEvent(go);
        double sum = JoinLoadThreads(&running);
        ok = ok && sum >= 0;
        for (SelfChild &copy : copies) {
            std::string line;
            double rate = 0;
            if (ok && (!ReadChildLine(&copy, kThreadEndMs, &line) ||
                       sscanf(line.c_str(), "rate %lf", &rate) != 1)) {
                fprintf(stderr, "bench_sockets: a client process gave no rate\n");
                ok = false;
            }
            sum += rate;
            EndChild(&copy, kChildEndMs);
        }
        CloseHandle(go);
        all.push_back(sum);
    }
    CloseAll(api, &sockets);
    if (ok) {
        *oneThread = Summarize(one, 1);
        *allThreads = Summarize(all, 1);
    }
    return ok;
}

int RunLoadClient(SocketsLibrary library, u_short port, size_t threads, size_t connections,
                  DWORD milliseconds, const char *goEvent) {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, goEvent);
    SocketsApi api;
    if (!go || !OpenSocketsApi(library, "bench_sockets (client process)", &api))
        return 1;
    std::vector<SOCKET> sockets;
    std::vector<LoadThread> running;
    bool ok = OpenEchoConnections(api, port, connections, &sockets) &&
              StartLoadThreads(api, sockets, threads, go, milliseconds, &running);
    printf("%s\n", ok ? "ready" : "failed");
    fflush(stdout);
    double rate = JoinLoadThreads(&running);
    if (ok && rate >= 0)
        printf("rate %.3f\n", rate);
    fflush(stdout);
    CloseAll(api, &sockets);
    api.cleanup();
    return ok && rate >= 0 ? 0 : 1;
}

namespace {
struct FirstCall {
    int(WINAPI *call)(void);
    double startedAt;
    double returnedAt;
};

DWORD WINAPI FirstCallMain(LPVOID parameter) {
    FirstCall *f = static_cast<FirstCall *>(parameter);
    f->startedAt = bench::NowMicroseconds();
    f->call();
    f->returnedAt = bench::NowMicroseconds();
    return 0;
}
} // namespace

bool MeasureFirstCalls(int(WINAPI *call)(void), size_t count, double *median) {
    std::vector<double> spans;
    for (size_t i = 0; i < count; ++i) {
        FirstCall f = {call, 0, 0};
        HANDLE thread = CreateThread(nullptr, 0, FirstCallMain, &f, 0, nullptr);
        if (!thread || WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0)
            return false;
        CloseHandle(thread);
        spans.push_back(f.returnedAt - f.startedAt);
    }
    *median = bench::Summarize(spans, 1).median;
    return true;
}

} // namespace bench
