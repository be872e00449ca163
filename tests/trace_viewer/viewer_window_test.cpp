// The list window hosted in this test program, on a thread of its own as in trace_viewer.exe,
// fed by threads of this process the way the library sends, and read back through the
// list's own messages.
#include "protocol.h"
#include "viewer_window.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <stdio.h>

#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

HWND FindViewer() {
    return FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName);
}

struct Host {
    zem::ViewerSettings settings;
    HANDLE ready;
    HWND window;
};

DWORD WINAPI HostThread(void *argument) {
    Host *host = static_cast<Host *>(argument);
    host->window = zem::ViewerWindowCreate(GetModuleHandleA(nullptr), host->settings);
    SetEvent(host->ready);
    if (!host->window)
        return 1;
    zem::ViewerWindowRun();
    return 0;
}

std::string ProgramName() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, n);
    return full.substr(full.find_last_of("\\/") + 1);
}

class ViewerWindow : public ::testing::Test {
  protected:
    void Open(size_t lines = 1u << 16) {
        ASSERT_EQ(FindViewer(), nullptr) << "a Trace Window is already running";
        host.settings = zem::ViewerSettings{lines, lines * 64, SW_SHOWNORMAL};
        host.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, HostThread, &host, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(host.ready, 10000), WAIT_OBJECT_0);
        ASSERT_NE(host.window, nullptr);
        window = host.window;
        list = GetDlgItem(window, zem::kViewerIdList);
        ASSERT_NE(list, nullptr);
        // Found by the library's own lookup.
        EXPECT_EQ(FindViewer(), window);
        tag = RegisterWindowMessageA(zem::kTraceTag);
    }
    void TearDown() override {
        if (thread) {
            SendMessageA(window, WM_CLOSE, 0, 0);
            EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
            CloseHandle(thread);
        }
        if (host.ready)
            CloseHandle(host.ready);
        EXPECT_EQ(FindViewer(), nullptr);
        if (!savePath.empty())
            DeleteFileA(savePath.c_str());
    }

    // As _IPC_TRACE sends: the thread's id, the tag's message, the text without terminator.
    void Send(const std::string &text) {
        COPYDATASTRUCT data = {tag, DWORD(text.size()), const_cast<char *>(text.data())};
        SendMessageA(window, WM_COPYDATA, GetCurrentThreadId(), reinterpret_cast<LPARAM>(&data));
    }
    int Count() {
        SendMessageA(window, zem::kViewerRefresh, 0, 0);
        return int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    }
    std::string Cell(int item, int column) {
        char text[512] = "";
        LVITEMA cell = {};
        cell.iSubItem = column;
        cell.pszText = text;
        cell.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(item), reinterpret_cast<LPARAM>(&cell));
        return text;
    }
    std::string Status(int part) {
        char text[256] = "";
        SendMessageA(GetDlgItem(window, zem::kViewerIdStatus), SB_GETTEXTA, WPARAM(part),
                     reinterpret_cast<LPARAM>(text));
        return text;
    }
    void SetFilter(const std::string &text) {
        SetWindowTextA(GetDlgItem(window, zem::kViewerIdFilter), text.c_str());
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (int i = 0, n = Count(); i < n; i++)
            out.push_back(Cell(i, 3));
        return out;
    }
    // Sends `perThread` lines from each of `threads` threads at once: "t<k> i<n> <extra(k,n)>".
    std::vector<DWORD> SendFrom(int threads, int perThread,
                                const std::function<std::string(int, int)> &extra) {
        std::vector<DWORD> ids(size_t(threads), 0);
        std::vector<std::thread> senders;
        for (int k = 0; k < threads; k++)
            senders.emplace_back([&, k] {
                ids[size_t(k)] = GetCurrentThreadId();
                for (int n = 0; n < perThread; n++)
                    Send("t" + std::to_string(k) + " i" + std::to_string(n) + " " + extra(k, n));
            });
        for (std::thread &t : senders)
            t.join();
        return ids;
    }

    Host host = {};
    HANDLE thread = nullptr;
    HWND window = nullptr;
    HWND list = nullptr;
    UINT tag = 0;
    std::string savePath;
};

std::string Hex8(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
    return text;
}

TEST_F(ViewerWindow, LinesOfEightThreadsAreAllListedInOrderWithTheirProcessAndThread) {
    Open();
    constexpr int kThreads = 8, kLines = 400;
    std::vector<DWORD> ids = SendFrom(kThreads, kLines, [](int, int) { return "x"; });
    ASSERT_EQ(Count(), kThreads * kLines);
    const std::string process = ProgramName() + ":" + std::to_string(GetCurrentProcessId());
    const std::regex timeForm(R"(^\d\d:\d\d:\d\d\.\d\d\d$)");
    const std::regex textForm(R"(^WSOCK32 t(\d) i(\d+) x$)");
    std::vector<int> next(kThreads, 0);
    for (int i = 0; i < kThreads * kLines; i++) {
        std::smatch m;
        std::string text = Cell(i, 3);
        ASSERT_TRUE(std::regex_match(text, m, textForm)) << i << ": " << text;
        int k = std::stoi(m[1]);
        // Each thread's lines in the order it sent them.
        ASSERT_EQ(std::stoi(m[2]), next[size_t(k)]) << i << ": " << text;
        next[size_t(k)]++;
        ASSERT_EQ(Cell(i, 2), Hex8(ids[size_t(k)])) << i;
        ASSERT_EQ(Cell(i, 1), process) << i;
        ASSERT_TRUE(std::regex_match(Cell(i, 0), timeForm)) << Cell(i, 0);
    }
    EXPECT_EQ(Status(0), std::to_string(kThreads * kLines) + " lines held");
    EXPECT_EQ(Status(2), "0 dropped");
}

TEST_F(ViewerWindow, TheFilterKeepsExactlyTheMatchingLines) {
    Open();
    // Thread k's line n is an alarm when n is a multiple of 3, a warning when of 5.
    auto extra = [](int, int n) {
        return std::string(n % 3 == 0 ? "ALARM:  lost" : "fine") + (n % 5 == 0 ? " Port" : "");
    };
    std::vector<DWORD> ids = SendFrom(3, 60, extra);
    ASSERT_EQ(Count(), 180);
    const std::string own = std::to_string(GetCurrentProcessId());
    struct Case {
        std::string filter;
        std::function<bool(int, int)> keeps;
    } cases[] = {
        {"alarm:", [](int, int n) { return n % 3 == 0; }},
        {"ALARM: port", [](int, int n) { return n % 15 == 0; }},
        {"tid:" + Hex8(ids[1]), [](int k, int) { return k == 1; }},
        {"tid:" + Hex8(ids[2]) + " port", [](int k, int n) { return k == 2 && n % 5 == 0; }},
        {"pid:" + own, [](int, int) { return true; }},
        {"pid:1", [](int, int) { return false; }},
        {"prog:" + ProgramName().substr(0, 6), [](int, int) { return true; }},
        {"prog:nosuchprogram", [](int, int) { return false; }},
        {"t0 i1", [](int k, int n) { return k == 0 && (n == 1 || (n >= 10 && n < 20)); }},
        {"", [](int, int) { return true; }},
    };
    for (const Case &c : cases) {
        SetFilter(c.filter);
        std::vector<std::string> expected;
        // The list keeps the arrival order; each thread's own lines in its order.
        std::vector<std::string> all = Texts();
        SetFilter("");
        std::vector<std::string> unfiltered = Texts();
        for (const std::string &text : unfiltered) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(t(\d) i(\d+))")));
            if (c.keeps(std::stoi(m[1]), std::stoi(m[2])))
                expected.push_back(text);
        }
        EXPECT_EQ(all, expected) << "filter \"" << c.filter << "\"";
        if (!c.filter.empty() && expected.size() != unfiltered.size()) {
            SetFilter(c.filter);
            EXPECT_EQ(Count(), int(expected.size())) << c.filter;
            EXPECT_EQ(Status(3), std::to_string(expected.size()) + " shown") << c.filter;
        }
    }
}

TEST_F(ViewerWindow, SaveWritesTheShownLines) {
    Open();
    std::vector<DWORD> ids =
        SendFrom(2, 30, [](int, int n) { return n % 2 ? "odd" : "WARNING: even"; });
    SetFilter("warning tid:" + Hex8(ids[0]));
    std::vector<std::string> shown = Texts();
    ASSERT_EQ(shown.size(), 15u);
    char folder[MAX_PATH], file[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    GetTempFileNameA(folder, "tvs", 0, file);
    savePath = file;
    ASSERT_EQ(SendMessageA(window, zem::kViewerSave, 0, reinterpret_cast<LPARAM>(file)), 1);
    FILE *f = fopen(file, "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lines.push_back(text);
    }
    fclose(f);
    ASSERT_EQ(lines.size(), shown.size());
    const std::string who = "] [" + ProgramName() + ":" + std::to_string(GetCurrentProcessId()) +
                            "] [" + Hex8(ids[0]) + "] ";
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] .*)")))
            << lines[i];
        EXPECT_NE(lines[i].find(who + shown[i]), std::string::npos) << lines[i];
    }
    // A folder that does not exist: the answer says so.
    EXPECT_EQ(SendMessageA(window, zem::kViewerSave, 0,
                           reinterpret_cast<LPARAM>("C:\\no such folder\\x\\t.txt")),
              0);
}

TEST_F(ViewerWindow, TheRingDropsTheOldestAtItsLimit) {
    Open(100);
    SendFrom(1, 250, [](int, int) { return ""; });
    ASSERT_EQ(Count(), 100);
    EXPECT_EQ(Cell(0, 3), "WSOCK32 t0 i150 ");
    EXPECT_EQ(Cell(99, 3), "WSOCK32 t0 i249 ");
    EXPECT_EQ(Status(0), "100 lines held");
    EXPECT_EQ(Status(2), "150 dropped");
    // A filter sees only what is held.
    SetFilter("i1");
    EXPECT_EQ(Count(), 50); // i150 .. i199
}

TEST_F(ViewerWindow, PauseHoldsTheListAndClearEmptiesIt) {
    Open();
    SendFrom(1, 10, [](int, int) { return ""; });
    ASSERT_EQ(Count(), 10);
    SendMessageA(window, zem::kViewerSetPaused, 1, 0);
    SendFrom(1, 5, [](int, int) { return ""; });
    EXPECT_EQ(Count(), 10);
    // The lines are still taken in while the list holds still.
    EXPECT_EQ(Status(0), "15 lines held");
    EXPECT_EQ(Status(4), "paused");
    SendMessageA(window, zem::kViewerSetPaused, 0, 0);
    EXPECT_EQ(Count(), 15);
    SendMessageA(window, WM_COMMAND, zem::kViewerIdClear, 0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Status(0), "0 lines held");
    SendFrom(1, 1, [](int, int) { return "after"; });
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Cell(0, 3), "WSOCK32 t0 i0 after");
}

TEST_F(ViewerWindow, FollowsTheNewestLineUnlessTheUserLooksHigher) {
    Open();
    SendFrom(1, 300, [](int, int) { return ""; });
    ASSERT_EQ(Count(), 300);
    int page = int(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(page, 0);
    auto top = [&] { return int(SendMessageA(list, LVM_GETTOPINDEX, 0, 0)); };
    EXPECT_GE(top() + page, 300) << "the newest line is in view";
    SendMessageA(list, LVM_ENSUREVISIBLE, 0, FALSE);
    ASSERT_EQ(top(), 0);
    SendFrom(1, 100, [](int, int) { return ""; });
    ASSERT_EQ(Count(), 400);
    EXPECT_EQ(top(), 0) << "the user's place is kept";
    SendMessageA(list, LVM_ENSUREVISIBLE, 399, FALSE);
    SendFrom(1, 100, [](int, int) { return ""; });
    ASSERT_EQ(Count(), 500);
    EXPECT_GE(top() + page, 500) << "following again";
}

} // namespace
