// The "Trace Window": a list of every line received, with its time, process, thread and
// text, a filter, find, pause, clear, save and copy. A line is taken in as an append to the
// ring; the list is brought up to date on a timer, so a sender waits only for the copy.
#pragma once

#include <windows.h>
#include <stddef.h>

namespace zem {

struct ViewerSettings {
    size_t lines; // the most lines held; the oldest go first
    size_t bytes; // room for their texts
    int show;     // the first ShowWindow's argument
};

// Messages a program hosting the window (a test, the benchmark) sends to it, all handled on
// the window's thread.
enum : UINT {
    kViewerRefresh = WM_APP + 1, // bring the list up to date now (filter included)
    kViewerSave,                 // lParam: const char * path; returns 1 when written
    kViewerSetPaused,            // wParam: 1 pause, 0 go on
};
// Ids of the window's children, for GetDlgItem.
enum : int {
    kViewerIdList = 100,
    kViewerIdFilter,
    kViewerIdFind,
    kViewerIdFindNext,
    kViewerIdPause,
    kViewerIdClear,
    kViewerIdSave,
    kViewerIdCopy,
    kViewerIdStatus,
};

// Registers the class and creates the window, of class and title "Trace Window". One such
// window per process; NULL when it or its ring cannot be had.
HWND ViewerWindowCreate(HINSTANCE instance, const ViewerSettings &settings);
// The message loop of the window's thread, until the window is closed; the window's keys
// (Tab, Enter in a box) are taken here.
void ViewerWindowRun();

} // namespace zem
