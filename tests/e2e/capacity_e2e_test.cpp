// A program with more threads than the server may take (ZEM_MAX_THREADS made small): the
// threads beyond the limit fail at once with WSAENOBUFS instead of waiting, and are served
// once other threads have ended; the server's counts stay right all along.
#include "e2e_support.h"

namespace zem::e2e {
namespace {

class Capacity : public E2eTest {};

int CountLines(const Client &c, const std::string &line) {
    int n = 0;
    for (const std::string &l : ClientLines(c))
        n += l.find(line) != std::string::npos;
    return n;
}

TEST_F(Capacity, ThreadsBeyondTheLimitFailAtOnceAndAreServedOnceOthersHaveEnded) {
    // The main thread and three more fill the limit; the other three are refused, and fit
    // once the three have ended.
    constexpr int kLimit = 4, kThreads = 6;
    constexpr int kServed = kLimit - 1, kRefused = kThreads - kServed;
    Pacing pacing;
    ASSERT_TRUE(PacingCreate(&pacing));
    Client c;
    ASSERT_TRUE(ClientStart(&c, folder, "capacity " + std::to_string(kThreads) + " " + pacing.name,
                            {"ZEM_MAX_THREADS=" + std::to_string(kLimit)}));
    // No thread waits for a worker: every first call returns.
    ASSERT_TRUE(ClientWaitLine(&c, "first done")) << c.output;
    EXPECT_EQ(ClientLinesWith(c, "startup "), std::vector<std::string>{"startup 0"});
    EXPECT_EQ(CountLines(c, ": first socket ok"), kServed) << c.output;
    EXPECT_EQ(CountLines(c, ": first socket failed, error 10055 (win32 10055)"), kRefused)
        << c.output;

    StatusReport report = QueryStatus();
    ASSERT_TRUE(report.answered);
    EXPECT_TRUE(ListsThreads(report, c.pid, kLimit, 1)) << report.text;
    EXPECT_EQ(report.threads, kLimit) << report.text;
    EXPECT_EQ(report.threadLimit, kLimit) << report.text;
    EXPECT_EQ(report.threadsRefused, kRefused) << report.text;

    // The served threads end; the server lets them go, so there is room again.
    SetEvent(pacing.go);
    ASSERT_TRUE(ClientWaitLine(&c, "served ended")) << c.output;
    auto onlyTheMainThread = [&](const StatusReport &r) { return ListsThreads(r, c.pid, 1, 1); };
    report = WaitForStatus(onlyTheMainThread);
    ASSERT_TRUE(onlyTheMainThread(report)) << report.text;

    SetEvent(pacing.release);
    ASSERT_TRUE(ClientWaitLine(&c, "second done")) << c.output;
    EXPECT_EQ(CountLines(c, ": second socket ok"), kRefused) << c.output;
    EXPECT_EQ(CountLines(c, ": second socket failed"), 0) << c.output;
    report = WaitForStatus(onlyTheMainThread);
    EXPECT_TRUE(onlyTheMainThread(report)) << report.text;
    EXPECT_EQ(report.threadsRefused, kRefused) << "nothing was refused once there was room";

    SetEvent(pacing.finish);
    EXPECT_EQ(ClientFinish(&c), 0) << c.output;
    EXPECT_EQ(ClientLinesWith(c, "cleanup "), std::vector<std::string>{"cleanup 0"});
    report = WaitForStatus([](const StatusReport &r) { return r.byPid.empty(); });
    EXPECT_TRUE(report.byPid.empty()) << report.text;
    EXPECT_EQ(report.threads, 0) << report.text;
    EXPECT_EQ(report.windows, 0) << report.text;
    EXPECT_EQ(report.processes, 0) << report.text;
}

} // namespace
} // namespace zem::e2e
