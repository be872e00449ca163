// When things go wrong around the channel: the server killed under a program's blocked
// calls, a forged "thread gone" for a live thread, and a load of echo round trips after
// which the server holds nothing.
#include "e2e_support.h"
#include "protocol.h"

#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>

namespace zem::e2e {
namespace {

class Outage : public E2eTest {};

DWORD ServerPid() {
    HWND window = FindWindowA("ZEM32WINDOW", "ZEM32WINDOW");
    DWORD pid = 0;
    if (window)
        GetWindowThreadProcessId(window, &pid);
    return pid;
}

// Ends the server at once, as a crash or the task list would; true once it has gone.
bool KillServer(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process)
        return false;
    bool ended = TerminateProcess(process, 9) && WaitForSingleObject(process, kStepMs) == 0;
    CloseHandle(process);
    return ended;
}

size_t ServerMemory(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    bool read = process && GetProcessMemoryInfo(process, &counters, sizeof counters);
    if (process)
        CloseHandle(process);
    return read ? counters.WorkingSetSize : 0;
}

TEST_F(Outage, BlockedCallsEndWhenTheServerIsKilledAndTheProgramGoesOnWithANewOne) {
    Pacing pacing;
    ASSERT_TRUE(PacingCreate(&pacing));
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "server-death " + pacing.name));
    ASSERT_TRUE(ClientWaitLine(&client, "blocked")) << client.output;
    DWORD oldServer = ServerPid();
    ASSERT_NE(0u, oldServer);
    ASSERT_TRUE(KillServer(oldServer));
    // Both blocked calls come back within a second, with the network down.
    DWORD killed = GetTickCount();
    EXPECT_TRUE(ClientWaitLine(&client, "accept -1 10050", 1000)) << client.output;
    DWORD spent = GetTickCount() - killed;
    EXPECT_TRUE(ClientWaitLine(&client, "recv -1 10050", spent < 1000 ? 1000 - spent : 1))
        << client.output;
    ASSERT_TRUE(ClientWaitLine(&client, "cleanup -1")) << client.output;
    SetEvent(pacing.go);
    EXPECT_EQ(0, ClientFinish(&client)) << client.output;
    EXPECT_NE(0u, ServerPid()) << "the new start brought no server";
    EXPECT_NE(oldServer, ServerPid());
    const std::vector<std::string> expected = {
        "blocked",
        "closesocket -1 10050 within a second",
        "cleanup -1",
        "startup again 0",
        "old socket -1 10038", // WSAENOTSOCK
        "echo through the new server: intact",
        "closesocket 0 0 0",
        "cleanup 0",
    };
    std::vector<std::string> lines = ClientLines(client);
    // The two blocked calls' lines come in either order.
    std::vector<std::string> rest;
    for (const std::string &line : lines)
        if (line != "accept -1 10050" && line != "recv -1 10050")
            rest.push_back(line);
    EXPECT_EQ(expected, rest) << client.output;
    EXPECT_EQ(lines.size(), rest.size() + 2) << client.output;
    StatusReport report = WaitForStatus([](const StatusReport &r) { return r.byPid.empty(); });
    EXPECT_TRUE(report.byPid.empty()) << report.text;
}

// A lookup still waiting in the server when it is killed: its window hears of it at once.
TEST_F(Outage, ALookupPendingWhenTheServerIsKilledCompletesWithNetworkDown) {
    // Two clients that take no results hold every task thread (each may hold half), so the
    // third client's lookup waits in the server's queue.
    Pacing stalling;
    ASSERT_TRUE(PacingCreate(&stalling));
    Client stalled[2], client;
    for (Client &c : stalled) {
        ASSERT_TRUE(ClientStart(&c, folder, "async-stall " + stalling.name));
        ASSERT_TRUE(ClientWaitLine(&c, "stalled")) << c.output;
    }
    Sleep(500);
    ASSERT_TRUE(ClientStart(&client, folder, "async-orphan"));
    ASSERT_TRUE(ClientWaitLine(&client, "issued")) << client.output;
    Sleep(300);
    ASSERT_TRUE(KillServer(ServerPid()));
    EXPECT_TRUE(ClientWaitLine(&client, "orphan: our handle, error 10050, length 0", 2000))
        << client.output;
    EXPECT_EQ(0, ClientFinish(&client)) << client.output;
    SetEvent(stalling.finish);
    for (Client &c : stalled)
        ClientFinish(&c);
}

// Another program of the desktop says a thread of ours has gone while it still runs.
TEST_F(Outage, AForgedThreadGoneNoticeLeavesALiveThreadServed) {
    Pacing pacing;
    ASSERT_TRUE(PacingCreate(&pacing));
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "stay " + pacing.name));
    std::string line;
    ASSERT_TRUE(ClientWaitLineStarting(&client, "thread ", &line)) << client.output;
    DWORD tid = DWORD(strtoul(line.c_str() + 7, nullptr, 10));
    char className[32];
    snprintf(className, sizeof className, "WSOCK32%8.8lX", (unsigned long)client.pid);
    HWND library = FindWindowA(className, className);
    ASSERT_NE(nullptr, library);
    uint8_t notice[kNoticeSize];
    NoticeEncode(notice, uint32_t(uintptr_t(library)), client.pid);
    COPYDATASTRUCT copy = {tid, sizeof notice, notice};
    HWND server = FindWindowA("ZEM32WINDOW", "ZEM32WINDOW");
    ASSERT_NE(nullptr, server);
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(SendMessageTimeoutA(server, WM_COPYDATA, kNoticeThreadGone, LPARAM(&copy),
                                    SMTO_NORMAL, kStepMs, &ignored));
    // The server has handled the notice: it answers the next query after it.
    StatusReport report = QueryStatus();
    EXPECT_TRUE(ListsThreads(report, client.pid, 1, 1)) << report.text;
    SetEvent(pacing.go);
    EXPECT_EQ(0, ClientFinish(&client)) << client.output;
    const std::vector<std::string> expected = {
        line,
        "socket after the notice: served",
        "closesocket 0 0",
        "cleanup 0",
    };
    EXPECT_EQ(expected, ClientLines(client));
}

// Several processes with several threads, each echoing over its own connection; then the
// server holds nothing. The seconds come from ZEM_LOAD_SECONDS (default 60).
TEST_F(Outage, EchoLoadComparesEveryByteAndLeavesTheServerEmpty) {
    const char *configured = getenv("ZEM_LOAD_SECONDS");
    int seconds = configured && atoi(configured) > 0 ? atoi(configured) : 60;
    constexpr int kProcesses = 3, kThreads = 4;
    // A first client brings the server up, so that its memory can be read before the load.
    Pacing pacing;
    ASSERT_TRUE(PacingCreate(&pacing));
    Client first;
    ASSERT_TRUE(ClientStart(&first, folder, "stay " + pacing.name));
    std::string line;
    ASSERT_TRUE(ClientWaitLineStarting(&first, "thread ", &line)) << first.output;
    DWORD server = ServerPid();
    size_t before = ServerMemory(server);
    // The server stays when its first client has gone.
    SetEvent(pacing.go);
    EXPECT_EQ(0, ClientFinish(&first)) << first.output;

    Client clients[kProcesses];
    for (Client &c : clients)
        ASSERT_TRUE(ClientStart(
            &c, folder, "echo-load " + std::to_string(kThreads) + " " + std::to_string(seconds)));
    long trips = 0, errors = 0;
    long long bytes = 0;
    for (Client &c : clients) {
        // Its result is read once it has ended, from its whole output.
        EXPECT_EQ(0, ClientFinish(&c, DWORD(seconds) * 1000 + kStepMs)) << c.output;
        std::string result;
        EXPECT_TRUE(ClientWaitLineStarting(&c, "load ", &result, 0)) << c.output;
        int threads = 0;
        long t = 0, e = 0;
        long long b = 0;
        EXPECT_EQ(4, sscanf(result.c_str(), "load threads=%d roundtrips=%ld errors=%ld bytes=%lld",
                            &threads, &t, &e, &b))
            << result;
        trips += t;
        errors += e;
        bytes += b;
    }
    StatusReport report = WaitForStatus(
        [](const StatusReport &r) { return r.processes == 0 && r.threads == 0 && r.windows == 0; });
    size_t after = ServerMemory(server);
    printf("load: %d processes x %d threads, %d s: %ld round trips, %ld errors, %lld bytes "
           "compared; server working set %zu KB before, %zu KB after\n",
           kProcesses, kThreads, seconds, trips, errors, bytes, before / 1024, after / 1024);
    EXPECT_EQ(0, errors);
    EXPECT_GT(trips, 0);
    EXPECT_EQ(0, report.processes) << report.text;
    EXPECT_EQ(0, report.threads) << report.text;
    EXPECT_EQ(0, report.windows) << report.text;
}

} // namespace
} // namespace zem::e2e
