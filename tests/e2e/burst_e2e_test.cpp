// Many threads of one program that start, call and end at the same moment: each is served
// and let go by the server; under the shared channel each had a slot of its own, and each
// slot went with its worker when its thread ended.
#include "e2e_support.h"

#include "channel_pass.h"

#include <sstream>

namespace zem::e2e {
namespace {

constexpr int kThreads = 150;

class Burst : public E2eTest {};

// Lines of the server's log of process `pid` that hold `text`.
int LogLines(const std::string &log, DWORD pid, const std::string &text) {
    std::istringstream lines(log);
    std::string who = "pid=" + std::to_string(pid) + " ";
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(who) != std::string::npos && line.find(text) != std::string::npos;
    return count;
}

TEST_F(Burst, ThreadsThatStartCallAndEndAtOnceAreEachServedAndLetGo) {
    // The server this client starts logs every slot it opens and closes.
    char old[16] = {};
    DWORD hadLevel = GetEnvironmentVariableA("ZEM_LOG_LEVEL", old, sizeof old);
    SetEnvironmentVariableA("ZEM_LOG_LEVEL", "2");
    Pacing pacing;
    ASSERT_TRUE(PacingCreate(&pacing));
    Client client;
    bool started =
        ClientStart(&client, folder, "burst " + std::to_string(kThreads) + " " + pacing.name);
    SetEnvironmentVariableA("ZEM_LOG_LEVEL", hadLevel ? old : nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(ClientWaitLine(&client, "ready")) << client.output;
    SetEvent(pacing.go);
    std::string expected = "done " + std::to_string(kThreads) + " of " + std::to_string(kThreads);
    ASSERT_TRUE(ClientWaitLine(&client, expected)) << client.output;
    // The threads have ended and the process still runs: the server has let each one go.
    auto threadsGone = [&](const StatusReport &r) { return ListsThreads(r, client.pid, 0, 0); };
    StatusReport report = WaitForStatus(threadsGone);
    EXPECT_TRUE(threadsGone(report)) << report.text;

    std::string log = zem::testing::ReadFileText(folder + "\\ZEM.log");
    int registered = LogLines(log, client.pid, "thread registered");
    int opened = LogLines(log, client.pid, "shared slot opened");
    int closed = LogLines(log, client.pid, "shared slot closed");
    EXPECT_EQ(registered, kThreads);
    // A slot for each thread that asked, none for a process that did not ask, and none left.
    EXPECT_EQ(opened, zemtest::SharedChannelPass() ? kThreads : 0);
    EXPECT_EQ(closed, opened);
    SetEvent(pacing.finish);
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
}

} // namespace
} // namespace zem::e2e
