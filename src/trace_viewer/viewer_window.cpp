/*
 * Receives trace lines as WM_COPYDATA messages and shows them in a list that can be filtered,
 * searched, copied and saved. TakeLine only stores a line in the ring; a timer later runs Draw,
 * which gives the list its new item count, and the list asks back through ListNotify for the cells
 * it paints. Rows lead to lines by sequence number, through ShownRecord, so a row whose line was
 * dropped yields null and not some other line. The state sits in one heap object, made by
 * ViewerWindowCreate and freed on WM_DESTROY, and is used on the window's thread without a lock.
 */
#include "viewer_window.h"

#include "protocol.h"
#include "trace_ring.h"
#include "viewer_filter.h"
#include "viewer_line.h"
#include "viewer_senders.h"

#include <commctrl.h>
#include <commdlg.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <unordered_map>

namespace zem {

namespace {

constexpr UINT_PTR kDrawTimer = 1;
// The timer brings the list up to date about ten times a second, however many lines arrive in
// between.
constexpr UINT kDrawMs = 100;
constexpr UINT_PTR kFilterTimer = 2;
constexpr UINT kFilterMs = 200; // typing settles before a million lines are looked at again
// Thread ids come back for new threads; what a thread was is looked up again this often.
constexpr DWORD kSenderForgetMs = 5000;
constexpr int kStripHeight = 30;

// The values serve both as column positions and as the subitem numbers the list sends back when it
// asks for a cell.
enum Column { kColumnTime, kColumnProcess, kColumnThread, kColumnText };
// Numbering starts at 1 because TrackPopupMenu returns 0 when the menu is closed without a choice.
enum MenuCommand { kMenuOnlyThread = 1, kMenuOnlyProcess, kMenuShowAll, kMenuCopy };

// Has no constructor of its own: the handles, flags and counters without an initialiser start at
// zero only because ViewerWindowCreate makes it with `new Viewer()`.
struct Viewer {
    HWND window, list, filterBox, findBox, status;
    TraceRing ring;
    SenderCache senders;
    std::unordered_map<uint32_t, std::string> tags;
    // What the list shows: the lines from `viewFirst` on, or, with a filter, the numbers of
    // the lines that it keeps (`kept`, checked up to `scanned`).
    bool filtered;
    TraceFilter filter;
    // Sequence numbers in rising order, so those of dropped lines are found at the front; a deque
    // removes them there cheaply and still gives access by row.
    std::deque<uint64_t> kept;
    uint64_t scanned;
    // Left alone while paused, so each row keeps naming the same line although the ring moves on.
    uint64_t viewFirst;
    size_t shown; // the list's item count
    // Holds back the list only; lines are still taken into the ring and may push out older ones.
    bool paused;
    bool filterPending; // typed, not yet applied
    // The ring's bounds at the last Draw. Setting drawnEnd to UINT64_MAX, which no real end
    // reaches, forces the next one.
    uint64_t drawnFirst, drawnEnd;
    // For the status bar.
    uint64_t received;
    uint64_t receivedAtLastSecond;
    DWORD lastSecond;
    unsigned long perSecond;
    DWORD lastForget;
    // Text handed to the list for one cell; valid until the next request.
    char cell[kViewerLineMax];
};

// Null before creation and again after WM_DESTROY, so at most one viewer window exists at a time.
Viewer *viewer;

// ---- the text of a line ----

const std::string &TagName(uint32_t tag) {
    // Each tag is looked up once and its name kept as long as the viewer lives; Clear does not
    // empty this map.
    auto found = viewer->tags.find(tag);
    if (found != viewer->tags.end())
        return found->second;
    char name[kViewerTagMax];
    ViewerTagName(tag, name, sizeof name);
    return viewer->tags[tag] = name;
}

// Splits the 64-bit time into the halves that TakeLine joined and shows it in local time. The
// result is 12 characters and a terminator, which fits the 16 bytes SavedLine gives it.
void TimeText(uint64_t time, char *out, size_t size) {
    FILETIME utc, local;
    utc.dwLowDateTime = DWORD(time);
    utc.dwHighDateTime = DWORD(time >> 32);
    SYSTEMTIME t = {};
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &t);
    snprintf(out, size, "%02u:%02u:%02u.%03u", unsigned(t.wHour), unsigned(t.wMinute),
             unsigned(t.wSecond), unsigned(t.wMilliseconds));
}

void ProcessText(const TraceRecord &r, char *out, size_t size) {
    // An unknown process shows as a lone question mark; a known process whose name could not be
    // had shows as ?:1234.
    if (r.pid == 0) {
        snprintf(out, size, "?");
        return;
    }
    const std::string &program = SenderProgram(&viewer->senders, r.pid);
    snprintf(out, size, "%s:%lu", program.empty() ? "?" : program.c_str(), (unsigned long)r.pid);
}

// The Text column: the tag, then the sender's text, as the console form prints them.
void ShownText(const TraceRecord &r, char *out, size_t size) {
    // kViewerLineMax leaves room for the longest case: a tag of 255 characters, a space, 200 of
    // text and the terminator make 457 of 488 bytes.
    snprintf(out, size, "%s %s", TagName(r.tag).c_str(), TraceRingText(viewer->ring, r));
}

void CellText(const TraceRecord &r, int column, char *out, size_t size) {
    switch (column) {
    case kColumnTime:
        TimeText(r.time, out, size);
        break;
    case kColumnProcess:
        ProcessText(r, out, size);
        break;
    case kColumnThread:
        snprintf(out, size, "%08lX", (unsigned long)r.tid);
        break;
    default:
        ShownText(r, out, size);
        break;
    }
}

// "[time] [program:pid] [thread] tag text"
void SavedLine(const TraceRecord &r, char *out, size_t size) {
    char time[16], process[MAX_PATH + 16];
    TimeText(r.time, time, sizeof time);
    ProcessText(r, process, sizeof process);
    snprintf(out, size, "[%s] [%s] [%08lX] %s %s", time, process, (unsigned long)r.tid,
             TagName(r.tag).c_str(), TraceRingText(viewer->ring, r));
}

// ---- taking a line in ----

void TakeLine(WPARAM threadId, const COPYDATASTRUCT *data) {
    // The wParam of the message carries the sender's thread id here. The sender is blocked until
    // ReplyMessage, so whatever needs its thread or its buffer has to come before that call.
    TraceRecord r = {};
    r.tid = uint32_t(threadId);
    // A thread seen for the first time is looked up while it still waits for us.
    r.pid = SenderProcess(&viewer->senders, r.tid);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    r.time = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    r.tag = uint32_t(data->dwData);
    // Up to its first NUL and at most what the library ever sends; control characters show
    // as dots, so one message stays one line.
    char text[kViewerTextMax];
    // The local copy gets no terminator; its length goes along to TraceRingAppend, which adds one.
    // A message without data leaves the length at 0 and still counts as a line.
    size_t length = 0;
    if (data->lpData) {
        const char *from = static_cast<const char *>(data->lpData);
        size_t limit = data->cbData < sizeof text ? data->cbData : sizeof text;
        for (; length < limit && from[length] != '\0'; length++) {
            unsigned char c = static_cast<unsigned char>(from[length]);
            text[length] = (c < 0x20 || c == 0x7F) ? '.' : char(c);
        }
    }
    // Released only now: a sender of this process hands us its own buffer, not a copy.
    ReplyMessage(0);
    // Settled once on arrival, so that painting a row only reads the stored kind.
    r.kind = ViewerLineKind(text, length);
    TraceRingAppend(&viewer->ring, r, text, length);
    viewer->received++;
}

// ---- what the list shows ----

const TraceRecord *ShownRecord(size_t item) {
    if (viewer->filtered)
        return item < viewer->kept.size() ? TraceRingFind(viewer->ring, viewer->kept[item])
                                          : nullptr;
    return TraceRingFind(viewer->ring, viewer->viewFirst + item);
}

bool Keeps(const TraceRecord &r) {
    char shown[kViewerLineMax];
    ShownText(r, shown, sizeof shown);
    // Process 0 means unknown and is not looked up; its empty name fails a prog: condition.
    const char *program = r.pid ? SenderProgram(&viewer->senders, r.pid).c_str() : "";
    return TraceFilterMatch(viewer->filter, r, program, shown);
}

void ScanNewLines() {
    uint64_t end = TraceRingEndSeq(viewer->ring);
    // Lines can be dropped before they were checked. With `scanned` at 100 and the oldest line at
    // 150, the scan must go on from 150, because TraceRingFind would return null for the numbers
    // between and the loop dereferences its result.
    if (viewer->scanned < viewer->ring.firstSeq)
        viewer->scanned = viewer->ring.firstSeq;
    for (; viewer->scanned < end; viewer->scanned++)
        if (Keeps(*TraceRingFind(viewer->ring, viewer->scanned)))
            viewer->kept.push_back(viewer->scanned);
    // Matches whose lines have left the ring go as well, so that row 0 is the oldest match still
    // held.
    while (!viewer->kept.empty() && viewer->kept.front() < viewer->ring.firstSeq)
        viewer->kept.pop_front();
}

void SetStatus(int part, const char *text) {
    SendMessageA(viewer->status, SB_SETTEXTA, WPARAM(part), reinterpret_cast<LPARAM>(text));
}

void UpdateStatus() {
    DWORD now = GetTickCount();
    // The rate is scaled by the time that really passed: 150 lines in 1200 ms give 125 a second.
    // The unsigned subtraction stays right when the tick count wraps to 0.
    if (now - viewer->lastSecond >= 1000) {
        uint64_t n = viewer->received - viewer->receivedAtLastSecond;
        viewer->perSecond = (unsigned long)(n * 1000 / (now - viewer->lastSecond));
        viewer->receivedAtLastSecond = viewer->received;
        viewer->lastSecond = now;
    }
    char text[96];
    snprintf(text, sizeof text, "%lu lines held", (unsigned long)viewer->ring.count);
    SetStatus(0, text);
    snprintf(text, sizeof text, "%lu lines/s", viewer->perSecond);
    SetStatus(1, text);
    snprintf(text, sizeof text, "%llu dropped", (unsigned long long)viewer->ring.dropped);
    SetStatus(2, text);
    if (viewer->filtered)
        snprintf(text, sizeof text, "%lu shown", (unsigned long)viewer->shown);
    else
        snprintf(text, sizeof text, "all shown");
    SetStatus(3, text);
    SetStatus(4, viewer->paused ? "paused" : "");
}

// Brings the list up to date. It follows the newest line only while the newest line is in
// view: a user who scrolled up keeps his place.
void Draw() {
    // The counters go on moving while the rows stand still.
    if (viewer->paused) {
        UpdateStatus();
        return;
    }
    uint64_t end = TraceRingEndSeq(viewer->ring);
    // Both bounds are compared because TraceRingClear raises firstSeq without changing the end.
    if (end == viewer->drawnEnd && viewer->ring.firstSeq == viewer->drawnFirst) {
        UpdateStatus();
        return;
    }
    viewer->drawnEnd = end;
    viewer->drawnFirst = viewer->ring.firstSeq;
    size_t before = viewer->shown;
    // Position and page must be read before the item count changes, since they are judged against
    // the old count.
    int top = int(SendMessageA(viewer->list, LVM_GETTOPINDEX, 0, 0));
    int page = int(SendMessageA(viewer->list, LVM_GETCOUNTPERPAGE, 0, 0));
    // With 100 rows and a page of 10, a top row of 90 reaches the end and is followed, while a top
    // row of 89 is not. An empty list counts as following, so a fresh filter opens at its newest
    // match.
    bool following = before == 0 || size_t(top + page) >= before;
    size_t count;
    if (viewer->filtered) {
        ScanNewLines();
        count = viewer->kept.size();
    } else {
        viewer->viewFirst = viewer->ring.firstSeq;
        count = viewer->ring.count;
    }
    viewer->shown = count;
    // LVSICF_NOSCROLL keeps the list from moving by itself when the count changes; the only scroll
    // is the one below, for a reader at the end.
    SendMessageA(viewer->list, LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL);
    // Lines dropped at the front move every row; what is on screen is drawn anew.
    InvalidateRect(viewer->list, nullptr, FALSE);
    if (following && count > 0)
        SendMessageA(viewer->list, LVM_ENSUREVISIBLE, count - 1, FALSE);
    UpdateStatus();
}

void ApplyFilter() {
    // A Windows timer repeats until it is killed, and the filter needs to be applied just once
    // after typing.
    KillTimer(viewer->window, kFilterTimer);
    viewer->filterPending = false;
    char text[512];
    GetWindowTextA(viewer->filterBox, text, sizeof text);
    // The result can be ignored: when a pid: or tid: word is bad or still half typed, the filter
    // comes back keeping every line, and the list shows them all.
    TraceFilterParse(text, &viewer->filter);
    viewer->filtered = !TraceFilterKeepsAll(viewer->filter);
    viewer->kept.clear();
    // The new filter has to judge the whole ring again, from the oldest line held.
    viewer->scanned = viewer->ring.firstSeq;
    viewer->shown = 0;
    SendMessageA(viewer->list, LVM_SETITEMCOUNT, 0, 0);
    // Without this Draw would return early whenever no line had arrived since the last one, and
    // the list would stay empty.
    viewer->drawnEnd = UINT64_MAX;
    // The pause is lifted for a single Draw, so a new filter takes effect on a paused list, which
    // then stands still again.
    bool paused = viewer->paused;
    viewer->paused = false;
    Draw();
    viewer->paused = paused;
}

void SetFilterText(const char *text) {
    // Changing the text raises EN_CHANGE, which starts the typing delay; the direct ApplyFilter
    // cancels it and acts at once.
    SetWindowTextA(viewer->filterBox, text);
    ApplyFilter();
}

int SelectedItem() {
    // Returns -1 when nothing is selected, and otherwise the first selected row.
    return int(SendMessageA(viewer->list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
}

void Select(int item) {
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    // Item -1 addresses every row, so the old selection is cleared before the one row is set; the
    // list allows several selected rows.
    SendMessageA(viewer->list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(viewer->list, LVM_SETITEMSTATE, WPARAM(item), reinterpret_cast<LPARAM>(&state));
    SendMessageA(viewer->list, LVM_ENSUREVISIBLE, WPARAM(item), FALSE);
}

// The next shown line after the selection whose text holds the find box's words, from the
// top again after the last.
void FindNext() {
    char text[256];
    GetWindowTextA(viewer->findBox, text, sizeof text);
    TraceFilter words;
    // The count is tested here also because the loop below divides by it.
    if (!TraceFilterParse(text, &words) || viewer->shown == 0)
        return;
    // No selection gives -1 and so a start at row 0. With 10 rows and row 7 selected, the search
    // visits 8, 9, then 0 to 7, so the selected row comes last and may be found again.
    size_t start = size_t(SelectedItem() + 1);
    for (size_t i = 0; i < viewer->shown; i++) {
        size_t item = (start + i) % viewer->shown;
        const TraceRecord *r = ShownRecord(item);
        if (!r)
            continue;
        char shown[kViewerLineMax];
        ShownText(*r, shown, sizeof shown);
        const char *program = r->pid ? SenderProgram(&viewer->senders, r->pid).c_str() : "";
        if (TraceFilterMatch(words, *r, program, shown)) {
            Select(int(item));
            SetFocus(viewer->list);
            return;
        }
    }
    MessageBeep(MB_ICONASTERISK);
}

void CopySelected() {
    std::string text;
    char line[kViewerLineMax + MAX_PATH];
    // Passing the last row found makes the list return the next selected one after it, and -1 ends
    // the walk.
    for (int item = SelectedItem(); item >= 0;
         item = int(SendMessageA(viewer->list, LVM_GETNEXTITEM, WPARAM(item), LVNI_SELECTED))) {
        const TraceRecord *r = ShownRecord(size_t(item));
        if (!r)
            continue;
        SavedLine(*r, line, sizeof line);
        text += line;
        text += "\r\n";
    }
    // With nothing to copy, the clipboard keeps what it had.
    if (text.empty() || !OpenClipboard(viewer->window))
        return;
    EmptyClipboard();
    // CF_TEXT data must be terminated and lie in a movable block, hence the extra byte and the
    // flag.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (block) {
        memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
        GlobalUnlock(block);
        // Once SetClipboardData succeeds the block belongs to the system; it is freed here only
        // when the call failed.
        if (!SetClipboardData(CF_TEXT, block))
            GlobalFree(block);
    }
    CloseClipboard();
}

// Every shown line (the filter's, when one is set), one per line.
bool SaveShown(const char *path) {
    // Text mode writes each '\n' as CR LF on Windows.
    FILE *f = fopen(path, "w");
    if (!f)
        return false;
    char line[kViewerLineMax + MAX_PATH];
    for (size_t item = 0; item < viewer->shown; item++) {
        const TraceRecord *r = ShownRecord(item);
        if (!r)
            continue;
        SavedLine(*r, line, sizeof line);
        fputs(line, f);
        fputc('\n', f);
    }
    // The error flag has to be read before the stream is closed. fclose stands first in the next
    // expression so that the file is closed even after a failed write, and its own result counts
    // because it flushes the last buffer.
    bool ok = !ferror(f);
    return fclose(f) == 0 && ok;
}

void SaveAs() {
    char path[MAX_PATH] = "trace.txt";
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = viewer->window;
    // Pairs of label and pattern, each ended by a NUL; the literal's own terminator supplies the
    // second NUL that closes the list.
    dialog.lpstrFilter = "Text files (*.txt)\0*.txt\0All files\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof path;
    dialog.lpstrDefExt = "txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    // The dialog runs its own message loop, so lines keep arriving while it is open, and the rows
    // written are those shown when it closes. Cancelling it gives no warning.
    if (GetSaveFileNameA(&dialog) && !SaveShown(path))
        MessageBoxA(viewer->window, "The lines could not be written.", kTraceWindowName,
                    MB_ICONWARNING);
}

void Clear() {
    // The ring comes first: clearing it moves firstSeq past the old lines, and the fields below
    // take over that new value. Line numbers go on rising and the filter stays set.
    TraceRingClear(&viewer->ring);
    SenderCacheClear(&viewer->senders);
    viewer->kept.clear();
    viewer->scanned = viewer->ring.firstSeq;
    viewer->viewFirst = viewer->ring.firstSeq;
    viewer->shown = 0;
    SendMessageA(viewer->list, LVM_SETITEMCOUNT, 0, 0);
    viewer->drawnEnd = UINT64_MAX;
    UpdateStatus();
}

void SetPaused(bool paused) {
    viewer->paused = paused;
    // The button is set here as well because the pause can also come from a kViewerSetPaused
    // message.
    SendDlgItemMessageA(viewer->window, kViewerIdPause, BM_SETCHECK,
                        paused ? BST_CHECKED : BST_UNCHECKED, 0);
    // After a pause this catches up at once with the lines taken in meanwhile.
    Draw();
}

void ShowMenu(int item, POINT at) {
    const TraceRecord *r = item >= 0 ? ShownRecord(size_t(item)) : nullptr;
    HMENU menu = CreatePopupMenu();
    // A click beside the rows has no line, so the entries that need one are greyed and cannot be
    // chosen.
    UINT onLine = r ? MF_STRING : MF_STRING | MF_GRAYED;
    AppendMenuA(menu, onLine, kMenuOnlyThread, "Only this thread");
    AppendMenuA(menu, onLine, kMenuOnlyProcess, "Only this process");
    AppendMenuA(menu, MF_STRING, kMenuShowAll, "Show all lines");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, onLine, kMenuCopy, "Copy\tCtrl+C");
    // TPM_RETURNCMD hands the choice back directly instead of posting WM_COMMAND; 0 matches no
    // case below.
    int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                viewer->window, nullptr);
    DestroyMenu(menu);
    // The filter words are written in the bases TraceFilterParse reads: thread 0x2C becomes tid:2C
    // and process 1234 becomes pid:1234.
    char text[32];
    switch (chosen) {
    case kMenuOnlyThread:
        snprintf(text, sizeof text, "tid:%lX", (unsigned long)r->tid);
        SetFilterText(text);
        break;
    case kMenuOnlyProcess:
        snprintf(text, sizeof text, "pid:%lu", (unsigned long)r->pid);
        SetFilterText(text);
        break;
    case kMenuShowAll:
        SetFilterText("");
        break;
    case kMenuCopy:
        CopySelected();
        break;
    }
}

// ---- the window ----

LRESULT ListNotify(NMHDR *header) {
    switch (header->code) {
    case LVN_GETDISPINFOA: {
        LVITEMA &item = reinterpret_cast<NMLVDISPINFOA *>(header)->item;
        if (!(item.mask & LVIF_TEXT))
            return 0;
        const TraceRecord *r = ShownRecord(size_t(item.iItem));
        if (r)
            CellText(*r, item.iSubItem, viewer->cell, sizeof viewer->cell);
        else
            snprintf(viewer->cell, sizeof viewer->cell, "%s",
                     item.iSubItem == kColumnText ? "(dropped)" : "");
        // The list reads this pointer after the handler has returned, so the text must not be in a
        // local buffer.
        item.pszText = viewer->cell;
        return 0;
    }
    case NM_CUSTOMDRAW: {
        NMLVCUSTOMDRAW *draw = reinterpret_cast<NMLVCUSTOMDRAW *>(header);
        // Drawing is reported in stages, and rows are announced one by one only if the first stage
        // asks for it.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT)
            return CDRF_DODEFAULT;
        const TraceRecord *r = ShownRecord(size_t(draw->nmcd.dwItemSpec));
        switch (r ? TraceKind(r->kind) : kTraceNormal) {
        case kTraceFailure:
            draw->clrText = RGB(255, 255, 255);
            draw->clrTextBk = RGB(192, 0, 0);
            break;
        case kTraceAlarm:
            draw->clrText = RGB(160, 0, 0);
            draw->clrTextBk = RGB(255, 210, 200);
            break;
        case kTraceWarning:
            draw->clrText = RGB(0, 0, 0);
            draw->clrTextBk = RGB(255, 240, 160);
            break;
        default:
            return CDRF_DODEFAULT;
        }
        // Tells the control that the colours were changed; ordinary lines return earlier and keep
        // the default ones.
        return CDRF_NEWFONT;
    }
    case LVN_KEYDOWN: {
        WORD key = reinterpret_cast<NMLVKEYDOWN *>(header)->wVKey;
        // A negative key state means that the key is held down.
        if (key == 'C' && GetKeyState(VK_CONTROL) < 0)
            CopySelected();
        else if (key == VK_F3)
            FindNext();
        else if (key == 'F' && GetKeyState(VK_CONTROL) < 0)
            SetFocus(viewer->findBox);
        return 0;
    }
    case NM_RCLICK: {
        POINT at;
        GetCursorPos(&at);
        ShowMenu(reinterpret_cast<NMITEMACTIVATE *>(header)->iItem, at);
        return 0;
    }
    }
    return 0;
}

void Layout() {
    RECT area;
    GetClientRect(viewer->window, &area);
    // The status bar places and sizes itself on WM_SIZE, so this must come before its height is
    // measured for the list.
    SendMessageA(viewer->status, WM_SIZE, 0, 0);
    RECT bar;
    GetWindowRect(viewer->status, &bar);
    int barHeight = bar.bottom - bar.top;
    MoveWindow(viewer->list, 0, kStripHeight, area.right,
               area.bottom - kStripHeight - barHeight > 0 ? area.bottom - kStripHeight - barHeight
                                                          : 0,
               TRUE);
    // Right edges of the five parts in pixels; -1 stretches the last one to the window's edge.
    int parts[] = {130, 230, 340, 450, -1};
    SendMessageA(viewer->status, SB_SETPARTS, 5, reinterpret_cast<LPARAM>(parts));
}

HWND Child(const char *cls, const char *text, DWORD style, int x, int width, int id) {
    // Controls sit 4 pixels down and are 22 high, which centres them in the 30-pixel strip above
    // the list. Only edit boxes get the sunken border.
    HWND w =
        CreateWindowExA(strcmp(cls, WC_EDITA) == 0 ? WS_EX_CLIENTEDGE : 0, cls, text,
                        WS_CHILD | WS_VISIBLE | style, x, 4, width, 22, viewer->window,
                        reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleA(nullptr), nullptr);
    SendMessageA(w, WM_SETFONT, WPARAM(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return w;
}

void AddColumn(int column, const char *title, int width) {
    LVCOLUMNA c = {};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = const_cast<char *>(title);
    c.cx = width;
    c.iSubItem = column;
    SendMessageA(viewer->list, LVM_INSERTCOLUMNA, WPARAM(column), reinterpret_cast<LPARAM>(&c));
}

bool CreateChildren() {
    Child(WC_STATICA, "Filter:", SS_CENTERIMAGE, 6, 36, -1);
    viewer->filterBox = Child(WC_EDITA, "", WS_TABSTOP | ES_AUTOHSCROLL, 44, 220, kViewerIdFilter);
    Child(WC_STATICA, "Find:", SS_CENTERIMAGE, 274, 30, -1);
    viewer->findBox = Child(WC_EDITA, "", WS_TABSTOP | ES_AUTOHSCROLL, 306, 150, kViewerIdFind);
    Child(WC_BUTTONA, "Next", WS_TABSTOP | BS_PUSHBUTTON, 460, 50, kViewerIdFindNext);
    Child(WC_BUTTONA, "Pause", WS_TABSTOP | BS_AUTOCHECKBOX | BS_PUSHLIKE, 524, 56, kViewerIdPause);
    Child(WC_BUTTONA, "Clear", WS_TABSTOP | BS_PUSHBUTTON, 584, 56, kViewerIdClear);
    Child(WC_BUTTONA, "Save...", WS_TABSTOP | BS_PUSHBUTTON, 644, 56, kViewerIdSave);
    Child(WC_BUTTONA, "Copy", WS_TABSTOP | BS_PUSHBUTTON, 704, 56, kViewerIdCopy);
    // With LVS_OWNERDATA the list stores no rows, only a count, and asks for each cell it shows.
    // The size given here is replaced by Layout.
    viewer->list = CreateWindowExA(
        WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS, 0,
        kStripHeight, 100, 100, viewer->window, reinterpret_cast<HMENU>(INT_PTR(kViewerIdList)),
        GetModuleHandleA(nullptr), nullptr);
    // Must be created last: ViewerWndProc starts handling messages once `status` is set, and its
    // handlers use the other controls.
    viewer->status = CreateWindowExA(
        0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, viewer->window,
        reinterpret_cast<HMENU>(INT_PTR(kViewerIdStatus)), GetModuleHandleA(nullptr), nullptr);
    if (!viewer->filterBox || !viewer->findBox || !viewer->list || !viewer->status)
        return false;
    SendMessageA(viewer->list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    AddColumn(kColumnTime, "Time", 90);
    AddColumn(kColumnProcess, "Process", 150);
    AddColumn(kColumnThread, "Thread", 70);
    AddColumn(kColumnText, "Text", 760);
    Layout();
    return true;
}

void Command(int id, int code) {
    switch (id) {
    case kViewerIdFilter:
        if (code == EN_CHANGE) {
            viewer->filterPending = true;
            // Setting a running timer again restarts it, so the filter is applied 200 ms after the
            // last keystroke and not after each one.
            SetTimer(viewer->window, kFilterTimer, kFilterMs, nullptr);
        }
        break;
    // IsDialogMessageA in ViewerWindowRun turns Enter into this command. Anywhere but in the
    // filter box it searches on.
    case IDOK: // Enter in a box
        if (GetFocus() == viewer->filterBox)
            ApplyFilter();
        else
            FindNext();
        break;
    case kViewerIdFindNext:
        FindNext();
        break;
    case kViewerIdPause:
        // An automatic check box has already changed its state when it reports the click, so that
        // state is the one wanted.
        SetPaused(SendDlgItemMessageA(viewer->window, kViewerIdPause, BM_GETCHECK, 0, 0) ==
                  BST_CHECKED);
        break;
    case kViewerIdClear:
        Clear();
        break;
    case kViewerIdSave:
        SaveAs();
        break;
    case kViewerIdCopy:
        CopySelected();
        break;
    }
}

LRESULT CALLBACK ViewerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Until its children exist, and once it has been torn down, the window is a plain one.
    if (!viewer || !viewer->status || viewer->window != window)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_COPYDATA:
        if (lParam != 0)
            TakeLine(wParam, reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        // The sender already had its answer from ReplyMessage inside TakeLine.
        return 0;
    case WM_TIMER:
        if (wParam == kFilterTimer) {
            ApplyFilter();
        } else if (wParam == kDrawTimer) {
            if (GetTickCount() - viewer->lastForget >= kSenderForgetMs) {
                // Program names are kept here, so a process that has ended since can still be
                // shown by name.
                viewer->senders.processOfThread.clear();
                viewer->lastForget = GetTickCount();
            }
            Draw();
        }
        return 0;
    case kViewerRefresh:
        // A typed filter still waiting for its timer is applied first, so the list is current when
        // the call returns.
        if (viewer->filterPending)
            ApplyFilter();
        Draw();
        return 0;
    case kViewerSave:
        // Returns 1 when the file was written in full, otherwise 0.
        return lParam != 0 && SaveShown(reinterpret_cast<const char *>(lParam));
    case kViewerSetPaused:
        SetPaused(wParam != 0);
        return 0;
    case WM_NOTIFY:
        if (reinterpret_cast<NMHDR *>(lParam)->idFrom == UINT_PTR(kViewerIdList))
            return ListNotify(reinterpret_cast<NMHDR *>(lParam));
        return 0;
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO *>(lParam)->ptMinTrackSize = POINT{560, 200};
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        KillTimer(window, kDrawTimer);
        KillTimer(window, kFilterTimer);
        delete viewer;
        // Messages that still follow during destruction, such as those from the children, find
        // null here and get default handling.
        viewer = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

HWND ViewerWindowCreate(HINSTANCE instance, const ViewerSettings &settings) {
    if (viewer)
        return nullptr;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ViewerWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kTraceWindowName;
    WNDCLASSA existing;
    // The class stays registered after a window is closed, so a later call must accept the
    // existing one.
    if (!GetClassInfoA(instance, kTraceWindowName, &existing) && !RegisterClassA(&wc))
        return nullptr;
    viewer = new Viewer();
    if (!TraceRingInit(&viewer->ring, settings.lines, settings.bytes)) {
        delete viewer;
        viewer = nullptr;
        return nullptr;
    }
    viewer->lastSecond = viewer->lastForget = GetTickCount();
    // Messages sent during this call arrive before `window` is assigned, so ViewerWndProc gives
    // them default handling.
    viewer->window =
        CreateWindowExA(0, kTraceWindowName, kTraceWindowName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 1180, 640, nullptr, nullptr, instance, nullptr);
    if (!viewer->window || !CreateChildren()) {
        // If the status bar exists, DestroyWindow reaches the WM_DESTROY branch, which already
        // frees the viewer and nulls the pointer; the delete below then does nothing. Otherwise
        // the delete does the work.
        if (viewer && viewer->window)
            DestroyWindow(viewer->window);
        delete viewer;
        viewer = nullptr;
        return nullptr;
    }
    UpdateStatus();
    SetTimer(viewer->window, kDrawTimer, kDrawMs, nullptr);
    ShowWindow(viewer->window, settings.show);
    UpdateWindow(viewer->window);
    return viewer->window;
}

void ViewerWindowRun() {
    MSG message;
    // GetMessageA returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Gives the window a dialog's keys, Tab between controls and Enter as IDOK. The pointer is
        // tested because the viewer may be gone while messages are still queued.
        if (viewer && IsDialogMessageA(viewer->window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

} // namespace zem
