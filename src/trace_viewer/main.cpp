// trace_viewer.exe: owns the "Trace Window" window that programs send their trace texts to
// with WM_COPYDATA. It shows them in a list; with --console it prints them instead, one line
// each, with the time and the sender's thread id.
#include "protocol.h"
#include "trace_ring.h"
#include "viewer_line.h"
#include "viewer_window.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kUsage[] =
    "usage: trace_viewer.exe [--lines N]\n"
    "       trace_viewer.exe --console [--file PATH] [--quiet]\n"
    "       trace_viewer.exe --stop\n"
    "Receives the trace lines of every program that uses the library, as the window\n"
    "\"Trace Window\", and shows them in that window with their time, process and thread.\n"
    "  --lines N    hold at most N lines, dropping the oldest (default 1048576)\n"
    "  --console    show no list: print each line with its local time and thread id\n"
    "  --file PATH  with --console, also append each line to PATH\n"
    "  --quiet      with --console, print nothing on stdout\n"
    "  --stop       close the running viewer and wait until it has ended\n"
    "Exit status: 0 done; 1 another viewer runs (or none, for --stop), or PATH cannot be\n"
    "opened; 2 bad usage, or the viewer did not end within 5 s of --stop.\n";

constexpr DWORD kStopWaitMs = 5000;
// A 32-bit process: 4 million lines and their texts take about 400 MB.
constexpr unsigned long kViewerLinesMax = 4u << 20;

struct Options {
    const char *filePath;
    bool quiet;
    bool stop;
    bool console;
    size_t lines; // 0: the default
};

// The one viewer of this process: the window procedure writes through it.
struct Viewer {
    FILE *file;
    bool quiet;
    HWND window;
};

Viewer viewer;

bool ParseOptions(int argc, char **argv, Options *options) {
    *options = Options{nullptr, false, false, false, 0};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--console") == 0) {
            options->console = true;
        } else if (strcmp(argv[i], "--lines") == 0 && i + 1 < argc) {
            char *end = nullptr;
            unsigned long n = strtoul(argv[++i], &end, 10);
            if (*end != '\0' || n == 0 || n > kViewerLinesMax)
                return false;
            options->lines = n;
        } else if (strcmp(argv[i], "--file") == 0 && i + 1 < argc)
            options->filePath = argv[++i];
        else if (strcmp(argv[i], "--quiet") == 0)
            options->quiet = true;
        else if (strcmp(argv[i], "--stop") == 0)
            options->stop = true;
        else
            return false;
    }
    bool consoleOnly = options->filePath || options->quiet;
    if (options->stop)
        return !consoleOnly && !options->console && options->lines == 0;
    return options->console ? options->lines == 0 : !consoleOnly;
}

HWND FindViewerWindow() {
    return FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName);
}

void WriteLine(const char *line, size_t length) {
    if (!viewer.quiet) {
        fwrite(line, 1, length, stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
    if (viewer.file) {
        fwrite(line, 1, length, viewer.file);
        fputc('\n', viewer.file);
        fflush(viewer.file);
    }
}

void ShowText(WPARAM threadId, const COPYDATASTRUCT *data) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Copy first and release the sender: it waits for us on every trace line it writes.
    char text[zem::kViewerTextMax];
    size_t length = 0;
    if (data->lpData != nullptr) {
        length = data->cbData < sizeof text ? data->cbData : sizeof text;
        memcpy(text, data->lpData, length);
    }
    ULONG_PTR tagId = data->dwData;
    ReplyMessage(0);

    char tag[zem::kViewerTagMax];
    zem::ViewerTagName(tagId, tag, sizeof tag);
    char line[zem::kViewerLineMax];
    size_t n = zem::FormatViewerLine(line, sizeof line, now, DWORD(threadId), tag, text, length);
    WriteLine(line, n);
}

LRESULT CALLBACK ViewerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COPYDATA:
        if (lParam != 0)
            ShowText(wParam, reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Ctrl+C ends the viewer through its window, so the file is closed as on WM_CLOSE.
BOOL WINAPI ConsoleHandler(DWORD) {
    PostMessageA(viewer.window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Named per desktop, so two viewers started at the same moment cannot both win.
HANDLE ClaimDesktop() {
    char desktop[128] = "Default";
    DWORD needed = 0;
    GetUserObjectInformationA(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desktop,
                              sizeof desktop - 1, &needed);
    desktop[sizeof desktop - 1] = '\0';
    char name[192];
    snprintf(name, sizeof name, "Local\\ZEM trace viewer %s", desktop);
    for (char *c = name + 6; *c; ++c)
        if (*c == '\\')
            *c = '_';
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

bool CreateConsoleWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ViewerWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = zem::kTraceWindowName;
    if (!RegisterClassA(&wc))
        return false;
    // Top-level and never shown: FindWindow finds it, nothing appears on screen.
    viewer.window = CreateWindowA(zem::kTraceWindowName, zem::kTraceWindowName, WS_OVERLAPPED, 0, 0,
                                  0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    return viewer.window != nullptr;
}

bool CreateListWindow(const Options &options) {
    zem::ViewerSettings settings;
    settings.lines = options.lines ? options.lines : zem::kTraceRingDefaultLines;
    settings.bytes = settings.lines * zem::kTraceRingBytesPerLine;
    settings.show = SW_SHOWNORMAL;
    viewer.window = zem::ViewerWindowCreate(GetModuleHandleA(nullptr), settings);
    return viewer.window != nullptr;
}

int StopRunningViewer() {
    HWND window = FindViewerWindow();
    if (window == nullptr) {
        fprintf(stderr, "trace_viewer: no Trace Window is running\n");
        return 1;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    PostMessageA(window, WM_CLOSE, 0, 0);
    bool ended;
    if (process != nullptr) {
        ended = WaitForSingleObject(process, kStopWaitMs) == WAIT_OBJECT_0;
        CloseHandle(process);
    } else {
        DWORD start = GetTickCount();
        while (IsWindow(window) && GetTickCount() - start < kStopWaitMs)
            Sleep(10);
        ended = !IsWindow(window);
    }
    if (!ended) {
        fprintf(stderr, "trace_viewer: the running viewer did not end within %lu ms\n",
                static_cast<unsigned long>(kStopWaitMs));
        return 2;
    }
    return 0;
}

int RunViewer(const Options &options) {
    HANDLE claim = ClaimDesktop();
    if (claim == nullptr || FindViewerWindow() != nullptr) {
        fprintf(stderr, "trace_viewer: a Trace Window is already running on this desktop\n");
        if (claim)
            CloseHandle(claim);
        return 1;
    }
    viewer.quiet = options.quiet;
    if (options.filePath) {
        viewer.file = fopen(options.filePath, "a");
        if (viewer.file == nullptr) {
            fprintf(stderr, "trace_viewer: cannot open %s\n", options.filePath);
            CloseHandle(claim);
            return 1;
        }
    }
    int status = 1;
    if (options.console ? CreateConsoleWindow() : CreateListWindow(options)) {
        SetConsoleCtrlHandler(ConsoleHandler, TRUE);
        // Scripts wait for this line before they start the programs they trace.
        fprintf(stderr, "trace_viewer: receiving as \"%s\"\n", zem::kTraceWindowName);
        fflush(stderr);
        // Started from a double click, the console is ours alone: the list is all we show.
        DWORD processes[2];
        if (!options.console && GetConsoleProcessList(processes, 2) == 1)
            FreeConsole();
        if (options.console) {
            MSG message;
            while (GetMessageA(&message, nullptr, 0, 0) > 0)
                DispatchMessageA(&message);
        } else {
            zem::ViewerWindowRun();
        }
        status = 0;
    } else {
        fprintf(stderr, "trace_viewer: cannot create the window (error %lu)\n",
                static_cast<unsigned long>(GetLastError()));
    }
    if (viewer.file)
        fclose(viewer.file);
    CloseHandle(claim);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fputs(kUsage, stderr);
        return 2;
    }
    return options.stop ? StopRunningViewer() : RunViewer(options);
}
