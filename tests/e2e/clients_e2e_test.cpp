// How client processes come and go: started together while no server runs, or killed.
// A killed client says nothing to the server: the server must notice its end by itself and
// free all it held for it, and nothing of any other client.
#include "e2e_support.h"

namespace zem::e2e {
namespace {

class ClientLifetime : public E2eTest {};

TEST_F(ClientLifetime, KilledClientsLeaveNothingBehind) {
    constexpr int kBystanderBase = 50000;
    constexpr int kRounds = 20;
    Pacing bystanderPacing, parkedPacing, busyPacing;
    ASSERT_TRUE(PacingCreate(&bystanderPacing));
    ASSERT_TRUE(PacingCreate(&parkedPacing));
    ASSERT_TRUE(PacingCreate(&busyPacing));
    Client bystander, parked, busy;
    // The bystander brings the server up; the others start once it runs.
    ASSERT_TRUE(ClientStart(&bystander, folder,
                            ErrorsArguments(1, kBystanderBase, kRounds, bystanderPacing)));
    ASSERT_TRUE(ClientWaitLine(&bystander, "ready")) << bystander.output;
    // Started and waiting; and started and setting and reading codes without pause.
    ASSERT_TRUE(ClientStart(&parked, folder, ErrorsArguments(3, 60000, 0, parkedPacing)));
    ASSERT_TRUE(ClientStart(&busy, folder, ErrorsArguments(3, 70000, 1000000, busyPacing)));
    for (Client *c : {&parked, &busy})
        ASSERT_TRUE(ClientWaitLine(c, "ready")) << c->output;
    auto allListed = [&](const StatusReport &r) {
        return ListsThreads(r, bystander.pid, 1, 1) && ListsThreads(r, parked.pid, 3, 3) &&
               ListsThreads(r, busy.pid, 3, 3);
    };
    StatusReport report = WaitForStatus(allListed);
    ASSERT_TRUE(allListed(report)) << report.text;

    SetEvent(busyPacing.go);
    // Give the busy one time to be in the middle of its requests; what is checked after
    // the kill does not depend on where exactly it was.
    Sleep(200);
    for (Client *c : {&parked, &busy}) {
        ASSERT_TRUE(TerminateProcess(c->child.pi.hProcess, 9));
        ASSERT_EQ(WaitForSingleObject(c->child.pi.hProcess, kStepMs), WAIT_OBJECT_0);
    }
    auto victimsGone = [&](const StatusReport &r) {
        return !Lists(r, parked.pid) && !Lists(r, busy.pid);
    };
    report = WaitForStatus(victimsGone);
    EXPECT_TRUE(victimsGone(report)) << report.text;
    // Only the bystander's one thread and window are left.
    EXPECT_TRUE(ListsThreads(report, bystander.pid, 1, 1)) << report.text;
    EXPECT_EQ(report.processes, 1) << report.text;
    EXPECT_EQ(report.threads, 1) << report.text;
    EXPECT_EQ(report.windows, 1) << report.text;

    // And the bystander is served as before.
    SetEvent(bystanderPacing.go);
    ASSERT_TRUE(ClientWaitLine(&bystander, "checked")) << bystander.output;
    EXPECT_EQ(ClientLinesWith(bystander, ": startup "), OwnCodeLines(1, kBystanderBase, kRounds));
    SetEvent(bystanderPacing.release);
    SetEvent(bystanderPacing.finish);
    EXPECT_EQ(ClientFinish(&bystander), 0) << bystander.output;
    EXPECT_EQ(ClientLinesWith(bystander, ": cleanup "), CleanupLines(1));
}

// With no server running, each program's library launches one; all but one of those end at
// once (one server a desktop), and every program must still reach the one that stays. One
// thread each, so that nothing else of the library is racing here.
TEST_F(ClientLifetime, ProgramsStartingTogetherAllReachTheOneServer) {
    RunErrorsClients(folder, {20000, 30000, 40000, 50000}, 1, 20, true);
}

} // namespace
} // namespace zem::e2e
