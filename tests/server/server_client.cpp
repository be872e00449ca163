#include "server_client.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

namespace zemtest {

using namespace zem;

constexpr const char *kServerProgram = "ZEM.exe";
constexpr const char *kChildProgram = "zem_server_child.exe";

// ---- the server process ----

static std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n);
    size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
}

static HWND FindServerWindow() {
    return FindWindowA(kServerWindowName, kServerWindowName);
}

// Closes a server left by an earlier, failed run, so every test starts alone.
static bool CloseLeftover() {
    HWND left = FindServerWindow();
    if (!left)
        return true;
    DWORD pid = 0;
    GetWindowThreadProcessId(left, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageA(left, WM_CLOSE, 0, 0);
    bool ended = process && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (process)
        CloseHandle(process);
    return ended;
}

// Starts a program of the test program's folder; its output goes to `output` when given.
static bool Launch(const char *program, const char *arguments, HANDLE output,
                   PROCESS_INFORMATION *info) {
    std::string exe = ProgramFolder() + "\\" + program;
    std::string line = "\"" + exe + "\" " + arguments;
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    if (output) {
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdOutput = output;
        start.hStdError = output;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    return CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, output != nullptr, 0,
                          nullptr, nullptr, &start, info) != 0;
}

bool ServerStart(ServerProcess *server) {
    *server = ServerProcess();
    if (!CloseLeftover() || !Launch(kServerProgram, "", nullptr, &server->info))
        return false;
    // A GUI program with a message loop becomes idle; the library relies on that.
    if (WaitForInputIdle(server->info.hProcess, kWaitMs) != 0)
        return false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kWaitMs; Sleep(2)) {
        HWND window = FindServerWindow();
        DWORD pid = 0;
        if (window && GetWindowThreadProcessId(window, &pid) && pid == server->info.dwProcessId) {
            server->window = window;
            return true;
        }
    }
    return false;
}

int ServerStop(ServerProcess *server) {
    if (!server->info.hProcess)
        return -1;
    if (WaitForSingleObject(server->info.hProcess, 0) != WAIT_OBJECT_0)
        PostMessageA(server->window, WM_CLOSE, 0, 0);
    int code = -1;
    DWORD exitCode = 0;
    if (WaitForSingleObject(server->info.hProcess, 10000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(server->info.hProcess, &exitCode))
        code = int(exitCode);
    else
        TerminateProcess(server->info.hProcess, 99);
    CloseHandle(server->info.hThread);
    CloseHandle(server->info.hProcess);
    *server = ServerProcess();
    return code;
}

static int RunProgram(const char *program, const char *arguments, std::string *output) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION info = {};
    bool started = Launch(program, arguments, writeEnd, &info);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    // The texts are far smaller than the pipe's buffer: wait first, then read it empty.
    int code = -1;
    DWORD exitCode = 0;
    if (WaitForSingleObject(info.hProcess, 15000) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(info.hProcess, &exitCode))
        code = int(exitCode);
    else
        TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(readEnd);
    if (output)
        *output = text;
    return code;
}

int RunServerCommand(const char *arguments, std::string *output) {
    return RunProgram(kServerProgram, arguments, output);
}

int RunChild(const char *arguments, std::string *output) {
    return RunProgram(kChildProgram, arguments, output);
}

bool ChildStart(const char *arguments, PROCESS_INFORMATION *info) {
    *info = PROCESS_INFORMATION();
    static unsigned started;
    char eventName[64];
    snprintf(eventName, sizeof eventName, "zem_server_child_ready_%lu_%u",
             (unsigned long)GetCurrentProcessId(), ++started);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, eventName);
    if (!ready)
        return false;
    std::string line = std::string(eventName) + " " + arguments;
    bool ok = Launch(kChildProgram, line.c_str(), nullptr, info);
    if (ok) {
        HANDLE either[2] = {ready, info->hProcess};
        ok = WaitForMultipleObjects(2, either, FALSE, 2 * kWaitMs) == WAIT_OBJECT_0;
        if (!ok) {
            TerminateProcess(info->hProcess, 99);
            CloseHandle(info->hThread);
            CloseHandle(info->hProcess);
            *info = PROCESS_INFORMATION();
        }
    }
    CloseHandle(ready);
    return ok;
}

// ---- the client window ----

constexpr UINT kMsgFreeze = WM_APP + 7;

static LRESULT CALLBACK ClientWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ClientWindow *client = static_cast<ClientWindow *>(WindowContext(window, message, lParam));
    if (message == WM_COPYDATA && client) {
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Payload data = MakePayload(copy->lpData, copy->cbData);
        DWORD tid = DWORD(copy->dwData);
        std::lock_guard<std::mutex> hold(client->lock);
        uint32_t worker = 0;
        int32_t refusal = 0;
        if (wParam == kNoticeThreadWindow && ThreadRefusalDecode(data, &refusal))
            client->refusals[tid].push_back(refusal);
        if (wParam == kNoticeThreadWindow)
            client->lastThreadWindow[tid].assign(data.data, data.data + data.size);
        if (wParam == kNoticeThreadWindow && ThreadWindowDecode(data, &worker))
            client->threadWindows[tid].push_back(reinterpret_cast<HWND>(uintptr_t(worker)));
        else if (wParam == client->messageId || wParam == kOvertakingReply) {
            client->replies[tid].emplace_back(data.data, data.data + data.size);
            if (wParam == kOvertakingReply)
                client->overtaking[tid]++;
        } else if (wParam == kAdminStatusReport)
            client->reports.emplace_back(reinterpret_cast<const char *>(data.data), data.size);
        else if (wParam == kAsyncReply)
            client->asyncReplies.emplace_back(data.data, data.data + data.size);
        else
            client->others.push_back(wParam);
        client->changed.notify_all();
        return 0;
    }
    if (message == kMsgFreeze && client) {
        WaitForSingleObject(client->thaw, INFINITE);
        return 0;
    }
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- windows on threads of their own ----

void *WindowContext(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const CREATESTRUCTA *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<void *>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

struct WindowStartup {
    const char *className;
    WNDPROC procedure;
    void *context;
    HWND window;
    HANDLE ready;
};

static DWORD WINAPI WindowThreadMain(LPVOID parameter) {
    WindowStartup *startup = static_cast<WindowStartup *>(parameter);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = startup->procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = startup->className;
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, startup->className, startup->className, 0, 0, 0, 0, 0, nullptr,
                                  nullptr, wc.hInstance, startup->context);
    startup->window = window;
    SetEvent(startup->ready);
    if (!window)
        return 1;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}

bool WindowThreadStart(const char *className, WNDPROC procedure, void *context, HWND *window,
                       HANDLE *thread) {
    WindowStartup startup = {className, procedure, context, nullptr,
                             CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    *thread = CreateThread(nullptr, 0, WindowThreadMain, &startup, 0, nullptr);
    if (*thread)
        WaitForSingleObject(startup.ready, kWaitMs);
    CloseHandle(startup.ready);
    *window = startup.window;
    return *window != nullptr;
}

void WindowThreadStop(HWND *window, HANDLE *thread) {
    if (*window)
        PostMessageA(*window, WM_CLOSE, 0, 0);
    if (*thread) {
        WaitForSingleObject(*thread, kWaitMs);
        CloseHandle(*thread);
    }
    *window = nullptr;
    *thread = nullptr;
}

bool ClientStart(ClientWindow *client) {
    client->messageId = RegisterWindowMessageA(kZemMessageName);
    client->thaw = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    char className[32];
    snprintf(className, sizeof className, "ZEMTESTCLIENT%08lX",
             (unsigned long)GetCurrentProcessId());
    return WindowThreadStart(className, ClientWndProc, client, &client->window, &client->thread);
}

void ClientStop(ClientWindow *client) {
    ClientThaw(client);
    WindowThreadStop(&client->window, &client->thread);
    CloseHandle(client->thaw);
}

void ClientFreeze(ClientWindow *client) {
    ResetEvent(client->thaw);
    PostMessageA(client->window, kMsgFreeze, 0, 0);
}

void ClientThaw(ClientWindow *client) {
    SetEvent(client->thaw);
}

// ---- spare threads ----

constexpr DWORD kSpareNoticeFailed = 2;

static DWORD WINAPI SpareMain(LPVOID parameter) {
    const SpareThread *spare = static_cast<const SpareThread *>(parameter);
    WaitForSingleObject(spare->quit, INFINITE);
    if (spare->leaveServer &&
        !SendNotice(spare->leaveServer, kNoticeThreadGone, GetCurrentThreadId(), spare->leaveWindow,
                    GetCurrentProcessId()))
        return kSpareNoticeFailed;
    return 0;
}

bool SpareStart(SpareThread *spare) {
    *spare = SpareThread();
    spare->quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    spare->thread = CreateThread(nullptr, 0, SpareMain, spare, 0, &spare->id);
    return spare->thread != nullptr;
}

// The thread's exit code, or STILL_ACTIVE when it did not end in time.
static DWORD SpareEnd(SpareThread *spare) {
    SetEvent(spare->quit);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(spare->thread, kWaitMs) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(spare->thread, &code))
        code = STILL_ACTIVE;
    CloseHandle(spare->thread);
    CloseHandle(spare->quit);
    return code;
}

void SpareStop(SpareThread *spare) {
    SpareEnd(spare);
}

bool SpareLeave(SpareThread *spare, HWND server, HWND libraryWindow) {
    spare->leaveServer = server;
    spare->leaveWindow = libraryWindow;
    return SpareEnd(spare) == 0;
}

// ---- sending ----

static bool SendCopy(HWND target, WPARAM kind, ULONG_PTR dwData, const void *data, size_t size) {
    COPYDATASTRUCT copy;
    copy.dwData = dwData;
    copy.cbData = DWORD(size);
    copy.lpData = size ? const_cast<void *>(data) : nullptr;
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(target, WM_COPYDATA, kind, reinterpret_cast<LPARAM>(&copy),
                               SMTO_NORMAL, kWaitMs, &ignored) != 0;
}

bool SendNotice(HWND server, WPARAM notice, DWORD tid, const void *data, size_t size) {
    return SendCopy(server, notice, tid, data, size);
}

bool SendNotice(HWND server, WPARAM notice, DWORD tid, HWND libraryWindow, DWORD pid) {
    uint8_t data[kNoticeSize];
    NoticeEncode(data, uint32_t(reinterpret_cast<uintptr_t>(libraryWindow)), pid);
    return SendCopy(server, notice, tid, data, sizeof data);
}

template <typename Ready> static bool WaitFor(ClientWindow *client, Ready ready) {
    std::unique_lock<std::mutex> hold(client->lock);
    return client->changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), ready);
}

HWND Register(ClientWindow *client, HWND server, DWORD tid) {
    uint8_t notice[kNoticeSize];
    NoticeEncode(notice, uint32_t(uintptr_t(client->window)), GetCurrentProcessId());
    return RegisterWith(client, server, tid, notice, sizeof notice);
}

HWND RegisterWith(ClientWindow *client, HWND server, DWORD tid, const void *notice, size_t size) {
    size_t before;
    {
        std::lock_guard<std::mutex> hold(client->lock);
        before = client->threadWindows[tid].size();
    }
    {
        // A server that answered inside the 651 send would wait for this lock for ever.
        std::lock_guard<std::mutex> hold(client->lock);
        if (!SendNotice(server, kNoticeThreadRegister, tid, notice, size))
            return nullptr;
    }
    if (!WaitFor(client, [&] { return client->threadWindows[tid].size() > before; }))
        return nullptr;
    std::lock_guard<std::mutex> hold(client->lock);
    return client->threadWindows[tid].back();
}

bool SendDataWithTag(HWND worker, uint32_t function, ULONG_PTR dwData, const void *data,
                     size_t size) {
    return SendCopy(worker, function, dwData, data, size);
}

bool SendData(ClientWindow *client, HWND worker, uint32_t function, const void *data, size_t size) {
    return SendCopy(worker, function, client->messageId, data, size);
}

bool SendScalar(ClientWindow *client, HWND worker, uint32_t function, uint32_t argument) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutA(worker, client->messageId, function, LPARAM(argument), SMTO_NORMAL,
                               kWaitMs, &ignored) != 0;
}

bool SendSetError(ClientWindow *client, HWND worker, int32_t code) {
    uint8_t data[kSetErrorSize];
    PutU32(data + kSetErrorOffCode, uint32_t(code));
    return SendData(client, worker, kFnSetLastError, data, sizeof data);
}

// ---- replies ----

bool WaitReply(ClientWindow *client, DWORD tid, std::vector<uint8_t> *reply) {
    if (!WaitFor(client, [&] { return !client->replies[tid].empty(); }))
        return false;
    std::lock_guard<std::mutex> hold(client->lock);
    *reply = std::move(client->replies[tid].front());
    client->replies[tid].pop_front();
    return true;
}

bool WaitAsyncReply(ClientWindow *client, DWORD ms, std::vector<uint8_t> *reply) {
    std::unique_lock<std::mutex> hold(client->lock);
    if (!client->changed.wait_for(hold, std::chrono::milliseconds(ms),
                                  [&] { return !client->asyncReplies.empty(); }))
        return false;
    *reply = std::move(client->asyncReplies.front());
    client->asyncReplies.pop_front();
    return true;
}

size_t UnreadReplies(ClientWindow *client, DWORD tid) {
    std::lock_guard<std::mutex> hold(client->lock);
    return client->replies[tid].size();
}

int32_t WaitIntReply(ClientWindow *client, DWORD tid, int32_t fallback) {
    std::vector<uint8_t> reply;
    int32_t value = fallback;
    if (WaitReply(client, tid, &reply))
        PayloadI32(MakePayload(reply.data(), reply.size()), kIntReplyOffValue, &value);
    return value;
}

int32_t AskLastError(ClientWindow *client, HWND worker, DWORD tid) {
    if (!SendScalar(client, worker, kFnGetLastError, 0))
        return -12345;
    return WaitIntReply(client, tid, -12345);
}

// ---- status ----

bool QueryStatus(ClientWindow *client, HWND server, std::string *report, uint32_t format) {
    uint8_t query[kAdminQueryFormatSize];
    PutU32(query + kAdminQueryOffWindow, uint32_t(reinterpret_cast<uintptr_t>(client->window)));
    PutU32(query + kAdminQueryOffFormat, format);
    size_t size = format == kStatusText ? kAdminQuerySize : kAdminQueryFormatSize;
    if (!SendCopy(server, kAdminStatusQuery, 0, query, size))
        return false;
    if (!WaitFor(client, [&] { return !client->reports.empty(); }))
        return false;
    std::lock_guard<std::mutex> hold(client->lock);
    *report = client->reports.front();
    client->reports.pop_front();
    return true;
}

bool HasLine(const std::string &report, const std::string &line) {
    size_t at = 0;
    while ((at = report.find(line, at)) != std::string::npos) {
        bool starts = at == 0 || report[at - 1] == '\n';
        size_t end = at + line.size();
        if (starts && (end == report.size() || report[end] == '\n'))
            return true;
        at = end;
    }
    return false;
}

bool WaitStatusLine(ClientWindow *client, HWND server, const std::string &line, bool present,
                    std::string *report) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 2 * kWaitMs; Sleep(10)) {
        if (!QueryStatus(client, server, report))
            return false;
        if (HasLine(*report, line) == present)
            return true;
    }
    return false;
}

std::string ProcessLine(DWORD pid, int started, int threads, int windows, int sockets) {
    char line[128];
    snprintf(line, sizeof line, "process %lu started=%d threads=%d windows=%d sockets=%d gone=0",
             (unsigned long)pid, started, threads, windows, sockets);
    return line;
}

std::string FindProcessLine(const std::string &report, DWORD pid) {
    std::string head = "process " + std::to_string(pid) + " ";
    size_t at = 0;
    while ((at = report.find(head, at)) != std::string::npos) {
        if (at == 0 || report[at - 1] == '\n') {
            size_t end = report.find('\n', at);
            return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        at += head.size();
    }
    return "";
}

} // namespace zemtest
