// The monitor window hosted in this test program, on a thread of its own as in
// ZEM.exe --monitor, against the real server; this process is also the server's client,
// and the list is read through its own messages.
#include "monitor.h"
#include "monitor_model.h"
#include "server_fixture.h"
#include "socket_client.h"

#include <commctrl.h>

#include <string>

namespace zemtest {
namespace {

using namespace zem;

DWORD WINAPI MonitorThread(void *argument) {
    HWND *window = static_cast<HWND *>(argument);
    *window = MonitorWindowCreate(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    if (!*window)
        return 1;
    MonitorWindowRun();
    return 0;
}

std::string ProgramName() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string full(path, n);
    return full.substr(full.find_last_of("\\/") + 1);
}

class MonitorWindow : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        thread = CreateThread(nullptr, 0, MonitorThread, &window, 0, nullptr);
        for (int i = 0; i < 500 && !window; i++)
            Sleep(10);
        ASSERT_NE(window, nullptr);
        list = GetDlgItem(window, kMonitorIdList);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        if (window)
            SendMessageA(window, WM_CLOSE, 0, 0);
        if (thread) {
            EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
            CloseHandle(thread);
        }
        ServerTest::TearDown();
    }
    std::string Cell(int item, int column) {
        char text[256] = "";
        LVITEMA cell = {};
        cell.iSubItem = column;
        cell.pszText = text;
        cell.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(item), reinterpret_cast<LPARAM>(&cell));
        return text;
    }
    // The list's row of socket `number`; -1 when it has none.
    int RowOf(int32_t number) {
        int n = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; i++)
            if (Cell(i, kMonitorSocket) == std::to_string(number))
                return i;
        return -1;
    }
    // Ms until the list, left to its own refresh, has (or no longer has) a row of `number`;
    // -1 when that did not happen within 5 s.
    int WaitForRow(int32_t number, bool shown) {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < 5000) {
            if ((RowOf(number) >= 0) == shown)
                return int(GetTickCount() - start);
            Sleep(20);
        }
        return -1;
    }
    std::string Status() {
        char text[512] = "";
        SendMessageA(GetDlgItem(window, kMonitorIdStatus), SB_GETTEXTA, 0,
                     reinterpret_cast<LPARAM>(text));
        return text;
    }

    HWND window = nullptr;
    HANDLE thread = nullptr;
    HWND list = nullptr;
};

TEST_F(MonitorWindow, ShowsASocketWithinTwoSecondsOfItsConnectAndNoLongerAfterItsClose) {
    Sockets s = SocketsFor(&client, RegisterThread(Self()), Self());
    ASSERT_NE(s.caller.worker, nullptr);
    ASSERT_EQ(Startup(s).result, 0);
    uint16_t port = 0;
    int32_t listener = Listener(s, &port);
    ASSERT_GT(listener, 0) << s.last.error;
    int32_t connected = Open(s);
    ASSERT_GT(connected, 0) << s.last.error;
    ASSERT_EQ(Connect(s, connected, Loopback(port)).result, 0) << s.last.error;

    int ms = WaitForRow(connected, true);
    ASSERT_GE(ms, 0) << "the connected socket never showed";
    EXPECT_LE(ms, 2000);
    int row = RowOf(connected);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, kMonitorPid), std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(Cell(row, kMonitorProgram), ProgramName());
    EXPECT_EQ(Cell(row, kMonitorThreads), "1");
    EXPECT_EQ(Cell(row, kMonitorType), "stream");
    EXPECT_EQ(Cell(row, kMonitorState), "connected");
    EXPECT_EQ(Cell(row, kMonitorPeer), "127.0.0.1:" + std::to_string(port));
    int listening = RowOf(listener);
    ASSERT_GE(listening, 0);
    EXPECT_EQ(Cell(listening, kMonitorState), "listening");
    EXPECT_NE(Status().find("1 processes, 1 threads of "), std::string::npos) << Status();
    EXPECT_NE(Status().find("2 sockets"), std::string::npos) << Status();

    ASSERT_EQ(CloseSocket(s, connected).result, 0);
    ms = WaitForRow(connected, false);
    ASSERT_GE(ms, 0) << "the closed socket is still shown";
    EXPECT_LE(ms, 2000);
    EXPECT_GE(RowOf(listener), 0) << "the listener is still open";
}

TEST_F(MonitorWindow, AClickOnAHeaderSortsByItsColumnAndASecondTurnsTheOrder) {
    Sockets s = SocketsFor(&client, RegisterThread(Self()), Self());
    ASSERT_NE(s.caller.worker, nullptr);
    ASSERT_EQ(Startup(s).result, 0);
    int32_t numbers[3];
    for (int32_t &n : numbers) {
        n = Open(s);
        ASSERT_GT(n, 0);
    }
    ASSERT_GE(WaitForRow(numbers[2], true), 0);
    auto order = [&] {
        std::string out;
        for (int i = 0, n = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); i < n; i++)
            out += Cell(i, kMonitorSocket) + " ";
        return out;
    };
    std::string up = std::to_string(numbers[0]) + " " + std::to_string(numbers[1]) + " " +
                     std::to_string(numbers[2]) + " ";
    std::string down = std::to_string(numbers[2]) + " " + std::to_string(numbers[1]) + " " +
                       std::to_string(numbers[0]) + " ";
    // What the header sends its list's parent on a click.
    NMLISTVIEW click = {};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = kMonitorIdList;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iSubItem = kMonitorSocket;
    SendMessageA(window, WM_NOTIFY, kMonitorIdList, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(order(), up);
    SendMessageA(window, WM_NOTIFY, kMonitorIdList, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(order(), down);
    // The order holds across refreshes.
    SendMessageA(window, kMonitorRefresh, 0, 0);
    EXPECT_EQ(order(), down);
}

} // namespace
} // namespace zemtest
