// One server and this process as its client, with a log of the test's own; shared by the
// server's test programs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "server_client.h"

namespace zemtest {

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string TestName() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
}

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logPath = TestName() + ".log";
        DeleteFileA(logPath.c_str());
        SetEnvironmentVariableA("ZEM_LOG", logPath.c_str());
        SetEnvironmentVariableA("ZEM_LOG_LEVEL", logLevel);
        ASSERT_TRUE(ServerStart(&server));
        ASSERT_TRUE(ClientStart(&client));
    }
    void TearDown() override {
        if (spareStarted)
            SpareStop(&b);
        // WM_CLOSE ends the server cleanly even with clients still registered.
        if (server.info.hProcess) {
            EXPECT_EQ(ServerStop(&server), 0);
        }
        ClientStop(&client);
    }

    DWORD Self() const { return GetCurrentThreadId(); }
    // This thread as wa and a second thread of this process, b, as wb.
    void RegisterTwo() {
        ASSERT_TRUE(SpareStart(&b));
        spareStarted = true;
        wa = RegisterThread(Self());
        wb = RegisterThread(b.id);
        ASSERT_NE(wa, nullptr);
        ASSERT_NE(wb, nullptr);
    }
    // Ends b for real; with `notice` its last act is a 653 for itself, as the library sends.
    void EndB(bool notice) {
        ASSERT_TRUE(spareStarted);
        spareStarted = false;
        if (notice) {
            ASSERT_TRUE(SpareLeave(&b, server.window, client.window));
        } else {
            SpareStop(&b);
        }
    }
    HWND RegisterThread(DWORD tid) { return Register(&client, server.window, tid); }
    // How many lines of the server's log so far are of this process's thread `tid` and hold
    // `text`.
    int LogCount(DWORD tid, const std::string &text) {
        std::istringstream lines(ReadWholeFile(logPath));
        std::string who =
            "pid=" + std::to_string(GetCurrentProcessId()) + " tid=" + std::to_string(tid) + " ";
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find(who) != std::string::npos && line.find(text) != std::string::npos;
        return count;
    }
    std::string Status() {
        std::string report;
        EXPECT_TRUE(QueryStatus(&client, server.window, &report));
        return report;
    }
    std::string OwnLine() { return FindProcessLine(Status(), GetCurrentProcessId()); }

    const char *logLevel = "2";
    std::string logPath;
    ServerProcess server;
    ClientWindow client;
    SpareThread b;
    bool spareStarted = false;
    HWND wa = nullptr, wb = nullptr;
};

// A server test whose own thread is registered (`worker`), started when it asks.
class RegisteredServerTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        worker = RegisterThread(Self());
        ASSERT_NE(worker, nullptr);
    }
    void Startup() {
        ASSERT_TRUE(SendScalar(&client, worker, zem::kFnStartup, 0x0101));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(WaitReply(&client, Self(), &reply));
    }

    HWND worker = nullptr;
};

} // namespace zemtest
