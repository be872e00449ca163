// bench_capacity.exe: how many client threads one server holds, how fast they register and
// what each costs the server. Copies of this program are the clients: each loads our library,
// starts it on its main thread, then starts its share of threads, each of which makes one
// forwarded call (its registration included) and stays until the run ends.
#include "bench.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "protocol.h"

namespace {

// Measures how a server copes with many client threads by starting copies of this program and
// steering them with three named events. MeasureRun waits for each copy's "ready" line, sets go,
// reads the "done" lines, samples the server, sets late for one more thread per copy, and sets
// leave to end them. In the copy, RunClient follows the same steps, and its threads stay parked
// after their call so that the server keeps holding them. Server figures come from its status
// report, read by QueryServer, and from process inspection in MeasureServer. The runs share one
// idle thread count taken at the start, so other clients must not come or go meanwhile.
const char kUsage[] =
    "usage: bench_capacity.exe [--sizes LIST] [--processes LIST] [--over N] [--bound-ms MS]\n"
    "  --sizes LIST      client threads of each run, comma separated; \"limit\" stands for\n"
    "                    the server's limit and N more (default 100,1000,limit)\n"
    "  --processes LIST  client processes each run is spread over (default 1,4)\n"
    "  --over N          threads beyond the limit in a \"limit\" run (default 20)\n"
    "  --bound-ms MS     how long a run's calls may take before they count as hung\n"
    "                    (default 60000)\n"
    "Every process's main thread is a client thread too (its WSAStartup), beside the run's.\n"
    "Run it beside wsock32.dll, zem_util.dll and ZEM.exe with a server running (scripts/\n"
    "bench.sh capacity does all this). Exit status: 0 when every run was measured and no call\n"
    "hung, 1 otherwise, 2 bad usage.\n";

// The two functions are looked up by export ordinal, not by name.
constexpr WORD kOrdinalGetLastError = 111;
constexpr WORD kOrdinalStartup = 115;
constexpr int kNoBuffers = 10055; // WSAENOBUFS
// The clients' own threads: small reservations, so that a client holds as many as it can.
constexpr SIZE_T kClientStackSize = 64 * 1024;
constexpr DWORD kReadyMs = 60000;
// Used twice per run: as the limit for each client to end, and then for the server to drop their
// threads.
constexpr DWORD kDrainMs = 60000;

typedef int(WINAPI *StartupFn)(WORD, WSADATA *);
typedef int(WINAPI *NoArgumentFn)(void);

// ---- the server, seen from outside ----

struct ServerMemory {
    // Tells only that the resident size was read; the committed size and the thread count are
    // gathered separately.
    bool measured;
    double residentKb;
    double committedKb;
    // Operating system threads of the server process, not the client threads it counts itself.
    int threads;
};

// Gives 0 when no server window exists, which MeasureServer turns into an unmeasured result.
DWORD ServerProcessId() {
    HWND window = FindWindowA(zem::kServerWindowName, zem::kServerWindowName);
    DWORD pid = 0;
    if (window)
        GetWindowThreadProcessId(window, &pid);
    return pid;
}

ServerMemory MeasureServer() {
    ServerMemory m = {false, 0, 0, 0};
    DWORD pid = ServerProcessId();
    HANDLE process =
        pid ? OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid) : nullptr;
    if (!process)
        return m;
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        m.residentKb = double(counters.WorkingSetSize) / 1024;
        m.measured = true;
    }
    // The address space in use: what is committed (under Wine a thread's stacks are
    // committed whole when it is made).
    MEMORY_BASIC_INFORMATION region;
    const char *at = nullptr;
    // Walks the address space region by region until the query fails past its end. A region at
    // 0x10000 of 0x3000 bytes leads on to 0x13000; the check that the address grew stops the loop
    // if the sum wraps at the top.
    while (VirtualQueryEx(process, at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT)
            m.committedKb += double(region.RegionSize) / 1024;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        if (next <= at)
            break;
        at = next;
    }
    CloseHandle(process);
    // The snapshot holds the threads of the whole system, whatever process id is passed, so they
    // are filtered by owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == pid)
                m.threads++;
        CloseHandle(snapshot);
    }
    return m;
}

// The server's own count of client threads and its limit, from its status report.
struct ServerCounts {
    bool answered;
    int threads;
    int limit;   // -1: the report names none
    int refused; // -1: the report names none
};

// ReportWndProc fills these two on the thread that pumps messages in QueryServer, the same thread
// that reads them, so they need no lock.
std::string reportText;
bool reportArrived;

LRESULT CALLBACK ReportWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && wParam == zem::kAdminStatusReport) {
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        // The message's memory is valid only during this call, so the text is copied, by its
        // length and without relying on a terminating zero.
        reportText.assign(static_cast<const char *>(copy->lpData), copy->cbData);
        reportArrived = true;
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Sends the server a query naming our window and waits for the report that comes back to it as a
// message of its own. The sending and the waiting may take 10 seconds each. On failure answered
// stays false and the numbers stay -1.
ServerCounts QueryServer() {
    ServerCounts counts = {false, -1, -1, -1};
    // Created on the first call and kept. Later calls must come from the same thread, since only
    // that thread can receive the window's messages.
    static HWND own;
    if (!own) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ReportWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZEMBENCHCAPACITY";
        RegisterClassA(&wc);
        own = CreateWindowExA(0, wc.lpszClassName, wc.lpszClassName, 0, 0, 0, 0, 0, nullptr,
                              nullptr, wc.hInstance, nullptr);
    }
    HWND server = FindWindowA(zem::kServerWindowName, zem::kServerWindowName);
    if (!own || !server)
        return counts;
    uint8_t query[zem::kAdminQuerySize];
    // Window handles have 32 significant bits even in a 64-bit process, so the cut loses nothing.
    zem::PutU32(query + zem::kAdminQueryOffWindow, uint32_t(reinterpret_cast<uintptr_t>(own)));
    COPYDATASTRUCT copy = {0, sizeof query, query};
    // Cleared before the send, because the report may already be delivered while
    // SendMessageTimeoutA waits: SMTO_NORMAL lets this thread handle incoming sent messages
    // meanwhile.
    reportArrived = false;
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(server, WM_COPYDATA, zem::kAdminStatusQuery,
                             reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, 10000, &ignored))
        return counts;
    for (DWORD start = GetTickCount(); !reportArrived && GetTickCount() - start < 10000;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        // The wait ends at least every 100 ms so that the 10-second limit is checked even when no
        // message comes.
        if (!reportArrived)
            MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    if (!reportArrived)
        return counts;
    counts.answered = true;
    const char *text = reportText.c_str();
    // Each pattern must match from the start of a line, so "thread_limit=64" is not taken for
    // "threads=". A report of "threads=12", "thread_limit=64" and "refused=3" on three lines gives
    // 12, 64 and 3. A last line without a line end moves on to the empty string, which ends the
    // loop.
    for (const char *line = text; *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : "") {
        if (sscanf(line, "threads=%d", &counts.threads) == 1)
            continue;
        if (sscanf(line, "thread_limit=%d", &counts.limit) == 1)
            continue;
        sscanf(line, "refused=%d", &counts.refused);
    }
    return counts;
}

// Polls the report until the server holds `threads` client threads; false after `ms`.
bool WaitForServerThreads(int threads, DWORD ms) {
    // The server is asked before the time is checked, so even a zero limit gets one query. The
    // count must match exactly, and as one query can take many seconds, the wait may overrun its
    // limit.
    for (DWORD start = GetTickCount();; Sleep(50)) {
        ServerCounts c = QueryServer();
        if (c.answered && c.threads == threads)
            return true;
        if (GetTickCount() - start >= ms)
            return false;
    }
}

// ---- a client process ----

NoArgumentFn getLastError;
HANDLE leaveEvent;
// Number of threads whose call has come back, whatever its result; RunClient polls it to learn
// when the burst is over.
volatile LONG returned;

struct CallSlot {
    double startUs;
    double endUs;
    int result;
    // Written last. The other fields may be read only once this is nonzero, since a call may still
    // be running when the time is up.
    volatile LONG done;
};

DWORD WINAPI ClientThreadMain(LPVOID parameter) {
    CallSlot *slot = static_cast<CallSlot *>(parameter);
    // Taken inside the thread, so the time to create the thread is not part of the call's time.
    slot->startUs = bench::NowMicroseconds();
    slot->result = getLastError();
    slot->endUs = bench::NowMicroseconds();
    InterlockedExchange(&slot->done, 1);
    InterlockedIncrement(&returned);
    // The thread must stay alive here: if it ended, the server could drop it and the run would no
    // longer measure a full server.
    WaitForSingleObject(leaveEvent, INFINITE);
    return 0;
}

// Opens with the right to wait but not to set. The parent must have created the event already,
// otherwise this gives null and the client reports failure. A full name looks like
// "zem-bench-capacity-4321-1-go".
HANDLE OpenRunEvent(const char *run, const char *suffix) {
    char name[128];
    snprintf(name, sizeof name, "%s-%s", run, suffix);
    return OpenEventA(SYNCHRONIZE, FALSE, name);
}

// `--capacity-child THREADS RUN BOUND_MS`, with the events RUN-go, RUN-late and RUN-leave:
// prints "ready" once started; on go starts its threads and prints one "done" line of
// counts; on late starts one more thread and prints a "late" line; ends on leave.
int RunClient(size_t threads, const char *run, DWORD boundMs) {
    // Output to a pipe is otherwise held back in a buffer, and the parent would wait in vain for
    // "ready".
    setvbuf(stdout, nullptr, _IONBF, 0);
    HMODULE module = bench::LoadOurLibrary("bench_capacity");
    if (!module)
        return 1;
    StartupFn startup = reinterpret_cast<StartupFn>(
        GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(kOrdinalStartup))));
    getLastError = reinterpret_cast<NoArgumentFn>(
        GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(kOrdinalGetLastError))));
    HANDLE goEvent = OpenRunEvent(run, "go"), lateEvent = OpenRunEvent(run, "late");
    leaveEvent = OpenRunEvent(run, "leave");
    WSADATA data;
    // The start-up call comes last in the condition, so it runs only when both functions and all
    // three events are there. It registers this main thread with the server, which the parent
    // counts on.
    if (!startup || !getLastError || !goEvent || !lateEvent || !leaveEvent ||
        startup(0x0101, &data) != 0) {
        printf("failed: no library, events or start-up\n");
        return 1;
    }
    printf("ready\n");
    if (WaitForSingleObject(goEvent, kReadyMs) != WAIT_OBJECT_0)
        return 1;
    double go0 = bench::NowMicroseconds();
    // Sized once before any thread starts: each thread keeps a pointer to its element, so the
    // vector must not grow or go away while threads run.
    std::vector<CallSlot> slots(threads);
    size_t made = 0;
    for (; made < threads; made++) {
        slots[made] = CallSlot();
        HANDLE thread = CreateThread(nullptr, kClientStackSize, ClientThreadMain, &slots[made],
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        // The first failed creation ends the loop. The rest of the share is reported as unstarted:
        // 500 asked for and 480 made gives 20.
        if (!thread)
            break;
        CloseHandle(thread);
    }
    // Waits for the threads that were really made, and no longer than the bound; calls still out
    // after that count as waiting.
    for (DWORD start = GetTickCount(); returned < LONG(made) && GetTickCount() - start < boundMs;)
        Sleep(1);
    size_t ok = 0, refused = 0, other = 0, waiting = 0;
    double last = go0, refusedMax = 0, refusedSum = 0;
    for (size_t i = 0; i < made; i++) {
        if (!slots[i].done) {
            waiting++;
            continue;
        }
        // The elapsed time runs from go to the latest finished call. Calls still waiting add
        // nothing, so with none finished it is 0.
        if (slots[i].endUs > last)
            last = slots[i].endUs;
        if (slots[i].result == 0) {
            // A full server shows itself as WSAENOBUFS from the first call, so this result is kept
            // apart from other errors and only its times are summed.
            ok++;
        } else if (slots[i].result == kNoBuffers) {
            refused++;
            double took = slots[i].endUs - slots[i].startUs;
            refusedSum += took;
            if (took > refusedMax)
                refusedMax = took;
        } else {
            other++;
        }
    }
    // ParseDone reads this line back field by field, so the two formats must change together.
    printf("done ok=%zu refused=%zu other=%zu waiting=%zu unstarted=%zu elapsed_us=%.0f "
           "refused_mean_us=%.0f refused_max_us=%.0f\n",
           ok, refused, other, waiting, threads - made, last - go0,
           refused ? refusedSum / double(refused) : 0.0, refusedMax);
    // One more thread once every client has its answers: a first call at a server this
    // full, outside the burst.
    CallSlot late = CallSlot();
    // The wait is longer than the one for go, because the parent sets late only after the slowest
    // client has reported or used up its bound. If it never comes, or the call hangs, the line
    // below says -1.
    if (WaitForSingleObject(lateEvent, kReadyMs + boundMs) == WAIT_OBJECT_0) {
        HANDLE lateThread = CreateThread(nullptr, kClientStackSize, ClientThreadMain, &late,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        for (DWORD start = GetTickCount();
             lateThread && !late.done && GetTickCount() - start < boundMs;)
            Sleep(1);
        if (lateThread)
            CloseHandle(lateThread);
    }
    printf("late result=%d us=%.0f\n", late.done ? late.result : -1,
           late.done ? late.endUs - late.startUs : 0.0);
    // Calls that hang may still write to their slots, so this function must not return and release
    // them; the process ends from here instead.
    WaitForSingleObject(leaveEvent, INFINITE);
    // Calls that never returned keep their threads: they end with the process.
    ExitProcess(0);
}

// ---- the parent ----

struct Settings {
    std::vector<std::string> sizes = {"100", "1000", "limit"};
    std::vector<size_t> processes = {1, 4};
    size_t over = 20;
    DWORD boundMs = 60000;
};

// Empty parts are kept: "1,,4" gives "1", "" and "4", and an empty text gives one empty part. The
// callers decide whether a part is valid.
std::vector<std::string> SplitList(const char *text) {
    std::vector<std::string> parts;
    std::string s = text;
    for (size_t at = 0; at <= s.size();) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos)
            comma = s.size();
        parts.push_back(s.substr(at, comma - at));
        at = comma + 1;
    }
    return parts;
}

bool ParseSettings(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; ++i) {
        // An option without a value matches none of the branches below and ends in the usage
        // error.
        bool more = i + 1 < argc;
        size_t n = 0;
        if (strcmp(argv[i], "--sizes") == 0 && more) {
            s->sizes = SplitList(argv[++i]);
            // The sizes are only checked here and stay text, because what "limit" stands for is
            // known only after the server has answered; main converts them.
            for (const std::string &size : s->sizes)
                if (size != "limit" && !bench::ParseCount(size.c_str(), 1, &n))
                    return false;
        } else if (strcmp(argv[i], "--processes") == 0 && more) {
            s->processes.clear();
            for (const std::string &p : SplitList(argv[++i])) {
                if (!bench::ParseCount(p.c_str(), 1, &n) || n > 64)
                    return false;
                s->processes.push_back(n);
            }
        } else if (strcmp(argv[i], "--over") == 0 && more) {
            if (!bench::ParseCount(argv[++i], 0, &s->over))
                return false;
        } else if (strcmp(argv[i], "--bound-ms") == 0 && more) {
            if (!bench::ParseCount(argv[++i], 1000, &n))
                return false;
            s->boundMs = DWORD(n);
        } else {
            return false;
        }
    }
    return true;
}

struct ChildCounts {
    size_t ok, refused, other, waiting, unstarted;
    // elapsedUs counts from the moment the client itself saw go, so the values of different
    // clients have slightly different starting points.
    double elapsedUs, refusedMeanUs, refusedMaxUs;
    int lateResult;
    double lateUs;
};

bool ParseDone(const std::string &line, ChildCounts *c) {
    // A "failed" line or a cut one fills fewer than eight fields and makes the run count as not
    // measured.
    return sscanf(line.c_str(),
                  "done ok=%zu refused=%zu other=%zu waiting=%zu unstarted=%zu elapsed_us=%lf "
                  "refused_mean_us=%lf refused_max_us=%lf",
                  &c->ok, &c->refused, &c->other, &c->waiting, &c->unstarted, &c->elapsedUs,
                  &c->refusedMeanUs, &c->refusedMaxUs) == 8;
}

bool ParseLate(const std::string &line, ChildCounts *c) {
    return sscanf(line.c_str(), "late result=%d us=%lf", &c->lateResult, &c->lateUs) == 2;
}

const char *ResultName(int result) {
    // The -1 of a late thread that never returned also reads as "failed".
    return result == 0 ? "registered" : result == kNoBuffers ? "refused" : "failed";
}

// One run: `threads` calling threads over `processes` clients. False when it could not be
// measured or a call hung.
bool MeasureRun(size_t threads, size_t processes, int idle, const Settings &settings) {
    static int runs;
    char run[64];
    // The process id and the run number keep the event names apart from those of other runs and of
    // another benchmark running at the same time.
    snprintf(run, sizeof run, "zem-bench-capacity-%lu-%d", GetCurrentProcessId(), ++runs);
    // Manual-reset, so that one SetEvent releases all clients, and in the case of leave all their
    // threads. They must exist before the first client starts, because clients only open them.
    HANDLE goEvent = CreateEventA(nullptr, TRUE, FALSE, (std::string(run) + "-go").c_str());
    HANDLE lateEvent = CreateEventA(nullptr, TRUE, FALSE, (std::string(run) + "-late").c_str());
    HANDLE leaveEvent = CreateEventA(nullptr, TRUE, FALSE, (std::string(run) + "-leave").c_str());
    std::vector<bench::SelfChild> children(processes);
    bool ok = goEvent && lateEvent && leaveEvent;
    size_t begun = 0;
    for (; ok && begun < processes; begun++) {
        // The first clients take the remainder: 1000 threads over 3 processes gives 334, 333 and
        // 333. With fewer threads than processes some shares are 0, which a client accepts.
        size_t share = threads / processes + (begun < threads % processes ? 1 : 0);
        char arguments[256];
        snprintf(arguments, sizeof arguments, "--capacity-child %zu %s %lu", share, run,
                 (unsigned long)settings.boundMs);
        ok = bench::StartSelf(arguments, &children[begun]);
    }
    std::string line;
    for (size_t i = 0; ok && i < begun; i++)
        ok = bench::ReadChildLine(&children[i], kReadyMs, &line) && line == "ready";
    // Every client's main thread is registered now.
    ok = ok && WaitForServerThreads(idle + int(processes), kReadyMs);
    ServerMemory before = MeasureServer();
    ServerCounts countsBefore = QueryServer();
    double go0 = bench::NowMicroseconds();
    if (ok)
        SetEvent(goEvent);
    ChildCounts all = {};
    std::vector<ChildCounts> each;
    double lastLine = go0;
    for (size_t i = 0; ok && i < begun; i++) {
        ChildCounts c = {};
        // The client may use the whole bound before it prints, so the parent allows that and a
        // minute more.
        ok = bench::ReadChildLine(&children[i], settings.boundMs + kReadyMs, &line) &&
             ParseDone(line, &c);
        lastLine = bench::NowMicroseconds();
        all.ok += c.ok;
        all.refused += c.refused;
        all.other += c.other;
        all.waiting += c.waiting;
        all.unstarted += c.unstarted;
        // Clients work at the same time, so the slowest one gives the elapsed time, while the
        // thread counts are added up.
        if (c.elapsedUs > all.elapsedUs)
            all.elapsedUs = c.elapsedUs;
        if (c.refusedMaxUs > all.refusedMaxUs)
            all.refusedMaxUs = c.refusedMaxUs;
        // Each mean is weighted by its count and divided by the total when printed: 10 refusals at
        // 200 us and 30 at 400 us make 14000 / 40 = 350 us, not the plain average of 300.
        all.refusedMeanUs += c.refusedMeanUs * double(c.refused);
        each.push_back(c);
    }
    // Sampled while the clients' threads are still parked and before late is set, so the extra
    // threads do not enter the cost per thread.
    ServerMemory after = MeasureServer();
    ServerCounts countsAfter = QueryServer();
    // This event and leave are set even after a failure, so that clients already waiting on them
    // can go on and end.
    SetEvent(lateEvent);
    for (size_t i = 0; ok && i < begun; i++)
        ok = bench::ReadChildLine(&children[i], settings.boundMs + kReadyMs, &line) &&
             ParseLate(line, &each[i]);
    SetEvent(leaveEvent);
    for (bench::SelfChild &child : children)
        bench::EndChild(&child, kDrainMs);
    double drain0 = bench::NowMicroseconds();
    // The next run starts from the same idle count, so the server must be back at it first.
    bool drained = WaitForServerThreads(idle, kDrainMs);
    double drainMs = (bench::NowMicroseconds() - drain0) / 1000;
    CloseHandle(goEvent);
    CloseHandle(lateEvent);
    CloseHandle(leaveEvent);

    printf("\n%zu threads in %zu process%s (+%zu main threads):\n", threads, processes,
           processes == 1 ? "" : "es", processes);
    if (!ok) {
        printf("  not measured (a client did not start or did not report)\n");
        return false;
    }
    printf("  registered %zu, refused %zu, other results %zu, hung %zu, not started %zu\n", all.ok,
           all.refused, all.other, all.waiting, all.unstarted);
    printf("  all calls returned %.0f ms after go (last report read at %.0f ms)\n",
           all.elapsedUs / 1000, (lastLine - go0) / 1000);
    if (all.refused)
        printf("  refused calls took %.2f ms on average, %.2f ms at most (queued in the burst)\n",
               all.refusedMeanUs / double(all.refused) / 1000, all.refusedMaxUs / 1000);
    if (countsAfter.answered) {
        printf("  server: %d client threads", countsAfter.threads);
        if (countsAfter.limit >= 0)
            printf(", limit %d", countsAfter.limit);
        // The difference between the two reports leaves out refusals from before this run.
        if (countsAfter.refused >= 0 && countsBefore.refused >= 0)
            printf(", refusals %d in this run", countsAfter.refused - countsBefore.refused);
        printf("\n");
        // No thread ended during the run: the first refusal came with the server as full as
        // it is now.
        if (all.refused)
            printf("  first refused registration at %d client threads\n", countsAfter.threads);
    }
    printf("  then one more thread's first call, by process:");
    for (const ChildCounts &c : each)
        printf(" %s in %.2f ms;", ResultName(c.lateResult), c.lateUs / 1000);
    printf("\n");
    // Only registered threads share the cost. Growth from 102400 to 122880 KB with 1000 registered
    // threads prints as 100.0 -> 120.0 MB and 20 KB per client thread.
    if (before.measured && after.measured && all.ok > 0) {
        double n = double(all.ok);
        printf("  server resident %.1f -> %.1f MB: %.0f KB per client thread\n",
               before.residentKb / 1024, after.residentKb / 1024,
               (after.residentKb - before.residentKb) / n);
        printf("  server address space committed %.1f -> %.1f MB: %.0f KB per client thread\n",
               before.committedKb / 1024, after.committedKb / 1024,
               (after.committedKb - before.committedKb) / n);
        printf("  server threads %d -> %d: %.3f per client thread\n", before.threads, after.threads,
               double(after.threads - before.threads) / n);
    }
    printf("  back to %d client threads: %s (%.0f ms after the clients ended)\n", idle,
           drained ? "yes" : "NO", drainMs);
    // A server that does not return to the idle count fails the run too. Refused or unstarted
    // threads do not, as a run beyond the limit is meant to have refusals.
    return all.waiting == 0 && drained;
}

} // namespace

int main(int argc, char **argv) {
    // Must come before the normal options, which would reject a client's arguments. A count of 0
    // threads is allowed here because a share can be 0.
    if (argc == 5 && strcmp(argv[1], "--capacity-child") == 0) {
        size_t threads = 0, bound = 0;
        if (!bench::ParseCount(argv[2], 0, &threads) || !bench::ParseCount(argv[4], 1, &bound))
            return 2;
        return RunClient(threads, argv[3], DWORD(bound));
    }
    Settings settings;
    if (!ParseSettings(argc, argv, &settings)) {
        fputs(kUsage, stderr);
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    // This first count becomes the idle level that each run starts from and must return to.
    ServerCounts counts = QueryServer();
    if (!counts.answered) {
        fputs("bench_capacity: no server answers its status query (start ZEM.exe first)\n", stderr);
        return 1;
    }
    printf("bench_capacity: Wine %s; server holds %d client threads, limit %s\n",
           bench::WineVersion(), counts.threads,
           counts.limit >= 0 ? std::to_string(counts.limit).c_str() : "none reported");
    bool all = true;
    for (size_t processes : settings.processes)
        for (const std::string &size : settings.sizes) {
            size_t threads = 0;
            if (size == "limit") {
                // A skipped limit run does not change the exit status.
                if (counts.limit < 0) {
                    printf("\nlimit run in %zu processes: the server reports no limit\n",
                           processes);
                    continue;
                }
                // The main threads count against the limit too.
                size_t total = size_t(counts.limit) + settings.over;
                // With a limit of 1000, 20 over and 4 processes, 1016 threads and 4 main threads
                // make 1020. The comparison keeps the unsigned subtraction from wrapping when
                // there are more processes than the total.
                threads = total > processes ? total - processes : 0;
            } else {
                bench::ParseCount(size.c_str(), 1, &threads);
            }
            // A failed run does not stop the later ones; it only makes the exit status 1.
            if (!MeasureRun(threads, processes, counts.threads, settings))
                all = false;
        }
    return all ? 0 : 1;
}
