// The bounded wait of asiRegister: without an answer the call gives up after ten waits of
// five seconds and returns 0. Its own program: the one case takes about 50 seconds.
#include "switch_fixture.h"

#include <gtest/gtest.h>

#include "worker.h"

namespace zemtest {
namespace {

TEST_F(SwitchTest, RegisterWithoutAnAnswerGivesZeroAfterTenWaits) {
    server_.Script(zem::kFnAsiRegister, Answer{NoReply()});
    double start = NowMs();
    CallOutcome out = Call(
        [&] { return sw_.asiRegister(1, 2, 3, 4, "m", nullptr, nullptr, 0, nullptr, nullptr); },
        90000);
    double elapsed = NowMs() - start;
    ASSERT_TRUE(out.returned);
    EXPECT_EQ(0, out.result);
    EXPECT_GE(elapsed, 45000.0);
    Lines cycles;
    for (const std::string &line : out.lines)
        if (line == kWaitTimeout || line.find("DETAIL:  while(") == 0)
            cycles.push_back(line);
    Lines expected;
    for (int i = 1; i <= 10; ++i)
        expected = Join({expected, {kWaitTimeout, "DETAIL:  while(" + std::to_string(i) + ")"}});
    EXPECT_EQ(expected, cycles);
    EXPECT_EQ("  EXIT:  asiRegister(1,2,3,4,...)=>0", out.lines.back());
    EXPECT_EQ(1u, out.requests.size());

    // The thread goes on working: its next call gets its own answer.
    server_.Script(zem::kFnAsiIsConnected,
                   Answer{PayloadReply(WireBytes().I32(0).I32(8).Zeros(255))});
    EXPECT_EQ(8, Call([&] { return sw_.asiIsConnected("p"); }).result);
}

} // namespace
} // namespace zemtest
