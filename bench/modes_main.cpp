// bench_modes.exe: the library's modes and Wine's own library side by side, interleaved in
// one run. Each round runs one sample of every library and mode, in turn, each in a copy of
// this program started in the mode's folder (where its IPC.INI says which mode): a cheap
// call, the 1-byte round trip, bulk in 64 KB calls, 8 threads against one, and the first
// call of a new thread. The verdicts are over the rounds' ratios, taken within each round,
// so the machine's changes of speed between rounds cancel out.
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using bench::Figures;
using bench::SocketsLibrary;

const char kUsage[] =
    "usage: bench_modes.exe --peer-port N [--rounds N] MODE=FOLDER...\n"
    "  --peer-port N  the echo peer on 127.0.0.1:N (scripts/bench.sh starts one outside Wine)\n"
    "  --rounds N     rounds of samples (default 5)\n"
    "  MODE=FOLDER    a mode of our library by the name shown, run in FOLDER (its IPC.INI);\n"
    "                 the mode named shared is held to the targets\n"
    "       bench_modes.exe --call-scaling THREADS...\n"
    "  forwarded calls/s of our library in the current folder's mode, from each number of\n"
    "  threads in turn (at most 64)\n"
    "       bench_modes.exe --patterns --peer-port N [--rounds N] MODE=FOLDER...\n"
    "  what real programs repeat, against Wine's own library: a new thread's first call, a\n"
    "  client's and a WSAAsyncSelect server's connections, datagrams between two programs,\n"
    "  8 threads' round trips; with verdicts (exit status 3 when one fails)\n"
    "Run it beside wsock32.dll, zem_util.dll and ZEM.exe, under Wine with\n"
    "WINEDLLOVERRIDES=wsock32=n (scripts/bench.sh does all this).\n"
    "Exit status: 0 when every figure was measured, 1 when one could not be, 2 bad usage,\n"
    "3 when a verdict of --patterns failed.\n";

// One sample: small counts, so that every mode (the plain sleeps too) takes seconds.
constexpr size_t kCalls = 400;
constexpr size_t kPlatformCallsPerSample = 100;
constexpr size_t kRoundTrips = 400;
constexpr size_t kBulkSamples = 3;
constexpr size_t kBulkChunks = 32;
constexpr size_t kFirstCalls = 20;
const bench::LoadSettings kLoad = {100, 8, 2, 1000, 2};
constexpr DWORD kSampleMs = 180000;
constexpr long kIdleSeconds = 3;
constexpr size_t kSparseCalls = 1000;
constexpr DWORD kSparseGapMs = 2;
// The channel alone under load: forwarded calls from 1 and from 8 threads of one process.
constexpr size_t kCallThreads = 8;
constexpr DWORD kCallLoadMs = 500;

// Targets of the shared channel: its round trip at most twice Wine's own library's, 8
// threads at least 6 times one.
constexpr double kRoundTripTarget = 2.0;
constexpr double kLoadTarget = 6.0;

struct Sample {
    double call;     // microseconds per WSAGetLastError
    double rtt;      // microseconds per 1-byte round trip
    double bulk;     // MB/s
    double one;      // round trips per second, 1 thread
    double all;      // the same, 8 threads in 2 processes
    double first;    // microseconds from a new thread's start to the return of its first call
    double idle;     // processor milliseconds (this process and the server) while a select waits
                     // out its timeout on a socket where nothing happens
    double sparse;   // processor microseconds per call of calls made every few milliseconds
    double callsOne; // forwarded calls per second, 1 thread
    double callsAll; // the same, 8 threads
};

const char kSampleFormat[] =
    "sample call=%lf rtt=%lf bulk=%lf one=%lf all=%lf first=%lf idle=%lf sparse=%lf "
    "callsone=%lf callsall=%lf";

// Processor time of a process, in microseconds (0 when it cannot be read).
double ProcessorMicroseconds(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!process || !GetProcessTimes(process, &created, &ended, &kernel, &user))
        return 0;
    auto us = [](const FILETIME &t) {
        return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10.0;
    };
    return us(kernel) + us(user);
}

// That of this process and of the running server together.
struct Processor {
    HANDLE server = nullptr;
    double Now() const {
        return ProcessorMicroseconds(GetCurrentProcess()) + ProcessorMicroseconds(server);
    }
};

// What waiting costs when nothing comes: a select that runs out its timeout, and calls made
// one every few milliseconds (each waits, spins and blocks as its mode does).
bool MeasureIdle(const bench::SocketsApi &api, bool ours, Sample *s) {
    Processor cpu;
    if (ours) {
        DWORD pid = 0;
        HWND window = FindWindowA("ZEM32WINDOW", "ZEM32WINDOW");
        if (window && GetWindowThreadProcessId(window, &pid))
            cpu.server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }
    u_short port = 0;
    SOCKET quiet = bench::ListenLoopback(api, &port);
    if (quiet == INVALID_SOCKET)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(quiet, &readable);
    timeval wait = {kIdleSeconds, 0};
    double before = cpu.Now();
    bool ok = api.select(0, &readable, nullptr, nullptr, &wait) == 0;
    s->idle = (cpu.Now() - before) / 1000.0;
    api.closesocket(quiet);
    before = cpu.Now();
    for (size_t i = 0; i < kSparseCalls; ++i) {
        Sleep(kSparseGapMs);
        api.lastError();
    }
    s->sparse = (cpu.Now() - before) / double(kSparseCalls);
    if (cpu.server)
        CloseHandle(cpu.server);
    return ok;
}

struct CallLoad {
    int(WINAPI *call)(void);
    HANDLE go;
    volatile LONG *stop;
    double calls;
};

DWORD WINAPI CallLoadMain(LPVOID parameter) {
    CallLoad *load = static_cast<CallLoad *>(parameter);
    load->call(); // registered before the count starts
    WaitForSingleObject(load->go, INFINITE);
    size_t calls = 0;
    while (!*load->stop) {
        load->call();
        ++calls;
    }
    load->calls = double(calls);
    return 0;
}

// Forwarded calls per second over `threads` threads that call without pause.
bool MeasureCallLoad(int(WINAPI *call)(void), size_t threads, double *rate) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    volatile LONG stop = 0;
    std::vector<CallLoad> loads(threads, CallLoad{call, go, &stop, 0});
    std::vector<HANDLE> running;
    bool ok = go != nullptr;
    for (size_t i = 0; ok && i < threads; ++i) {
        HANDLE t = CreateThread(nullptr, 0, CallLoadMain, &loads[i], 0, nullptr);
        ok = t != nullptr;
        if (t)
            running.push_back(t);
    }
    Sleep(200); // every thread registered and waiting for the start
    double start = bench::NowMicroseconds();
    SetEvent(go);
    Sleep(kCallLoadMs);
    InterlockedExchange(&stop, 1);
    for (HANDLE t : running) {
        ok = WaitForSingleObject(t, 30000) == WAIT_OBJECT_0 && ok;
        CloseHandle(t);
    }
    double seconds = (bench::NowMicroseconds() - start) / 1e6;
    double sum = 0;
    for (const CallLoad &l : loads)
        sum += l.calls;
    if (go)
        CloseHandle(go);
    *rate = sum / seconds;
    return ok;
}

double MeasureCall(int(WINAPI *call)(void), size_t perSample) {
    std::vector<double> samples;
    for (size_t i = 0; i < kCalls; ++i) {
        double start = bench::NowMicroseconds();
        for (size_t k = 0; k < perSample; ++k)
            call();
        samples.push_back((bench::NowMicroseconds() - start) / double(perSample));
    }
    return bench::Summarize(samples, perSample).median;
}

// The copy's side: one sample of `library` in this folder's mode, printed as one line.
int RunSample(SocketsLibrary library, u_short port) {
    bench::SocketsApi api;
    if (!bench::OpenSocketsApi(library, "bench_modes", &api))
        return 1;
    Sample s = {};
    Figures rtt, bulk, one, all;
    bool platform = library == SocketsLibrary::Platform;
    s.call = MeasureCall(api.lastError, platform ? kPlatformCallsPerSample : 1);
    bool ok = bench::MeasureRoundTrip(api, port, kRoundTrips, &rtt) &&
              bench::MeasureBulk(api, port, kBulkSamples, kBulkChunks, &bulk) &&
              bench::MeasureLoad(api, library, port, kLoad, &one, &all) &&
              bench::MeasureFirstCalls(api.lastError, kFirstCalls, &s.first) &&
              MeasureIdle(api, !platform, &s) && MeasureCallLoad(api.lastError, 1, &s.callsOne) &&
              MeasureCallLoad(api.lastError, kCallThreads, &s.callsAll);
    api.cleanup();
    if (!ok)
        return 1;
    s.rtt = rtt.median;
    s.bulk = bulk.median;
    s.one = one.median;
    s.all = all.median;
    printf("sample call=%.4f rtt=%.2f bulk=%.2f one=%.2f all=%.2f first=%.2f idle=%.2f "
           "sparse=%.2f callsone=%.2f callsall=%.2f\n",
           s.call, s.rtt, s.bulk, s.one, s.all, s.first, s.idle, s.sparse, s.callsOne, s.callsAll);
    return 0;
}

// ---- what real programs repeat (--patterns) ----

// One sample of the patterns, all in microseconds but the round trips.
struct PatternSample {
    double first;    // a new thread's first call
    double client;   // a client's connection: socket, connect, send, recv, close
    double server;   // a WSAAsyncSelect server's connection: accept, events, recv, send, close
    double datagram; // a datagram there and back between two programs of the library
    double one;      // round trips per second, 1 thread
    double all;      // the same, 8 threads in 2 processes
};

const char kPatternFormat[] = "sample first=%lf client=%lf server=%lf datagram=%lf one=%lf all=%lf";

constexpr size_t kPatternFirstCalls = 50;
constexpr size_t kClientCycles = 200;
constexpr size_t kServerCycles = 200;
constexpr size_t kDatagrams = 400;

// Each pattern's target: at most this many times Wine's own library, round by round.
constexpr double kPatternTarget = 1.5;
constexpr double kFirstCallTargetUs = 500;

int RunPatternSample(SocketsLibrary library, u_short port) {
    bench::SocketsApi api, driver;
    // The server's client is Wine's own library in both columns: what differs is the server.
    if (!bench::OpenSocketsApi(library, "bench_modes", &api) ||
        !bench::OpenSocketsApi(SocketsLibrary::Platform, "bench_modes", &driver))
        return 1;
    PatternSample s = {};
    Figures one, all;
    bool ok = bench::MeasureFirstCalls(api.lastError, kPatternFirstCalls, &s.first) &&
              bench::MeasureClientChurn(api, port, kClientCycles, &s.client) &&
              bench::MeasureAsyncServer(api, driver, kServerCycles, &s.server) &&
              bench::MeasureDatagrams(api, library, kDatagrams, &s.datagram) &&
              bench::MeasureLoad(api, library, port, kLoad, &one, &all);
    api.cleanup();
    driver.cleanup();
    if (!ok)
        return 1;
    s.one = one.median;
    s.all = all.median;
    printf("sample first=%.2f client=%.2f server=%.2f datagram=%.2f one=%.2f all=%.2f\n", s.first,
           s.client, s.server, s.datagram, s.one, s.all);
    return 0;
}

// ---- the parent: rounds of copies ----

struct Column {
    std::string name;
    std::string folder; // empty: this program's own
    SocketsLibrary library;
    std::vector<Sample> samples;         // one a round
    std::vector<PatternSample> patterns; // one a round, under --patterns
};

// Runs one copy of this program as `--KIND LIBRARY PORT` in the column's folder and gives
// the line it printed that starts with "sample ".
bool RunCopy(const Column &column, const char *kind, u_short port, std::string *sample) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = "\"" + std::string(self) + "\" --" + kind + " " +
                          bench::SocketsLibraryArgument(column.library) + " " +
                          std::to_string(port);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 1 << 16))
        return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL started =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                       column.folder.empty() ? nullptr : column.folder.c_str(), &si, &pi);
    CloseHandle(write);
    if (!started) {
        fprintf(stderr, "bench_modes: cannot start a sample of %s (error %lu)\n",
                column.name.c_str(), static_cast<unsigned long>(GetLastError()));
        CloseHandle(read);
        return false;
    }
    bench::SelfChild child;
    child.pi = pi;
    child.out = read;
    bool ok = false;
    while (!ok && bench::ReadChildLine(&child, kSampleMs, sample))
        ok = sample->compare(0, 7, "sample ") == 0;
    bench::EndChild(&child, kSampleMs);
    if (!ok)
        fprintf(stderr, "bench_modes: a sample of %s gave no figures\n", column.name.c_str());
    return ok;
}

bool RunModesCopy(const Column &column, u_short port, Sample *out) {
    std::string line;
    return RunCopy(column, "sample", port, &line) &&
           sscanf(line.c_str(), kSampleFormat, &out->call, &out->rtt, &out->bulk, &out->one,
                  &out->all, &out->first, &out->idle, &out->sparse, &out->callsOne,
                  &out->callsAll) == 10;
}

double Median(std::vector<double> v) {
    return v.empty() ? 0 : bench::Summarize(v, 1).median;
}

// The median over the rounds of a figure, or of a figure's ratio to the platform's of the
// same round.
template <typename S, typename F> double OverSamples(const std::vector<S> &samples, F figure) {
    std::vector<double> v;
    for (const S &s : samples)
        v.push_back(figure(s));
    return Median(v);
}

template <typename F> double Over(const Column &c, F figure) {
    return OverSamples(c.samples, figure);
}

template <typename S, typename F>
double RatioOfSamples(const std::vector<S> &c, const std::vector<S> &platform, F figure) {
    std::vector<double> v;
    for (size_t r = 0; r < c.size() && r < platform.size(); ++r)
        if (figure(platform[r]) > 0)
            v.push_back(figure(c[r]) / figure(platform[r]));
    return Median(v);
}

template <typename F> double RatioToPlatform(const Column &c, const Column &platform, F figure) {
    return RatioOfSamples(c.samples, platform.samples, figure);
}

void PrintRow(const char *label, const std::vector<Column> &columns, const char *format,
              double (*figure)(const Sample &)) {
    printf("%-36s", label);
    for (const Column &c : columns)
        printf(format, Over(c, figure));
    printf("\n");
}

bool RunPatternsCopy(const Column &column, u_short port, PatternSample *out) {
    std::string line;
    return RunCopy(column, "pattern-sample", port, &line) &&
           sscanf(line.c_str(), kPatternFormat, &out->first, &out->client, &out->server,
                  &out->datagram, &out->one, &out->all) == 6;
}

double Scaling(const PatternSample &s) {
    return s.one > 0 ? s.all / s.one : 0;
}

void PrintPatternRow(const char *label, const std::vector<Column> &columns, const char *format,
                     double (*figure)(const PatternSample &)) {
    printf("%-40s", label);
    for (const Column &c : columns)
        printf(format, OverSamples(c.patterns, figure));
    printf("\n");
}

// The patterns' table and verdicts: every column but Wine's own against it.
bool PrintPatterns(const std::vector<Column> &columns) {
    printf("\n%-40s", "");
    for (const Column &c : columns)
        printf("%12s", c.name.c_str());
    printf("\n");
    PrintPatternRow("a new thread's first call (us)", columns, "%12.0f",
                    [](const PatternSample &s) { return s.first; });
    PrintPatternRow("client: socket..close (us)", columns, "%12.0f",
                    [](const PatternSample &s) { return s.client; });
    PrintPatternRow("WSAAsyncSelect server: accept..close (us)", columns, "%12.0f",
                    [](const PatternSample &s) { return s.server; });
    PrintPatternRow("datagram between two programs (us)", columns, "%12.0f",
                    [](const PatternSample &s) { return s.datagram; });
    PrintPatternRow("1 thread (round trips/s)", columns, "%12.0f",
                    [](const PatternSample &s) { return s.one; });
    PrintPatternRow("8 threads, 2 processes (round trips/s)", columns, "%12.0f",
                    [](const PatternSample &s) { return s.all; });
    PrintPatternRow("8 threads / 1 thread", columns, "%12.2f", Scaling);
    const Column &platform = columns[0];
    bool pass = true;
    struct Ratio {
        const char *name;
        double (*figure)(const PatternSample &);
    };
    const Ratio ratios[] = {
        {"client connection", [](const PatternSample &s) { return s.client; }},
        {"WSAAsyncSelect server connection", [](const PatternSample &s) { return s.server; }},
        {"datagram exchange", [](const PatternSample &s) { return s.datagram; }},
    };
    printf("\n");
    for (size_t k = 1; k < columns.size(); ++k) {
        const Column &c = columns[k];
        for (const Ratio &r : ratios) {
            double ratio = RatioOfSamples(c.patterns, platform.patterns, r.figure);
            bool ok = ratio <= kPatternTarget;
            pass = pass && ok;
            printf("verdict %s %s / Wine's own, per round = %.2f <= %.1f: %s\n", c.name.c_str(),
                   r.name, ratio, kPatternTarget, ok ? "PASS" : "FAIL");
        }
        double first = OverSamples(c.patterns, [](const PatternSample &s) { return s.first; });
        bool firstOk = first <= kFirstCallTargetUs;
        printf("verdict %s a new thread's first call = %.0f us <= %.0f: %s\n", c.name.c_str(),
               first, kFirstCallTargetUs, firstOk ? "PASS" : "FAIL");
        double scaling = OverSamples(c.patterns, Scaling);
        double platformScaling = OverSamples(platform.patterns, Scaling);
        bool scalingOk = scaling >= platformScaling;
        printf("verdict %s round trips, 8 threads / 1 thread = %.2f >= Wine's own %.2f: %s\n",
               c.name.c_str(), scaling, platformScaling, scalingOk ? "PASS" : "FAIL");
        pass = pass && firstOk && scalingOk;
    }
    return pass;
}

bool ParseArguments(int argc, char **argv, size_t *port, size_t *rounds,
                    std::vector<Column> *columns) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--peer-port") == 0 && i + 1 < argc) {
            if (!bench::ParseCount(argv[++i], 1, port) || *port > 0xFFFF)
                return false;
        } else if (strcmp(a, "--rounds") == 0 && i + 1 < argc) {
            if (!bench::ParseCount(argv[++i], 1, rounds))
                return false;
        } else if (const char *eq = strchr(a, '=')) {
            columns->push_back(
                Column{std::string(a, eq), std::string(eq + 1), SocketsLibrary::Ours, {}, {}});
        } else {
            return false;
        }
    }
    return *port != 0 && columns->size() > 1;
}

// Our library in the current folder's mode: forwarded calls per second from each number of
// threads named, in turn, in one process.
int RunCallScaling(int count, char **threads) {
    bench::SocketsApi api;
    if (!bench::OpenSocketsApi(SocketsLibrary::Ours, "bench_modes", &api))
        return 1;
    setvbuf(stdout, nullptr, _IONBF, 0);
    bool ok = true;
    for (int i = 0; ok && i < count; ++i) {
        size_t n = 0;
        double rate = 0;
        ok = bench::ParseCount(threads[i], 1, &n) && n <= 64 &&
             MeasureCallLoad(api.lastError, n, &rate);
        if (ok)
            printf("forwarded calls/s, %zu threads: %.0f\n", n, rate);
    }
    api.cleanup();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    SocketsLibrary library;
    size_t threads = 0, connections = 0, ms = 0, port = 0;
    if (argc == 4 && strcmp(argv[1], "--sample") == 0)
        return bench::ParseSocketsLibrary(argv[2], &library) &&
                       bench::ParseCount(argv[3], 1, &port) && port <= 0xFFFF
                   ? RunSample(library, u_short(port))
                   : 2;
    if (argc == 8 && strcmp(argv[1], "--load-client") == 0) {
        bool ok = bench::ParseSocketsLibrary(argv[2], &library) &&
                  bench::ParseCount(argv[3], 1, &port) && port <= 0xFFFF &&
                  bench::ParseCount(argv[4], 1, &threads) &&
                  bench::ParseCount(argv[5], 1, &connections) && bench::ParseCount(argv[6], 1, &ms);
        return ok ? bench::RunLoadClient(library, u_short(port), threads, connections, DWORD(ms),
                                         argv[7])
                  : 2;
    }
    if (argc == 4 && strcmp(argv[1], "--pattern-sample") == 0)
        return bench::ParseSocketsLibrary(argv[2], &library) &&
                       bench::ParseCount(argv[3], 1, &port) && port <= 0xFFFF
                   ? RunPatternSample(library, u_short(port))
                   : 2;
    if (argc == 3 && strcmp(argv[1], "--datagram-peer") == 0)
        return bench::ParseSocketsLibrary(argv[2], &library) ? bench::RunDatagramPeer(library) : 2;
    bool patterns = argc > 1 && strcmp(argv[1], "--patterns") == 0;
    if (patterns) {
        --argc;
        ++argv;
    }
    if (argc >= 3 && strcmp(argv[1], "--call-scaling") == 0)
        return RunCallScaling(argc - 2, argv + 2);
    size_t rounds = 5;
    std::vector<Column> columns = {{"ws2_32", "", SocketsLibrary::Platform, {}, {}}};
    if (!ParseArguments(argc, argv, &port, &rounds, &columns)) {
        fputs(kUsage, stderr);
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    printf("bench_modes: Wine %s; %zu rounds, each a sample of every column in turn (the order\n"
           "turns each round); medians over the rounds. Columns: Wine's own ws2_32.dll, then our\n"
           "library in each mode. The echo peer listens on 127.0.0.1:%zu outside Wine.\n",
           bench::WineVersion(), rounds, port);
    bool ok = true;
    for (size_t r = 0; ok && r < rounds; ++r) {
        for (size_t k = 0; ok && k < columns.size(); ++k) {
            Column &c = columns[(r + k) % columns.size()];
            if (patterns) {
                PatternSample s = {};
                ok = RunPatternsCopy(c, u_short(port), &s);
                c.patterns.push_back(s);
            } else {
                Sample s = {};
                ok = RunModesCopy(c, u_short(port), &s);
                c.samples.push_back(s);
            }
        }
        printf("round %zu of %zu done\n", r + 1, rounds);
    }
    if (!ok)
        return 1;
    if (patterns)
        return PrintPatterns(columns) ? 0 : 3;
    printf("\n%-36s", "");
    for (const Column &c : columns)
        printf("%12s", c.name.c_str());
    printf("\n");
    PrintRow("WSAGetLastError (us)", columns, "%12.3f", [](const Sample &s) { return s.call; });
    PrintRow("1-byte round trip (us)", columns, "%12.1f", [](const Sample &s) { return s.rtt; });
    PrintRow("bulk in 64 KB calls (MB/s)", columns, "%12.1f",
             [](const Sample &s) { return s.bulk; });
    PrintRow("1 thread (round trips/s)", columns, "%12.0f", [](const Sample &s) { return s.one; });
    PrintRow("8 threads, 2 processes (round trips/s)", columns, "%12.0f",
             [](const Sample &s) { return s.all; });
    PrintRow("8 threads / 1 thread", columns, "%12.2f",
             [](const Sample &s) { return s.one > 0 ? s.all / s.one : 0; });
    PrintRow("calls/s, 1 thread (WSAGetLastError)", columns, "%12.0f",
             [](const Sample &s) { return s.callsOne; });
    PrintRow("calls/s, 8 threads", columns, "%12.0f", [](const Sample &s) { return s.callsAll; });
    PrintRow("calls: 8 threads / 1 thread", columns, "%12.2f",
             [](const Sample &s) { return s.callsOne > 0 ? s.callsAll / s.callsOne : 0; });
    PrintRow("a new thread's first call (us)", columns, "%12.0f",
             [](const Sample &s) { return s.first; });
    PrintRow("processor ms, 3 s select with nothing", columns, "%12.1f",
             [](const Sample &s) { return s.idle; });
    PrintRow("processor us per call, one each 2 ms", columns, "%12.1f",
             [](const Sample &s) { return s.sparse; });
    printf("%-36s", "round trip / Wine's own, per round");
    for (const Column &c : columns)
        printf("%12.2f", RatioToPlatform(c, columns[0], [](const Sample &s) { return s.rtt; }));
    printf("\n");

    auto shared = std::find_if(columns.begin(), columns.end(),
                               [](const Column &c) { return c.name == "shared"; });
    if (shared != columns.end()) {
        double rtt = RatioToPlatform(*shared, columns[0], [](const Sample &s) { return s.rtt; });
        double load = Over(*shared, [](const Sample &s) { return s.one > 0 ? s.all / s.one : 0; });
        printf("\nverdict shared 1-byte round trip / Wine's own = %.2f <= %.1f: %s\n", rtt,
               kRoundTripTarget, rtt <= kRoundTripTarget ? "PASS" : "FAIL");
        double calls = Over(
            *shared, [](const Sample &s) { return s.callsOne > 0 ? s.callsAll / s.callsOne : 0; });
        printf("verdict shared forwarded calls, 8 threads / 1 thread = %.2f >= %.1f: %s\n", calls,
               kLoadTarget, calls >= kLoadTarget ? "PASS" : "FAIL");
        printf("verdict shared round trips, 8 threads / 1 thread = %.2f >= %.1f: %s "
               "(Wine's own library: %.2f)\n",
               load, kLoadTarget, load >= kLoadTarget ? "PASS" : "FAIL",
               Over(columns[0], [](const Sample &s) { return s.one > 0 ? s.all / s.one : 0; }));
    }
    return 0;
}
