#include "monitor.h"

#include "monitor_model.h"
#include "sockets.h"

#include <commctrl.h>

#include <string>
#include <vector>

namespace zem {

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;

struct Monitor {
    HWND window, list, status;
    MonitorSnapshot last;
    bool haveLast;
    DWORD lastTaken;
    std::vector<MonitorRow> rows;
    int sortColumn;
    bool descending;
    bool fetching; // the fetch takes messages: no second one inside it
    std::string cell;
};

Monitor *monitor;

const int kColumnWidths[kMonitorColumns] = {60, 150, 60, 60, 60, 100, 130, 130, 80, 80, 80, 80};

void ShowRows() {
    MonitorSort(&monitor->rows, monitor->sortColumn, monitor->descending);
    SendMessageA(monitor->list, LVM_SETITEMCOUNT, monitor->rows.size(), LVSICF_NOSCROLL);
    InvalidateRect(monitor->list, nullptr, FALSE);
}

void Refresh() {
    if (monitor->fetching)
        return;
    monitor->fetching = true;
    std::string report;
    int status = AdminStatusFetch(kStatusJson, &report);
    if (!monitor)
        return; // closed while we waited
    monitor->fetching = false;
    std::string text, error;
    MonitorSnapshot now;
    if (status == kExitNoServer) {
        text = "no server running: waiting for one";
    } else if (status != kExitOk) {
        text = "the server did not answer";
    } else if (!MonitorParse(report, &now, &error)) {
        text = "the server's report cannot be read: " + error;
    } else {
        DWORD taken = GetTickCount();
        monitor->rows = MonitorRows(now, monitor->haveLast ? &monitor->last : nullptr,
                                    monitor->haveLast ? taken - monitor->lastTaken : 0);
        monitor->last = now;
        monitor->haveLast = true;
        monitor->lastTaken = taken;
        ShowRows();
        char head[96];
        snprintf(head, sizeof head, "server %lu (%s): ", (unsigned long)now.serverPid,
                 now.version.c_str());
        text = head + MonitorTotals(now, monitor->rows);
    }
    if (status != kExitOk || !error.empty()) {
        monitor->rows.clear();
        monitor->haveLast = false;
        ShowRows();
    }
    SendMessageA(monitor->status, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

LRESULT ListNotify(NMHDR *header) {
    if (header->code == LVN_GETDISPINFOA) {
        LVITEMA &item = reinterpret_cast<NMLVDISPINFOA *>(header)->item;
        if ((item.mask & LVIF_TEXT) && size_t(item.iItem) < monitor->rows.size()) {
            monitor->cell = MonitorCell(monitor->rows[size_t(item.iItem)], item.iSubItem);
            item.pszText = const_cast<char *>(monitor->cell.c_str());
        }
    } else if (header->code == LVN_COLUMNCLICK) {
        int column = reinterpret_cast<NMLISTVIEW *>(header)->iSubItem;
        // A second click on the same column turns the order round.
        monitor->descending = column == monitor->sortColumn && !monitor->descending;
        monitor->sortColumn = column;
        ShowRows();
    }
    return 0;
}

void Layout() {
    RECT area, bar;
    GetClientRect(monitor->window, &area);
    SendMessageA(monitor->status, WM_SIZE, 0, 0);
    GetWindowRect(monitor->status, &bar);
    int height = area.bottom - (bar.bottom - bar.top);
    MoveWindow(monitor->list, 0, 0, area.right, height > 0 ? height : 0, TRUE);
}

LRESULT CALLBACK MonitorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!monitor || !monitor->status || monitor->window != window)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_TIMER:
    case kMonitorRefresh:
        Refresh();
        return 0;
    case WM_NOTIFY:
        if (reinterpret_cast<NMHDR *>(lParam)->idFrom == UINT_PTR(kMonitorIdList))
            return ListNotify(reinterpret_cast<NMHDR *>(lParam));
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        KillTimer(window, kRefreshTimer);
        delete monitor;
        monitor = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

HWND MonitorWindowCreate(HINSTANCE instance, int show) {
    if (monitor)
        return nullptr;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = MonitorWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kMonitorClassName;
    WNDCLASSA existing;
    if (!GetClassInfoA(instance, kMonitorClassName, &existing) && !RegisterClassA(&wc))
        return nullptr;
    monitor = new Monitor();
    monitor->sortColumn = kMonitorPid;
    monitor->window =
        CreateWindowExA(0, kMonitorClassName, kMonitorTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 1120, 420, nullptr, nullptr, instance, nullptr);
    if (monitor->window) {
        monitor->list = CreateWindowExA(
            WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
            WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0, 0, 100, 100,
            monitor->window, reinterpret_cast<HMENU>(INT_PTR(kMonitorIdList)), instance, nullptr);
        monitor->status = CreateWindowExA(
            0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, monitor->window,
            reinterpret_cast<HMENU>(INT_PTR(kMonitorIdStatus)), instance, nullptr);
    }
    if (!monitor->window || !monitor->list || !monitor->status) {
        if (monitor->window)
            DestroyWindow(monitor->window);
        delete monitor;
        monitor = nullptr;
        return nullptr;
    }
    SendMessageA(monitor->list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < kMonitorColumns; c++) {
        LVCOLUMNA column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        column.fmt = c == kMonitorProgram || (c >= kMonitorType && c <= kMonitorPeer)
                         ? LVCFMT_LEFT
                         : LVCFMT_RIGHT;
        column.pszText = const_cast<char *>(kMonitorColumnNames[c]);
        column.cx = kColumnWidths[c];
        column.iSubItem = c;
        SendMessageA(monitor->list, LVM_INSERTCOLUMNA, WPARAM(c),
                     reinterpret_cast<LPARAM>(&column));
    }
    HWND window = monitor->window;
    Layout();
    ShowWindow(window, show);
    UpdateWindow(window);
    SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
    PostMessageA(window, kMonitorRefresh, 0, 0);
    return window;
}

void MonitorWindowRun() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

int MonitorCommand(HINSTANCE instance) {
    if (!MonitorWindowCreate(instance, SW_SHOWNORMAL))
        return kExitStartFailed;
    MonitorWindowRun();
    return kExitOk;
}

} // namespace zem
