// ZEM.exe: the socket server. Without arguments it runs the server: the hidden main window
// "ZEM32WINDOW" takes the notices of the clients, and each client thread gets a worker of
// its own. --status and --stop talk to a running server instead.
#include "capture.h"
#include "monitor.h"
#include "sockets.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

// Closes the gap between two servers that start at the same moment and both find no window.
constexpr const char *kServerMutexName = "ZEM32WINDOW server";

static bool OtherServerRuns() {
    serverMutex = CreateMutexA(nullptr, FALSE, kServerMutexName);
    bool other = !serverMutex || GetLastError() == ERROR_ALREADY_EXISTS;
    return other || FindWindowA(kServerWindowName, kServerWindowName) != nullptr;
}

// 1 to 3600 seconds.
static bool ParseWatchSeconds(const char *text, uint32_t *seconds) {
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 10);
    *seconds = uint32_t(n);
    return *end == '\0' && n >= 1 && n <= 3600;
}

static int Serve(HINSTANCE instance) {
    LogOpen();
    if (OtherServerRuns()) {
        LogLine(kLogInfo, 0, 0, "another server runs on this desktop: exiting");
        LogClose();
        return kExitAlreadyRunning;
    }
    WSADATA wsa;
    int rc = WSAStartup(MAKEWORD(2, 2), &wsa);
    if (rc != 0) {
        LogLine(kLogError, 0, 0, "WSAStartup(2.2) of the platform failed: %d", rc);
        LogClose();
        return kExitStartFailed;
    }
    zemMessageId = RegisterWindowMessageA(kZemMessageName);
    ClientsInit();
    SocketsInit();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kServerWindowName;
    if (!zemMessageId || !RegisterClassA(&wc) || !WorkerRegisterClass(instance) ||
        !(mainWindow = CreateWindowExA(0, kServerWindowName, kServerWindowName, 0, CW_USEDEFAULT, 0,
                                       CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr))) {
        LogLine(kLogError, 0, 0, "cannot create the main window (error %lu)", GetLastError());
        WSACleanup();
        LogClose();
        return kExitStartFailed;
    }
    LogLine(kLogInfo, 0, 0, "server started, main window %08lX, message id %X",
            (unsigned long)reinterpret_cast<uintptr_t>(mainWindow), unsigned(zemMessageId));

    CaptureInit();
    WorkerSparesTopUp();
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    WorkerSparesEnd();
    ClientsShutdown();
    SocketsShutdown();
    CaptureShutdown();
    WSACleanup();
    LogLine(kLogInfo, 0, 0, "server stopped");
    LogClose();
    return kExitOk;
}

enum Mode {
    kModeServe,
    kModeStatus,
    kModeStop,
    kModeVersion,
    kModeHelp,
    kModeCapture,
    kModeCaptureStop,
    kModeMonitor
};

// A number of the command line: decimal, at most 32 bits.
static bool ParseNumber(const char *text, uint32_t *value) {
    char *end = nullptr;
    unsigned long n = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-' || n > 0xFFFFFFFFul)
        return false;
    *value = uint32_t(n);
    return true;
}

static int Run(HINSTANCE instance, int argc, char **argv) {
    Mode mode = kModeServe;
    const char *outPath = nullptr;
    bool json = false;
    uint32_t watchSeconds = 0;
    bool bad = false;
    CaptureStart capture = {};
    bool captureLimits = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--status") == 0)
            mode = kModeStatus;
        else if (strcmp(arg, "--json") == 0)
            json = true;
        else if (strcmp(arg, "--monitor") == 0)
            mode = kModeMonitor;
        else if (strcmp(arg, "--watch") == 0 && i + 1 < argc)
            bad |= !ParseWatchSeconds(argv[++i], &watchSeconds);
        else if (strcmp(arg, "--stop") == 0)
            mode = kModeStop;
        else if (strcmp(arg, "--version") == 0)
            mode = kModeVersion;
        else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0)
            mode = kModeHelp;
        else if (strcmp(arg, "--out") == 0 && i + 1 < argc)
            outPath = argv[++i];
        else if (strcmp(arg, "--capture") == 0 && i + 1 < argc) {
            mode = kModeCapture;
            bad |= lstrlenA(argv[i + 1]) > int(kCaptureStartMaxPath);
            lstrcpynA(capture.path, argv[++i], sizeof capture.path);
        } else if (strcmp(arg, "--capture-size") == 0 && i + 1 < argc) {
            bad |= !ParseNumber(argv[++i], &capture.sizeKb);
            captureLimits = true;
        } else if (strcmp(arg, "--capture-files") == 0 && i + 1 < argc) {
            bad |= !ParseNumber(argv[++i], &capture.files);
            captureLimits = true;
        } else if (strcmp(arg, "--capture-stop") == 0)
            mode = kModeCaptureStop;
        else
            bad = true;
    }
    // --json and --watch are forms of the status only, and not together.
    if (bad || (json && mode != kModeStatus) || (watchSeconds && (mode != kModeStatus || json)) ||
        (captureLimits && mode != kModeCapture)) {
        AdminUsage(outPath);
        return kExitUsage;
    }
    switch (mode) {
    case kModeStatus:
        if (watchSeconds)
            return MonitorWatchCommand(outPath, watchSeconds);
        return AdminStatusCommand(outPath, json ? kStatusJson : kStatusText);
    case kModeStop:
        return AdminStopCommand(outPath);
    case kModeCapture:
        return AdminCaptureCommand(outPath, capture);
    case kModeCaptureStop:
        return AdminCaptureStopCommand(outPath);
    case kModeVersion:
        AdminVersion(outPath);
        return kExitOk;
    case kModeHelp:
        AdminUsage(outPath);
        return kExitOk;
    case kModeMonitor:
        return MonitorCommand(instance);
    case kModeServe:
        break;
    }
    return Serve(instance);
}

} // namespace zem

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return zem::Run(instance, __argc, __argv);
}
