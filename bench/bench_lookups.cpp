// bench_lookups.exe: host lookups of "localhost", the same code once through the platform's
// ws2_32.dll and once through our wsock32.dll and the server, in one run: (1) blocking
// gethostbyname one at a time, (2) WSAAsyncGetHostByName with many outstanding against as
// many blocking lookups in a row. Prints figures, the bare request/reply they rest on, and
// the targets; the check is for reading.
#include "bench.h"
#include "protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

using bench::Figures;
using bench::SocketsLibrary;

const char kUsage[] =
    "usage: bench_lookups.exe [--count N] [--bare-count N] [--outstanding N] [--rounds N]\n"
    "                         [--host NAME]\n"
    "  --count N        timed blocking lookups per library (default 1000)\n"
    "  --bare-count N   timed bare request/replies (default 1000)\n"
    "  --outstanding N  asynchronous lookups in flight at once, 1 to 64 (default 50)\n"
    "  --rounds N       timed rounds of those, and of as many blocking ones (default 20)\n"
    "  --host NAME      the name looked up (default localhost)\n"
    "Run it beside wsock32.dll, zem_util.dll and ZEM.exe, under Wine with\n"
    "WINEDLLOVERRIDES=wsock32=n (scripts/bench.sh lookups does all this).\n"
    "Exit status: 0 when every figure was measured, 1 when one could not be, 2 bad usage.\n";

// The name looked up: "localhost", or one that a slow resolver answers (--host).
const char *kHost = "localhost";
constexpr size_t kSleepCount = 500;
constexpr size_t kWarmUp = 20;
constexpr size_t kMaxOutstanding = 64;
constexpr UINT kDoneMessage = WM_APP + 7;
// One round of asynchronous lookups gives up after this long.
constexpr DWORD kRoundTimeoutMs = 20000;

// Targets: (1) a blocking lookup costs at most its mandated sleep, 1.5 times a bare
// request/reply of its sizes and the direct lookup; (2) many outstanding asynchronous
// lookups complete at least 10 times as fast as as many blocking ones in a row.
constexpr double kBareFactor = 1.5;
constexpr double kAsyncRatio = 10.0;

struct Settings {
    size_t count = 1000;
    size_t bareCount = 1000;
    size_t outstanding = 50;
    size_t rounds = 20;
};

bool ParseSettings(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return false;
        const char *name = argv[i];
        const char *value = argv[++i];
        bool ok = false;
        if (strcmp(name, "--count") == 0)
            ok = bench::ParseCount(value, 10, &s->count);
        else if (strcmp(name, "--bare-count") == 0)
            ok = bench::ParseCount(value, 10, &s->bareCount);
        else if (strcmp(name, "--outstanding") == 0)
            ok = bench::ParseCount(value, 1, &s->outstanding) && s->outstanding <= kMaxOutstanding;
        else if (strcmp(name, "--rounds") == 0)
            ok = bench::ParseCount(value, 1, &s->rounds);
        else if (strcmp(name, "--host") == 0)
            ok = (kHost = value)[0] != '\0';
        if (!ok)
            return false;
    }
    return true;
}

const char *Verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

// The lookups, resolved by name from the library under test.
struct LookupApi {
    hostent *(WINAPI *gethostbyname)(const char *);
    HANDLE(WINAPI *asyncGetHostByName)(HWND, u_int, const char *, char *, int);
};

bool ResolveLookups(SocketsLibrary library, LookupApi *api) {
    HMODULE module = library == SocketsLibrary::Platform ? GetModuleHandleA("ws2_32.dll")
                                                         : bench::LoadOurLibrary("bench_lookups");
    if (!module)
        return false;
    FARPROC blocking = GetProcAddress(module, "gethostbyname");
    FARPROC async = GetProcAddress(module, "WSAAsyncGetHostByName");
    api->gethostbyname =
        reinterpret_cast<hostent *(WINAPI *)(const char *)>(reinterpret_cast<void *>(blocking));
    api->asyncGetHostByName =
        reinterpret_cast<HANDLE(WINAPI *)(HWND, u_int, const char *, char *, int)>(
            reinterpret_cast<void *>(async));
    if (!blocking)
        fprintf(stderr, "bench_lookups: %s lacks gethostbyname\n",
                bench::SocketsLibraryName(library));
    return blocking != nullptr;
}

// ---- (1) one blocking lookup at a time ----

bool MeasureBlocking(const LookupApi &api, size_t count, Figures *out) {
    for (size_t i = 0; i < kWarmUp; ++i)
        if (!api.gethostbyname(kHost))
            return false;
    std::vector<double> samples;
    samples.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        double start = bench::NowMicroseconds();
        if (!api.gethostbyname(kHost))
            return false;
        samples.push_back(bench::NowMicroseconds() - start);
    }
    *out = bench::Summarize(samples, 1);
    return true;
}

// ---- (2) many asynchronous lookups in flight, against as many blocking in a row ----

HWND CreateCompletionWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "BenchLookupsCompletions";
    RegisterClassA(&wc); // a second library's run finds it registered
    return CreateWindowExA(0, wc.lpszClassName, wc.lpszClassName, 0, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

struct AsyncRound {
    char buffers[kMaxOutstanding][MAXGETHOSTSTRUCT];
};

// Issues `n` lookups and takes their completion messages off this thread's queue: true when
// every one was accepted and completed without error within the time.
bool RunAsyncRound(const LookupApi &api, HWND window, size_t n, AsyncRound *round) {
    size_t pending = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!api.asyncGetHostByName(window, kDoneMessage, kHost, round->buffers[i],
                                    MAXGETHOSTSTRUCT))
            return false;
        ++pending;
    }
    DWORD deadline = GetTickCount() + kRoundTimeoutMs;
    bool clean = true;
    while (pending > 0) {
        MSG msg;
        while (pending > 0 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kDoneMessage) {
                --pending;
                clean &= WSAGETASYNCERROR(msg.lParam) == 0;
            } else {
                DispatchMessageA(&msg);
            }
        }
        if (pending == 0)
            break;
        LONG left = LONG(deadline - GetTickCount());
        if (left <= 0)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left), QS_ALLINPUT);
    }
    return clean;
}

struct AsyncFigures {
    Figures async;    // lookups completed per second, per round
    Figures blocking; // lookups per second, per round of as many in a row
};

bool MeasureAsync(const LookupApi &api, size_t outstanding, size_t rounds, AsyncFigures *out) {
    if (!api.asyncGetHostByName)
        return false;
    HWND window = CreateCompletionWindow();
    if (!window)
        return false;
    static AsyncRound round;
    bool ok = RunAsyncRound(api, window, outstanding, &round); // warm-up
    std::vector<double> async, blocking;
    for (size_t r = 0; r < rounds && ok; ++r) {
        double start = bench::NowMicroseconds();
        ok = RunAsyncRound(api, window, outstanding, &round);
        async.push_back(double(outstanding) * 1e6 / (bench::NowMicroseconds() - start));
        start = bench::NowMicroseconds();
        for (size_t i = 0; i < outstanding && ok; ++i)
            ok = api.gethostbyname(kHost) != nullptr;
        blocking.push_back(double(outstanding) * 1e6 / (bench::NowMicroseconds() - start));
    }
    DestroyWindow(window);
    out->async = bench::Summarize(async, outstanding);
    out->blocking = bench::Summarize(blocking, outstanding);
    return ok;
}

// ---- one library ----

struct LibraryFigures {
    bool blockingOk, asyncOk;
    Figures blocking; // microseconds per lookup
    AsyncFigures rates;
};

void PrintRate(const char *label, const Figures &f) {
    printf("%-52s %9zu %10.1f lookups/s\n", label, f.calls / f.perSample, f.median);
}

LibraryFigures MeasureLibrary(SocketsLibrary library, const Settings &settings) {
    LibraryFigures f = {};
    const char *name = bench::SocketsLibraryName(library);
    bench::SocketsApi sockets;
    LookupApi api = {};
    if (!bench::OpenSocketsApi(library, "bench_lookups", &sockets) ||
        !ResolveLookups(library, &api)) {
        printf("     %s: not measured\n", name);
        return f;
    }
    char label[96];
    f.blockingOk = MeasureBlocking(api, settings.count, &f.blocking);
    snprintf(label, sizeof label, "(1) gethostbyname, %s", name);
    if (f.blockingOk)
        bench::PrintFigures(label, f.blocking);
    else
        printf("%s: not measured\n", label);
    f.asyncOk = MeasureAsync(api, settings.outstanding, settings.rounds, &f.rates);
    if (f.asyncOk) {
        snprintf(label, sizeof label, "(2) %zu asynchronous in flight, %s", settings.outstanding,
                 name);
        PrintRate(label, f.rates.async);
        snprintf(label, sizeof label, "(2) %zu blocking in a row, %s", settings.outstanding, name);
        PrintRate(label, f.rates.blocking);
    } else {
        printf("(2) asynchronous lookups, %s: not measured%s\n", name,
               api.asyncGetHostByName ? "" : " (no WSAAsyncGetHostByName)");
    }
    sockets.cleanup();
    return f;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--echo-helper") == 0)
        return bench::RunEchoHelper(DWORD(strtoul(argv[2], nullptr, 10)));
    Settings settings;
    if (!ParseSettings(argc, argv, &settings)) {
        fputs(kUsage, stderr);
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    printf("bench_lookups: Wine %s; gethostbyname(\"%s\"); microseconds per call, (2) in lookups\n"
           "per second per round (the calls column counts rounds)\n",
           bench::WineVersion(), kHost);
    printf("%-52s %9s %10s %10s\n", "", "calls", "median", "p90");

    Figures sleep1 = bench::MeasureSleep1(kSleepCount);
    bench::PrintFigures("    Sleep(1)", sleep1);
    // The blocking lookup's own sizes: the name, answered with a host record.
    Figures bare = {};
    bool bareOk = bench::BareChannelOpen() &&
                  bench::BareRequestReply(bench::EchoReply::AfterRelease, strlen(kHost),
                                          zem::kHostRecordSize, settings.bareCount, &bare);
    bench::BareChannelClose();
    if (bareOk)
        bench::PrintFigures("(1) bare, as gethostbyname: 9 B, answer 122 B", bare);
    else
        printf("(1) bare request/reply: not measured\n");
    LibraryFigures platform = MeasureLibrary(SocketsLibrary::Platform, settings);
    LibraryFigures ours = MeasureLibrary(SocketsLibrary::Ours, settings);

    printf("\n");
    if (platform.blockingOk && ours.blockingOk)
        printf("(1) lookups per second: ours %.0f, platform %.0f (ours/platform = %.4f)\n",
               1e6 / ours.blocking.median, 1e6 / platform.blocking.median,
               platform.blocking.median / ours.blocking.median);
    if (bareOk && platform.blockingOk && ours.blockingOk) {
        double limit = sleep1.median + kBareFactor * bare.median + platform.blocking.median;
        printf("check (1) %.1f us <= Sleep(1) %.1f + %.1f x bare %.1f + direct %.1f = %.1f us: "
               "%s\n",
               ours.blocking.median, sleep1.median, kBareFactor, bare.median,
               platform.blocking.median, limit, Verdict(ours.blocking.median <= limit));
    }
    for (const LibraryFigures *f : {&platform, &ours}) {
        if (!f->asyncOk)
            continue;
        double ratio = f->rates.async.median / f->rates.blocking.median;
        printf("check (2) %s: %zu in flight / %zu in a row = %.2f >= %.0f: %s\n",
               bench::SocketsLibraryName(f == &platform ? SocketsLibrary::Platform
                                                        : SocketsLibrary::Ours),
               settings.outstanding, settings.outstanding, ratio, kAsyncRatio,
               Verdict(ratio >= kAsyncRatio));
    }
    bool all = bareOk && platform.blockingOk && ours.blockingOk && platform.asyncOk && ours.asyncOk;
    return all ? 0 : 1;
}
