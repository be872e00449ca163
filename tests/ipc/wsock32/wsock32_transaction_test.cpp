// The request transaction: how a call waits for its answer (the wait outcome and cycle
// lines), the slow cycle of WSAStartup and WSACleanup, an answer twelve seconds late, and
// threads that wait independently of each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "channel_pass.h"
#include "library_fixture.h"
#include "protocol.h"
#include "worker.h"

namespace zemtest {
namespace {

const char kObject[] = "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0";
const char kTimeout[] = "DETAIL:  WaitForSingleObject()=>WAIT_TIMEOUT";

// The lines of a call's waiting: the wait outcomes and the cycle lines.
std::vector<std::string> WaitLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find("DETAIL:  WaitForSingleObject()") == 0 || l.find("DETAIL:  while(") == 0)
            out.push_back(l);
    return out;
}

class TransactionTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("EXD"); }
};

struct TimingCase {
    const char *name;
    Reply reply;
};

void PrintTo(const TimingCase &c, std::ostream *os) {
    *os << c.name;
}

class ReplyTimingTest : public TransactionTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ReplyTimingTest, AnswerDuringOrAfterTheSendEndsTheFirstWait) {
    Startup();
    server_.Script(zem::kFnGetLastError, Answer{GetParam().reply});
    int result = -2;
    Worker caller([&] { result = lib_.getLastError(); });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(10035, result);
    EXPECT_EQ((std::vector<std::string>{kObject, "DETAIL:  while(0)"}),
              WaitLines(viewer_.LinesOf(caller.ThreadId())));
}

INSTANTIATE_TEST_SUITE_P(Timings, ReplyTimingTest,
                         ::testing::Values(TimingCase{"DuringSend", IntReply(10035)},
                                           TimingCase{"RightAfterSend", After(0, IntReply(10035))},
                                           TimingCase{"AfterAWhile", After(400, IntReply(10035))}),
                         CaseName());

TEST_F(TransactionTest, AnswerTwelveSecondsLateEndsTheThirdWait) {
    Startup();
    server_.Script(zem::kFnGetLastError, Answer{After(12000, IntReply(10060))});
    int result = -2;
    Worker caller([&] { result = lib_.getLastError(); });
    ASSERT_TRUE(caller.Join(30000));
    EXPECT_EQ(10060, result);
    EXPECT_EQ((std::vector<std::string>{kTimeout, "DETAIL:  while(0)", kTimeout,
                                        "DETAIL:  while(1)", kObject, "DETAIL:  while(2)"}),
              WaitLines(viewer_.LinesOf(caller.ThreadId())));
}

// WSAStartup and WSACleanup sleep 10 ms before each wait, even when the answer is there.
TEST_F(TransactionTest, StartupAndCleanupSleepTenMillisecondsBeforeTheirWait) {
    if (SharedChannelPass())
        GTEST_SKIP() << "a request through the shared slot spins on its answer: no pause";
    Startup(); // registers the thread, so that no registration wait is measured below
    WSADATA data;
    double start = NowMs();
    ASSERT_EQ(0, lib_.startup(0x0101, &data));
    double startupMs = NowMs() - start;
    start = NowMs();
    ASSERT_EQ(0, lib_.cleanup());
    double cleanupMs = NowMs() - start;
    EXPECT_GE(startupMs, 9.0);
    EXPECT_GE(cleanupMs, 9.0);
}

TEST_F(TransactionTest, ThreadsWaitForTheirAnswersIndependently) {
    Startup();
    server_.Script(zem::kFnGetLastError, Answer{After(4000, IntReply(1))});
    server_.Script(zem::kFnGetLastError, Answer{IntReply(2)});
    int slowResult = -2, quickResult = -2;
    Worker slow([&] { slowResult = lib_.getLastError(); });
    ASSERT_TRUE(server_.WaitForRequests(zem::kFnGetLastError, 1, 10000));
    Worker quick([&] { quickResult = lib_.getLastError(); });
    ASSERT_TRUE(quick.Join(3000)) << "one thread's wait held up another's";
    EXPECT_FALSE(slow.Done());
    EXPECT_EQ(2, quickResult);
    ASSERT_TRUE(slow.Join(6000));
    EXPECT_EQ(1, slowResult);
}

} // namespace
} // namespace zemtest
