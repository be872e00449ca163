// The status report (admin query 700, answered with 701) and the command-line clients of
// a running server: --status [--json], --stop and --version.
#include "capture.h"
#include "sockets.h"
#include "status_report.h"

#include <stdio.h>

#if __has_include("zem_version.h")
#include "zem_version.h"
#endif
#ifndef ZEM_VERSION
// Used when no version header is found or it leaves the macro undefined. It has to stay a string
// literal, because AdminVersion joins it to its neighbours at compile time.
#define ZEM_VERSION "0.0.0"
#endif

namespace zem {

// How long the command-line clients wait for the server.
constexpr DWORD kAnswerWaitMs = 5000;
constexpr DWORD kStopWaitMs = 10000;
constexpr const char *kStatusClassName = "ZEMSTATUSCLIENT";

// ---- what the server holds ----

std::string AdminProgramName(uint32_t pid) {
    // Limited query rights are enough for reading the image path. A process that has ended or
    // refuses access yields an empty name rather than an error.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return "";
    wchar_t path[1024];
    // Counted in characters, not bytes. The call replaces it with the path's length without
    // terminator, which the loop and the subtraction below rely on.
    DWORD length = sizeof path / sizeof path[0];
    bool ok = QueryFullProcessImageNameW(process, 0, path, &length) != 0;
    CloseHandle(process);
    if (!ok)
        return "";
    const wchar_t *name = path;
    // Leaves `name` behind the last separator. For C:\zem\ZEM.exe, length is 14, name ends at
    // index 7 and wide becomes 7; without a separator the whole path is the name.
    for (DWORD i = 0; i < length; i++)
        if (path[i] == L'\\' || path[i] == L'/')
            name = path + i + 1;
    int wide = int(path + length - name);
    // A UTF-16 unit needs at most three UTF-8 bytes, so 1024 units fit in 3072 bytes.
    char utf8[3 * sizeof path / sizeof path[0]];
    int n = WideCharToMultiByte(CP_UTF8, 0, name, wide, utf8, sizeof utf8, nullptr, nullptr);
    return std::string(utf8, n > 0 ? size_t(n) : 0);
}

// Module names come in the client's code page; the report speaks UTF-8.
static std::string AnsiToUtf8(const std::string &text) {
    // The conversion call treats a length of 0 as an error, so empty text leaves early.
    if (text.empty())
        return text;
    // A byte never becomes more than one UTF-16 unit, so the input's size is enough. The real
    // count n then bounds the UTF-8 buffer at three bytes a unit, and the resize trims it. A
    // failed conversion gives an empty string.
    std::vector<wchar_t> wide(text.size());
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(),
                                int(wide.size()));
    std::string out(3 * size_t(n > 0 ? n : 0), '\0');
    int m =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], int(out.size()), nullptr, nullptr);
    out.resize(m > 0 ? size_t(m) : 0);
    return out;
}

// The registry and the socket table as one picture; the platform is asked about the sockets
// after both locks are left.
static void HoldingsTake(Holdings *h) {
    {
        LockHold hold(&registryLock);
        h->threadLimit = clientThreadLimit;
        h->threadsRefused = refusedRegistrations;
        for (const ProcessRecord *p : clientProcesses) {
            ProcessView view = {p, p->pid, p->startedCount, p->sockets, p->gone, p->program, {}};
            for (const ClientThread *t : p->threads)
                view.threads.push_back(ThreadView{t->tid, t->window, t->ending});
            h->processes.push_back(view);
        }
        SocketsCollect(&h->sockets);
    }
    SocketsInspect(&h->sockets);
    SwitchRegistrationsCopy(&h->registrations);
    CaptureViewTake(&h->capture);
    for (SwitchRegistration &r : h->registrations)
        r.module = AnsiToUtf8(r.module);
}

size_t AdminReport(char *text, size_t capacity, uint32_t format) {
    Holdings h;
    h.serverPid = GetCurrentProcessId();
    h.version = ZEM_VERSION;
    HoldingsTake(&h);
    return StatusReportWrite(h, format, text, capacity);
}

// Checks the query, then the window it names, and only then builds the report. The answer travels
// as a separate WM_COPYDATA to that window, not as a return value; a refused query gets just a log
// line.
void AdminAnswer(Payload query) {
    uint32_t target = 0, format = kStatusText;
    if (!AdminQueryDecode(query, &target, &format)) {
        // Two sizes are valid: the query without a format and the one with it. If the size is one
        // of these, the format must be what was refused.
        if (query.size != kAdminQuerySize && query.size != kAdminQueryFormatSize)
            LogLine(kLogError, 0, 0, "700 dropped: %u bytes of data, %u expected",
                    unsigned(query.size), unsigned(kAdminQuerySize));
        else
            LogLine(kLogError, 0, 0, "700 dropped: no report format %lu", (unsigned long)format);
        return;
    }
    // Window handles carry 32 significant bits even in 64-bit processes, so the 32-bit field holds
    // them whole.
    HWND window = reinterpret_cast<HWND>(uintptr_t(target));
    if (!IsWindow(window)) {
        LogLine(kLogError, 0, 0, "700 dropped: %08lX is no window", (unsigned long)target);
        return;
    }
    // Static storage keeps the large buffer off the stack, but it is shared by all calls, so two
    // answers must not be in progress at once.
    static char report[kStatusReportMax];
    size_t length = AdminReport(report, sizeof report, format);
    COPYDATASTRUCT copy = {0, DWORD(length), report};
    DWORD_PTR ignored = 0;
    // Bounded: a stuck admin tool must not stop the main window. SMTO_BLOCK: notices taken
    // inside the send were lost under Wine; they wait their turn instead.
    SendMessageTimeoutA(window, WM_COPYDATA, kAdminStatusReport, reinterpret_cast<LPARAM>(&copy),
                        SMTO_BLOCK, kAnswerWaitMs, &ignored);
    LogLine(kLogDebug, 0, 0, "status report sent to %08lX", (unsigned long)target);
}

// ---- command-line output ----

// Output of the command-line modes: the file of --out, else the standard output we were
// given (a redirection or a pipe), else the console of the parent.
struct Output {
    HANDLE handle;
    // True for handles opened here, which OutputWrite closes; the standard output handle belongs
    // to the process and stays open.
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
    // GetStdHandle gives null when the process has no standard output and INVALID_HANDLE_VALUE on
    // failure, so both are ruled out.
    if (given && given != INVALID_HANDLE_VALUE) {
        out.handle = given;
        return out;
    }
    // Fails when the parent has no console. The handle then stays invalid and OutputWrite drops
    // the text silently, leaving the exit code as the sole result.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        out.handle = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        out.owned = true;
    }
    return out;
}

// Each command writes its output in one piece: --out replaces the file.
void AdminWrite(const char *outPath, const char *text, size_t length) {
    Output out = OutputOpen(outPath);
    if (out.handle == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(out.handle, text, DWORD(length), &written, nullptr);
    if (out.owned)
        CloseHandle(out.handle);
}

static void OutputText(const char *outPath, const char *text) {
    AdminWrite(outPath, text, strlen(text));
}

void AdminUsage(const char *outPath) {
    OutputText(outPath,
               "usage: ZEM.exe                         run the socket server (one per desktop)\n"
               "       ZEM.exe --status [--json] [--out FILE]\n"
               "                                       print the running server's status (--json:\n"
               "                                       as one JSON document)\n"
               "       ZEM.exe --status --watch SECONDS [--out FILE]\n"
               "                                       the monitor's table of every process and\n"
               "                                       socket, anew every SECONDS (1 to 3600)\n"
               "       ZEM.exe --monitor               a window on the running server, refreshed\n"
               "                                       every second (it starts no server)\n"
               "       ZEM.exe --stop [--out FILE]     close the running server, wait for its end\n"
               "       ZEM.exe --version [--out FILE]  print this program's version\n"
               "       ZEM.exe --capture FILE [--capture-size KB] [--capture-files N]\n"
               "                                       make the running server write its traffic\n"
               "                                       to FILE (pcapng); with a size, in\n"
               "                                       files of at most KB each (FILE, FILE.1,\n"
               "                                       and on), the N newest kept\n"
               "       ZEM.exe --capture-stop [--out FILE]\n"
               "                                       end the running server's capture\n"
               "       ZEM.exe --help\n"
               "Output goes to FILE with --out, else to the standard output this program was\n"
               "given (a redirection, a pipe, or under Wine the Unix shell's own), else to the\n"
               "console of its parent. When none of these shows anything, use --out FILE.\n"
               "Exit codes: 0 done, 1 no server running, 2 the server did not answer or end\n"
               "in time, 3 bad command line, 4 a server runs already, 5 the server cannot start,\n"
               "6 the server could not start or stop the capture.\n"
               "Environment: ZEM_LOG log file (default ZEM.log in the current folder),\n"
               "ZEM_LOG_LEVEL 0 errors, 1 info (default), 2 debug; ZEM_CAPTURE FILE captures\n"
               "from the start, ZEM_CAPTURE_SIZE_KB and ZEM_CAPTURE_FILES as above.\n");
}

// ---- --status ----

static char statusText[kStatusReportMax + 1];
static size_t statusLength;
static bool statusArrived;

// Receives the report for AdminStatusCommand. The sender's data is valid only while the message is
// handled, so it is copied into the static buffer, cut to kStatusReportMax; the buffer's extra
// byte takes the terminator.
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

static const char kNoServer[] = "no server running (no ZEM32WINDOW window)\n";

static HWND FindServer(const char *outPath) {
    HWND server = FindWindowA(kServerWindowName, kServerWindowName);
    if (!server)
        OutputText(outPath, kNoServer);
    return server;
}

int AdminStatusFetch(uint32_t format, std::string *report) {
    HWND server = FindWindowA(kServerWindowName, kServerWindowName);
    if (!server)
        return kExitNoServer;
    statusArrived = false;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = StatusWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kStatusClassName;
    RegisterClassA(&wc);
    HWND own = CreateWindowExA(0, kStatusClassName, kStatusClassName, 0, 0, 0, 0, 0, nullptr,
                               nullptr, wc.hInstance, nullptr);
    if (!own)
        return kExitNoAnswer;
    uint8_t query[kAdminQueryFormatSize];
    PutU32(query + kAdminQueryOffWindow, uint32_t(reinterpret_cast<uintptr_t>(own)));
    PutU32(query + kAdminQueryOffFormat, format);
    // The text is asked for as it always was, so an older server still answers it.
    DWORD size = format == kStatusText ? kAdminQuerySize : kAdminQueryFormatSize;
    COPYDATASTRUCT copy = {0, size, query};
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
    if (!statusArrived)
        return kExitNoAnswer;
    report->assign(statusText, statusLength);
    return kExitOk;
}

int AdminStatusCommand(const char *outPath, uint32_t format) {
    std::string report;
    int status = AdminStatusFetch(format, &report);
    if (status == kExitNoServer)
        OutputText(outPath, kNoServer);
    else if (status == kExitNoAnswer)
        OutputText(outPath, "the server did not answer\n");
    else
        AdminWrite(outPath, report.data(), report.size());
    return status;
}

// ---- --version ----

void AdminVersion(const char *outPath) {
    OutputText(outPath, "ZEM.exe " ZEM_VERSION "\n");
}

// ---- --stop ----

int AdminStopCommand(const char *outPath) {
    HWND server = FindServer(outPath);
    if (!server)
        return kExitNoServer;
    DWORD pid = 0;
    GetWindowThreadProcessId(server, &pid);
    // Opened before the close is posted: the handle keeps the process object alive and its id from
    // being reused, so the wait concerns this very server. SYNCHRONIZE is the one right that
    // waiting needs.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Posted, not sent, so this returns at once and the time limit applies to the wait on the
    // process.
    PostMessageA(server, WM_CLOSE, 0, 0);
    // Without a process handle there is nothing to wait on, and the result counts as not ended.
    bool ended = process && WaitForSingleObject(process, kStopWaitMs) == WAIT_OBJECT_0;
    if (process)
        CloseHandle(process);
    char line[64];
    // Both formats take the same single argument. The longer one with a ten-digit pid is 35
    // characters, well within the 64 bytes.
    snprintf(line, sizeof line, ended ? "stopped pid=%lu\n" : "pid=%lu did not end in time\n",
             (unsigned long)pid);
    OutputText(outPath, line);
    return ended ? kExitOk : kExitNoAnswer;
}

// ---- --capture and --capture-stop ----

// The server's answer is the send's result.
static bool CaptureSendNotice(HWND server, uint32_t notice, const void *data, size_t size) {
    COPYDATASTRUCT copy = {0, DWORD(size), const_cast<void *>(data)};
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(server, WM_COPYDATA, notice, reinterpret_cast<LPARAM>(&copy),
                               SMTO_NORMAL, kStopWaitMs, &result) &&
           result == 1;
}

int AdminCaptureCommand(const char *outPath, const CaptureStart &start) {
    HWND server = FindServer(outPath);
    if (!server)
        return kExitNoServer;
    // The server has a folder of its own: it is given the full path.
    CaptureStart full = start;
    DWORD n = GetFullPathNameA(start.path, sizeof full.path, full.path, nullptr);
    uint8_t request[kCaptureStartMaxSize];
    size_t size = n > 0 && n < sizeof full.path ? CaptureStartEncode(full, request) : 0;
    if (size == 0) {
        OutputText(outPath, "the capture file's path is too long\n");
        return kExitUsage;
    }
    char line[kCaptureStartMaxPath + 64];
    if (!CaptureSendNotice(server, kAdminCaptureStart, request, size)) {
        snprintf(line, sizeof line, "the server did not start a capture to %s (see its log)\n",
                 full.path);
        OutputText(outPath, line);
        return kExitRefused;
    }
    snprintf(line, sizeof line, "capture started: %s\n", full.path);
    OutputText(outPath, line);
    return kExitOk;
}

int AdminCaptureStopCommand(const char *outPath) {
    HWND server = FindServer(outPath);
    if (!server)
        return kExitNoServer;
    if (!CaptureSendNotice(server, kAdminCaptureStop, nullptr, 0)) {
        OutputText(outPath, "no capture was running\n");
        return kExitRefused;
    }
    OutputText(outPath, "capture stopped\n");
    return kExitOk;
}

} // namespace zem
