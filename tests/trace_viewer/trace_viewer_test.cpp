// trace_viewer.exe as a program: started beside this test, fed with WM_COPYDATA like the
// library does, its file and stdout read back.
#include "protocol.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zem::testing;

const char kViewer[] = "trace_viewer.exe";

HWND FindViewer() {
    return FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName);
}

int RunViewer(const std::string &arguments, std::string *errText = nullptr) {
    return RunProgram(kViewer, arguments, errText);
}

LRESULT SendText(HWND viewer, WPARAM threadId, ULONG_PTR tagId, const void *bytes, size_t length) {
    COPYDATASTRUCT cds;
    cds.dwData = tagId;
    cds.cbData = DWORD(length);
    cds.lpData = const_cast<void *>(bytes);
    return SendMessageA(viewer, WM_COPYDATA, threadId, reinterpret_cast<LPARAM>(&cds));
}

int MillisecondOfDay(const SYSTEMTIME &t) {
    return ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

class TraceViewer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(FindViewer(), nullptr) << "a Trace Window is already running";
        char folder[MAX_PATH], file[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        GetTempFileNameA(folder, "tvw", 0, file);
        path = file;
        tagId = RegisterWindowMessageA(zem::kTraceTag);
    }
    void TearDown() override {
        if (viewer.Running()) {
            PostMessageA(FindViewer(), WM_CLOSE, 0, 0);
            viewer.Wait();
        }
        DeleteFileA(path.c_str());
    }
    // Starts the viewer and waits until its window exists.
    HWND Start(const std::string &arguments) {
        if (!viewer.Start(kViewer, arguments))
            return nullptr;
        return WaitForWindow(zem::kTraceWindowName);
    }
    int Close(HWND w) {
        PostMessageA(w, WM_CLOSE, 0, 0);
        return viewer.Wait();
    }

    Child viewer;
    std::string path;
    UINT tagId = 0;
};

TEST_F(TraceViewer, AppendsEachTextAsOneLine) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("earlier line\n", f);
    fclose(f);

    HWND w = Start("--console --quiet --file \"" + path + "\"");
    ASSERT_NE(w, nullptr);
    const std::string longText(250, 'L');
    struct Case {
        const char *name;
        WPARAM thread;
        ULONG_PTR tag;
        std::string bytes;
        std::string shown; // after the time
    } cases[] = {
        {"library line, no terminator", 0x2C, tagId, " ENTRY:  WSAStartup(257,)",
         "[0000002C] WSOCK32  ENTRY:  WSAStartup(257,)"},
        {"terminator inside the length", 0x123, tagId, std::string("  EXIT:  x\0junk", 15),
         "[00000123] WSOCK32   EXIT:  x"},
        {"unregistered number as tag", 0xABCDEF, 7, "text", "[00ABCDEF] 7 text"},
        {"line breaks stay in one line", 1, tagId, "one\r\ntwo", "[00000001] WSOCK32 one..two"},
        {"empty text", 2, tagId, "", "[00000002] WSOCK32 "},
        {"over 200 bytes is cut", 3, tagId, longText,
         "[00000003] WSOCK32 " + longText.substr(0, 200)},
    };
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    for (const Case &c : cases)
        EXPECT_EQ(SendText(w, c.thread, c.tag, c.bytes.data(), c.bytes.size()), 0) << c.name;
    GetLocalTime(&after);
    ASSERT_EQ(Close(w), 0);

    std::vector<std::string> lines = Lines(ReadFileText(path));
    ASSERT_EQ(lines.size(), 1 + sizeof cases / sizeof cases[0]);
    EXPECT_EQ(lines[0], "earlier line");
    const std::regex timed(R"(^\[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] (.*)$)");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::smatch m;
        const std::string &line = lines[i + 1];
        ASSERT_TRUE(std::regex_match(line, m, timed)) << line;
        EXPECT_EQ(m[5].str(), cases[i].shown) << cases[i].name;
        SYSTEMTIME t = {};
        t.wHour = WORD(std::stoi(m[1]));
        t.wMinute = WORD(std::stoi(m[2]));
        t.wSecond = WORD(std::stoi(m[3]));
        t.wMilliseconds = WORD(std::stoi(m[4]));
        if (MillisecondOfDay(before) <= MillisecondOfDay(after)) { // not across midnight
            EXPECT_GE(MillisecondOfDay(t), MillisecondOfDay(before)) << line;
            EXPECT_LE(MillisecondOfDay(t), MillisecondOfDay(after)) << line;
        }
    }
}

TEST_F(TraceViewer, StdoutHasEachLineAtOnce) {
    HWND w = Start("--console");
    ASSERT_NE(w, nullptr);
    const char text[] = " ALARM:  first";
    ASSERT_EQ(SendText(w, 0x2C, tagId, text, sizeof text - 1), 0);
    // Read while the viewer still runs: the line must not wait in a buffer.
    std::string out = ReadPipe(viewer.out, kChildTimeoutMs, "\n");
    EXPECT_TRUE(viewer.Running());
    EXPECT_TRUE(std::regex_match(
        out,
        std::regex(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[0000002C\] WSOCK32  ALARM:  first\r?\n$)")))
        << out;
    EXPECT_EQ(Close(w), 0);
}

TEST_F(TraceViewer, QuietWritesOnlyTheFile) {
    HWND w = Start("--console --file \"" + path + "\" --quiet");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SendText(w, 5, tagId, "quiet", 5), 0);
    ASSERT_EQ(Close(w), 0);
    EXPECT_EQ(ReadPipe(viewer.out, 0), "");
    std::vector<std::string> lines = Lines(ReadFileText(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[00000005] WSOCK32 quiet"), std::string::npos) << lines[0];
}

TEST_F(TraceViewer, OneViewerPerDesktop) {
    HWND w = Start("--console --quiet --file \"" + path + "\"");
    ASSERT_NE(w, nullptr);
    std::string err;
    EXPECT_EQ(RunViewer("--console --quiet", &err), 1);
    EXPECT_NE(err.find("already running"), std::string::npos) << err;
    // The first one is untouched and still serves.
    EXPECT_EQ(FindViewer(), w);
    ASSERT_EQ(SendText(w, 9, tagId, "still here", 10), 0);
    ASSERT_EQ(Close(w), 0);
    std::vector<std::string> lines = Lines(ReadFileText(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("still here"), std::string::npos);
}

TEST_F(TraceViewer, StopClosesTheRunningViewer) {
    std::string err;
    EXPECT_EQ(RunViewer("--stop", &err), 1) << "nothing to stop";
    EXPECT_NE(err.find("no Trace Window"), std::string::npos) << err;

    HWND w = Start("--console --quiet");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(RunViewer("--stop"), 0);
    // --stop returns only once the viewer has gone.
    EXPECT_FALSE(viewer.Running());
    EXPECT_EQ(viewer.Wait(0), 0);
    EXPECT_EQ(FindViewer(), nullptr);
}

TEST(TraceViewerUsage, BadArgumentsExitWithTwo) {
    for (const char *arguments :
         {"--bogus", "--file", "--stop --quiet", "--stop --file x", "x", "--quiet", "--file x",
          "--stop --console", "--lines 0", "--lines 9x", "--console --lines 5", "--lines"}) {
        std::string err;
        EXPECT_EQ(RunViewer(arguments, &err), 2) << arguments;
        EXPECT_NE(err.find("usage:"), std::string::npos) << arguments;
    }
    EXPECT_EQ(FindViewer(), nullptr);
}

TEST(TraceViewerUsage, UnopenableFileExitsWithOne) {
    std::string err;
    EXPECT_EQ(RunViewer("--console --file \"C:\\no such folder\\x\\trace.log\"", &err), 1);
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
    EXPECT_EQ(FindViewer(), nullptr);
}

} // namespace
