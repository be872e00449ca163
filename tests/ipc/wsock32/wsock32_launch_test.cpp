// Process attach: launching the server program when its window is absent (hidden, in the
// directory ZEMDIR names, holding none of the program's standard handles), not launching it
// when the window exists, failing the load when it cannot be started, and keeping the
// library mapped after FreeLibrary. Process detach: the process's end never waits on a lock.
//
// The launch tests run a small child program from a folder of its own that holds the
// library and, as ZEM.exe, a stand-in that records how it was started: the search for
// "ZEM.exe" looks in the program's own folder first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "environment.h"
#include "library_fixture.h"
#include "log_tail.h"
#include "server_replies.h"
#include "trace_levels.h"
#include "worker.h"

namespace zemtest {
namespace {

constexpr DWORD kChildTimeoutMs = 30000;

class LaunchTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override {
        LibrarySetup s = DefaultSetup();
        s.server = false;
        s.load = false;
        return s;
    }

    void SetUp() override {
        LibraryTest::SetUp();
        app_ = dir_.MakeDir("app");
        work_ = dir_.MakeDir("work");
        ASSERT_TRUE(CopyInto(ProgramDirFile("zem_load_child.exe"), app_ + "\\child.exe"));
        ASSERT_TRUE(CopyInto(LibraryPath(), app_ + "\\wsock32.dll"));
        ASSERT_TRUE(CopyInto(ProgramDirFile("zem_util.dll"), app_ + "\\zem_util.dll"));
    }

    void AddServerProgram() {
        ASSERT_TRUE(CopyInto(ProgramDirFile("zem_fake_zem.exe"), app_ + "\\ZEM.exe"));
    }
    int RunChild() { return RunProgram(app_ + "\\child.exe", work_, kChildTimeoutMs); }
    std::string ChildReport() const { return ReadFileText(work_ + "\\child.txt"); }
    std::string LaunchFile() const { return app_ + "\\launch.txt"; }
    // The child's file-log lines (its program is named "child").
    std::vector<std::string> ChildLog() const { return log_.LinesNamed("child"); }

    std::string app_;
    std::string work_;
};

TEST_F(LaunchTest, ServerIsStartedHiddenAsZemExeWhenItsWindowIsAbsent) {
    AddServerProgram();
    ASSERT_EQ(0, RunChild());
    EXPECT_EQ("1", ReportValue(ChildReport(), "loaded"));
    ASSERT_TRUE(WaitForFile(LaunchFile(), 10000)) << "ZEM.exe was not started";
    std::string launch = ReadFileText(LaunchFile());
    EXPECT_NE(0ul, std::stoul(ReportValue(launch, "flags")) & STARTF_USESHOWWINDOW);
    EXPECT_EQ(std::to_string(SW_HIDE), ReportValue(launch, "show"));
    EXPECT_EQ("ZEM.exe", ReportValue(launch, "cmdline"));
    EXPECT_TRUE(SameDir(work_, ReportValue(launch, "cwd")))
        << "without ZEMDIR the server starts in the loading program's directory, not in "
        << ReportValue(launch, "cwd");
}

TEST_F(LaunchTest, ServerIsNotStartedWhenItsWindowExists) {
    ASSERT_TRUE(server_.Start());
    AddServerProgram();
    ASSERT_EQ(0, RunChild());
    std::string report = ChildReport();
    EXPECT_EQ("1", ReportValue(report, "loaded"));
    EXPECT_EQ("0", ReportValue(report, "children"));
    EXPECT_FALSE(WaitForFile(LaunchFile(), 1500));
    EXPECT_TRUE(server_.Notices().empty()) << "a program that makes no call announces nothing";
}

// Programs started together each launch a server; all but one give way at once, maybe
// before the one that stays has made its window. The library must wait for that window
// within the start-up bound instead of giving up the channel.
TEST_F(LaunchTest, AServerThatGivesWayLeavesTheChannelToOneStillStarting) {
    AddServerProgram(); // the stand-in ends at once, leaving no window
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    std::string exe = app_ + "\\child.exe";
    std::string commandLine = "\"" + exe + "\" startup";
    ASSERT_TRUE(CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               work_.c_str(), &startup, &child));
    CloseHandle(child.hThread);
    ASSERT_TRUE(WaitForFile(LaunchFile(), 10000)) << "ZEM.exe was not started";
    Sleep(500);
    ASSERT_TRUE(server_.Start());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, kChildTimeoutMs));
    CloseHandle(child.hProcess);
    EXPECT_EQ("0", ReportValue(ChildReport(), "startup"));
    EXPECT_FALSE(server_.NoticesOf(651).empty()) << "the child never reached the late server";
}

TEST_F(LaunchTest, LoadFailsWhenTheServerCannotBeStarted) {
    // No ZEM.exe anywhere the search looks.
    EXPECT_EQ(2, RunChild()) << "the child must fail its load and end normally";
    EXPECT_EQ("0", ReportValue(ChildReport(), "loaded"));
    bool logged = false;
    for (const std::string &line : ChildLog())
        logged |= line.find(" CRITICL: DllEntryPoint: Unable to create ZEM process ") == 42;
    EXPECT_TRUE(logged);
}

// The program's output is a pipe: it ends when the program does, while the server the
// program launched still runs, which holds none of the program's standard handles.
TEST_F(LaunchTest, ThePipeOfTheProgramsOutputEndsWithItWhileTheServerRuns) {
    AddServerProgram();
    // The stand-in stays until the test lets it go.
    HANDLE stay = CreateEventA(nullptr, TRUE, FALSE, "zem-fake-zem-stay");
    ASSERT_NE(nullptr, stay);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherited, 0));
    ASSERT_TRUE(SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child = {};
    std::string exe = app_ + "\\child.exe";
    std::string commandLine = "\"" + exe + "\"";
    ASSERT_TRUE(CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                               work_.c_str(), &startup, &child));
    CloseHandle(child.hThread);
    CloseHandle(writeEnd);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, kChildTimeoutMs));
    CloseHandle(child.hProcess);
    ASSERT_TRUE(WaitForFile(LaunchFile(), 10000)) << "ZEM.exe was not started";
    std::string launch = ReadFileText(LaunchFile());

    // Read until the pipe ends: only once no process holds its writing end.
    bool ended = false;
    Worker reader([&] {
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr))
            ;
        ended = GetLastError() == ERROR_BROKEN_PIPE;
    });
    bool readerDone = reader.Join(10000);
    HANDLE server = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::stoul(ReportValue(launch, "pid"))));
    bool serverRan = server && WaitForSingleObject(server, 0) == WAIT_TIMEOUT;
    SetEvent(stay);
    EXPECT_TRUE(readerDone) << "the pipe stays open while the server runs";
    EXPECT_TRUE(ended);
    EXPECT_TRUE(serverRan) << "the server ended with the program";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(server, 10000));
    ASSERT_TRUE(reader.Join(10000));
    CloseHandle(server);
    CloseHandle(readEnd);
    CloseHandle(stay);
    for (const char *handle : {"stdin", "stdout", "stderr"})
        EXPECT_EQ(0ul, std::stoul(ReportValue(launch, handle), nullptr, 16)) << handle;
    EXPECT_NE(0ul, std::stoul(ReportValue(launch, "flags")) & STARTF_USESHOWWINDOW);
    EXPECT_EQ(std::to_string(SW_HIDE), ReportValue(launch, "show"));
}

// ---- ZEMDIR ----

struct ZemDirCase {
    const char *name;
    size_t length; // of the full path given as ZEMDIR
    bool used;
};

void PrintTo(const ZemDirCase &c, std::ostream *os) {
    *os << c.name;
}

class ZemDirTest : public LaunchTest, public ::testing::WithParamInterface<ZemDirCase> {};

TEST_P(ZemDirTest, NamesTheServersDirectoryUpTo49Characters) {
    const ZemDirCase &c = GetParam();
    // A folder whose full path has exactly c.length characters, and its first 49
    // characters as a folder too, so a library that cut the value would be caught.
    std::string base = dir_.Path() + "\\";
    ASSERT_LT(base.size() + 2, size_t(49));
    std::string relative(c.length - base.size(), 'd');
    std::string zemDir = dir_.MakeDir(relative);
    dir_.MakeDir(relative.substr(0, 49 - base.size()));
    ASSERT_EQ(c.length, zemDir.size());
    ASSERT_TRUE(WriteIni(work_ + "\\IPC.INI", {IniKey{"ZEMDIR", zemDir}}));
    AddServerProgram();

    ASSERT_EQ(0, RunChild());
    ASSERT_TRUE(WaitForFile(LaunchFile(), 10000)) << "ZEM.exe was not started";
    std::string cwd = ReportValue(ReadFileText(LaunchFile()), "cwd");
    bool warned = false;
    for (const std::string &line : ChildLog())
        warned |= line.find(" WARNING: ") == 42 && line.find("ZEMDIR") != std::string::npos;
    if (c.used) {
        EXPECT_TRUE(SameDir(zemDir, cwd)) << cwd;
        EXPECT_FALSE(warned);
    } else {
        EXPECT_TRUE(SameDir(work_, cwd))
            << "a value longer than 49 characters is ignored, not " << cwd;
        EXPECT_TRUE(warned) << "the refusal is written to the file log";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ZemDirTest,
                         ::testing::Values(ZemDirCase{"Short", 30, true},
                                           ZemDirCase{"FortyNine", 49, true},
                                           ZemDirCase{"Fifty", 50, false},
                                           ZemDirCase{"Seventy", 70, false}),
                         CaseName());

// ---- the process's end ----

// The process's end stops the listener wherever it is: here inside its hold of a record,
// just after it woke the thread that then ends the process. The end must not wait for a
// hold that no one will leave (it did, in the detach's freeing of the records).
TEST_F(LaunchTest, TheProcessEndsWhileTheListenerHoldsARecord) {
    ASSERT_TRUE(server_.Start());
    // Answered after the request's send returned, as the server does: the thread is then
    // free to go on while the listener still holds the record.
    server_.Script(zem::kFnStartup,
                   Answer{After(50, PayloadReply(StartupPayload(0, DefaultStartupFields(0x101))))});
    ASSERT_TRUE(SetEnvironmentVariableA("ZEM_TEST_LISTENER_HOLD_MS", "3000"));
    int status = RunProgram(app_ + "\\child.exe", work_, kChildTimeoutMs, "startup");
    SetEnvironmentVariableA("ZEM_TEST_LISTENER_HOLD_MS", nullptr);
    ASSERT_EQ("0", ReportValue(ChildReport(), "startup")) << "the hold came after the answer";
    EXPECT_EQ(0, status) << "-1: the child never ended and was stopped";
}

// ---- staying mapped ----

class PinTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("W"); }
};

TEST_F(PinTest, FreeLibraryLeavesTheLibraryMappedAndWorking) {
    Startup();
    ASSERT_TRUE(FreeLibrary(lib_.module));
    EXPECT_EQ(lib_.module, GetModuleHandleA(LibraryPath().c_str()));
    lib_.ipcTrace("WSOCK32", kLevelWarning, 0, 0, "still %s", "here");
    EXPECT_EQ(std::vector<std::string>{"WARNING: still here"}, MyLines());
    server_.Script(111, Answer{IntReply(10036)});
    EXPECT_EQ(10036, lib_.getLastError()) << "the listener still delivers answers";
}

} // namespace
} // namespace zemtest
