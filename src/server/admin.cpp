// The status report (admin query 700, answered with 701) and the command-line clients of
// a running server: --status and --stop.
#include "server.h"

#include <stdarg.h>
#include <stdio.h>

namespace zem {

// How long the command-line clients wait for the server.
constexpr DWORD kAnswerWaitMs = 5000;
constexpr DWORD kStopWaitMs = 10000;
constexpr const char *kStatusClassName = "ZEMSTATUSCLIENT";

// ---- report ----

// Bounded text building: a line that does not fit whole is not written.
struct TextOut {
    char *text;
    size_t capacity;
    size_t length;
};

static bool AppendLine(TextOut *out, const char *format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
static bool AppendLine(TextOut *out, const char *format, ...) {
    size_t room = out->capacity - out->length;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out->text + out->length, room, format, args);
    va_end(args);
    if (n < 0 || size_t(n) >= room) {
        out->text[out->length] = '\0';
        return false;
    }
    out->length += size_t(n);
    return true;
}

size_t AdminReport(char *text, size_t capacity) {
    // Room kept for the line that says the report was cut.
    constexpr size_t kTailRoom = 32;
    if (capacity <= kTailRoom)
        return 0;
    TextOut out = {text, capacity - kTailRoom, 0};
    text[0] = '\0';
    size_t left;
    {
        LockHold hold(&registryLock);
        size_t threads = 0, windows = 0;
        for (const ProcessRecord *p : clientProcesses)
            for (const ClientThread *t : p->threads) {
                threads++;
                windows += t->window != nullptr;
            }
        AppendLine(&out, "pid=%lu\nprocesses=%u\nthreads=%u\nwindows=%u\n",
                   (unsigned long)GetCurrentProcessId(), unsigned(clientProcesses.size()),
                   unsigned(threads), unsigned(windows));
        size_t written = 0;
        for (const ProcessRecord *p : clientProcesses) {
            size_t own = 0;
            for (const ClientThread *t : p->threads)
                own += t->window != nullptr;
            if (!AppendLine(
                    &out, "process %lu started=%ld threads=%u windows=%u sockets=%ld gone=%d\n",
                    (unsigned long)p->pid, long(p->startedCount), unsigned(p->threads.size()),
                    unsigned(own), long(p->sockets), p->gone ? 1 : 0))
                break;
            written++;
        }
        left = clientProcesses.size() - written;
    }
    if (left) {
        out.capacity += kTailRoom;
        AppendLine(&out, "truncated=%u\n", unsigned(left));
    }
    return out.length;
}

void AdminAnswer(Payload query) {
    uint32_t target = 0;
    if (!AdminQueryDecode(query, &target)) {
        LogLine(kLogError, 0, 0, "700 dropped: %u bytes of data, %u expected", unsigned(query.size),
                unsigned(kAdminQuerySize));
        return;
    }
    HWND window = reinterpret_cast<HWND>(uintptr_t(target));
    if (!IsWindow(window)) {
        LogLine(kLogError, 0, 0, "700 dropped: %08lX is no window", (unsigned long)target);
        return;
    }
    static char report[kStatusReportMax];
    size_t length = AdminReport(report, sizeof report);
    COPYDATASTRUCT copy = {0, DWORD(length), report};
    DWORD_PTR ignored = 0;
    // Bounded: a stuck admin tool must not stop the main window.
    SendMessageTimeoutA(window, WM_COPYDATA, kAdminStatusReport, reinterpret_cast<LPARAM>(&copy),
                        SMTO_NORMAL, kAnswerWaitMs, &ignored);
    LogLine(kLogDebug, 0, 0, "status report sent to %08lX", (unsigned long)target);
}

// ---- command-line output ----

// Output of the command-line modes: the file of --out, else the standard output we were
// given (a redirection or a pipe), else the console of the parent.
struct Output {
    HANDLE handle;
    bool owned;
};

static Output OutputOpen(const char *outPath) {
    Output out = {INVALID_HANDLE_VALUE, false};
    if (outPath) {
        out.handle = CreateFileA(outPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        out.owned = true;
        return out;
    }
    HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
    if (given && given != INVALID_HANDLE_VALUE) {
        out.handle = given;
        return out;
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        out.handle = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        out.owned = true;
    }
    return out;
}

// Each command writes its output in one piece: --out replaces the file.
static void OutputWrite(const char *outPath, const char *text, size_t length) {
    Output out = OutputOpen(outPath);
    if (out.handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(out.handle, text, DWORD(length), &written, nullptr);
    if (out.owned)
        CloseHandle(out.handle);
}

static void OutputText(const char *outPath, const char *text) {
    OutputWrite(outPath, text, strlen(text));
}

void AdminUsage(const char *outPath) {
    OutputText(outPath,
               "usage: ZEM.exe                         run the socket server (one per desktop)\n"
               "       ZEM.exe --status [--out FILE]   print the running server's status\n"
               "       ZEM.exe --stop [--out FILE]     close the running server, wait for its end\n"
               "       ZEM.exe --help\n"
               "Output goes to FILE with --out, else to the standard output this program was\n"
               "given (a redirection, a pipe, or under Wine the Unix shell's own), else to the\n"
               "console of its parent. When none of these shows anything, use --out FILE.\n"
               "Exit codes: 0 done, 1 no server running, 2 the server did not answer or end\n"
               "in time, 3 bad command line, 4 a server runs already, 5 the server cannot start.\n"
               "Environment: ZEM_LOG log file (default ZEM.log in the current folder),\n"
               "ZEM_LOG_LEVEL 0 errors, 1 info (default), 2 debug.\n");
}

// ---- --status ----

static char statusText[kStatusReportMax + 1];
static size_t statusLength;
static bool statusArrived;

static LRESULT CALLBACK StatusWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && wParam == kAdminStatusReport) {
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Payload report = MakePayload(copy->lpData, copy->cbData);
        statusLength = report.size < kStatusReportMax ? report.size : kStatusReportMax;
        memcpy(statusText, report.data, statusLength);
        statusText[statusLength] = '\0';
        statusArrived = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static HWND FindServer(const char *outPath) {
    HWND server = FindWindowA(kServerWindowName, kServerWindowName);
    if (!server)
        OutputText(outPath, "no server running (no ZEM32WINDOW window)\n");
    return server;
}

int AdminStatusCommand(const char *outPath) {
    HWND server = FindServer(outPath);
    if (!server)
        return kExitNoServer;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = StatusWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kStatusClassName;
    RegisterClassA(&wc);
    HWND own = CreateWindowExA(0, kStatusClassName, kStatusClassName, 0, 0, 0, 0, 0, nullptr,
                               nullptr, wc.hInstance, nullptr);
    if (!own)
        return kExitNoAnswer;
    uint8_t query[kAdminQuerySize];
    PutU32(query + kAdminQueryOffWindow, uint32_t(reinterpret_cast<uintptr_t>(own)));
    COPYDATASTRUCT copy = {0, sizeof query, query};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(server, WM_COPYDATA, kAdminStatusQuery, reinterpret_cast<LPARAM>(&copy),
                        SMTO_NORMAL, kAnswerWaitMs, &ignored);
    // The report is sent to our window; it is delivered while we look for messages.
    DWORD start = GetTickCount();
    while (!statusArrived) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        DWORD spent = GetTickCount() - start;
        if (statusArrived || spent >= kAnswerWaitMs)
            break;
        MsgWaitForMultipleObjectsEx(0, nullptr, kAnswerWaitMs - spent, QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
    DestroyWindow(own);
    if (!statusArrived) {
        OutputText(outPath, "the server did not answer\n");
        return kExitNoAnswer;
    }
    OutputWrite(outPath, statusText, statusLength);
    return kExitOk;
}

// ---- --stop ----

int AdminStopCommand(const char *outPath) {
    HWND server = FindServer(outPath);
    if (!server)
        return kExitNoServer;
    DWORD pid = 0;
    GetWindowThreadProcessId(server, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageA(server, WM_CLOSE, 0, 0);
    bool ended = process && WaitForSingleObject(process, kStopWaitMs) == WAIT_OBJECT_0;
    if (process)
        CloseHandle(process);
    char line[64];
    snprintf(line, sizeof line, ended ? "stopped pid=%lu\n" : "pid=%lu did not end in time\n",
             (unsigned long)pid);
    OutputText(outPath, line);
    return ended ? kExitOk : kExitNoAnswer;
}

} // namespace zem
