// ZEM.exe --status --watch against the real server, this process its client: the table in
// the --out file is taken anew each second, and the command ends when the server does.
#include "server_fixture.h"
#include "socket_client.h"

#include <string>

namespace zemtest {
namespace {

class MonitorWatch : public ServerTest {
  protected:
    void TearDown() override {
        if (watch.hProcess) {
            TerminateProcess(watch.hProcess, 9);
            CloseHandle(watch.hProcess);
            CloseHandle(watch.hThread);
        }
        DeleteFileA(outPath.c_str());
        ServerTest::TearDown();
    }
    bool StartWatch(const std::string &arguments) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string line = "ZEM.exe " + arguments;
        return CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                              &watch) != 0;
    }
    // Whether the table has a row of this process whose Socket column holds `number`.
    static bool HasRow(const std::string &table, int32_t number) {
        const std::string pid = std::to_string(GetCurrentProcessId()) + " ";
        size_t column = std::string::npos;
        for (size_t at = 0; at < table.size();) {
            size_t end = table.find('\n', at);
            if (end == std::string::npos)
                end = table.size();
            std::string line = table.substr(at, end - at);
            at = end + 1;
            if (line.compare(0, 5, "PID  ") == 0)
                column = line.find("Socket");
            else if (column != std::string::npos && line.compare(0, pid.size(), pid) == 0 &&
                     line.size() > column &&
                     line.substr(column, line.find(' ', column) - column) == std::to_string(number))
                return true;
        }
        return false;
    }
    // Ms until the --out file's table holds (or no longer holds) that row; -1 after 5 s.
    int WaitForRow(int32_t number, bool shown) {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < 5000) {
            std::string table = ReadWholeFile(outPath);
            if (table.find("server pid ") != std::string::npos && HasRow(table, number) == shown)
                return int(GetTickCount() - start);
            Sleep(50);
        }
        return -1;
    }

    PROCESS_INFORMATION watch = {};
    std::string outPath = TestName() + ".txt";
};

TEST_F(MonitorWatch, TheTableFollowsASocketAndTheCommandEndsWithTheServer) {
    Sockets s = SocketsFor(&client, RegisterThread(Self()), Self());
    ASSERT_NE(s.caller.worker, nullptr);
    ASSERT_EQ(Startup(s).result, 0);
    ASSERT_TRUE(StartWatch("--status --watch 1 --out " + outPath));
    int32_t socket = Open(s);
    ASSERT_GT(socket, 0);
    int ms = WaitForRow(socket, true);
    ASSERT_GE(ms, 0) << ReadWholeFile(outPath);
    EXPECT_LE(ms, 2000);
    std::string table = ReadWholeFile(outPath);
    EXPECT_EQ(table.compare(0, 5, "---- "), 0) << table;
    // The head line: the columns are as wide as their widest cell.
    EXPECT_NE(table.find("\nPID "), std::string::npos) << table;
    EXPECT_NE(table.find(" Program "), std::string::npos) << table;
    EXPECT_NE(table.find("1 processes, 1 threads of "), std::string::npos) << table;
    ASSERT_EQ(CloseSocket(s, socket).result, 0);
    ms = WaitForRow(socket, false);
    ASSERT_GE(ms, 0) << ReadWholeFile(outPath);
    EXPECT_LE(ms, 2000);

    ASSERT_EQ(ServerStop(&server), 0);
    server.info.hProcess = nullptr;
    ASSERT_EQ(WaitForSingleObject(watch.hProcess, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(watch.hProcess, &code);
    EXPECT_EQ(code, 1u) << "no server running";
    EXPECT_NE(ReadWholeFile(outPath).find("no server running"), std::string::npos);
}

TEST(MonitorWatchUsage, BadWatchArgumentsAreRefused) {
    for (const char *arguments : {"--status --watch 0", "--status --watch x", "--status --watch",
                                  "--status --json --watch 2", "--watch 2", "--stop --watch 1",
                                  "--monitor --watch 1", "--status --watch 3601"}) {
        EXPECT_EQ(RunServerCommand(arguments, nullptr), 3) << arguments;
    }
}

} // namespace
} // namespace zemtest
