// WSAGetLastError, WSASetLastError, WSACancelBlockingCall and WSAIsBlocking: what they send,
// what they make of the answer (short ones included), their refusals before WSAStartup and
// when the thread's server window is gone, their trace lines, and the thread's Win32 last
// error each leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"
#include "library_fixture.h"
#include "protocol.h"
#include "wire_bytes.h"
#include "worker.h"

namespace zemtest {
namespace {

// Runs WSAGetLastError, WSASetLastError, WSAIsBlocking and WSACancelBlockingCall against a
// scripted server and compares the result, the request sent, the trace lines and the thread's
// Win32 last error with what is expected. A Call value ties the pieces together: FunctionOf gives
// the number under which an answer is scripted and requests are looked up, and Invoke makes the
// matching library call. Tests that expect a query to reach the server run Startup first and
// script the answer before the call. The Win32 last error belongs to a thread, so it is set and
// read on the thread that makes the call.
enum class Call { kGetLastError, kSetLastError5, kIsBlocking, kCancelBlockingCall };

// The same number serves to script an answer and to pick out the recorded requests, so a wrong
// mapping here would break both. The default branch stands for kCancelBlockingCall and gives every
// path a return value.
uint32_t FunctionOf(Call call) {
    switch (call) {
    case Call::kGetLastError:
        return zem::kFnGetLastError;
    case Call::kSetLastError5:
        return zem::kFnSetLastError;
    case Call::kIsBlocking:
        return zem::kFnIsBlocking;
    default:
        return zem::kFnCancelBlockingCall;
    }
}

class ErrorStateTest : public LibraryTest {
  protected:
    // The expected line lists below are compared whole and hold ENTRY, EXIT and DETAIL lines, so
    // changing these letters means changing the lists too.
    LibrarySetup Setup() const override { return TraceSetup("EXD"); }

    // Brings the calls to one int result so that a table row can name any of them. WSASetLastError
    // returns nothing and yields 0 here, which is why its row in the table expects 0.
    int Invoke(Call call) {
        switch (call) {
        case Call::kGetLastError:
            return lib_.getLastError();
        case Call::kSetLastError5:
            lib_.setLastError(5);
            return 0;
        case Call::kIsBlocking:
            return int(lib_.isBlocking());
        default:
            return lib_.cancelBlockingCall();
        }
    }

    // The call on a thread of its own whose Win32 last error is kProgramLastError; its
    // result, trace lines and the last error it left.
    int InvokeOnWorker(Call call, std::vector<std::string> *lines, DWORD *lastError) {
        // Stands for a call that did not finish. No table row expects -2, and it differs from
        // SOCKET_ERROR (-1), so a hung call cannot pass for a failed one.
        int result = -2;
        Worker caller([&] {
            // Set on the worker itself, since a value set by the test thread would not be seen
            // there. The value is read back straight after the call, before other work on that
            // thread can change it.
            SetLastError(kProgramLastError);
            result = Invoke(call);
            *lastError = GetLastError();
        });
        // The wait is bounded so that a call that never returns fails its case instead of stopping
        // the run. In that case the caller's list of lines stays as it was.
        if (!caller.Join(4500))
            return -2;
        *lines = viewer_.LinesOf(caller.ThreadId());
        return result;
    }
};

// ---- before WSAStartup ----

struct RefusedCase {
    const char *name;
    Call call;
    // What Invoke returns, so 0 for the call without a result.
    int result;
    std::vector<std::string> lines;
    DWORD lastError; // GetLastError() afterwards
};

// GoogleTest finds this overload through the namespace of its argument and shows the case's name
// in messages instead of the bytes of the struct.
void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.name;
}

class NotStartedTest : public ErrorStateTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NotStartedTest, AnswersAloneAndSendsNothing) {
    // A known value beforehand shows whether the call leaves the last error alone or overwrites
    // it. Startup is deliberately not called in this test.
    SetLastError(kProgramLastError);
    EXPECT_EQ(GetParam().result, Invoke(GetParam().call));
    // Read before the trace lines are fetched, because that work could itself change the thread's
    // last error.
    EXPECT_EQ(GetParam().lastError, GetLastError());
    EXPECT_EQ(GetParam().lines, MyLines());
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NotStartedTest,
    ::testing::Values(
        // The two queries answer and leave the program's value; the code of WSASetLastError
        // is the thread's own even while the server cannot have it; a failure leaves the
        // code WSAGetLastError answers meanwhile.
        RefusedCase{"GetLastError",
                    Call::kGetLastError,
                    WSANOTINITIALISED,
                    {" ENTRY:  WSAGetLastError()", "  EXIT:   WSAGetLastError ()=>10093"},
                    kProgramLastError},
        RefusedCase{"SetLastError",
                    Call::kSetLastError5,
                    0,
                    {" ENTRY:  WSASetLastError(5)", "  EXIT:   WSASetLastError ()=> 10093"},
                    5},
        RefusedCase{"IsBlocking",
                    Call::kIsBlocking,
                    FALSE,
                    {" ENTRY:  WSAIsBlocking()", "  EXIT:   WSAIsBlocking ()=>FALSE"},
                    kProgramLastError},
        RefusedCase{"CancelBlockingCall",
                    Call::kCancelBlockingCall,
                    SOCKET_ERROR,
                    {" ENTRY:  WSACancelBlockingCall()", "  EXIT:   WSACancelBlockingCall ()=>-1"},
                    WSANOTINITIALISED}),
    CaseName());

// ---- requests and answers ----

struct ForwardCase {
    const char *name;
    Call call;
    // Scripted before the call; the rows vary its length and kind as well as its value.
    Reply reply;
    int result;
    std::vector<std::string> lines;
};

void PrintTo(const ForwardCase &c, std::ostream *os) {
    *os << c.name;
}

class ForwardTest : public ErrorStateTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardTest, SendsItsRequestAndReturnsTheAnswer) {
    const ForwardCase &c = GetParam();
    Startup();
    // The answer has to be in place before the worker calls, since the call waits for it.
    server_.Script(FunctionOf(c.call), Answer{c.reply});
    std::vector<std::string> lines;
    DWORD lastError = 0;
    EXPECT_EQ(c.result, InvokeOnWorker(c.call, &lines, &lastError));
    EXPECT_EQ(c.lines, lines);
    // No answer of the three carries an error code: nothing is stored, whatever the result.
    EXPECT_EQ(kProgramLastError, lastError);

    // Filtered by function because Startup leaves a request of its own in the record.
    std::vector<RecordedRequest> requests = server_.RequestsOf(FunctionOf(c.call));
    ASSERT_EQ(1u, requests.size());
    const RecordedRequest &r = requests[0];
    // WSAGetLastError travels as a scalar of 0. The other two calls in the table travel as copy
    // data with the message id in dwData and an empty payload.
    if (c.call == Call::kGetLastError) {
        EXPECT_EQ(RequestKind::kScalar, r.kind);
        EXPECT_EQ(0u, r.scalar);
    } else {
        EXPECT_EQ(RequestKind::kCopyData, r.kind);
        EXPECT_EQ(uintptr_t(server_.ZemMessageId()), r.dwData);
        EXPECT_TRUE(r.payload.empty());
    }
}

// The lines of a forwarded call answered at once with `value`.
std::vector<std::string> GetLastErrorLines(const std::string &result) {
    // Differs from the two lists below by its ResetEvent line and by "while(0)". The spacing
    // around "()=>" varies between the calls too, and the comparison is exact, so the texts cannot
    // be merged into one.
    return {" ENTRY:  WSAGetLastError()", "DETAIL:  ResetEvent()=>1  SENDMessage",
            "DETAIL:   SENDMessage=>1",   "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0",
            "DETAIL:  while(0)",          "  EXIT:  WSAGetLastError()=>" + result};
}
std::vector<std::string> IsBlockingLines(const std::string &result) {
    return {" ENTRY:  WSAIsBlocking()", "DETAIL:   SENDMessage=>1",
            "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0", "DETAIL:  while()",
            "  EXIT:  WSAIsBlocking ()=> " + result};
}
std::vector<std::string> CancelLines(const std::string &result) {
    return {" ENTRY:  WSACancelBlockingCall()", "DETAIL:   SENDMessage=>1",
            "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0", "DETAIL:  while()",
            "  EXIT:  WSACancelBlockingCall ()=>" + result};
}

// An answer counts only if its payload has at least four bytes, read as a little-endian int32: 36
// 27 00 00 is 0x2736, or 10038, and the four bytes after it are ignored. Shorter or bare replies
// give 10050, FALSE or -1 depending on the call. Padding a short reply with zeros would show up
// here: 1, 0, 0 would become TRUE, and 0, 0 would become a successful cancel.
INSTANTIATE_TEST_SUITE_P(
    Answers, ForwardTest,
    ::testing::Values(
        ForwardCase{"ErrorZero", Call::kGetLastError, IntReply(0), 0, GetLastErrorLines("0")},
        ForwardCase{"ErrorWouldBlock", Call::kGetLastError, IntReply(10035), 10035,
                    GetLastErrorLines("10035")},
        ForwardCase{"ErrorLongerReply", Call::kGetLastError,
                    PayloadReply(Bytes{0x36, 0x27, 0, 0, 9, 9, 9, 9}), 10038,
                    GetLastErrorLines("10038")},
        ForwardCase{"ErrorNoPayload", Call::kGetLastError, EmptyReply(), WSAENETDOWN,
                    GetLastErrorLines("10050")},
        ForwardCase{"ErrorOneByte", Call::kGetLastError, PayloadReply(Bytes{1}), WSAENETDOWN,
                    GetLastErrorLines("10050")},
        ForwardCase{"ErrorThreeBytes", Call::kGetLastError, PayloadReply(Bytes{1, 2, 3}),
                    WSAENETDOWN, GetLastErrorLines("10050")},
        ForwardCase{"ErrorBare", Call::kGetLastError, BareReply(10035), WSAENETDOWN,
                    GetLastErrorLines("10050")},
        ForwardCase{"Blocking", Call::kIsBlocking, IntReply(1), TRUE, IsBlockingLines("1")},
        ForwardCase{"NotBlocking", Call::kIsBlocking, IntReply(0), FALSE, IsBlockingLines("0")},
        ForwardCase{"BlockingNoPayload", Call::kIsBlocking, EmptyReply(), FALSE,
                    IsBlockingLines("0")},
        ForwardCase{"BlockingThreeBytes", Call::kIsBlocking, PayloadReply(Bytes{1, 0, 0}), FALSE,
                    IsBlockingLines("0")},
        ForwardCase{"BlockingBare", Call::kIsBlocking, BareReply(1), FALSE, IsBlockingLines("0")},
        ForwardCase{"Cancelled", Call::kCancelBlockingCall, IntReply(0), 0, CancelLines("0")},
        ForwardCase{"CancelFailed", Call::kCancelBlockingCall, IntReply(-1), SOCKET_ERROR,
                    CancelLines("-1")},
        ForwardCase{"CancelNoPayload", Call::kCancelBlockingCall, EmptyReply(), SOCKET_ERROR,
                    CancelLines("-1")},
        ForwardCase{"CancelTwoBytes", Call::kCancelBlockingCall, PayloadReply(Bytes{0, 0}),
                    SOCKET_ERROR, CancelLines("-1")},
        ForwardCase{"CancelBare", Call::kCancelBlockingCall, BareReply(0), SOCKET_ERROR,
                    CancelLines("-1")}),
    CaseName());

// ---- WSASetLastError ----

class SetLastErrorTest : public ErrorStateTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(SetLastErrorTest, SendsTheCodeBeforeReturningAndWaitsForNoAnswer) {
    Startup();
    int32_t code = GetParam();
    // No answer comes to 112: a call that waited for one would not return.
    DWORD lastError = 0;
    // On a worker, so that a call wrongly waiting for an answer runs into the time limit below
    // instead of blocking the test.
    Worker caller([&] {
        lib_.setLastError(code);
        lastError = GetLastError();
    });
    ASSERT_TRUE(caller.Join(4500));
    // The cast keeps the bits, so code -1 is expected as 0xFFFFFFFF.
    EXPECT_EQ(DWORD(code), lastError) << "the thread's Win32 last error";
    std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnSetLastError);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(RequestKind::kCopyData, requests[0].kind);
    EXPECT_EQ(uintptr_t(server_.ZemMessageId()), requests[0].dwData);
    EXPECT_EQ(IntBytes(code), requests[0].payload);
    // No WaitForSingleObject line may appear between sending and leaving, and the EXIT line
    // carries no result.
    EXPECT_EQ((std::vector<std::string>{" ENTRY:  WSASetLastError(" + std::to_string(code) + ")",
                                        "DETAIL:   SENDMessage=>1", "  EXIT:  WSASetLastError()"}),
              viewer_.LinesOf(caller.ThreadId()));
}

// Zero, ordinary codes, a negative one and the largest int32, which the ENTRY line shows as
// 2147483647.
INSTANTIATE_TEST_SUITE_P(Codes, SetLastErrorTest,
                         ::testing::Values(int32_t(0), int32_t(5), int32_t(10014), int32_t(-1),
                                           int32_t(0x7FFFFFFF)));

TEST_F(ErrorStateTest, SetThenGetGoesThroughTheServerInOrder) {
    Startup();
    lib_.setLastError(10022);
    server_.Script(zem::kFnGetLastError, Answer{IntReply(10022)});
    EXPECT_EQ(10022, lib_.getLastError());
    std::vector<RecordedRequest> requests = server_.Requests();
    // Request 0 is there from Startup, so the two calls are found at 1 and 2.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(uint32_t(zem::kFnSetLastError), requests[1].function);
    EXPECT_EQ(uint32_t(zem::kFnGetLastError), requests[2].function);
    // Both calls come from this thread and must carry the same window.
    EXPECT_EQ(requests[1].window, requests[2].window);
}

// The code set is the thread's Win32 last error at once, with no request for it; asking the
// server for the code leaves it so.
TEST_F(ErrorStateTest, TheCodeSetIsTheWin32LastErrorAndAskingLeavesIt) {
    Startup();
    // Counted after Startup, so the check below sees only what the set call adds: one request, and
    // none for reading the Win32 value.
    size_t before = server_.Requests().size();
    SetLastError(kProgramLastError);
    lib_.setLastError(10054);
    EXPECT_EQ(DWORD(10054), GetLastError());
    EXPECT_EQ(before + 1, server_.Requests().size());
    server_.Script(zem::kFnGetLastError, Answer{IntReply(10054)});
    EXPECT_EQ(10054, lib_.getLastError());
    EXPECT_EQ(DWORD(10054), GetLastError());
    // A value the program set itself survives the query as well.
    SetLastError(ERROR_FILE_NOT_FOUND);
    server_.Script(zem::kFnGetLastError, Answer{IntReply(10054)});
    EXPECT_EQ(10054, lib_.getLastError());
    EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

// ---- the thread's server window is gone ----

struct GoneCase {
    // Used both as the trace setting and as the name of the case.
    const char *letters;
    const char *label;
};

void PrintTo(const GoneCase &c, std::ostream *os) {
    *os << c.letters;
}
std::string CaseText(const GoneCase &c) {
    return c.letters;
}

// Built on LibraryTest directly because the trace letters come from the parameter instead of being
// fixed.
class ThreadWindowGoneTest : public LibraryTest, public ::testing::WithParamInterface<GoneCase> {
  protected:
    LibrarySetup Setup() const override { return TraceSetup(GetParam().letters); }
};

TEST_P(ThreadWindowGoneTest, GetLastErrorAnswersNetDownAtOnceWithItsCombinedLine) {
    Startup();
    // Has to follow Startup, since the case is a thread whose window existed and then went away.
    server_.DestroyThreadWindow(Me());
    // Drops the lines of Startup, so the last line checked below can only come from the call.
    viewer_.Clear();
    size_t before = server_.Requests().size();
    EXPECT_EQ(WSAENETDOWN, lib_.getLastError());
    EXPECT_EQ(before, server_.Requests().size());
    std::vector<std::string> lines = MyLines();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, since its prefix is what differs between the two settings.
    EXPECT_EQ(std::string(GetParam().label) + "WSAGetLastError ()=>10050", lines.back());
}

INSTANTIATE_TEST_SUITE_P(Masks, ThreadWindowGoneTest,
                         ::testing::Values(GoneCase{"EXD", "  EXIT:  "},
                                           GoneCase{"W", "WARNING: "}),
                         CaseName());

// ---- hostile replies ----

// Each query takes the int32 of its answer, or its no-reply value when there is none.
TEST_F(ErrorStateTest, HostileRepliesGiveTheNoReplyValueWhenUnusable) {
    Startup();
    HostileReplies hostile(0xC0FFEE07);
    const Call calls[] = {Call::kGetLastError, Call::kIsBlocking, Call::kCancelBlockingCall};
    // Runs parallel to calls and shares its index: 1 pairs kIsBlocking with FALSE. WSASetLastError
    // is left out because it takes no answer.
    const int noReply[] = {WSAENETDOWN, FALSE, SOCKET_ERROR};
    // Stops at the first failing round, so the trace message names the reply that caused it.
    for (int i = 0; i < 200 && !HasFailure(); ++i) {
        int which = hostile.Int(0, 2);
        Reply reply = hostile.Next(Bytes(WireBytes().I32(hostile.EdgeValue())), {});
        server_.Script(FunctionOf(calls[which]), Answer{reply});
        SCOPED_TRACE(
            "iteration " + std::to_string(i) + ", reply " +
            (reply.kind == ReplyKind::kBare ? std::string("bare") : HexText(reply.payload)));
        int32_t field = 0;
        // A bare reply is never usable, and a copy-data reply only if an int32 can be read at
        // offset 0. The kind is tested first, so a bare reply's payload is not looked at.
        bool usable = reply.kind == ReplyKind::kCopyData &&
                      zem::PayloadI32(zem::MakePayload(reply.payload.data(), reply.payload.size()),
                                      0, &field);
        // A usable value must come back unchanged, even from WSAIsBlocking: an answer of 7 is
        // expected as 7, not reduced to 1.
        EXPECT_EQ(usable ? field : noReply[which], Invoke(calls[which]));
    }
}

} // namespace
} // namespace zemtest
