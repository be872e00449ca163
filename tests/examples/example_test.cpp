#include "example_test.h"

#include "protocol.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace zem::testing {

// The string holds one terminator per entry; the extra one that closes an environment block is
// only the terminator std::string keeps past its size.
std::string EnvironmentWith(const std::string &name, const std::string &value) {
    std::string block;
    char *all = GetEnvironmentStringsA();
    for (const char *p = all; *p; p += strlen(p) + 1) {
        // Comparing through the "=" keeps longer names: replacing PATH leaves PATHEXT alone.
        if (_strnicmp(p, (name + "=").c_str(), name.size() + 1) != 0)
            block.append(p).push_back('\0');
    }
    FreeEnvironmentStringsA(all);
    block.append(name + "=" + value).push_back('\0');
    return block;
}

bool CopyInto(const std::string &from, const std::string &folder, const char *name) {
    return CopyFileA(from.c_str(), (folder + "\\" + name).c_str(), FALSE) != FALSE;
}

bool WriteTraceIni(const std::string &folder, const char *letters, const char *more) {
    FILE *ini = fopen((folder + "\\IPC.INI").c_str(), "w");
    if (!ini)
        return false;
    // The further lines follow TRACE directly, so they belong to the same section unless they open
    // another.
    fprintf(ini, "[WSOCK32]\nTRACE=%s\n%s", letters, more);
    // Buffered text may fail to reach the disk only at the close, so its result counts too.
    return fclose(ini) == 0;
}

std::string StepVerdicts(const std::string &out, int steps) {
    std::string verdicts(size_t(steps), '-');
    int step = 0;
    for (const std::string &line : Lines(out)) {
        if (sscanf(line.c_str(), "step %d:", &step) == 1)
            continue;
        // Verdicts before the first header find step 0 and are dropped, as are those of steps out
        // of range. A later verdict in the same step replaces the earlier one.
        if (step >= 1 && step <= steps && (line == "    ok" || line == "    NOT OK"))
            verdicts[size_t(step - 1)] = line == "    ok" ? 'Y' : 'N';
    }
    return verdicts;
}

std::string StepSummary(const char *name, const std::string &verdicts) {
    char summary[96];
    // Steps not run count in the total only: "YN----" gives "1 of 6".
    snprintf(summary, sizeof summary, "%s: %d of %d steps behaved", name,
             int(std::count(verdicts.begin(), verdicts.end(), 'Y')), int(verdicts.size()));
    return summary;
}

void ExampleTest::SetUp() {
    ASSERT_EQ(FindWindowA(zem::kServerWindowName, zem::kServerWindowName), nullptr)
        << "a server is already running";
    ASSERT_EQ(FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName), nullptr)
        << "a Trace Window is already running";
    folder = MakeWorkFolder();
}

void ExampleTest::RunTraced(const char *program, const char *letters, DWORD ms, TracedRun *run,
                            const char *moreIni) {
    ASSERT_TRUE(WriteTraceIni(folder, letters, moreIni));
    const std::string tracePath = folder + "\\trace.log";
    // The viewer appends: a second run of the test starts a file of its own.
    DeleteFileA(tracePath.c_str());
    Child viewer;
    ASSERT_TRUE(viewer.Start("trace_viewer.exe", "--console --quiet --file \"" + tracePath + "\""));
    ASSERT_NE(WaitForWindow(zem::kTraceWindowName), nullptr);
    Child child;
    ASSERT_TRUE(child.Start(program, "", folder, EnvironmentWith("WINEDLLOVERRIDES", "wsock32=n")));
    run->status = child.Wait(ms);
    run->out = ReadPipe(child.out, 0);
    // The library started the server; it keeps running after its client has gone.
    HWND server = FindWindowA(zem::kServerWindowName, zem::kServerWindowName);
    run->server = server != nullptr;
    if (server) {
        EXPECT_TRUE(CloseAndWaitForProcess(server));
    }
    HWND viewerWindow = FindWindowA(zem::kTraceWindowName, zem::kTraceWindowName);
    ASSERT_NE(viewerWindow, nullptr);
    ASSERT_TRUE(CloseAndWaitForProcess(viewerWindow));
    run->trace = ReadFileText(tracePath);
}

void ExampleTest::RunFaultCase(const char *program, const char *name, const FaultCase &c,
                               DWORD ms) {
    Child child;
    ASSERT_TRUE(child.Start(folder + "\\" + program, "", folder,
                            EnvironmentWith("ZEM_FAKE_WSOCK_FAULT", c.fault)));
    int status = child.Wait(ms);
    std::string out = ReadPipe(child.out, 0);
    EXPECT_EQ(status, c.status) << c.fault << "\n" << out;
    std::string verdicts = c.verdicts;
    EXPECT_EQ(StepVerdicts(out, int(verdicts.size())), verdicts) << c.fault << "\n" << out;
    EXPECT_NE(out.find(StepSummary(name, verdicts)), std::string::npos) << c.fault << "\n" << out;
    EXPECT_NE(out.find(c.shows), std::string::npos) << c.fault << "\n" << out;
}

void ExampleTest::TearDown() {
    // Processes go first, since Windows will not remove a folder that one still uses as its
    // working folder.
    for (const char *name : {zem::kServerWindowName, zem::kTraceWindowName})
        if (HWND w = FindWindowA(name, name))
            CloseAndWaitForProcess(w);
    RemoveFolder(folder);
}

} // namespace zem::testing
