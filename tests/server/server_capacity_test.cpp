// How many client threads the server takes: the limit of ZEM_MAX_THREADS, the refusal of a
// thread beyond it, and the counts in the status report and the log.
#include <stdio.h>

#include "case_name.h"
#include "report_json.h"
#include "server_fixture.h"

using namespace zem;
using namespace zemtest;

namespace {

constexpr int32_t kNoBuffers = WSAENOBUFS;
// The documented default of ZEM_MAX_THREADS.
constexpr unsigned kDefaultLimit = 1700;

// A server started with ZEM_MAX_THREADS set to `limit`.
class LimitedServerTest : public ServerTest {
  protected:
    void SetUp() override {
        SetEnvironmentVariableA("ZEM_MAX_THREADS", limit);
        ServerTest::SetUp();
    }
    void TearDown() override {
        ServerTest::TearDown();
        SetEnvironmentVariableA("ZEM_MAX_THREADS", nullptr);
    }
    std::vector<int32_t> RefusalsOf(DWORD tid) {
        std::lock_guard<std::mutex> hold(client.lock);
        return client.refusals[tid];
    }

    const char *limit = "2";
};

TEST_F(LimitedServerTest, AThreadBeyondTheLimitIsRefusedAtOnceAndServedOnceAThreadHasGone) {
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());
    SpareThread c;
    ASSERT_TRUE(SpareStart(&c));
    EXPECT_EQ(RegisterThread(c.id), nullptr);
    EXPECT_EQ(RefusalsOf(c.id), std::vector<int32_t>{kNoBuffers})
        << "the answer is a refusal, not a wait";
    // A thread the server knows is answered again with its window, limit or not.
    EXPECT_EQ(RegisterThread(Self()), wa);
    EXPECT_EQ(RegisterThread(c.id), nullptr);
    EXPECT_EQ(RefusalsOf(c.id), (std::vector<int32_t>{kNoBuffers, kNoBuffers}));

    std::string report = Status();
    EXPECT_TRUE(HasLine(report, "threads=2")) << report;
    EXPECT_TRUE(HasLine(report, "thread_limit=2")) << report;
    EXPECT_TRUE(HasLine(report, "threads_refused=2")) << report;
    EXPECT_EQ(FindProcessLine(report, GetCurrentProcessId()),
              ProcessLine(GetCurrentProcessId(), 0, 2, 2));
    std::string json;
    ASSERT_TRUE(QueryStatus(&client, server.window, &json, kStatusJson));
    Json doc;
    std::string error;
    ASSERT_TRUE(JsonRead(json, &doc, &error)) << error << "\n" << json;
    EXPECT_EQ(doc["threads"].Int(), 2);
    EXPECT_EQ(doc["thread_limit"].Int(), 2);
    EXPECT_EQ(doc["threads_refused"].Int(), 2);
    EXPECT_EQ(LogCount(c.id, "thread refused (2 client threads, limit 2, refusal 1)"), 1);
    EXPECT_EQ(LogCount(c.id, "thread refused (2 client threads, limit 2, refusal 2)"), 1);

    // b's end frees its place: c is served.
    ASSERT_NO_FATAL_FAILURE(EndB(true));
    ASSERT_TRUE(WaitStatusLine(&client, server.window, "threads=1", true, &report)) << report;
    HWND wc = RegisterThread(c.id);
    EXPECT_NE(wc, nullptr);
    EXPECT_EQ(RefusalsOf(c.id).size(), 2u);
    EXPECT_EQ(AskLastError(&client, wc, c.id), 0);
    report = Status();
    EXPECT_TRUE(HasLine(report, "threads=2")) << report;
    EXPECT_TRUE(HasLine(report, "threads_refused=2")) << report;
    SpareStop(&c);
}

// A refusal makes no record of the thread: its end and its 653 change nothing.
TEST_F(LimitedServerTest, ARefusedThreadLeavesNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());
    SpareThread c;
    ASSERT_TRUE(SpareStart(&c));
    EXPECT_EQ(RegisterThread(c.id), nullptr);
    ASSERT_TRUE(SpareLeave(&c, server.window, client.window));
    std::string report = Status();
    EXPECT_TRUE(HasLine(report, "threads=2")) << report;
    EXPECT_EQ(FindProcessLine(report, GetCurrentProcessId()),
              ProcessLine(GetCurrentProcessId(), 0, 2, 2));
    EXPECT_EQ(LogCount(c.id, "653 dropped: no such registered thread"), 1);
}

struct LimitCase {
    const char *name;
    const char *value; // NULL: not set
    unsigned limit;
    const char *logged; // the error line, or NULL for none
};

void PrintTo(const LimitCase &c, std::ostream *os) {
    *os << c.name;
}

class ThreadLimitSettingTest : public ServerTest, public ::testing::WithParamInterface<LimitCase> {
  protected:
    void SetUp() override {
        SetEnvironmentVariableA("ZEM_MAX_THREADS", GetParam().value);
        ServerTest::SetUp();
    }
    void TearDown() override {
        ServerTest::TearDown();
        SetEnvironmentVariableA("ZEM_MAX_THREADS", nullptr);
    }
};

TEST_P(ThreadLimitSettingTest, IsReadAtTheStartAndABadValueKeepsTheDefault) {
    std::string report = Status();
    EXPECT_TRUE(HasLine(report, "thread_limit=" + std::to_string(GetParam().limit))) << report;
    EXPECT_TRUE(HasLine(report, "threads_refused=0")) << report;
    std::string log = ReadWholeFile(logPath);
    EXPECT_NE(log.find("client threads: at most " + std::to_string(GetParam().limit)),
              std::string::npos)
        << log;
    if (GetParam().logged)
        EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
    else
        EXPECT_EQ(log.find("ZEM_MAX_THREADS"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ThreadLimitSettingTest,
    ::testing::Values(LimitCase{"Unset", nullptr, kDefaultLimit, nullptr},
                      LimitCase{"Seven", "7", 7, nullptr},
                      LimitCase{
                          "Zero", "0", kDefaultLimit,
                          "ZEM_MAX_THREADS \"0\" is not a number from 1 to 100000; using 1700"},
                      LimitCase{"Negative", "-3", kDefaultLimit, "ZEM_MAX_THREADS \"-3\""},
                      LimitCase{"Trailing", "12x", kDefaultLimit, "ZEM_MAX_THREADS \"12x\""},
                      LimitCase{"TooLarge", "100001", kDefaultLimit, "ZEM_MAX_THREADS \"100001\""},
                      LimitCase{"TooLong", "1234567890123456789", kDefaultLimit,
                                "ZEM_MAX_THREADS is too long; using 1700"}),
    CaseName());

} // namespace
