// --status --watch: the monitor's table in a terminal, taken anew every few seconds.
#include "monitor.h"

#include "monitor_model.h"
#include "sockets.h"

#include <stdio.h>

#include <string>

namespace zem {

namespace {

HANDLE stopWatch;

BOOL WINAPI WatchInterrupted(DWORD) {
    SetEvent(stopWatch);
    return TRUE;
}

std::string Clock() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute),
             unsigned(t.wSecond));
    return text;
}

} // namespace

int MonitorWatchCommand(const char *outPath, uint32_t seconds) {
    stopWatch = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(WatchInterrupted, TRUE);
    MonitorSnapshot last;
    bool haveLast = false;
    DWORD lastTaken = 0;
    int status = kExitOk;
    for (;;) {
        std::string report, error, text;
        status = AdminStatusFetch(kStatusJson, &report);
        MonitorSnapshot now;
        if (status == kExitNoServer) {
            text = "no server running (no ZEM32WINDOW window)\n";
        } else if (status != kExitOk) {
            text = "the server did not answer\n";
        } else if (!MonitorParse(report, &now, &error)) {
            text = "the server's report cannot be read: " + error + "\n";
            status = kExitNoAnswer;
        } else {
            DWORD taken = GetTickCount();
            std::vector<MonitorRow> rows =
                MonitorRows(now, haveLast ? &last : nullptr, haveLast ? taken - lastTaken : 0);
            MonitorSort(&rows, kMonitorPid, false);
            // With --out the file holds the newest table only.
            text = "---- " + Clock() + "\n" + MonitorTable(now, rows);
            last = now;
            haveLast = true;
            lastTaken = taken;
        }
        AdminWrite(outPath, text.data(), text.size());
        if (status != kExitOk)
            break;
        if (WaitForSingleObject(stopWatch, seconds * 1000) == WAIT_OBJECT_0)
            break;
    }
    CloseHandle(stopWatch);
    return status;
}

} // namespace zem
