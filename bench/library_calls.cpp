// (2) WSAGetLastError through our library and the server, (3) the same call in the
// platform's own library, (4) a trace line that the mask filters out, and Sleep(1).
#include "bench.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace bench {

namespace {

typedef int(WINAPI *StartupFn)(WORD, void *);
typedef int(WINAPI *NoArgumentFn)(void);
typedef void(__cdecl *TraceFn)(const char *tag, int level, int mask, int reserved,
                               const char *format, ...);

// Export ordinals of the sockets library and of our trace entry.
constexpr WORD kOrdinalTrace = 24;
constexpr WORD kOrdinalGetLastError = 111;
constexpr WORD kOrdinalStartup = 115;
constexpr WORD kOrdinalCleanup = 116;

// A bit that carries no trace level: no TRACE setting lets it through.
constexpr int kLevelNeverTraced = 0x80;
constexpr size_t kWarmUp = 20;
constexpr size_t kTraceBatches = 10;
constexpr size_t kPlatformCallsPerSample = 100;

struct Library {
    StartupFn startup;
    NoArgumentFn getLastError;
    NoArgumentFn cleanup;
};

FARPROC Ordinal(HMODULE module, WORD ordinal) {
    return GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

// The WSADATA the library fills: 400 bytes with the pointer's alignment.
struct WsaDataSpace {
    alignas(void *) unsigned char bytes[400];
};

// Times `count` samples of `perSample` calls each, after a warm-up.
Figures TimeCalls(NoArgumentFn call, size_t count, size_t perSample) {
    for (size_t i = 0; i < kWarmUp; ++i)
        call();
    std::vector<double> samples;
    samples.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        double start = NowMicroseconds();
        for (size_t k = 0; k < perSample; ++k)
            call();
        samples.push_back((NowMicroseconds() - start) / double(perSample));
    }
    return Summarize(samples, perSample);
}

bool Start(const char *what, const Library &library) {
    WsaDataSpace data;
    int result = library.startup(MAKEWORD(1, 1), data.bytes);
    if (result != 0)
        fprintf(stderr, "bench_channel: WSAStartup in %s returned %d\n", what, result);
    return result == 0;
}

std::string OurLibraryPath() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1) + "wsock32.dll";
}

// A new thread's start and its first call, timed inside it.
struct FirstCall {
    NoArgumentFn call;
    double createdAt; // before CreateThread
    double startedAt;
    double returnedAt;
};

DWORD WINAPI FirstCallMain(LPVOID parameter) {
    FirstCall *f = static_cast<FirstCall *>(parameter);
    f->startedAt = NowMicroseconds();
    if (f->call)
        f->call();
    f->returnedAt = NowMicroseconds();
    return 0;
}

// `count` new threads, each making one call (none when `call` is NULL): how long a thread
// took to start, and how long its first call took, registration with the server included.
bool TimeFirstCalls(NoArgumentFn call, size_t count, Figures *start, Figures *first) {
    std::vector<double> starts, firsts;
    for (size_t i = 0; i < count + kWarmUp / 4; ++i) {
        FirstCall f = {call, NowMicroseconds(), 0, 0};
        HANDLE thread = CreateThread(nullptr, 0, FirstCallMain, &f, 0, nullptr);
        if (!thread || WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0)
            return false;
        CloseHandle(thread);
        if (i < kWarmUp / 4)
            continue;
        starts.push_back(f.startedAt - f.createdAt);
        firsts.push_back(f.returnedAt - f.startedAt);
    }
    *start = Summarize(starts, 1);
    *first = Summarize(firsts, 1);
    return true;
}

} // namespace

HMODULE LoadOurLibrary(const char *program) {
    std::string path = OurLibraryPath();
    // Its own imports (zem_util.dll) are found beside it, wherever this program runs from.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        fprintf(stderr, "%s: cannot load %s (error %lu)\n", program, path.c_str(),
                static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    // Under Wine the built-in wsock32 wins unless WINEDLLOVERRIDES says otherwise.
    if (!GetProcAddress(module, "_IPC_TRACE")) {
        fprintf(stderr, "%s: %s loaded another wsock32.dll (set WINEDLLOVERRIDES=wsock32=n)\n",
                program, path.c_str());
        return nullptr;
    }
    return module;
}

// Our library loaded, its calls found and WSAStartup made; the trace export too when asked.
static bool StartOurs(Library *ours, TraceFn *trace = nullptr) {
    HMODULE module = LoadOurLibrary("bench_channel");
    if (!module)
        return false;
    *ours = {reinterpret_cast<StartupFn>(Ordinal(module, kOrdinalStartup)),
             reinterpret_cast<NoArgumentFn>(Ordinal(module, kOrdinalGetLastError)),
             reinterpret_cast<NoArgumentFn>(Ordinal(module, kOrdinalCleanup))};
    TraceFn found = reinterpret_cast<TraceFn>(Ordinal(module, kOrdinalTrace));
    if (trace)
        *trace = found;
    if (!ours->startup || !ours->getLastError || !ours->cleanup || !found) {
        fputs("bench_channel: wsock32.dll lacks an export (115, 111, 116 or 24)\n", stderr);
        return false;
    }
    return Start("wsock32.dll", *ours);
}

bool MeasureOurLibrary(size_t count, size_t traceCalls, Figures *getLastError,
                       double *traceNanoseconds, FirstCallFigures *firstCall) {
    Library ours;
    TraceFn trace = nullptr;
    if (!StartOurs(&ours, &trace))
        return false;
    *getLastError = TimeCalls(ours.getLastError, count, 1);
    Figures ignored;
    firstCall->measured =
        TimeFirstCalls(nullptr, kFirstCallThreads, &firstCall->threadStart, &ignored) &&
        TimeFirstCalls(ours.getLastError, kFirstCallThreads, &ignored, &firstCall->firstCall);
    ours.cleanup();

    // The median of a few batches: one preempted batch does not move it.
    std::vector<double> batches;
    size_t perBatch = traceCalls / kTraceBatches;
    for (size_t b = 0; b < kTraceBatches; ++b) {
        double start = NowMicroseconds();
        for (size_t i = 0; i < perBatch; ++i)
            trace("WSOCK32", kLevelNeverTraced, 0, 0, "bench %d", int(i));
        batches.push_back((NowMicroseconds() - start) * 1000.0 / double(perBatch));
    }
    *traceNanoseconds = Summarize(batches, perBatch).median;
    return true;
}

bool MakeForwardedCalls(size_t count) {
    Library ours;
    if (!StartOurs(&ours))
        return false;
    for (size_t i = 0; i < count; ++i)
        ours.getLastError();
    ours.cleanup();
    return true;
}

bool MeasurePlatformLibrary(size_t count, Figures *getLastError) {
    HMODULE module = LoadLibraryA("ws2_32.dll");
    if (!module) {
        fprintf(stderr, "bench_channel: cannot load ws2_32.dll (error %lu)\n",
                static_cast<unsigned long>(GetLastError()));
        return false;
    }
    Library platform = {reinterpret_cast<StartupFn>(GetProcAddress(module, "WSAStartup")),
                        reinterpret_cast<NoArgumentFn>(GetProcAddress(module, "WSAGetLastError")),
                        reinterpret_cast<NoArgumentFn>(GetProcAddress(module, "WSACleanup"))};
    if (!platform.startup || !platform.getLastError || !platform.cleanup ||
        !Start("ws2_32.dll", platform))
        return false;
    // Far below the timer's step one at a time: time them in groups.
    *getLastError = TimeCalls(platform.getLastError, count, kPlatformCallsPerSample);
    platform.cleanup();
    return true;
}

bool MeasureInterleaved(size_t rounds, size_t perRound, InterleavedFigures *out) {
    Library ours;
    if (!StartOurs(&ours))
        return false;
    bool ok = BareChannelOpen();
    std::vector<double> call, overhead, first;
    for (size_t r = 0; ok && r < rounds; ++r) {
        Figures bare = {}, start = {}, firstCall = {};
        ok = BareRequestReply(EchoReply::AfterRelease, 16, 8, perRound, &bare) && bare.median > 0;
        if (!ok)
            break;
        Figures forwarded = TimeCalls(ours.getLastError, perRound, 1);
        Figures sleep1 = MeasureSleep1(perRound / 2 + 1);
        ok = TimeFirstCalls(ours.getLastError, perRound / 10 + 1, &start, &firstCall);
        call.push_back(forwarded.median / bare.median);
        overhead.push_back((forwarded.median - sleep1.median) / bare.median);
        first.push_back(firstCall.median / bare.median);
    }
    if (ok) {
        out->callOverBare = Summarize(call, 1);
        out->overheadOverBare = Summarize(overhead, 1);
        out->firstOverBare = Summarize(first, 1);
        out->rounds = rounds;
    }
    ours.cleanup();
    BareChannelClose();
    return ok;
}

Figures MeasureSleep1(size_t count) {
    std::vector<double> samples;
    samples.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        double start = NowMicroseconds();
        Sleep(1);
        samples.push_back(NowMicroseconds() - start);
    }
    return Summarize(samples, 1);
}

} // namespace bench
