// wsa_info.exe end to end: our wsock32.dll, the real ZEM.exe it starts, and the viewer
// receiving its trace; and that the example notices a library that behaves otherwise.
#include "protocol.h"
#include "test_child.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zem::testing;

constexpr DWORD kRunTimeoutMs = 60000;

std::string MakeWorkFolder() {
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    GetTempFileNameA(temp, "wsa", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
}

void RemoveFolder(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

// This process's environment with one variable replaced.
std::string EnvironmentWith(const std::string &name, const std::string &value) {
    std::string block;
    char *all = GetEnvironmentStringsA();
    for (const char *p = all; *p; p += strlen(p) + 1) {
        if (_strnicmp(p, (name + "=").c_str(), name.size() + 1) != 0)
            block.append(p).push_back('\0');
    }
    FreeEnvironmentStringsA(all);
    block.append(name + "=" + value).push_back('\0');
    return block;
}

class WsaInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(FindWindowA(zem::kServerWindowName, zem::kServerWindowName), nullptr)
            << "a server is already running";
        ASSERT_EQ(FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName), nullptr)
            << "a Trace Window is already running";
        folder = MakeWorkFolder();
    }
    void TearDown() override {
        // Whatever failed: no server or viewer outlives the test.
        for (const char *name : {zem::kServerWindowName, zem::kTraceWindowName})
            if (HWND w = FindWindowA(name, name))
                CloseAndWaitForProcess(w);
        RemoveFolder(folder);
    }
    std::string folder;
};

TEST_F(WsaInfo, EveryStepPassesThroughLibraryAndServer) {
    FILE *ini = fopen((folder + "\\IPC.INI").c_str(), "w");
    ASSERT_NE(ini, nullptr);
    fputs("[WSOCK32]\nTRACE=EX\n", ini);
    fclose(ini);
    const std::string tracePath = folder + "\\trace.log";
    Child viewer;
    ASSERT_TRUE(viewer.Start("trace_viewer.exe", "--quiet --file \"" + tracePath + "\""));
    ASSERT_NE(WaitForWindow(zem::kTraceWindowName), nullptr);

    Child program;
    // Our library beside the program, not Wine's built-in one, whatever this test was given.
    ASSERT_TRUE(program.Start("wsa_info.exe", "", folder,
                              EnvironmentWith("WINEDLLOVERRIDES", "wsock32=n")));
    int status = program.Wait(kRunTimeoutMs);
    std::string out = ReadPipe(program.out, 0);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("wsa_info: 6 of 6 steps behaved"), std::string::npos) << out;

    // The library started the server; it keeps running after its client has gone.
    HWND server = FindWindowA(zem::kServerWindowName, zem::kServerWindowName);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(CloseAndWaitForProcess(server));
    HWND viewerWindow = FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName);
    ASSERT_NE(viewerWindow, nullptr);
    EXPECT_TRUE(CloseAndWaitForProcess(viewerWindow));

    // Every call's entry and exit, in order, all from the program's one thread.
    const char *expected[] = {
        " ENTRY:  WSAStartup(257,)",
        "  EXIT:  WSAStartup(257,)=> 0",
        " ENTRY:  WSASetLastError(10035)",
        "  EXIT:  WSASetLastError()",
        " ENTRY:  WSAGetLastError()",
        "  EXIT:  WSAGetLastError()=>10035",
        " ENTRY:  WSAIsBlocking()",
        "  EXIT:  WSAIsBlocking ()=> 0",
        " ENTRY:  WSASetLastError(0)",
        "  EXIT:  WSASetLastError()",
        " ENTRY:  WSACancelBlockingCall()",
        "  EXIT:  WSACancelBlockingCall ()=>-1",
        " ENTRY:  WSAGetLastError()",
        "  EXIT:  WSAGetLastError()=>10022",
        " ENTRY:  WSACleanup()",
        "  EXIT:  WSACleanup() => 0",
        " ENTRY:  WSAGetLastError()",
        "  EXIT:   WSAGetLastError ()=>10093",
    };
    std::vector<std::string> lines = Lines(ReadFileText(tracePath));
    ASSERT_EQ(lines.size(), sizeof expected / sizeof expected[0]) << ReadFileText(tracePath);
    const std::regex shape(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[([0-9A-F]{8})\] WSOCK32 (.*)$)");
    std::string thread;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        EXPECT_EQ(m[2].str(), expected[i]);
        if (i == 0)
            thread = m[1].str();
        EXPECT_EQ(m[1].str(), thread) << lines[i];
    }
}

// One letter a step: Y ok, N not ok, - not run.
std::string StepVerdicts(const std::string &out) {
    std::string verdicts(6, '-');
    int step = 0;
    for (const std::string &line : Lines(out)) {
        if (sscanf(line.c_str(), "step %d:", &step) == 1)
            continue;
        if (step >= 1 && step <= 6 && (line == "    ok" || line == "    NOT OK"))
            verdicts[step - 1] = line == "    ok" ? 'Y' : 'N';
    }
    return verdicts;
}

bool CopyInto(const std::string &from, const std::string &folder, const char *name) {
    return CopyFileA(from.c_str(), (folder + "\\" + name).c_str(), FALSE) != FALSE;
}

TEST_F(WsaInfo, EachCheckCatchesItsFault) {
    // The program beside a stand-in library that misbehaves in one way at a time.
    ASSERT_TRUE(CopyInto(ProgramFolder() + "wsa_info.exe", folder, "wsa_info.exe"));
    ASSERT_TRUE(CopyInto(ProgramFolder() + "fake_wsock32\\wsock32.dll", folder, "wsock32.dll"));
    const std::string standIn = "szDescription  \"stand-in\"";
    // The description fills its field: shown to the field's end and no further.
    const std::string unterminated = "szDescription  \"" + std::string(257, 'D') + "\"\r\n";
    struct Case {
        const char *fault;
        int status;
        const char *verdicts;
        std::string shows; // proof that the stand-in answered
    } cases[] = {
        {"none", 0, "YYYYYY", standIn},
        {"startup-error", 1, "N-----", "result         10091"},
        {"version-2.0", 1, "N-----", "wVersion       2.0"},
        {"unterminated", 1, "N-----", unterminated},
        {"lost-error", 1, "YNYNYY", standIn},
        {"blocking", 1, "YYNYYY", standIn},
        {"cancel-succeeds", 1, "YYYNYY", standIn},
        {"cleanup-fails", 1, "YYYYNN", standIn},
        {"no-error-after-cleanup", 1, "YYYYYN", standIn},
    };
    for (const Case &c : cases) {
        Child program;
        ASSERT_TRUE(program.Start(folder + "\\wsa_info.exe", "", folder,
                                  EnvironmentWith("ZEM_FAKE_WSOCK_FAULT", c.fault)));
        int status = program.Wait(kRunTimeoutMs);
        std::string out = ReadPipe(program.out, 0);
        EXPECT_EQ(status, c.status) << c.fault << "\n" << out;
        EXPECT_EQ(StepVerdicts(out), c.verdicts) << c.fault << "\n" << out;
        int passed = int(std::count(c.verdicts, c.verdicts + 6, 'Y'));
        char summary[64];
        snprintf(summary, sizeof summary, "wsa_info: %d of 6 steps behaved", passed);
        EXPECT_NE(out.find(summary), std::string::npos) << c.fault << "\n" << out;
        EXPECT_NE(out.find(c.shows), std::string::npos) << c.fault << "\n" << out;
    }
}

} // namespace
