// ZEM.exe --monitor: a window on the running server, and --status --watch: the same in a
// terminal. Both read only the server's status report, once a second or as asked; neither
// starts a server.
#pragma once

#include <windows.h>
#include <stdint.h>

namespace zem {

constexpr const char *kMonitorClassName = "ZEMMONITOR";
constexpr const char *kMonitorTitle = "ZEM monitor";

enum : UINT { kMonitorRefresh = WM_APP + 1 }; // take a report now
enum : int { kMonitorIdList = 100, kMonitorIdStatus };

// The window, shown with `show`; NULL when it cannot be made. One per process.
HWND MonitorWindowCreate(HINSTANCE instance, int show);
// The message loop of the window's thread, until the window is closed.
void MonitorWindowRun();
// --monitor: the window until it is closed. Exit status 0, or 5 when it cannot be made.
int MonitorCommand(HINSTANCE instance);
// --status --watch SECONDS: the monitor's table every `seconds` seconds until the server
// ends (then the exit status of --status without a server) or Ctrl+C.
int MonitorWatchCommand(const char *outPath, uint32_t seconds);

} // namespace zem
