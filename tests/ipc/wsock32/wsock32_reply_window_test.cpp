// The library window as the server sees it: what ends a waiting call (replies, empty
// replies, bare completions), what does not (other wParams), what a later reply does to an
// earlier one, and what WM_DESTROY does to calls in progress and to later ones.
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

class ReplyWindowTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("EXD"); }

    // WSAGetLastError on a thread of its own; -2 when it did not return in time.
    int GetLastErrorOnWorker(DWORD timeoutMs, std::vector<std::string> *lines = nullptr) {
        int result = -2;
        Worker caller([&] { result = lib_.getLastError(); });
        if (!caller.Join(timeoutMs))
            return -2;
        if (lines)
            *lines = viewer_.LinesOf(caller.ThreadId());
        return result;
    }
};

// ---- replies without a payload end the wait ----

struct ReleaseCase {
    const char *name;
    Reply reply;
};

void PrintTo(const ReleaseCase &c, std::ostream *os) {
    *os << c.name;
}

class ReleaseTest : public ReplyWindowTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, EndsTheWaitAtOnceWithTheNoReplyResult) {
    Startup();
    server_.Script(zem::kFnGetLastError, Answer{GetParam().reply});
    std::vector<std::string> lines;
    // Unreleased, the call would wait in 5-second steps for ever.
    EXPECT_EQ(10050, GetLastErrorOnWorker(4500, &lines));
    EXPECT_EQ((std::vector<std::string>{
                  " ENTRY:  WSAGetLastError()", "DETAIL:  ResetEvent()=>1  SENDMessage",
                  "DETAIL:   SENDMessage=>1", "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0",
                  "DETAIL:  while(0)", "  EXIT:  WSAGetLastError()=>10050"}),
              lines);
    for (const SentMessage &s : server_.Sent())
        EXPECT_EQ(0, s.result) << "the library answers 0 to all it is sent";
}

INSTANTIATE_TEST_SUITE_P(Replies, ReleaseTest,
                         ::testing::Values(ReleaseCase{"EmptyDuringSend", EmptyReply()},
                                           ReleaseCase{"EmptyLater", After(200, EmptyReply())},
                                           ReleaseCase{"BareZeroDuringSend", BareReply(0)},
                                           ReleaseCase{"BareSevenLater", After(200, BareReply(7))}),
                         CaseName());

// ---- several replies to one request ----

enum class Call { kGetLastError, kIsBlocking, kCancelBlockingCall };

struct SequenceCase {
    const char *name;
    Call call;
    Answer answer;
    int expected;
};

void PrintTo(const SequenceCase &c, std::ostream *os) {
    *os << c.name;
}

class ReplySequenceTest : public ReplyWindowTest,
                          public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ReplySequenceTest, CallReadsWhatTheLastReplyLeftStored) {
    const SequenceCase &c = GetParam();
    if (SharedChannelPass() && WindowOnlyAnswer(c.answer))
        GTEST_SKIP() << kWindowOnlyAnswer;
    Startup();
    uint32_t function = c.call == Call::kGetLastError ? zem::kFnGetLastError
                        : c.call == Call::kIsBlocking ? zem::kFnIsBlocking
                                                      : zem::kFnCancelBlockingCall;
    server_.Script(function, c.answer);
    int result = -2;
    Worker caller([&] {
        result = c.call == Call::kGetLastError ? lib_.getLastError()
                 : c.call == Call::kIsBlocking ? int(lib_.isBlocking())
                                               : lib_.cancelBlockingCall();
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(c.expected, result);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReplySequenceTest,
    ::testing::Values(
        // A second reply replaces the first.
        SequenceCase{
            "SecondErrorCode", Call::kGetLastError, {IntReply(10035), IntReply(10054)}, 10054},
        SequenceCase{"SecondBlockingState", Call::kIsBlocking, {IntReply(0), IntReply(1)}, 1},
        SequenceCase{
            "SecondCancelResult", Call::kCancelBlockingCall, {IntReply(-1), IntReply(0)}, 0},
        // The replaced reply is gone: an empty second reply leaves nothing to read.
        SequenceCase{"EmptySecond", Call::kGetLastError, {IntReply(10035), EmptyReply()}, 10050},
        // A bare completion leaves the stored payload as it was, whatever its value.
        SequenceCase{
            "BareAfterPayload", Call::kGetLastError, {IntReply(10061), BareReply(4)}, 10061},
        SequenceCase{"HugeBareAfterPayload",
                     Call::kGetLastError,
                     {IntReply(10061), BareReply(100000)},
                     10061}),
    CaseName());

// ---- WM_COPYDATA the library does not know ----

class UnknownWParamTest : public ReplyWindowTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UnknownWParamTest, ChangesNothingAndIsAnsweredZero) {
    Startup();
    server_.Script(zem::kFnGetLastError,
                   Answer{WithWParam(GetParam(), IntReply(1)), After(300, IntReply(10048))});
    EXPECT_EQ(10048, GetLastErrorOnWorker(4500));
    std::vector<SentMessage> sent = server_.Sent();
    bool found = false;
    for (const SentMessage &s : sent) {
        if (s.message != WM_COPYDATA || s.wParam != GetParam())
            continue;
        found = true;
        EXPECT_TRUE(s.delivered);
        EXPECT_EQ(0, s.result);
    }
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(WParams, UnknownWParamTest,
                         ::testing::Values(uint32_t(999), uint32_t(651), uint32_t(653),
                                           uint32_t(700)));

// ---- WM_DESTROY ----

TEST_F(ReplyWindowTest, DestroyReleasesTheWaitingCallAndLaterCallsFailAtOnce) {
    Startup();
    server_.Script(zem::kFnGetLastError, Answer{NoReply()});
    Gate released, goOn;
    int waited = -2, again = -2, cancel = -2;
    BOOL blocking = -2;
    Worker caller([&] {
        waited = lib_.getLastError();
        released.Open();
        goOn.Wait(INFINITE);
        again = lib_.getLastError();
        blocking = lib_.isBlocking();
        cancel = lib_.cancelBlockingCall();
    });
    ASSERT_TRUE(server_.WaitForRequests(zem::kFnGetLastError, 1, 10000));
    SendMessageA(server_.LibraryWindow(), WM_DESTROY, 0, 0);
    ASSERT_TRUE(released.Wait(10000)) << "the waiting call was not released";
    EXPECT_EQ(10050, waited);

    // The thread's record is still sound: its next calls fail instead of waiting.
    goOn.Open();
    ASSERT_TRUE(caller.Join(10000));
    EXPECT_EQ(10050, again);
    EXPECT_FALSE(blocking);
    EXPECT_EQ(SOCKET_ERROR, cancel);

    // So do the calls of a thread that has not registered yet.
    int fresh = -2;
    Worker newcomer([&] { fresh = lib_.getLastError(); });
    ASSERT_TRUE(newcomer.Join(10000));
    EXPECT_EQ(10050, fresh);
}

} // namespace
} // namespace zemtest
