// bench_viewer.exe: how fast trace_viewer.exe takes lines from many sending threads, in its
// window form (the list) against its console form (--console, printing to a file), in
// interleaved rounds of the same run. Each thread sends as _IPC_TRACE does: WM_COPYDATA to
// the "Trace Window", waiting for every line. The verdict: the window takes at least as many
// lines a second, and its senders wait no longer per line (medians over the rounds).
//     bench_viewer.exe [--threads T] [--lines N] [--rounds R]
// Exit status: 0 verdict passed, 1 it did not, 2 a viewer could not be run.
#include "bench.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kWindowName[] = "Trace Window";

struct Round {
    double linesPerSecond;
    bench::Figures wait; // microseconds one SendMessage waited
};

struct Viewer {
    PROCESS_INFORMATION pi = {};
    HWND window = nullptr;
};

bool StartViewer(bool console, const std::string &outPath, Viewer *v) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE none =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = none;
    si.hStdOutput = out;
    si.hStdError = none;
    std::string line = console ? "trace_viewer.exe --console" : "trace_viewer.exe";
    bool started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &v->pi) != 0;
    CloseHandle(out);
    CloseHandle(none);
    if (!started)
        return false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(5)) {
        v->window = FindWindowA(kWindowName, kWindowName);
        if (v->window)
            return true;
    }
    return false;
}

void StopViewer(Viewer *v) {
    if (v->window)
        PostMessageA(v->window, WM_CLOSE, 0, 0);
    if (v->pi.hProcess) {
        if (WaitForSingleObject(v->pi.hProcess, 10000) != WAIT_OBJECT_0)
            TerminateProcess(v->pi.hProcess, 1);
        CloseHandle(v->pi.hProcess);
        CloseHandle(v->pi.hThread);
    }
    *v = Viewer();
}

size_t CountLines(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    size_t n = 0;
    char buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;)
        n += size_t(std::count(buffer, buffer + got, '\n'));
    fclose(f);
    return n;
}

bool Measure(bool console, size_t threads, size_t lines, const std::string &outPath, Round *r) {
    Viewer v;
    if (!StartViewer(console, outPath, &v)) {
        fprintf(stderr, "bench_viewer: trace_viewer.exe%s did not show its window\n",
                console ? " --console" : "");
        StopViewer(&v);
        return false;
    }
    UINT tag = RegisterWindowMessageA("WSOCK32");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::vector<double>> waits(threads);
    std::vector<std::thread> senders;
    for (size_t k = 0; k < threads; k++)
        senders.emplace_back([&, k] {
            std::vector<double> &mine = waits[k];
            mine.reserve(lines);
            char text[96];
            WaitForSingleObject(go, INFINITE);
            for (size_t i = 0; i < lines; i++) {
                int n = snprintf(text, sizeof text, " ENTRY:  recv(%u,0x0012FA40,%u,0) line %u",
                                 unsigned(k), unsigned(i % 4096), unsigned(i));
                COPYDATASTRUCT data = {tag, DWORD(n), text};
                double before = bench::NowMicroseconds();
                SendMessageA(v.window, WM_COPYDATA, GetCurrentThreadId(),
                             reinterpret_cast<LPARAM>(&data));
                mine.push_back(bench::NowMicroseconds() - before);
            }
        });
    double start = bench::NowMicroseconds();
    SetEvent(go);
    for (std::thread &t : senders)
        t.join();
    double spent = bench::NowMicroseconds() - start;
    CloseHandle(go);
    StopViewer(&v);
    std::vector<double> all;
    for (const std::vector<double> &w : waits)
        all.insert(all.end(), w.begin(), w.end());
    r->linesPerSecond = double(threads * lines) * 1e6 / spent;
    r->wait = bench::Summarize(all, 1);
    // The console form must have printed every line, or it was not the work measured.
    if (console && CountLines(outPath) != threads * lines) {
        fprintf(stderr, "bench_viewer: the console form printed %zu lines of %zu\n",
                CountLines(outPath), threads * lines);
        return false;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    size_t threads = 8, lines = 4000, rounds = 3;
    for (int i = 1; i < argc; i++) {
        bool ok = i + 1 < argc;
        if (ok && strcmp(argv[i], "--threads") == 0)
            ok = bench::ParseCount(argv[++i], 1, &threads) && threads <= 64;
        else if (ok && strcmp(argv[i], "--lines") == 0)
            ok = bench::ParseCount(argv[++i], 1, &lines);
        else if (ok && strcmp(argv[i], "--rounds") == 0)
            ok = bench::ParseCount(argv[++i], 1, &rounds);
        else
            ok = false;
        if (!ok) {
            fprintf(stderr, "usage: bench_viewer.exe [--threads T] [--lines N] [--rounds R]\n");
            return 2;
        }
    }
    if (FindWindowA(kWindowName, kWindowName)) {
        fprintf(stderr, "bench_viewer: a Trace Window runs already; close it first\n");
        return 2;
    }
    char folder[MAX_PATH], file[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "bvw", 0, file);
    std::string outPath = file;
    printf("trace viewer: %zu threads each sending %zu lines, %zu rounds, %s\n", threads, lines,
           rounds, bench::WineVersion());
    printf("%-8s %-8s %12s %14s %14s\n", "round", "form", "lines/s", "wait median us",
           "wait p90 us");
    std::vector<double> rate[2], wait[2];
    int status = 0;
    for (size_t round = 0; round < rounds && status == 0; round++) {
        // In turn, the other one first every second round: the machine's speed drifts.
        for (int turn = 0; turn < 2; turn++) {
            bool console = (turn + round) % 2 == 1;
            Round r;
            if (!Measure(console, threads, lines, outPath, &r)) {
                status = 2;
                break;
            }
            printf("%-8zu %-8s %12.0f %14.1f %14.1f\n", round + 1, console ? "console" : "window",
                   r.linesPerSecond, r.wait.median, r.wait.p90);
            fflush(stdout);
            rate[console].push_back(r.linesPerSecond);
            wait[console].push_back(r.wait.median);
        }
    }
    DeleteFileA(outPath.c_str());
    if (status != 0)
        return status;
    double windowRate = Median(rate[0]), consoleRate = Median(rate[1]);
    double windowWait = Median(wait[0]), consoleWait = Median(wait[1]);
    bool pass = windowRate >= consoleRate && windowWait <= consoleWait;
    printf("medians: window %.0f lines/s, wait %.1f us; console %.0f lines/s, wait %.1f us\n",
           windowRate, windowWait, consoleRate, consoleWait);
    printf("window / console: %.2f times the lines a second, %.2f times the wait\n",
           windowRate / consoleRate, windowWait / consoleWait);
    printf("verdict: %s (the window takes at least the console's lines a second, its senders "
           "wait no longer)\n",
           pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
